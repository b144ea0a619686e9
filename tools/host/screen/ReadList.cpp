#include "tools/host/screen/ReadList.h"

#include "protocol/RegisterTypes.h"

#include <QList>

#include <algorithm>
#include <vector>

namespace quorlin::host {

QList<VarSpec> SpecsFor(const QList<ScreenVar>& vars, int station) {
    QList<VarSpec> specs;
    for (const ScreenVar& v : vars) {
        if (v.station != station) continue;
        VarSpec spec{};
        spec.addressText = v.addressText;
        spec.regType = v.type;
        spec.count = v.count;
        spec.address = v.address;
        specs << spec;
    }
    return specs;
}

QList<VarItem> BlocksFor(const QList<ScreenVar>& vars, int station, int maxPerRequest) {
    QList<VarItem> blocks;
    for (int t = 0; t < kRegTypeCount; ++t) {
        const RegType type = static_cast<RegType>(t);
        const QString text = QString::fromLatin1(RegTypeText(type));
        const bool bits = IsBitType(type);
        // Limits in the unit of the merge: points for bit types, registers otherwise.
        const int limit = RequestLimit(type, maxPerRequest) * (bits ? 8 : 1);
        struct Entry {
            int address, count;
            QString text;
        };
        std::vector<Entry> entries;
        for (const ScreenVar& v : vars) {
            if (v.station != station || v.type != text) continue;
            for (int done = 0; done < v.count; done += limit)
                entries.push_back(
                    {v.address + done, std::min(limit, v.count - done), v.addressText});
        }
        std::stable_sort(entries.begin(), entries.end(),
                         [](const Entry& a, const Entry& b) { return a.address < b.address; });
        int start = 0, end = 0; // the open block, in points or registers
        for (const Entry& e : entries) {
            const int first = bits ? e.address - e.address % 8 : e.address;
            const int last = e.address + e.count;
            const bool open = !blocks.isEmpty() && blocks.last().regType == text;
            // A bit block reads whole groups, so it may already cover a run past the limit; the
            // driver's rebuild leaves such a run in the block, and so must this.
            const int covered = bits ? start + (end - start + 7) / 8 * 8 : end;
            if (open && first >= start && last <= covered) continue;
            if (open && first >= start && last - start <= limit) {
                end = std::max(end, last);
            } else {
                VarItem item{};
                item.hostSubTag = -1;
                item.regType = text;
                item.addressText = e.text;
                item.station = station;
                blocks << item;
                start = first;
                end = last;
            }
            blocks.last().address = start;
            blocks.last().count = bits ? (end - start + 7) / 8 : end - start;
        }
    }
    return blocks;
}

int LoadReadList(const DriverApi& api, const QList<ScreenVar>& vars, int station,
                 int maxPerRequest) {
    QList<VarSpec> specs = SpecsFor(vars, station);
    int blocks = api.ReCreatReadVarList(specs);
    // Records added after the rebuild survive it; the other stations' blocks go in last.
    QList<int> stations;
    for (const ScreenVar& v : vars)
        if (v.station != station && !stations.contains(v.station)) stations << v.station;
    std::sort(stations.begin(), stations.end());
    for (int s : stations) {
        for (const VarItem& item : BlocksFor(vars, s, maxPerRequest)) {
            api.AddListReadVar(&item);
            ++blocks;
        }
    }
    return blocks;
}

} // namespace quorlin::host
