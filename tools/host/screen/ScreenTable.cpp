/*
 * Keeps the rows of a screen, one per shown value, and the newest number read for each. The
 * constructor lays out the rows and an index from register to rows. After a read, the request is
 * decoded back into its registers, Covered finds their rows through the index, and TakeValues
 * copies the driver's values into them, while ReadGivenUp counts a read that failed. MarkWrite
 * notes a write on the rows it touches, and the remaining methods report from the rows without
 * changing them.
 */
#include "tools/host/screen/ScreenTable.h"

#include "tools/host/analysis/FrameDecoder.h"
#include "tools/host/screen/ValueBytes.h"

#include "protocol/Frame.h"
#include "protocol/RegisterTypes.h"

#include <QJsonObject>
#include <QMap>
#include <QSet>

#include <algorithm>

namespace quorlin::host {

namespace {
QString L(const char* text) {
    return QString::fromLatin1(text);
}

int RowWidth(const QString& type) {
    return ValueWidth(RegTypeFromText(type));
}

QString RegisterKey(const QString& type, int typedAddress, int station) {
    return L("%1%2@%3").arg(type).arg(typedAddress).arg(station);
}

/** The driver's copy of `row`'s registers. */
quint32 ValueOf(const DriverApi& api, const Row& row) {
    QString type = row.type;
    QByteArray buffer;
    // The 32-bit registers are the DRC ones and are addressed by index: DRC201 is read as index 1
    // with a count of 2.
    const bool drc = row.width == 32;
    // GetRegisterData counts DRC in 16-bit words, two per register.
    api.GetRegisterData(&type, drc ? row.typedAddress - kDrcBase : row.typedAddress, row.station,
                        &buffer, drc ? 2 : row.words);
    return ValueFromBytes(buffer, row.width);
}
} // namespace

ScreenTable::ScreenTable(const QList<ScreenVar>& vars) {
    QMap<QString, int> rowOf;
    for (const ScreenVar& v : vars) {
        const int words = FormatRegisters(v.format, RowWidth(v.type));
        // A format over two registers makes one row per pair: D10 x4 as float gives D10 and D12,
        // and a tag "temp" becomes temp[0] and temp[1].
        for (int i = 0; i < v.count; i += words) {
            Row r;
            r.type = v.type;
            r.typedAddress = v.typedAddress + i;
            r.station = v.station;
            r.width = RowWidth(v.type);
            r.words = words;
            r.format = v.format;
            if (!v.tag.isEmpty())
                r.tag = v.count == words ? v.tag : L("%1[%2]").arg(v.tag).arg(i / words);
            // The format is part of the key, so one register shown in two formats has two rows,
            // while a repeat in the same format only lends its tag if the first had none.
            const QString key =
                L("%1@%2/%3").arg(r.Name()).arg(r.station).arg(FormatName(r.format));
            if (rowOf.contains(key)) {
                Row& known = rows[rowOf.value(key)];
                if (known.tag.isEmpty()) known.tag = r.tag;
                continue;
            }
            // The row is appended last, so size() is its index here. A pair is entered under both
            // its registers, so a read or write of either one finds it.
            rowOf.insert(key, static_cast<int>(rows.size()));
            for (int w = 0; w < words; ++w)
                rowsOfRegister.insert(RegisterKey(r.type, r.typedAddress + w, r.station),
                                      static_cast<int>(rows.size()));
            rows << r;
        }
    }
}

QMap<int, unsigned> ScreenTable::Covered(const QByteArray& request) const {
    const RequestMeaning m = DecodeRequest(request);
    int span = m.count;
    // One word of a bit read carries 16 points, so a count of 2 from M0 covers M0 to M31.
    if (m.command == kCmdReadWords && IsBitType(RegTypeFromText(m.type))) span = 16 * m.count;
    QMap<int, unsigned> covered;
    // Bit 0 of a row's mask is its first register and bit 1 its second: a read that ends at D10
    // gives the pair D10 and D11 the mask 1.
    for (int a = m.address; a < m.address + span; ++a)
        for (int row : rowsOfRegister.values(RegisterKey(m.type, a, m.station)))
            covered[row] |= 1u << (a - rows[row].typedAddress);
    return covered;
}

QVector<int> ScreenTable::TakeValues(const DriverApi& api, const QByteArray& request,
                                     qint64 nowMs) {
    // Later the driver's copy may hold a written value whose frame is built but not answered, or
    // not sent at all: only right after DataCom is it the PLC's.
    const QMap<int, unsigned> covered = Covered(request);
    QVector<int> taken;
    for (auto it = covered.begin(); it != covered.end(); ++it) {
        taken << it.key();
        Row& r = rows[it.key()];
        // Added up over requests, because a pair may be split between two of them, each bringing
        // only one of the bits.
        r.seenWords |= it.value();
        r.lastUpdateMs = nowMs;
        ++r.updates;
        // A write done before this read is now confirmed (or not) by the PLC's own value.
        if (r.mark.startsWith(QLatin1String("written"))) r.mark.clear();
        r.value = ValueOf(api, r);
    }
    return taken;
}

void ScreenTable::ReadGivenUp(const QByteArray& request) {
    const QMap<int, unsigned> covered = Covered(request);
    for (auto it = covered.begin(); it != covered.end(); ++it)
        ++rows[it.key()].readsGivenUp;
}

QStringList ScreenTable::NeverRead(bool givenUpOnly) const {
    // Names get their station only when the rows differ in it; on a screen with one station it
    // would say nothing.
    bool stations = false;
    for (const Row& r : rows)
        stations = stations || r.station != rows.first().station;
    QStringList names;
    for (const Row& r : rows)
        if (!r.Known() && (!givenUpOnly || r.readsGivenUp > 0))
            names << (stations ? L("%1@%2").arg(r.Name()).arg(r.station) : r.Name());
    return names;
}

QMap<int, qint64> ScreenTable::NewestValues() const {
    QMap<int, qint64> newest;
    for (const Row& r : rows)
        newest[r.station] = std::max(newest.value(r.station, -1), r.lastUpdateMs);
    return newest;
}

void ScreenTable::MarkWrite(const HostWrite& h, const QString& mark) {
    // Marks every row that shows the register, whatever its format. A mark that starts with
    // "written" lasts until TakeValues next covers the row; any other wording stays until it is
    // replaced.
    for (int row : rowsOfRegister.values(RegisterKey(h.type, h.typedAddress, h.station))) {
        Row& r = rows[row];
        // A pair shows two registers: say which one the write went to.
        r.mark = mark.arg(r.words == 1 ? QString::number(h.value) : h.text);
    }
}

QJsonArray ScreenTable::Report() const {
    QJsonArray values;
    for (const Row& r : rows) {
        QJsonObject v;
        v.insert(L("type"), r.type);
        v.insert(L("address"), r.typedAddress);
        // A double holds every 32-bit value exactly, so the number is not rounded on its way into
        // JSON.
        v.insert(L("station"), r.station);
        // null until a reply covered it: a number is always one the PLC gave.
        v.insert(L("value"), r.Known() ? QJsonValue(double(r.value)) : QJsonValue());
        if (r.format != ValueFormat::Unsigned) {
            v.insert(L("format"), FormatName(r.format));
            v.insert(L("shown"), r.Known() ? QJsonValue(FormatValue(r.value, r.width, r.format))
                                           : QJsonValue());
        }
        if (r.words > 1) v.insert(L("registers"), r.words);
        if (!r.tag.isEmpty()) v.insert(L("tag"), r.tag);
        if (!r.mark.isEmpty()) v.insert(L("unconfirmedWrite"), r.mark);
        v.insert(L("updates"), r.updates);
        v.insert(L("lastUpdateMs"), double(r.lastUpdateMs));
        values.append(v);
    }
    return values;
}

} // namespace quorlin::host
