#include "protocol/RegisterTypes.h"

#include <algorithm>

namespace quorlin {

namespace {
const char* const kTexts[kRegTypeCount] = {"X", "Y", "M",  "S",  "T", "C",
                                           "R", "D", "TR", "CR", "F", "DRC"};
}

RegType RegTypeFromText(const QString& text) {
    const int n = text.size();
    if (n < 1 || n > 3) return RegType::None;
    for (int i = 0; i < kRegTypeCount; ++i) {
        if (text == QLatin1String(kTexts[i])) return static_cast<RegType>(i);
    }
    return RegType::None;
}

const char* RegTypeText(RegType type) {
    return type == RegType::None ? "" : kTexts[static_cast<int>(type)];
}

int RequestLimit(RegType type, int maxPerRequest) {
    const int m = std::max(1, maxPerRequest);
    if (IsPointType(type)) return std::min(m, kMaxPointGroups);
    if (IsBitType(type)) return std::min(m, kMaxBitGroups);
    if (type == RegType::DRC) return std::min(m, kMaxDoublesPerFrame);
    return std::min(m, kMaxWordsPerFrame);
}

} // namespace quorlin
