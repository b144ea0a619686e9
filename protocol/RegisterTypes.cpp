#include "protocol/RegisterTypes.h"

#include <algorithm>

namespace quorlin {

namespace {
constexpr const char* kTexts[kRegTypeCount] = {"X", "Y", "M",  "S",  "T", "C",
                                               "R", "D", "TR", "CR", "F", "DRC"};

// The one-letter types by their letter.
struct LetterTable {
    RegType type[26] = {};
    constexpr LetterTable() {
        for (RegType& t : type)
            t = RegType::None;
        for (int i = 0; i < kRegTypeCount; ++i) {
            if (kTexts[i][1] == '\0') type[kTexts[i][0] - 'A'] = static_cast<RegType>(i);
        }
    }
};
constexpr LetterTable kLetters{};
} // namespace

// Asked for every frame and reply, mostly with one letter: a table lookup for those, and a
// comparison of characters for the rest, cost a fraction of string comparisons and give the
// same exact match.
RegType RegTypeFromText(const QString& text) {
    const int n = static_cast<int>(text.size());
    const QChar* c = text.constData();
    if (n == 1) {
        const unsigned letter = unsigned(c[0].unicode()) - 'A';
        return letter < 26 ? kLetters.type[letter] : RegType::None;
    }
    for (int i = 0; i < kRegTypeCount; ++i) {
        const char* t = kTexts[i];
        int k = 0;
        while (k < n && t[k] != '\0' && c[k].unicode() == static_cast<unsigned char>(t[k]))
            ++k;
        if (k == n && t[k] == '\0') return static_cast<RegType>(i);
    }
    return RegType::None;
}

const char* RegTypeText(RegType type) {
    return type == RegType::None ? "" : kTexts[static_cast<int>(type)];
}

int RequestLimit(RegType type, int maxPerRequest) {
    const int m = std::max(1, maxPerRequest);
    switch (KindOf(type)) {
    case RegKind::Point:
        return std::min(m, kMaxPointGroups);
    case RegKind::BitWord:
        return std::min(m, kMaxBitGroups);
    case RegKind::Drc:
        return std::min(m, kMaxDrcPerFrame);
    case RegKind::Word:
    case RegKind::Unknown: // callers skip unknown types; a 16-bit register's limit is harmless
        return std::min(m, kMaxWordsPerFrame);
    }
    return std::min(m, kMaxWordsPerFrame);
}

} // namespace quorlin
