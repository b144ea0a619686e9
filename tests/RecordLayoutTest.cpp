// The records shared with the host, laid out as the host's compiler lays them out. The host is a
// 32-bit program whose Qt handles (QString, QByteArray) are one 32-bit word, as in Qt 4 and 5:
// there every field must sit at the host's byte offset. Other builds (64-bit, Qt 6 with its
// three-word handles) cannot match those offsets, but keep the fields in the host's order.
#include <quorlin/Quorlin.h>

#include <gtest/gtest.h>

#include <cstddef>
#include <string>

namespace {

constexpr bool kHostLayout = sizeof(void*) == 4 && QT_VERSION < 0x060000;

struct FieldRow {
    const char* record;
    const char* field;
    std::size_t offset;     // on this build
    std::size_t size;       // on this build
    std::size_t hostOffset; // in the host's 32-bit layout
};

#define FIELD(record, field, hostOffset)                                                           \
    FieldRow {                                                                                     \
#record, #field, offsetof(record, field), sizeof(record::field), hostOffset                \
    }

// Every field of each record, in declaration order.
const FieldRow kFields[] = {
    FIELD(ComInfo, reserved1, 0),
    FIELD(ComInfo, reserved2, 4),
    FIELD(ComInfo, reserved3, 8),
    FIELD(ComInfo, reserved4, 12),
    FIELD(ComInfo, maxPerRequest, 16),
    FIELD(ComInfo, reserved5, 20),
    FIELD(ComInfo, stationNo, 24),
    FIELD(ComInfo, retryLimit, 28),
    FIELD(ComInfo, retryCount, 32),
    FIELD(ComInfo, multiStation, 36),
    FIELD(ComInfo, zeroedField1, 40),
    FIELD(ComInfo, framesPerItem, 44),
    FIELD(ComInfo, framesDone, 48),
    FIELD(ComInfo, zeroedField2, 52),
    FIELD(ComInfo, hostParam1, 56),
    FIELD(ComInfo, hostParam2, 60),
    FIELD(ComInfo, runMode, 64),
    FIELD(ComInfo, scanDone, 68),
    FIELD(ComInfo, callbackTag, 72),

    FIELD(VarItem, hostTag, 0),
    FIELD(VarItem, hostSubTag, 4),
    FIELD(VarItem, access, 8),
    FIELD(VarItem, hostParam1, 12),
    FIELD(VarItem, hostParam2, 16),
    FIELD(VarItem, spare1, 20),
    FIELD(VarItem, regType, 24),
    FIELD(VarItem, addressText, 28),
    FIELD(VarItem, spare2, 32),
    FIELD(VarItem, address, 36),
    FIELD(VarItem, station, 40),
    FIELD(VarItem, count, 44),
    FIELD(VarItem, reserved1, 48),
    FIELD(VarItem, reserved2, 52),
    FIELD(VarItem, data, 56),

    FIELD(VarSpec, text1, 0),
    FIELD(VarSpec, flag1, 4),
    FIELD(VarSpec, flag2, 5),
    FIELD(VarSpec, flag3, 6),
    FIELD(VarSpec, flag4, 7),
    FIELD(VarSpec, text2, 8),
    FIELD(VarSpec, addressText, 12),
    FIELD(VarSpec, regType, 16),
    FIELD(VarSpec, count, 20),
    FIELD(VarSpec, spare, 24),
    FIELD(VarSpec, address, 28),

    FIELD(FrameItem, frame, 0),
    FIELD(FrameItem, frameLength, 4),
    FIELD(FrameItem, replyLength, 8),
    FIELD(FrameItem, replyDataOffset, 12),
    FIELD(FrameItem, replyDataLength, 16),
    FIELD(FrameItem, source, 20),
    FIELD(FrameItem, reserved, 80),
};

struct RecordRow {
    const char* record;
    std::size_t size;     // on this build
    std::size_t hostSize; // in the host's 32-bit layout
};

const RecordRow kRecords[] = {
    {"ComInfo", sizeof(ComInfo), 19 * 4},
    {"VarItem", sizeof(VarItem), 15 * 4},
    {"VarSpec", sizeof(VarSpec), 8 * 4},
    {"FrameItem", sizeof(FrameItem), 23 * 4},
};

std::size_t RecordSize(const std::string& record) {
    for (const RecordRow& r : kRecords)
        if (record == r.record) return r.size;
    ADD_FAILURE() << "no size row for " << record;
    return 0;
}

TEST(RecordLayout, FieldsAtTheHostOffsetsOrInTheHostOrder) {
    const FieldRow* previous = nullptr;
    for (const FieldRow& row : kFields) {
        SCOPED_TRACE(std::string(row.record) + "." + row.field);
        const bool first = !previous || std::string(previous->record) != row.record;
        if (kHostLayout) {
            EXPECT_EQ(row.offset, row.hostOffset);
        }
        if (first) {
            EXPECT_EQ(row.offset, 0u);
        } else {
            EXPECT_GE(row.offset, previous->offset + previous->size) << "after " << previous->field;
        }
        EXPECT_LE(row.offset + row.size, RecordSize(row.record));
        previous = &row;
    }
}

TEST(RecordLayout, RecordSizes) {
    for (const RecordRow& row : kRecords) {
        SCOPED_TRACE(row.record);
        // ComInfo holds only 32-bit integers, so it is the host's size on every build.
        if (kHostLayout || std::string(row.record) == "ComInfo") {
            EXPECT_EQ(row.size, row.hostSize);
        }
    }
}

} // namespace
