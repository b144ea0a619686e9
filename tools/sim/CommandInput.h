#ifndef QUORLIN_SIM_COMMANDINPUT_H
#define QUORLIN_SIM_COMMANDINPUT_H

#include <QByteArray>
#include <QSocketNotifier>
#include <QString>

#include <functional>
#include <memory>

namespace quorlin::sim {

/** Lines typed on standard input while the event loop runs, handed over one at a time. The end
 *  of the input ends only the reading: a simulator started with nothing to read keeps going. */
class CommandInput {
  public:
    void Start(std::function<void(const QString&)> line);

  private:
    void Read();

    std::unique_ptr<QSocketNotifier> notifier;
    std::function<void(const QString&)> handle;
    QByteArray pending;
};

} // namespace quorlin::sim

#endif
