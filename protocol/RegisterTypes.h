#ifndef QUORLIN_PROTOCOL_REGISTERTYPES_H
#define QUORLIN_PROTOCOL_REGISTERTYPES_H

#include <QString>

namespace quorlin {

/** The twelve register types, in the order of the image areas. */
enum class RegType : unsigned char { X, Y, M, S, T, C, R, D, TR, CR, F, DRC, None };

constexpr int kRegTypeCount = 12;

/** Exact, case-sensitive match of a type text; None for any other text. */
RegType RegTypeFromText(const QString& text);
/** The type's text ("X" ... "DRC"); "" for None. */
const char* RegTypeText(RegType type);

/** What the values of a type are, the one distinction the parsers, host reads and writes and
 *  request builders dispatch on. Handle it with a `switch` that names every kind and has no
 *  `default`, so that a kind nobody handles fails the build (-Werror=switch) instead of being
 *  taken for another. */
enum class RegKind : unsigned char {
    BitWord, ///< X, Y, M, S: points, read sixteen to a word
    Point,   ///< T, C: the timers' and counters' points
    Word,    ///< R, D, TR, CR, F: 16-bit registers
    Drc,     ///< DRC: 32-bit registers
    Unknown, ///< RegType::None, from a text that names no type
};

/** The kind of a type; Unknown for None. */
inline RegKind KindOf(RegType t) {
    switch (t) {
    case RegType::X:
    case RegType::Y:
    case RegType::M:
    case RegType::S:
        return RegKind::BitWord;
    case RegType::T:
    case RegType::C:
        return RegKind::Point;
    case RegType::R:
    case RegType::D:
    case RegType::TR:
    case RegType::CR:
    case RegType::F:
        return RegKind::Word;
    case RegType::DRC:
        return RegKind::Drc;
    case RegType::None:
        return RegKind::Unknown;
    }
    return RegKind::Unknown; // not a RegType value at all
}

inline bool IsBitType(RegType t) {
    return t <= RegType::C;
}
inline bool IsPointType(RegType t) {
    return t == RegType::T || t == RegType::C;
}
/** The 16-bit register types R, D, TR, CR, F. */
inline bool IsWordType(RegType t) {
    return t >= RegType::R && t <= RegType::F;
}
/** The bit types X, Y, M and S, which a "46" request reads sixteen to a word. */
inline bool IsBitWordType(RegType t) {
    return IsBitType(t) && !IsPointType(t);
}
/** The bit types a host may write, Y, M and S: inputs and the timers' and counters' points
 *  belong to the PLC. */
inline bool IsWritableBitType(RegType t) {
    return t == RegType::Y || t == RegType::M || t == RegType::S;
}
/** The types a host may write: Y, M, S, the 16-bit registers and DRC. */
inline bool IsWritable(RegType t) {
    return IsWritableBitType(t) || IsWordType(t) || t == RegType::DRC;
}
/** Bits of one value: 1 for a point, 16 for a register, 32 for DRC; 0 for None. */
inline int ValueWidth(RegType t) {
    switch (KindOf(t)) {
    case RegKind::BitWord:
    case RegKind::Point:
        return 1;
    case RegKind::Word:
        return 16;
    case RegKind::Drc:
        return 32;
    case RegKind::Unknown:
        return 0;
    }
    return 0;
}

// Sizes of the driver's register image: points, 16-bit registers, DRC registers (index 0..55).
constexpr int kBitPoints = 20000;
constexpr int kWordRegisters = 10000;
constexpr int kDrcRegisters = 56;
constexpr int kDrcBase = 200; ///< frames carry DRC index + 200

/** The register number a frame carries for DRC index `index`. An index near the top of int
 *  wraps, as the field arithmetic does, instead of overflowing. */
inline int DrcRegisterNumber(int index) {
    return static_cast<int>(static_cast<unsigned>(index) + kDrcBase);
}

// What one request can ask for: a two-digit hex count field carries at most 255, and a "44"
// request asks 16 points per group. A rebuilt bit block may be one group over its limit.
constexpr int kMaxPointGroups = 14;
constexpr int kMaxBitGroups = 254;
constexpr int kMaxWordsPerFrame = 255;
constexpr int kMaxDrcPerFrame = 127;

/** The request-size limit for a type: the smaller of maxPerRequest (taken as at least 1) and what
 *  the type's frame can carry. Units: 8-bit groups for bit types, registers otherwise. */
int RequestLimit(RegType type, int maxPerRequest);

} // namespace quorlin

#endif
