// Values to and from the driver's value bytes, through the driver's own register image.
#include "tools/host/screen/ValueBytes.h"
#include "host/HostTestSupport.h"

#include "driver/Quorlin.h"

using namespace quorlin::host;
using namespace quorlin::host::test;

TEST(ValueBytes, EachWidthGoesIntoTheImageAndComesBackTheSame) {
    struct Case {
        const char* type;
        int address;
        int width;
        quint32 value;
        QByteArray bytes;
        int count; ///< SetRegisterData's count: DRC in 16-bit words
    } cases[] = {
        {"M", 12, 1, 1, QByteArray("\x01", 1), 1},
        {"Y", 3, 1, 0, QByteArray("\x00", 1), 1},
        {"D", 100, 16, 0xBEEF, QByteArray("\xEF\xBE", 2), 1},
        {"R", 9, 16, 0, QByteArray("\x00\x00", 2), 1},
        {"DRC", 5, 32, 0x12345678u, QByteArray("\x78\x56\x34\x12", 4), 2},
        {"DRC", 55, 32, 0xFFFFFFFFu, QByteArray("\xFF\xFF\xFF\xFF", 4), 2},
    };
    for (const Case& c : cases) {
        ComInfo info{};
        info.stationNo = 1;
        Quorlin driver; // runMode 0: writes go into the image only
        driver.SetComInfo(&info);
        const QString type = L(c.type);
        QByteArray bytes = BytesOfValue(c.value, c.width);
        EXPECT_EQ(bytes, c.bytes) << c.type;
        ASSERT_EQ(driver.SetRegisterData(&type, c.address, 1, &bytes, c.count), 1) << c.type;
        QByteArray read;
        driver.GetRegisterData(&type, c.address, 1, &read, c.count);
        EXPECT_EQ(ValueFromBytes(read, c.width), c.value) << c.type;
    }
}

TEST(ValueBytes, TwoRegistersReadAsOneValueLowWordFirst) {
    // The two-word views of 16-bit registers: D100 the low word, D101 the high one.
    ComInfo info{};
    info.stationNo = 1;
    Quorlin driver;
    driver.SetComInfo(&info);
    const QString type = L("D");
    QByteArray bytes = BytesOfValue(0x5678, 16) + BytesOfValue(0x1234, 16);
    driver.SetRegisterData(&type, 100, 1, &bytes, 2);
    QByteArray read;
    driver.GetRegisterData(&type, 100, 1, &read, 2);
    EXPECT_EQ(ValueFromBytes(read, 16), 0x12345678u);
}

TEST(ValueBytes, APointIsOnOrOff) {
    EXPECT_EQ(ValueFromBytes(QByteArray("\x05", 1), 1), 1u);
    EXPECT_EQ(ValueFromBytes(QByteArray("\x00", 1), 1), 0u);
    EXPECT_EQ(ValueFromBytes(QByteArray(), 16), 0u);
}
