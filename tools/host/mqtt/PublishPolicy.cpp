/*
 * Decides whether a value is due by comparing it with the last one recorded for its topic. Due
 * only asks; the caller reports a sent value through Published, which moves the comparison point
 * and restarts the age.
 */
#include "tools/host/mqtt/PublishPolicy.h"

#include <algorithm>
#include <cmath>

namespace quorlin::host::mqtt {

// A NaN deadband would make each comparison false and hold changes back, so it becomes 0, as an
// infinite one does.
PublishPolicy::PublishPolicy(double deadband, qint64 maxAgeMs)
    : deadband(std::isfinite(deadband) && deadband > 0 ? deadband : 0),
      maxAgeMs(std::max<qint64>(maxAgeMs, 0)) {}

bool PublishPolicy::Aged(const Last& l, qint64 nowMs) const {
    return maxAgeMs > 0 && nowMs - l.ms >= maxAgeMs;
}

bool PublishPolicy::DueFor(const QString& topic, double value, Quality q, qint64 nowMs,
                           double band) const {
    const auto it = last.constFind(topic);
    if (it == last.constEnd()) return true;
    const Last& l = it.value();
    if (l.q != q || Aged(l, nowMs)) return true;
    // Tested before the subtraction: equal infinities would give NaN there.
    if (value == l.value) return false;
    // A NaN compares unequal to everything, itself included: NaN after NaN is no change.
    if (std::isnan(value) || std::isnan(l.value)) return std::isnan(value) != std::isnan(l.value);
    // The bound itself is not enough: with a band of 0.5 after 10.0, 10.5 waits and 10.75 is due.
    return band == 0 || std::fabs(value - l.value) > band;
}

bool PublishPolicy::Due(const QString& topic, double value, Quality q, qint64 nowMs) const {
    return DueFor(topic, value, q, nowMs, deadband);
}

bool PublishPolicy::Due(const QString& topic, const Row& row, Quality q, qint64 nowMs) const {
    // A point changes by 1 at most, so a deadband of 1 or more would silence it.
    return DueFor(topic, NumericValue(row), q, nowMs, row.width == 1 ? 0 : deadband);
}

void PublishPolicy::Published(const QString& topic, double value, Quality q, qint64 nowMs) {
    last.insert(topic, Last{value, q, nowMs});
}

QStringList PublishPolicy::DueByAge(qint64 nowMs) const {
    QStringList due;
    for (auto it = last.constBegin(); it != last.constEnd(); ++it)
        if (Aged(it.value(), nowMs)) due << it.key();
    // QHash has no stable order.
    std::sort(due.begin(), due.end());
    return due;
}

void PublishPolicy::Forget() {
    last.clear();
}

} // namespace quorlin::host::mqtt
