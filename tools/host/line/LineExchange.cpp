#include "tools/host/line/LineExchange.h"

#include "tools/host/analysis/FrameDecoder.h"

#include "protocol/Frame.h"
#include "tools/common/FrameText.h"
#include "tools/common/Numbers.h"

#include <QThread>

#include <algorithm>
#include <utility>

namespace quorlin::host {

namespace {
QString L(const char* text) {
    return QString::fromLatin1(text);
}
} // namespace

LineExchange::LineExchange(Line& line, const QElapsedTimer& clock, LateAnswerGuard& guard,
                           TimeoutPolicy& timeouts, const ExchangeSettings& settings, Say event,
                           Say trace)
    : line(line), clock(clock), guard(guard), timeouts(timeouts), settings(settings),
      event(std::move(event)), trace(std::move(trace)) {}

void LineExchange::Pause(int ms) const {
    QElapsedTimer paused;
    paused.start();
    // A run's end is not put off by waiting for a line that is down.
    while (!line.Stopping() && !RunOver()) {
        const qint64 left = ms - paused.elapsed();
        if (left <= 0) break;
        QThread::msleep(static_cast<unsigned long>(std::min<qint64>(left, Line::kStopCheckMs)));
    }
}

void LineExchange::LineLost() {
    if (lineLostAtMs >= 0) return;
    lineLostAtMs = NowMs();
    const QString reason = line.LostReason();
    const QByteArray text = line.ClosingText();
    line.Close();
    strayStarted = false;
    const ReopenPolicy::Loss loss = reopen.Lost(NowMs());
    if (loss == ReopenPolicy::Loss::Quiet) {
        if (settings.trace) trace(L("-- line lost again: %1").arg(reason));
        return;
    }
    ++outages;
    if (loss == ReopenPolicy::Loss::Said)
        event(L("line lost: %1; reopening").arg(reason));
    else
        event(L("line lost again at once; reopening less often, up to %1 s apart")
                  .arg(reopen.CapMs() / 1000));
    if (text.isEmpty() || text == said) return;
    said = text;
    event(ClosingTextLine(text));
}

QString LineExchange::ClosingTextLine(const QByteArray& text) const {
    QString shown;
    for (char c : text.trimmed())
        shown += c >= 0x20 && c < 0x7F ? QLatin1Char(c) : QLatin1Char(' ');
    shown = shown.simplified();
    const QString head = L("%1 said: \"").arg(line.Describe());
    // The event's timestamp takes 13 of the 80 columns.
    const int room = std::max(20, 80 - 13 - int(head.size()) - 1);
    if (shown.size() > room) shown = shown.left(room - 3) + L("...");
    return head + shown + QLatin1Char('"');
}

void LineExchange::MaybeReopen() {
    if (line.IsOpen()) {
        if (reopen.Held(NowMs())) event(L("line back: %1 holds").arg(line.Describe()));
        return;
    }
    if (lineLostAtMs < 0) {
        LineLost();
        return;
    }
    if (!reopen.Due(NowMs()) || RunOver()) return;
    QString error;
    if (line.Open(error)) {
        const qint64 down = NowMs() - lineLostAtMs;
        outageMs += down;
        lineLostAtMs = -1;
        guard.LineReopened();
        if (reopen.Reopened(NowMs()))
            event(L("line back after %1 s: %2")
                      .arg(double(down) / 1000.0, 0, 'f', 1)
                      .arg(line.Describe()));
        else if (settings.trace)
            trace(L("-- reopened %1").arg(line.Describe()));
        return;
    }
    if (settings.trace) trace(L("-- reopen failed: %1").arg(error));
    reopen.Failed(NowMs());
}

void LineExchange::Finish() {
    if (lineLostAtMs >= 0) outageMs += NowMs() - lineLostAtMs;
    lineLostAtMs = -1;
}

void LineExchange::NotSent(const QByteArray& request, const char* why) {
    if (settings.trace)
        trace(L("-> %1  %2  [not sent: %3]")
                  .arg(ReadableBytes(request), DecodeRequest(request).text, L(why)));
}

ExchangeResult LineExchange::Run(const QByteArray& request, int station, int replyLength,
                                 bool lastTry) {
    ExchangeResult r;
    if (line.IsOpen()) {
        Settle(request, replyLength);
        if (!line.IsOpen()) LineLost();
    }
    if (line.Stopping()) {
        r.interrupted = true;
        return r;
    }
    if (!line.IsOpen()) {
        NotSent(request, "line down");
        // The driver goes on as with a silent PLC, at the pace of one.
        const qint64 untilReopen = std::max<qint64>(1, reopen.NextTryMs() - NowMs());
        Pause(int(std::min<qint64>(timeouts.CeilingMs(), untilReopen)));
        r.interrupted = line.Stopping();
        return r;
    }
    r.sendUs = NowUs();
    const qint64 earlierUs =
        lastTry ? guard.EarlierTriesOwedUntilUs(request, replyLength, r.sendUs) : -1;
    guard.Sending(r.sendUs, station, request, replyLength);
    sentRequest = request;
    if (!line.Send(request, timeouts.CeilingMs())) {
        if (line.Stopping())
            r.interrupted = true;
        else
            LineLost();
        return r;
    }
    r.sent = true;
    r.sentMs = NowMs();
    if (settings.trace)
        trace(L("-> %1  %2").arg(ReadableBytes(request), DecodeRequest(request).text));
    if (!Wait(request, station, replyLength, earlierUs, r)) {
        r.interrupted = true;
        r.reply.clear();
        return r;
    }
    r.reply = collector.Reply();
    r.complete = collector.Complete() && r.reply.endsWith(ETX);
    if (!r.complete && r.reply.startsWith(STX)) {
        // Cut short, or as long as asked for but a longer frame: its rest comes after it, so
        // that the whole frame can be weighed.
        BeginStray(r.reply, r.firstByteUs);
    }
    guard.Exchanged(request, !r.reply.isEmpty(), r.complete);
    return r;
}

bool LineExchange::Wait(const QByteArray& request, int station, int replyLength,
                        qint64 firstByteByUs, ExchangeResult& r) {
    // An echo comes back while the request goes out, so a line with one has no stale bytes.
    const qint64 tooSoonUntil =
        settings.localEcho ? r.sendUs : r.sendUs + timeouts.TooSoonUs(int(request.size()));
    // The echo is dropped with or without --local-echo: no answer is its request byte for byte.
    collector.Start(replyLength, request);
    // A reply that has not begun when it no longer could end in time is not waited for; one
    // that has begun may take up to the ceiling, as a reply behind a TCP serial server crosses
    // its line at a rate the host does not know.
    const Deadlines d = timeouts.Begin(station, int(request.size()), replyLength);
    const qint64 firstByteBy = std::max(r.sendUs + d.firstByteUs, firstByteByUs);
    // A reply that begins only in a last try's longer wait may take as long as any other.
    const qint64 ceiling = firstByteBy + d.ceilingUs - d.firstByteUs;
    while (!collector.Complete()) {
        const bool started = collector.Started();
        const qint64 remaining = ((started ? ceiling : firstByteBy) - NowUs() + 999) / 1000;
        if (remaining <= 0) break;
        const QByteArray bytes = line.Receive(
            int(started ? std::min<qint64>(remaining, settings.interByteMs) : remaining));
        if (line.Stopping()) return false;
        if (!line.IsOpen()) {
            LineLost();
            break;
        }
        if (bytes.isEmpty()) {
            if (started) break;
            continue;
        }
        const qint64 at = NowUs();
        const QByteArray answer = started ? bytes : BeforeAnswer(bytes, at, tooSoonUntil);
        if (!answer.isEmpty()) Collect(answer, at, request, replyLength, r);
    }
    return true;
}

void LineExchange::Collect(const QByteArray& answer, qint64 at, const QByteArray& request,
                           int replyLength, ExchangeResult& r) {
    if (r.firstByteUs < 0) {
        r.firstByteUs = at;
        r.answerAfterUs = lineFreeUs;
    }
    const bool echoed = collector.EchoDropped();
    collector.Feed(answer);
    if (!echoed && collector.EchoDropped()) EchoSeen();
    // Only the echo so far: the answer's first byte is still to come.
    if (!collector.Started()) r.firstByteUs = -1;
    if (!collector.Complete()) return;
    lineFreeUs = at;
    if (!ShapedAsAnswer(collector.Reply(), request, replyLength)) {
        // A frame of another station, command or length is not this request's answer but
        // another's that was owed: weighed as such, and the wait for this one goes on.
        TakeOtherFrame(r.firstByteUs, at);
        collector.Start(replyLength, request);
        r.firstByteUs = -1;
        return;
    }
    if (collector.Leftover().isEmpty()) return;
    if (settings.trace)
        trace(L("<- %1  after the answer, discarded").arg(ReadableBytes(collector.Leftover())));
    // Weighed once the answer is: it may show that the answer was a late one.
    r.afterAnswer = collector.Leftover();
    r.afterAnswerUs = at;
}

void LineExchange::EchoSeen() {
    if (settings.localEcho) return;
    if (settings.trace)
        trace(L("<- %1  echo of the request, discarded").arg(ReadableBytes(sentRequest)));
    if (echoSaid) return;
    echoSaid = true;
    event(L("the line echoes requests: use --local-echo"));
}

bool LineExchange::ShapedAsAnswer(const QByteArray& frame, const QByteArray& request,
                                  int replyLength) {
    return frame.endsWith(ETX) &&
           ShapeOf(frame, int(frame.size())) == ShapeOf(request, replyLength);
}

void LineExchange::TakeOtherFrame(qint64 firstUs, qint64 atUs) {
    const QByteArray frame = collector.Reply();
    if (settings.trace)
        trace(L("<- %1  another request's answer, discarded").arg(ReadableBytes(frame)));
    if (frame.endsWith(ETX)) {
        TakeStray(frame, firstUs, Stray::After);
    } else {
        // As long as this answer would be, but a longer frame: its rest is still to come.
        lateBytes += frame.size();
        BeginStray(frame, firstUs);
    }
    if (collector.Leftover().isEmpty()) return;
    if (settings.trace)
        trace(L("<- %1  after the answer, discarded").arg(ReadableBytes(collector.Leftover())));
    TakeStray(collector.Leftover(), atUs, Stray::After);
}

QByteArray LineExchange::BeforeAnswer(const QByteArray& bytes, qint64 atUs, qint64 tooSoonUntilUs) {
    if (!strayStarted && atUs >= tooSoonUntilUs) return bytes;
    // Too soon to be this request's answer, or the rest of a frame that was.
    if (settings.trace)
        trace(L("<- %1  too soon for an answer, discarded").arg(ReadableBytes(bytes)));
    if (atUs < tooSoonUntilUs) {
        TakeStray(bytes, atUs, Stray::TooSoon);
        return QByteArray();
    }
    // The end of a frame that began too soon; what follows it may be the answer. A new STX ends
    // a stale frame that was cut short, so that it cannot swallow the answer.
    const int stx = int(bytes.indexOf(STX));
    const QByteArray rest = stx >= 0 ? bytes.left(stx) : bytes;
    lateBytes += rest.size();
    QByteArray answer;
    if (stray.Feed(rest)) {
        StrayFrameEnded(Stray::TooSoon, atUs);
        answer = stray.Leftover() + (stx >= 0 ? bytes.mid(stx) : QByteArray());
    } else if (stx >= 0) {
        answer = bytes.mid(stx);
    } else {
        return QByteArray();
    }
    strayStarted = false;
    lateBytes -= stray.Leftover().size();
    return answer;
}

void LineExchange::Settle(const QByteArray& next, int replyLength) {
    const qint64 owedUs = WaitForOwed(next, replyLength);
    Quiet(guard.QuietBeforeMs(next));
    guard.Settled(owedUs);
    DiscardHeld();
    // A frame that has begun and not ended is still coming in: its rest, which may come after
    // the request has gone, is no answer. Bytes before an STX begin no frame: forgotten.
    if (strayStarted && !stray.FrameBegun()) strayStarted = false;
}

void LineExchange::DiscardHeld() {
    // What the line holds is thrown away in pieces, for a bounded time: from a peer that streams
    // without pause there is always more.
    const qint64 untilMs = NowMs() + Line::kStopCheckMs;
    for (;;) {
        const QByteArray bytes = line.Discard();
        if (bytes.isEmpty()) return;
        if (settings.trace)
            trace(L("<- %1  between requests, discarded").arg(ReadableBytes(bytes)));
        TakeStray(bytes, NowUs(), Stray::After);
        if (bytes.size() < Line::kReadChunk || line.Stopping() || RunOver() || NowMs() >= untilMs)
            return;
    }
}

qint64 LineExchange::WaitForOwed(const QByteArray& next, int replyLength) {
    const qint64 startUs = NowUs();
    for (;;) {
        const qint64 untilUs = guard.OwedUntilUs(next, replyLength, NowUs());
        if (untilUs <= NowUs() || !line.IsOpen() || line.Stopping() || RunOver()) break;
        const QByteArray late = line.Receive(int((untilUs - NowUs() + 999) / 1000));
        if (late.isEmpty()) continue;
        if (settings.trace) trace(L("<- %1  late, discarded").arg(ReadableBytes(late)));
        TakeStray(late, NowUs(), Stray::Quiet);
    }
    return NowUs() - startUs > 1000 ? NowUs() - startUs : 0;
}

void LineExchange::Quiet(int quietMs) {
    if (quietMs <= 0) return;
    const qint64 start = NowMs();
    qint64 quietSince = start;
    while (line.IsOpen() && !line.Stopping() && !RunOver() && NowMs() - quietSince < quietMs &&
           NowMs() < start + 4 * qint64(quietMs)) {
        const QByteArray late = line.Receive(int(quietMs - (NowMs() - quietSince)));
        if (late.isEmpty()) continue;
        quietSince = NowMs();
        if (settings.trace) trace(L("<- %1  late, discarded").arg(ReadableBytes(late)));
        TakeStray(late, NowUs(), Stray::Quiet);
        // A late answer here raised the wait; the answers queued behind it come as far apart.
        quietMs = std::max(quietMs, guard.QuietAtLeastMs());
    }
}

void LineExchange::BeginStray(const QByteArray& begun, qint64 firstUs) {
    stray.Start(0);
    stray.Feed(begun);
    strayStarted = true;
    strayFirstUs = firstUs;
}

void LineExchange::TakeStray(const QByteArray& bytes, qint64 atUs, Stray where) {
    lateBytes += bytes.size();
    // Frame after frame from the same buffer: a stream of them costs its length, not its square.
    const char* rest = bytes.constData();
    qsizetype left = bytes.size();
    while (left > 0) {
        if (!strayStarted) {
            stray.Start(0);
            strayStarted = true;
            strayFirstUs = atUs;
        }
        const qsizetype taken = stray.Take(rest, left);
        rest += taken;
        left -= taken;
        if (!stray.Complete()) break;
        strayStarted = false;
        StrayFrameEnded(where, atUs);
    }
}

void LineExchange::StrayFrameEnded(Stray where, qint64 endUs) {
    const QByteArray frame = stray.Reply();
    if (!sentRequest.isEmpty() && frame == sentRequest) {
        // The line's echo of the request is no PLC's frame: nothing to weigh.
        EchoSeen();
        return;
    }
    guard.OnStrayFrame(StrayFrame{strayFirstUs, lineFreeUs, where, frame});
    lineFreeUs = endUs;
}

void LineExchange::TakeAfterAnswer(const ExchangeResult& result) {
    if (!result.afterAnswer.isEmpty())
        TakeStray(result.afterAnswer, result.afterAnswerUs, Stray::After);
}

QString LineExchange::SummaryLine() const {
    if (outages == 0) return QString();
    return L("line: lost %1, down %2 s in all")
        .arg(tools::Counted(outages, "time"))
        .arg(double(outageMs) / 1000.0, 0, 'f', 1);
}

void LineExchange::Report(QJsonObject& report) const {
    report.insert(L("outages"), outages);
    report.insert(L("outageMs"), double(outageMs));
    report.insert(L("lateBytes"), lateBytes);
}

} // namespace quorlin::host
