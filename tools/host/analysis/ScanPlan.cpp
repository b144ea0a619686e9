/*
 * Works out the cost of one polling scan by letting the loaded driver hand out its requests and
 * answering them with made-up replies, so no line is opened. MakeScanPlan loads the read list,
 * TakeFrames draws and answers the frames, and BlockOf and MarkPastArea turn them into blocks; the
 * same drawing is then repeated with the variables loaded one at a time, for comparison. The
 * driver holds the read list between calls, so a list must be loaded before its frames are taken,
 * and its frames taken before the next list replaces it. PlanText and PlanJson then only read the
 * finished plan and derive timeouts, gains and warnings from it.
 */
#include "tools/host/analysis/ScanPlan.h"

#include "tools/host/timing/LearnedTimeout.h"

#include "tools/host/analysis/FrameDecoder.h"
#include "tools/host/screen/ReadList.h"

#include "protocol/Frame.h"
#include "protocol/RegisterTypes.h"
#include "tools/common/Numbers.h"
#include "tools/common/TerminalText.h"

#include <QJsonArray>
#include <QVector>

#include <algorithm>
#include <cmath>

namespace quorlin::host {

using tools::Ms;

namespace {
QString L(const char* text) {
    return QString::fromLatin1(text);
}

// The answer of a PLC whose registers hold 0: well-formed, so that the driver moves on.
QByteArray SyntheticReply(const FrameItem& f) {
    // Station and command as the request has them.
    return ReplyFrame(int(HexValue(f.frame.constData() + 1, 2)), f.frame.mid(3, 2).constData(),
                      QByteArray(f.replyDataLength, '0'));
}

// The next `count` read frames that ComCommunication hands out, each answered.
bool TakeFrames(const DriverApi& api, int count, QList<FrameItem>& out, QString& error) {
    // Pending writes would come first; they are answered and passed over.
    for (int taken = 0, turns = 0; taken < count; ++turns) {
        // The limit on turns ends the loop if the driver keeps handing out writes: for 10 reads it
        // gives up after 56 turns. A null frame gives up at once, and a count of 0 succeeds
        // without asking the driver.
        FrameItem* f = turns < 4 * count + 16 ? api.ComCommunication() : nullptr;
        if (!f) {
            error = QString::fromLatin1("the driver handed out %1 of the %2 frames of its read "
                                        "list; check the screen's register types")
                        .arg(taken)
                        .arg(count);
            return false;
        }
        const FrameItem copy = *f; // the driver frees it in DataCom
        QByteArray reply = SyntheticReply(copy);
        if (api.DataCom(&reply) != QUORLIN_ACCEPTED) {
            error = QString::fromLatin1("the driver rejected the well-formed reply %1 to %2; it "
                                        "is not a driver this host knows, pass another with "
                                        "--library PATH")
                        .arg(ReadableBytes(reply), ReadableBytes(copy.frame));
            return false;
        }
        // Tested after DataCom, not before, since a write needs its answer too before the driver
        // moves on. A write uses up a turn but does not count as taken.
        if (copy.source.access != 0) continue;
        out << copy;
        ++taken;
    }
    return true;
}

// replyLength is the length of the complete reply, so both directions are counted in bytes on the
// wire.
void Add(ScanFigures& figures, const FrameItem& f) {
    ++figures.frames;
    figures.sentBytes += f.frame.size();
    figures.receivedBytes += f.replyLength;
}

// Takes the block's place and size from the request bytes, as a PLC would read them, and then
// marks which of its registers or points a variable asks for.
PlanBlock BlockOf(const FrameItem& f, const QList<ScreenVar>& vars) {
    const RequestMeaning m = DecodeRequest(f.frame);
    PlanBlock b;
    b.station = m.station;
    b.type = m.type;
    b.first = m.address;
    b.points = IsBitType(RegTypeFromText(m.type));
    // A "46" read of points counts 16-point words, one for each 8-point group of the block.
    const bool bitWords = b.points && m.command == kCmdReadWords;
    // With a count field of 31, a word read of points covers 496 points and serves 248. If its
    // reply carries 124 data characters, 62 of them belong to the second halves.
    b.count = bitWords ? 16 * m.count : m.count;
    b.served = bitWords ? 8 * m.count : b.count;
    b.bitRuleChars = bitWords ? f.replyDataLength / 2 : 0;
    b.frame = f.frame;
    b.replyBytes = f.replyLength;
    b.meaning = m.text;
    // One flag for each register or point of the block. The max keeps the size from going
    // negative.
    QVector<bool> asked(std::max(0, b.count), false);
    for (const ScreenVar& v : vars) {
        if (v.station != b.station || v.type != b.type) continue;
        // Intersects the variable with the block, with the end excluded. A block D98 of 10
        // registers and a variable D100 of 2 give 100 to 102, which sets flags 2 and 3; without an
        // overlap, from is not below to and the loop does not run.
        const int from = std::max(v.typedAddress, b.first);
        const int to = std::min(v.typedAddress + v.count, b.first + b.count);
        for (int a = from; a < to; ++a)
            asked[a - b.first] = true;
    }
    // Counting flags and not variable lengths makes a register that two variables share count
    // once. In the example of D98, 8 of 10 stay unused.
    b.unused = b.count - static_cast<int>(std::count(asked.begin(), asked.end(), true));
    // The unused share of the reply's data, in whole characters: 40 characters with 8 of 10
    // registers unused give 32. The test avoids a division by zero for an empty block.
    if (b.count > 0) b.unusedChars = f.replyDataLength * b.unused / b.count;
    b.wasteful = IsWasteful(b);
    return b;
}

QString CountText(const PlanBlock& b) {
    return QString::fromLatin1("%1 %2").arg(b.count).arg(
        b.points ? L(b.count == 1 ? "point" : "points")
                 : L(b.count == 1 ? "register" : "registers"));
}

// The type is passed once and fills both %1 marks, and the end is inclusive: type D, first 98 and
// count 10 give "D98..D107".
QString BlockName(const PlanBlock& b) {
    return QString::fromLatin1("%1%2..%1%3").arg(b.type).arg(b.first).arg(b.first + b.count - 1);
}

// The driver's check refuses the block's extent when it runs past the area: the area's end is
// then the longest extent it takes.
void MarkPastArea(const AddressCheck& check, PlanBlock& b) {
    // The check takes 0 for points and 1 for registers here.
    const int kind = b.points ? 0 : 1;
    // An extent is the distance from the first address to the last, so 0 means a single one. An
    // empty answer means accepted; the address that the check writes is not needed.
    const auto fits = [&](int extent) {
        int address = -1;
        return check(b.type, QString::number(b.first), &address, extent, kind).isEmpty();
    };
    // areaEnd keeps its initial value when the block is empty, when it fits as a whole, or when
    // even its first address is refused, as there is no border inside it then. Readers take a
    // negative areaEnd as "not past the area".
    if (b.count < 1 || fits(b.count - 1) || !fits(0)) return;
    // Bisection with good accepted and bad refused throughout, which relies on the check accepting
    // each extent shorter than an accepted one. For first 1000, count 32 and an area that ends at
    // 1023, mid runs through 15, 23, 27, 25 and 24; good stops at 23 and areaEnd becomes 1023.
    int good = 0, bad = b.count - 1;
    while (bad - good > 1) {
        const int mid = (good + bad) / 2;
        (fits(mid) ? good : bad) = mid;
    }
    b.areaEnd = b.first + good;
}

// Puts the test of IsWasteful into words, so the two must change together. The index counts from 0
// and is shown from 1, as in the table.
QString WasteText(int index, const PlanBlock& b) {
    return QString::fromLatin1("block %1 (%2, station %3) reads %4 of its %5 for no variable: %6 "
                               "reply characters, more than half the block and more than the %7 "
                               "bytes of a request and reply of their own")
        .arg(index + 1)
        .arg(BlockName(b))
        .arg(b.station)
        .arg(b.unused)
        .arg(CountText(b))
        .arg(b.unusedChars)
        .arg(b.frame.size() + kReplyOverhead);
}

// The outer Ms formats a time as text, while f.Ms(s) calculates it.
QString FiguresText(const ScanFigures& f, const PlanSettings& s) {
    return QString::fromLatin1("%1, %2 (%3 sent, %4 received), %5")
        .arg(tools::Counted(f.frames, "frame"), tools::Counted(f.Bytes(), "byte"))
        .arg(f.sentBytes)
        .arg(f.receivedBytes)
        .arg(Ms(f.Ms(s)));
}

// Byte counts go in as doubles, which hold whole numbers exactly up to 2^53.
QJsonObject FiguresJson(const ScanFigures& f, const PlanSettings& s) {
    QJsonObject o;
    o.insert(L("frames"), f.frames);
    o.insert(L("sentBytes"), double(f.sentBytes));
    o.insert(L("receivedBytes"), double(f.receivedBytes));
    o.insert(L("bytes"), double(f.Bytes()));
    o.insert(L("ms"), f.Ms(s));
    return o;
}

// The cast to unsigned char matters where char is signed: without it the byte 0xFF would widen to
// FFFFFFFF instead of giving "FF".
QString HexText(const QByteArray& bytes) {
    QStringList pairs;
    for (char c : bytes)
        pairs << QString::fromLatin1("%1").arg(uint(static_cast<unsigned char>(c)), 2, 16,
                                               QLatin1Char('0'));
    return pairs.join(QLatin1Char(' ')).toUpper();
}
} // namespace

// A character of reply data is one byte on the wire, so characters add up as bytes.
qint64 ScanPlan::BitRuleBytes() const {
    qint64 bytes = 0;
    for (const PlanBlock& b : blocks)
        bytes += b.bitRuleChars;
    return bytes;
}

// Wire time of both directions plus one turnaround a frame. 100 bytes of 10 bits at 9600 baud take
// about 104.2 ms; 4 frames with 5 ms each add 20 ms, about 124.2 ms in all.
double ScanFigures::Ms(const PlanSettings& s) const {
    return tools::WireTimeMs(Bytes(), s.baud, s.bitsPerByte) + frames * s.turnaroundMs;
}

// Both conditions must hold: more than half of the block is unused, and its unused characters
// outweigh a separate request and reply. Exactly half unused, such as 5 of 10, does not count.
// Small gaps are thus not reported, because splitting the block would cost more than it saves.
bool IsWasteful(const PlanBlock& b) {
    return 2 * b.unused > b.count && b.unusedChars > b.frame.size() + kReplyOverhead;
}

// Makes two passes over the driver, first with the merged list and then variable by variable. When
// it returns false, the plan may be partly filled and error tells why.
bool MakeScanPlan(const DriverApi& api, const QList<ScreenVar>& vars, const PlanSettings& settings,
                  ScanPlan& plan, QString& error) {
    // The driver keeps the record for as long as it is loaded.
    static ComInfo info;
    // The record is static, so it is reset in case an earlier call left values in it. As calls
    // share it, two plans cannot be made at the same time.
    info = ComInfo{};
    info.maxPerRequest = settings.maxPerRequest;
    info.stationNo = settings.station;
    info.multiStation = settings.multiStation ? 1 : 0;
    info.runMode = QUORLIN_RUN_MODE_SEND;
    api.SetComInfo(&info);

    plan.variables = static_cast<int>(vars.size());
    // Clears the results of an earlier plan but not refused, which the caller fills before this
    // call.
    plan.blocks.clear();
    plan.scan = ScanFigures();
    plan.alone = ScanFigures();
    // The number of blocks returned here is the number of read frames that TakeFrames must draw
    // for one full scan.
    const int blocks = LoadReadList(api, vars, settings.station, settings.maxPerRequest);
    QList<FrameItem> frames;
    if (!TakeFrames(api, blocks, frames, error)) return false;
    const AddressCheck check = EnglishAddressCheck(api);
    for (const FrameItem& f : frames) {
        plan.blocks << BlockOf(f, vars);
        MarkPastArea(check, plan.blocks.last());
        Add(plan.scan, f);
    }
    // Each turn replaces the driver's read list with a single variable. All frames drawn for it
    // are added up, in case it needs more than one; its blocks are not kept.
    for (const ScreenVar& v : vars) {
        const QList<ScreenVar> one{v};
        QList<FrameItem> own;
        if (!TakeFrames(api, LoadReadList(api, one, settings.station, settings.maxPerRequest), own,
                        error))
            return false;
        for (const FrameItem& f : own)
            Add(plan.alone, f);
    }
    // Leaves the driver with an empty read list in place of the last variable's.
    LoadReadList(api, QList<ScreenVar>(), settings.station, settings.maxPerRequest);
    return true;
}

namespace {
/** The reply timeout that --timeout-ms auto learns for a block's frame once its PLC has
 *  answered every request after the plan's turnaround, in us. */
qint64 LearnedTimeoutUs(const PlanSettings& s, const PlanBlock& b) {
    // A new object for each block, so that no other block's answers influence the result.
    LearnedTimeout t(s.timeoutMaxMs, s.baud, s.bitsPerByte);
    const int request = int(b.frame.size());
    // Rounded up to whole microseconds: 17 bytes of 10 bits at 9600 baud take 17708.3 us and count
    // as 17709.
    const qint64 requestUs = qint64(std::ceil(tools::WireTimeUs(request, s.baud, s.bitsPerByte)));
    // Feeds kWindow equal answers, the request's wire time plus the turnaround converted from ms
    // to us. The reply's length enters afterwards, as an argument of TimeoutUs.
    for (int i = 0; i < LearnedTimeout::kWindow; ++i)
        t.Answered(request, requestUs + qint64(s.turnaroundMs * 1000));
    return t.TimeoutUs(request, b.replyBytes);
}

/** The shortest and the longest learned timeout of the plan's frames, in ms; -1 without any. */
QPair<double, double> LearnedTimeoutsMs(const ScanPlan& plan, const PlanSettings& s) {
    // -1 stands for a plan without blocks. PlanText leaves its sentence out then, and PlanJson
    // writes -1 in both fields.
    double low = -1, high = -1;
    for (const PlanBlock& b : plan.blocks) {
        const double ms = double(LearnedTimeoutUs(s, b)) / 1000.0;
        if (low < 0 || ms < low) low = ms;
        high = std::max(high, ms);
    }
    return qMakePair(low, high);
}
} // namespace

namespace {
// Limits the names in a grouped warning as well as the refused lines shown.
constexpr int kNamedInGroup = 3;

/** One line for warnings of one kind: the text of the one, or a count and the first few. */
QString Grouped(const QStringList& texts, const QStringList& names, const QString& many) {
    // texts and names run in parallel. A single warning is given in full; five become a count, the
    // first three names and "2 more". Callers leave empty lists out, as this would report 0 of
    // them.
    if (texts.size() == 1) return texts.first();
    QStringList shown = names.mid(0, kNamedInGroup);
    if (names.size() > kNamedInGroup)
        shown << QString::fromLatin1("%1 more").arg(names.size() - kNamedInGroup);
    return QString::fromLatin1("%1 %2: %3").arg(names.size()).arg(many, shown.join(L(", ")));
}

// The header and the rows must use the same widths to stay aligned. A negative width pads on the
// right, and 13 is just enough for "255 registers". The request comes last because its length
// varies.
QStringList TableLines(const ScanPlan& plan) {
    QStringList out;
    out << QString::fromLatin1("%1 %2 %3 %4 %5 %6 %7 %8  %9")
               .arg(L("#"), 3)
               .arg(L("STN"), 3)
               .arg(L("TYPE"), -4)
               .arg(L("FIRST"), 5)
               .arg(L("COUNT"), -13)
               .arg(L("UNUSED"), 6)
               .arg(L("FRAME"), 5)
               .arg(L("REPLY"), 5)
               .arg(L("REQUEST"));
    for (int i = 0; i < plan.blocks.size(); ++i) {
        const PlanBlock& b = plan.blocks.at(i);
        out << QString::fromLatin1("%1 %2 %3 %4 %5 %6 %7 %8  %9")
                   .arg(i + 1, 3)
                   .arg(b.station, 3)
                   .arg(b.type, -4)
                   .arg(b.first, 5)
                   .arg(CountText(b), -13)
                   .arg(b.unused, 6)
                   .arg(b.frame.size(), 5)
                   .arg(b.replyBytes, 5)
                   .arg(ReadableBytes(b.frame));
    }
    return out;
}

/** Two blocks of one type and station whose reads overlap, as "block 1 X8..503 and block 2
 *  X264..775"; empty when none do. */
QString Overlap(const ScanPlan& plan) {
    // Returns the first pair found, where the later block begins inside the earlier one: 496
    // points from X8 end at X503, so a block that starts at X264 overlaps it.
    for (int i = 0; i < plan.blocks.size(); ++i)
        for (int j = i + 1; j < plan.blocks.size(); ++j) {
            const PlanBlock &a = plan.blocks.at(i), &b = plan.blocks.at(j);
            if (a.station == b.station && a.type == b.type && b.first > a.first &&
                b.first < a.first + a.count)
                return QString::fromLatin1("block %1 %2 and block %3 %4")
                    .arg(i + 1)
                    .arg(BlockName(a))
                    .arg(j + 1)
                    .arg(BlockName(b));
        }
    return QString();
}

// Called when BitRuleBytes is above 0. The time is wire time without a turnaround, because the
// second halves lengthen replies and add no frames.
QString BitRuleText(const ScanPlan& plan, const PlanSettings& s) {
    int blocks = 0;
    for (const PlanBlock& b : plan.blocks)
        blocks += b.bitRuleChars > 0;
    const qint64 bytes = plan.BitRuleBytes();
    const QString overlap = Overlap(plan);
    return QString::fromLatin1("bit-read rule: the driver reads X, Y, M and S in 16-point words, "
                               "one for each 8-point group of a block, so a block reads twice "
                               "the points it serves; here the second halves of %1 cost %2 and "
                               "%3 a scan%4")
        .arg(tools::Counted(blocks, "block"), tools::Counted(bytes, "byte"),
             Ms(tools::WireTimeMs(bytes, s.baud, s.bitsPerByte)),
             overlap.isEmpty() ? QString()
                               : QString::fromLatin1(", and blocks overlap (%1)").arg(overlap));
}

/** What merging gains over every variable alone, in one line; where the merged scan moves more
 *  bytes or takes longer, what makes it so. */
QString GainText(const ScanPlan& plan, const PlanSettings& s) {
    // Both differences are taken as alone minus merged, so a positive value is a gain. The cases
    // are told apart in turn: no difference, no time gained, time and bytes gained, and time
    // gained at the price of more bytes.
    const double merged = plan.scan.Ms(s), alone = plan.alone.Ms(s);
    const qint64 bytes = plan.alone.Bytes() - plan.scan.Bytes();
    // Comparing the doubles directly works here: equal frames and bytes go through the same
    // calculation and give the same time.
    if (alone == merged && bytes == 0)
        return L("merging saves nothing here: every block serves one variable");
    const QString why = plan.BitRuleBytes() > 0
                            ? QString::fromLatin1("the bit-read rule's second halves (%1) and "
                                                  "the registers between the variables")
                                  .arg(tools::Counted(plan.BitRuleBytes(), "byte"))
                            : L("the registers between the variables");
    // Signs are turned round here, so that the loss reads as a positive number.
    if (alone <= merged)
        return QString::fromLatin1("merging costs %1 and %2 a scan more than every variable "
                                   "alone, for %3")
            .arg(tools::Counted(-bytes, "byte"), Ms(merged - alone), why);
    // Past the test above, alone is greater than merged, so the division cannot be by zero. With
    // 200 ms alone and 150 ms merged this says 25%.
    const QString saved = QString::fromLatin1("merging saves %1%2 and %3 a scan (%4%)")
                              .arg(tools::Counted(plan.alone.frames - plan.scan.frames, "frame"),
                                   bytes >= 0 ? L(", ") + tools::Counted(bytes, "byte") : QString())
                              .arg(Ms(alone - merged))
                              .arg(100.0 * (alone - merged) / alone, 0, 'f', 0);
    if (bytes >= 0) return saved;
    // Fewer turnarounds can outweigh extra bytes: two frames less at 20 ms save 40 ms, while 10
    // more bytes of 10 bits at 9600 baud cost about 10.4 ms.
    return saved + QString::fromLatin1(", though it moves %1 more, for %2")
                       .arg(tools::Counted(-bytes, "byte"), why);
}

// Gathers a full text and a short name for each finding, then lets Grouped choose between them.
// Waste comes first, then reads past an area, then refused lines.
QStringList WarningLines(const ScanPlan& plan) {
    QStringList waste, wasteNames, past, pastNames;
    for (int i = 0; i < plan.blocks.size(); ++i) {
        const PlanBlock& b = plan.blocks.at(i);
        const QString name = QString::fromLatin1("block %1 (%2)").arg(i + 1).arg(BlockName(b));
        if (b.wasteful) {
            waste << WasteText(i, b);
            wasteNames << name;
        }
        // Comes after the waste test because one block can earn both warnings.
        if (b.areaEnd < 0) continue;
        past << QString::fromLatin1("block %1 (%2, station %3) reads past %4%5, the end of its "
                                    "area, by the bit-read rule")
                    .arg(i + 1)
                    .arg(BlockName(b))
                    .arg(b.station)
                    .arg(b.type)
                    .arg(b.areaEnd);
        pastNames << QString::fromLatin1("block %1 (%2, past %3%4)")
                         .arg(i + 1)
                         .arg(BlockName(b), b.type)
                         .arg(b.areaEnd);
    }
    QStringList out;
    if (!waste.isEmpty())
        out << Grouped(waste, wasteNames,
                       L("blocks read more than half of their registers or points for no "
                         "variable, more than a request and reply of their own would cost"));
    if (!past.isEmpty())
        out << Grouped(past, pastNames,
                       L("blocks read past the end of their area, by the bit-read rule"));
    if (plan.refused.isEmpty()) return out;
    // Each refused line is a fix of its own, on a line of its own: a file's path is no place
    // to cut.
    out << QString::fromLatin1("%1 left out (polling refuses the screen until %2 fixed):")
               .arg(tools::Counted(plan.refused.size(), "screen line"),
                    L(plan.refused.size() == 1 ? "it is" : "they are"));
    // mid() stops at the end of the list, so fewer than three refused lines need no case of their
    // own.
    for (const QString& r : plan.refused.mid(0, kNamedInGroup))
        out << L("  ") + r;
    if (plan.refused.size() > kNamedInGroup)
        out << QString::fromLatin1("  and %1 more").arg(plan.refused.size() - kNamedInGroup);
    return out;
}
} // namespace

QStringList PlanText(const ScanPlan& plan, const PlanSettings& s, const QString& screen) {
    QStringList out;
    // Figures keep each figure whole; prose is cut at any word.
    const auto figures = [&out](const QString& line) { out << tools::WrapLine(line); };
    // The indent applies to continuation lines. Warnings pass 4, which sets their continuation
    // deeper than the two spaces they begin with.
    const auto prose = [&out](const QString& line, int indent = 2) {
        out << tools::WrapLine(line, tools::kColumns, indent, tools::WrapAt::Words);
    };
    figures(QString::fromLatin1("plan of %1: %2 in %3; station %4%5, --max-per-request %6")
                .arg(screen)
                .arg(tools::Counted(plan.variables, "variable (screen line)",
                                    "variables (screen lines)"),
                     tools::Counted(plan.blocks.size(), "block"))
                .arg(s.station)
                .arg(s.multiStation ? L(" (multi-station)") : QString())
                .arg(s.maxPerRequest));
    out << QString::fromLatin1("line: %1 baud, %2 bits a byte; turnaround %3 a frame")
               .arg(s.baud)
               .arg(s.bitsPerByte)
               .arg(QString::number(s.turnaroundMs) + L(" ms"));
    out << QString();
    out << TableLines(plan);
    out << QString();
    // The padding after the label puts these figures in the same column as those of the next line.
    figures(QString::fromLatin1("one scan:             %1").arg(FiguresText(plan.scan, s)));
    figures(QString::fromLatin1("every variable alone: %1").arg(FiguresText(plan.alone, s)));
    const QPair<double, double> learned = LearnedTimeoutsMs(plan, s);
    if (learned.first >= 0)
        prose(QString::fromLatin1("reply timeout that --timeout-ms auto learns at this "
                                  "turnaround: %1 to %2 a frame (up to --timeout-max-ms %3)")
                  .arg(Ms(learned.first), Ms(learned.second))
                  .arg(s.timeoutMaxMs));
    prose(GainText(plan, s));
    // Left out when no block pays for the bit-read rule; the JSON form states it as an object in
    // either case.
    if (plan.BitRuleBytes() > 0) prose(BitRuleText(plan, s));
    const QStringList warnings = WarningLines(plan);
    if (!warnings.isEmpty()) {
        out << QString();
        out << L("warnings:");
        for (const QString& w : warnings)
            prose(L("  ") + w, 4);
    }
    return out;
}

// Gives the figures of the text form as plain numbers, without rounding for display, for programs
// to read.
QJsonObject PlanJson(const ScanPlan& plan, const PlanSettings& s, const QString& screen) {
    QJsonObject o;
    o.insert(L("screen"), screen);
    o.insert(L("variables"), plan.variables);
    o.insert(L("station"), s.station);
    o.insert(L("multiStation"), s.multiStation);
    o.insert(L("maxPerRequest"), s.maxPerRequest);
    o.insert(L("baud"), s.baud);
    o.insert(L("bitsPerByte"), s.bitsPerByte);
    o.insert(L("turnaroundMs"), s.turnaroundMs);
    const QPair<double, double> learned = LearnedTimeoutsMs(plan, s);
    o.insert(L("learnedTimeoutMinMs"), learned.first);
    o.insert(L("learnedTimeoutMaxMs"), learned.second);
    QJsonArray blocks;
    // Filled in block order, with the refused lines after them. A block number in a warning counts
    // from 1, while the blocks array itself is indexed from 0.
    QJsonArray warnings;
    for (int i = 0; i < plan.blocks.size(); ++i) {
        const PlanBlock& b = plan.blocks.at(i);
        QJsonObject j;
        j.insert(L("station"), b.station);
        j.insert(L("type"), b.type);
        j.insert(L("first"), b.first);
        j.insert(L("count"), b.count);
        j.insert(L("unit"), L(b.points ? "points" : "registers"));
        j.insert(L("unused"), b.unused);
        j.insert(L("frame"), ReadableBytes(b.frame));
        j.insert(L("frameHex"), HexText(b.frame));
        j.insert(L("frameBytes"), int(b.frame.size()));
        j.insert(L("replyBytes"), b.replyBytes);
        j.insert(L("request"), b.meaning);
        blocks.append(j);
        if (b.wasteful) {
            QJsonObject w;
            w.insert(L("kind"), L("unused"));
            w.insert(L("block"), i + 1);
            w.insert(L("text"), WasteText(i, b));
            warnings.append(w);
        }
        // A second test and not an else, since a block may be wasteful and run past its area too.
        // This entry carries the end of the area as a number and has no text.
        if (b.areaEnd >= 0) {
            QJsonObject w;
            w.insert(L("kind"), L("pastArea"));
            w.insert(L("block"), i + 1);
            w.insert(L("areaEnd"), b.areaEnd);
            warnings.append(w);
        }
    }
    // All refused lines are listed here, not just the first few as in the text form.
    for (const QString& r : plan.refused) {
        QJsonObject w;
        w.insert(L("kind"), L("refusedLine"));
        w.insert(L("text"), r);
        warnings.append(w);
    }
    o.insert(L("blocks"), blocks);
    o.insert(L("scan"), FiguresJson(plan.scan, s));
    o.insert(L("alone"), FiguresJson(plan.alone, s));
    // Alone minus merged, as in GainText: a negative number means that merging costs more.
    QJsonObject gain;
    gain.insert(L("frames"), plan.alone.frames - plan.scan.frames);
    gain.insert(L("bytes"), double(plan.alone.Bytes() - plan.scan.Bytes()));
    gain.insert(L("ms"), plan.alone.Ms(s) - plan.scan.Ms(s));
    o.insert(L("gain"), gain);
    QJsonObject bitRule;
    bitRule.insert(L("bytes"), double(plan.BitRuleBytes()));
    bitRule.insert(L("ms"), tools::WireTimeMs(plan.BitRuleBytes(), s.baud, s.bitsPerByte));
    o.insert(L("bitRule"), bitRule);
    o.insert(L("warnings"), warnings);
    return o;
}

} // namespace quorlin::host
