#ifndef QUORLIN_HOST_MQTT_PUBLISHPOLICY_H
#define QUORLIN_HOST_MQTT_PUBLISHPOLICY_H

#include "tools/host/mqtt/Payloads.h"

#include <QHash>
#include <QString>
#include <QStringList>

namespace quorlin::host::mqtt {

/** When a value is published: the first time, on a change of quality, on a change beyond the
 *  deadband since the value last published (so that a slow drift is published once it adds up),
 *  and again once it has not been published for the maximum age. Pure: times come in as
 *  arguments. */
class PublishPolicy {
  public:
    /** `deadband`: the absolute change a number must exceed, 0 for any change (a negative one
     *  is 0); `maxAgeMs`: the longest time a value goes unpublished, 0 for no such bound. */
    PublishPolicy(double deadband, qint64 maxAgeMs);

    /** Whether `value` must be published on `topic` at `nowMs`: never published; the quality
     *  changed; |value - last published| > deadband (any change for a deadband of 0, a NaN
     *  from or to a number a change); or nowMs - last published >= the maximum age. */
    bool Due(const QString& topic, double value, Quality q, qint64 nowMs) const;
    /** The same for a row's value, with every change of a point due whatever the deadband. */
    bool Due(const QString& topic, const Row& row, Quality q, qint64 nowMs) const;
    /** `value` went out on `topic` at `nowMs`. */
    void Published(const QString& topic, double value, Quality q, qint64 nowMs);
    /** The topics whose maximum age has passed at `nowMs`, sorted. */
    QStringList DueByAge(qint64 nowMs) const;
    /** Every topic due again, as after a broker that lost its retained values. */
    void Forget();

  private:
    struct Last {
        double value;
        Quality q;
        qint64 ms;
    };
    bool DueFor(const QString& topic, double value, Quality q, qint64 nowMs, double deadband) const;
    bool Aged(const Last& last, qint64 nowMs) const;

    double deadband;
    qint64 maxAgeMs;
    QHash<QString, Last> last;
};

} // namespace quorlin::host::mqtt

#endif
