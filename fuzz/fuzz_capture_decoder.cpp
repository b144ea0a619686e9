// The host's capture decoder (quorlin-host decode) on arbitrary input: every dialect it reads,
// in pieces of any size. The frames and messages must not depend on where the input was cut,
// no frame may outgrow the limit, and the decoded text must come out for every input.
#include "FuzzInput.h"

#include "tools/host/analysis/FrameCapture.h"

#include <QList>
#include <QStringList>

namespace {

using quorlin::host::CaptureDecoder;
using quorlin::host::CapturedFrame;
using quorlin::host::CaptureLimits;
using quorlin::host::CaptureReader;

// Small limits, so that a short input reaches them and one input's work stays bounded.
CaptureLimits Limits() {
    CaptureLimits limits;
    limits.frameBytes = 512;
    limits.repeatBytes = 64 * 1024;
    return limits;
}

struct Read {
    QList<CapturedFrame> frames;
    QStringList messages;
};

Read ReadInPieces(const char* data, size_t size, size_t piece) {
    Read r;
    CaptureReader reader([&r](const CapturedFrame& f) { r.frames << f; },
                         [&r](const QString& m) { r.messages << m; }, Limits());
    for (size_t at = 0; at < size; at += piece)
        reader.Feed(data + at, qint64(std::min(piece, size - at)));
    reader.Finish();
    return r;
}

bool Same(const Read& a, const Read& b) {
    if (a.messages != b.messages || a.frames.size() != b.frames.size()) return false;
    for (int i = 0; i < a.frames.size(); ++i) {
        const CapturedFrame& f = a.frames.at(i);
        const CapturedFrame& g = b.frames.at(i);
        if (f.bytes != g.bytes || f.direction != g.direction || f.nothing != g.nothing)
            return false;
    }
    return true;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0) return 0;
    // The first byte says how the input is cut: 1 to 255 bytes a piece.
    const size_t piece = data[0] ? data[0] : 1;
    const char* text = reinterpret_cast<const char*>(data + 1);
    const size_t length = size - 1;
    const Read whole = ReadInPieces(text, length, length ? length : 1);
    fuzz::Require(Same(whole, ReadInPieces(text, length, piece)),
                  "the frames depend on where the input was cut");
    // A trace's frame is its line, read whole up to 64 KiB; other frames keep to the limit,
    // with as many bytes of noise before their STX.
    for (const CapturedFrame& f : whole.frames)
        fuzz::Require(
            f.bytes.size() <=
                (f.direction == CapturedFrame::Unknown ? 2 * Limits().frameBytes : 64 * 1024),
            "a frame outgrew the limit");

    qint64 lines = 0;
    CaptureDecoder decoder([&lines](const QString&) { ++lines; }, Limits());
    decoder.Feed(text, qint64(length));
    decoder.Finish();
    fuzz::Require(decoder.Frames() == whole.frames.size(), "the decoder lost or made a frame");
    fuzz::Require(lines == 2 * decoder.Frames() + decoder.Unreadable(),
                  "a frame or a message without its lines");
    fuzz::Require(!decoder.Summary().isEmpty(), "no summary");
    return 0;
}
