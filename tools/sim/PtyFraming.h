#ifndef QUORLIN_SIM_PTYFRAMING_H
#define QUORLIN_SIM_PTYFRAMING_H

#include <QByteArray>
#include <QString>

#include <functional>

struct termios;

namespace quorlin::sim {

/** A serial line's character framing: its rate (0: any) and its data, parity and stop bits. */
struct Framing {
    int baud = 0;
    int dataBits = 8;
    char parity = 'N'; ///< N, E, O, M or S
    int stopBits = 1;
    bool checksParity = false; ///< a receiver that reads a character with a bad parity as 0

    /** "115200 8N1", or "8N1" without a rate. */
    QString Text() const;
    /** Whether a character sent at one reads as itself at the other: the same rate (when both
     *  have one), data bits and parity; a receiver checks one stop bit only. */
    bool Matches(const Framing& other) const;
};

/** What the host set on the pseudo-terminal: Linux keeps the rate and the stop bits a host
 *  sets, and gives every pty 8 data bits and no parity whatever it is asked. */
Framing FramingOf(const termios& settings);

/** The bytes a receiver at `to` reads when `bytes` are sent at `from`: each character's bits
 *  on the line at the sender's rate, sampled mid-bit at the receiver's, so that a wrong rate
 *  gives fewer or more characters and other bits, and a wrong parity or data width damages
 *  the eighth bit. A character without its stop bit, or with a bad parity where `to` checks it,
 *  reads as 0, as a UART without PARMRK delivers it. */
QByteArray AsReceived(const QByteArray& bytes, const Framing& from, const Framing& to);

/** What the simulator sends on a pseudo-terminal, as the host's settings let it arrive. */
class HostFramingCheck {
  public:
    explicit HostFramingCheck(const Framing& own) : own(own) {}
    /** `bytes` as the host reads them at the settings it gave the pty `fd`; when those differ
     *  from ours, `noted` is told once for each setting the host chooses. */
    QByteArray Deliver(int fd, const QByteArray& bytes,
                       const std::function<void(const QString&)>& noted);

  private:
    Framing own;
    QString lastNoted;
};

} // namespace quorlin::sim

#endif
