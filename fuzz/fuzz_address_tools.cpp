// The editor's address tools on arbitrary texts and numbers.
#include "FuzzInput.h"

#include <quorlin/Quorlin.h>

#include <QList>
#include <QVector>

#include <algorithm>

namespace {

constexpr int kMaxCalls = 8;
// AddrMutilCopy gives exactly `copies` entries by design; this keeps one input's work bounded.
// Ten thousand copies already reach every address of the largest range with a step of 1.
constexpr int kMaxCopies = 10000;

// The first byte picks the form: below 96 a plain decimal number, 96 to 127 the number behind `how
// & 3` spaces, otherwise free text. For example, 98 puts two spaces in front and 96 none.
QString AddressText(fuzz::Input& in) {
    const uint8_t how = in.Byte();
    if (how < 96) return QString::number(in.Int());
    if (how < 128) return QString::fromLatin1(" ").repeated(how & 3) + QString::number(in.Int());
    return in.Text(16);
}

// The comparison is exact, case and spaces included. The answer decides below whether
// AddrMutilCopy has to fill its lists or leave them empty.
bool Known(const QString& type) {
    for (const char* t : fuzz::kTypes) {
        if (type == QLatin1String(t)) return true;
    }
    return false;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    fuzz::Input in(data, size);
    for (int call = 0; call < kMaxCalls && !in.empty(); ++call) {
        const uint8_t which = in.Byte();
        // The remainder of `which` by 3 picks the function and the lowest bit of the quotient the
        // null pointer, so the two vary independently: 0 checks an address with somewhere to store
        // it, 3 does the same with nullptr.
        const bool noAddress = (which / 3) & 1;
        const QString type = fuzz::TypeText(in);
        if (which % 3 == 0) {
            const QString text = AddressText(in);
            const int extent = in.Int(), language = in.Int(), kind = in.Int();
            // 12345 lies above both upper limits, so an acceptance that never stored an address
            // fails the range check below for any extent from 0 up.
            int address = 12345;
            const QString message = CheckAddrCorrect(type, text, noAddress ? nullptr : &address,
                                                     extent, language, kind);
            if (language != 0 && language != 1)
                fuzz::Require(message.isEmpty(), "no message in a language other than 0 and 1");
            // In other languages the message is empty either way, so only 0 and 1 let an empty
            // message count as acceptance.
            if (message.isEmpty() && language >= 0 && language <= 1 && !noAddress) {
                const bool drc = type == QLatin1String("DRC");
                // The sum is taken in 64 bits because extent may be any int. Address 9990 with
                // extent 9 ends at 9999 and passes; extent 10 does not.
                const qint64 last = qint64(address) + extent;
                fuzz::Require(drc ? address >= 200 && last <= 255 : address >= 0 && last <= 9999,
                              "an accepted run lies in its type's range");
            }
        } else if (which % 3 == 1) {
            const QString text = AddressText(in);
            const int value = AddrStringToInt(type, text);
            fuzz::Require(value >= -1 || text.trimmed().startsWith(QLatin1Char('-')),
                          "AddrStringToInt gives -1 or the number");
        } else {
            const int start = in.Int();
            // The remainder keeps its sign, so zero and negative counts get through too: 25000
            // becomes 5000 and -25000 becomes -5000.
            const int copies = in.Int() % kMaxCopies;
            const int step = in.Int();
            const int language = in.Int();
            // The lists start with stale entries of unequal number, so a call that returns without
            // clearing them fails the size checks, also for an unknown type.
            QList<QString> texts{QStringLiteral("old")};
            QVector<int> addresses{7, 8};
            const QString question =
                AddrMutilCopy(type, start, copies, step, texts, addresses, language);
            fuzz::Require(texts.size() == addresses.size(), "one text per address");
            const bool known = Known(type);
            fuzz::Require(texts.size() == (known && copies > 0 ? copies : 0),
                          "exactly `copies` entries for a known type");
            const qint64 limit = type == QLatin1String("DRC") ? 255 : 9999;
            // The largest copy is the first or the last, whatever the sign of the step.
            const bool clamped =
                known && copies > 0 &&
                std::max(qint64(start) + step, qint64(start) + qint64(copies) * step) > limit;
            // Every entry's bound, a sample's text: formatting them all would dominate the run.
            const int stride = std::max(1, int(texts.size() / 64));
            for (int i = 0; i < texts.size(); ++i) {
                fuzz::Require(addresses[i] <= limit, "copies are clamped to the largest address");
                // With 9999 entries the stride is 156, which compares 65 texts and then the last
                // one.
                if (i % stride == 0 || i + 1 == texts.size())
                    fuzz::Require(texts[i] == QString::number(addresses[i]),
                                  "text and address agree");
            }
            // Copies run from start + step to start + copies * step: for D, 9990 with step 5 fits
            // once (9995), while a second copy reaches 10000 and must raise the question.
            const bool asks = clamped && (language == 0 || language == 1);
            fuzz::Require(question.isEmpty() != asks, "the question comes exactly when clamped");
        }
    }
    return 0;
}
