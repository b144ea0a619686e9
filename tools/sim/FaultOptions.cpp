/*
 * Turns the probabilities given on the command line into the simulator's fault settings. The
 * constructor builds the options, AddTo registers them with the parser, and Read takes their
 * values once the parser has run. Reply faults live in tables indexed by fault kind, while request
 * faults and late replies have options of their own. Reading stops at the first wrong value with a
 * message, and by then the earlier values are already stored, so the results count only when Read
 * returns true.
 */
#include "tools/sim/FaultOptions.h"

#include "tools/common/CommandLine.h"
#include "tools/common/Numbers.h"

#include <QStringList>

namespace quorlin::sim {

using tools::MakeOption;

namespace {

// The index is the fault kind: this table, kRateTexts, `rates` and the FaultRates that Read fills
// must keep the same order, or a rate lands on another fault.
constexpr const char* kFaultOptions[kFaultKinds] = {"drop", "corrupt", "truncate", "wrong-station",
                                                    "garbage"};
constexpr const char* kRateTexts[kFaultKinds] = {
    "Probability (0 to 1) that a reply is not sent.",
    "Probability that one byte of a reply is changed.", "Probability that a reply stops early.",
    "Probability that a reply names the next station (checksum right).",
    "Probability of 1 to 8 random bytes of noise before a reply."};

// An option that was not given yields its default "0" and takes the same path as a typed value.
bool ReadRate(const QCommandLineParser& p, const QCommandLineOption& o, double& rate,
              QString& message) {
    const QString text = p.value(o);
    if (tools::ToNumber(text, 0, 1, rate)) return true;
    message = QString::fromLatin1("--%1: \"%2\" is not a probability; give a number from 0 to 1, "
                                  "e.g. 0.05")
                  .arg(o.names().first(), text);
    return false;
}

} // namespace

// A kind out of range gives an empty name, not a null pointer.
const char* FaultOptionName(int kind) {
    return kind >= 0 && kind < kFaultKinds ? kFaultOptions[kind] : "";
}

FaultOptions::FaultOptions()
    : dropRequest(MakeOption(
          "drop-request",
          "Probability that a request is lost on the way in: the PLC never sees it.", "P", "0")),
      corruptRequest(MakeOption(
          "corrupt-request",
          "Probability that a request is damaged on the way in: the PLC ignores it.", "P", "0")),
      late(MakeOption("late",
                      "Probability that a reply comes late (with --late-ms): still in order, the "
                      "replies after it wait behind it.",
                      "P", "0")),
      lateMs(MakeOption("late-ms",
                        "How much later a late reply comes, at random from MIN to MAX ms (or MS).",
                        "MIN:MAX")) {
    for (int k = 0; k < kFaultKinds; ++k)
        rates.push_back(MakeOption(kFaultOptions[k], kRateTexts[k], "P", "0"));
}

void FaultOptions::AddTo(QCommandLineParser& parser) const {
    for (const QCommandLineOption& o : rates)
        parser.addOption(o);
    tools::AddOptions(parser, {&dropRequest, &corruptRequest, &late, &lateMs});
}

bool FaultOptions::Read(const QCommandLineParser& p, FaultRates& replies, RequestFaults& requests,
                        QString& message) const {
    for (int k = 0; k < kFaultKinds; ++k)
        if (!ReadRate(p, rates[size_t(k)], replies[size_t(k)], message)) return false;
    // ReadLate must come last, because it checks --late-ms against the requests.late read just
    // before it.
    return ReadRate(p, dropRequest, requests.drop, message) &&
           ReadRate(p, corruptRequest, requests.corrupt, message) &&
           ReadRate(p, late, requests.late, message) && ReadLate(p, requests, message);
}

bool FaultOptions::ReadLate(const QCommandLineParser& p, RequestFaults& r, QString& message) const {
    const auto fail = [&message](const char* text) {
        message = QString::fromLatin1(text);
        return false;
    };
    // A rate above zero needs a delay to go with it; --late 0 alone passes.
    if (r.late > 0 && !p.isSet(lateMs))
        return fail("--late needs --late-ms MIN:MAX, how much later a late reply comes");
    // The delay fields keep what the caller put there.
    if (!p.isSet(lateMs)) return true;
    const QString text = p.value(lateMs);
    const QStringList parts = text.split(QLatin1Char(':'));
    // With a single number, first and last are the same part: "300" gives 300 to 300, "210:450"
    // gives 210 to 450. "1:2:3" has too many parts and "450:210" is the wrong way round, so both
    // are refused.
    const bool ok = parts.size() <= 2 && tools::ToInt(parts.first(), 0, 600000, r.lateMinMs) &&
                    tools::ToInt(parts.last(), 0, 600000, r.lateMaxMs) &&
                    r.lateMinMs <= r.lateMaxMs;
    if (!ok) {
        message = QString::fromLatin1("--late-ms: \"%1\" is not MIN:MAX, two whole numbers of ms "
                                      "from 0 to 600000, the first not the larger; give e.g. "
                                      "210:450")
                      .arg(text);
        return false;
    }
    // Checked after the value itself, so a malformed --late-ms is reported first. An explicit
    // --late 0 is refused here too.
    if (r.late <= 0) return fail("--late-ms needs --late P, how often a reply comes late");
    return true;
}

} // namespace quorlin::sim
