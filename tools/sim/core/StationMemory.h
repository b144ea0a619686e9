#ifndef QUORLIN_SIM_CORE_STATIONMEMORY_H
#define QUORLIN_SIM_CORE_STATIONMEMORY_H

#include <QByteArray>
#include <QtGlobal>

#include <array>
#include <vector>

namespace quorlin::sim {

/** The register types of the PLC, in the order in which dumps list them. */
enum class Area { X, Y, M, S, T, C, R, D, F, TR, CR, DRC };
constexpr int kAreaCount = 12;

/** What one station holds of an area: the type text as a user types it, the addresses from
 *  `first` up to (not including) `end`, and the width of one value in bits (1, 16 or 32). */
struct AreaInfo {
    const char* text;
    qint64 first;
    qint64 end;
    int bits;
};

const AreaInfo& InfoOf(Area area);

/** The area whose type text is `text` exactly ("D", "TR", "DRC"); false for any other text. */
bool AreaFromText(const QByteArray& text, Area* area);

/** Splits a register as typed ("D100", "TR5", "DRC200", "m12" too) into area and address;
 *  false when the type is unknown, the number is missing or outside the area. */
bool ParseRegisterName(const QByteArray& text, Area* area, qint64* address);

/** "D100", "DRC200": the register as a user types it. */
QByteArray RegisterName(Area area, qint64 address);

/** The memory of one simulated station. Addresses outside an area read 0 and ignore writes,
 *  as the frames can name more than a station holds. */
class StationMemory {
  public:
    quint32 Value(Area area, qint64 address) const;
    /** Stores `value` cut to the area's width (a point is on for any value but 0); false when
     *  the address is outside the area. */
    bool SetValue(Area area, qint64 address, quint32 value);

    /** Calls visit(area, address, value) for every non-zero value, area by area in the order of
     *  `Area`, addresses ascending. */
    template <typename Visit> void ForEachNonZero(Visit visit) const {
        for (int a = 0; a < kAreaCount; ++a) {
            const Area area = static_cast<Area>(a);
            const std::vector<quint32>& cells = cells_[a];
            for (size_t i = 0; i < cells.size(); ++i) {
                if (cells[i] != 0) visit(area, InfoOf(area).first + qint64(i), cells[i]);
            }
        }
    }

  private:
    // Areas are sized on their first write, so that a station costs nothing until used.
    std::array<std::vector<quint32>, kAreaCount> cells_;
};

} // namespace quorlin::sim

#endif
