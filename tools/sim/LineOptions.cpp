/*
 * Turns the command line into the settings of the one line the simulator listens on: a
 * pseudo-terminal, a serial device or a TCP port. After AddTo and the parse, Read first settles
 * which line it is, since the default rate and its lower limit depend on that, then reads the TCP
 * options and the character format. Options that make no sense for the chosen line are either
 * refused with a message or accepted with a note. When Read returns false, the settings may be
 * partly filled.
 */
#include "tools/sim/LineOptions.h"

#include "tools/common/CommandLine.h"
#include "tools/common/Numbers.h"

namespace quorlin::sim {

using tools::IntOption;
using tools::MakeOption;

namespace {
constexpr tools::OptionWording kWording = tools::OptionWording::Advising;
}

// The rate has no default value here because it depends on the line; Read supplies it. The
// character format has defaults, so Read can parse its values whether or not they were typed.
LineOptions::LineOptions()
    : pty(MakeOption("pty",
                     "Listen on a new pseudo-terminal; hosts open the path that it prints.")),
      port(MakeOption("port", "Listen on serial device DEV.", "DEV")),
      tcp(MakeOption("tcp",
                     "Listen on TCP PORT (of 127.0.0.1 unless --bind), one client at a time: a "
                     "second is told the line is busy and closed; 0 picks a free port and prints "
                     "it.",
                     "PORT")),
      bind(MakeOption("bind",
                      "The address --tcp listens on: 0.0.0.0 (or ::) for every interface, or one "
                      "address of this machine (default 127.0.0.1).",
                      "ADDR")),
      idleLimit(MakeOption("idle-limit",
                           "A --tcp client that has sent nothing for SECONDS gives the line up to "
                           "the next that connects: it is told why and closed (default 5).",
                           "SECONDS")),
      baud(MakeOption("baud",
                      "Line rate. On --pty and --tcp each reply is held back for the time its "
                      "bytes take at this rate, ten bits a byte (default 0: no delay); on --port "
                      "the device runs at it (default 9600).",
                      "RATE")),
      dataBits(MakeOption("data-bits",
                          "Data bits, 5 to 8 (default 8): of the device with --port; with --pty "
                          "the ones a host must use, or its replies arrive garbled.",
                          "N", "8")),
      parity(MakeOption("parity", "none, even, odd, mark or space (default none), as --data-bits.",
                        "P", "none")),
      stopBits(MakeOption("stop-bits", "1 or 2 (default 1), as --data-bits.", "N", "1")) {}

void LineOptions::AddTo(QCommandLineParser& parser) const {
    tools::AddOptions(parser,
                      {&pty, &port, &tcp, &bind, &idleLimit, &baud, &dataBits, &parity, &stopBits});
}

bool LineOptions::Read(const QCommandLineParser& p, LineSettings& s, QString& message) const {
    // Counts the line options given: 0 and 2 or more are both errors, each with its own opening
    // words.
    const int lines = int(p.isSet(pty)) + int(p.isSet(port)) + int(p.isSet(tcp));
    if (lines != 1) {
        message = QString::fromLatin1("%1; give exactly one of --pty, --port DEV or --tcp PORT")
                      .arg(lines == 0 ? QString::fromLatin1("no line to listen on")
                                      : QString::fromLatin1("more than one line given"));
        return false;
    }
    const bool serial = p.isSet(port);
    // Exactly one option is set by now, so what is neither pty nor serial must be TCP.
    s.kind = p.isSet(pty) ? LineSettings::Kind::Pty
             : serial     ? LineSettings::Kind::Serial
                          : LineSettings::Kind::Tcp;
    // Zero means no delay on a pseudo-terminal or TCP line, but a device needs a real rate. So
    // --baud 0 is accepted with --pty and refused with --port.
    s.baud = serial ? 9600 : 0;
    if (p.isSet(baud) && !IntOption(p, baud, serial ? 1 : 0, 4000000, s.baud, message, kWording))
        return false;
    // Called for every kind of line, because it also refuses --bind and --idle-limit where --tcp
    // is missing.
    if (!ReadTcp(p, s, message)) return false;
    // Checked on a TCP line too, so a wrong value is an error even where a right one would only
    // earn a note.
    if (!IntOption(p, dataBits, 5, 8, s.serial.dataBits, message, kWording) ||
        !IntOption(p, stopBits, 1, 2, s.serial.stopBits, message, kWording) ||
        !tools::ParseParity(p.value(parity), s.serial.parity, message))
        return false;
    // Cleared so that reading into the same settings again does not repeat old notes.
    s.notes.clear();
    if (s.kind == LineSettings::Kind::Tcp)
        for (const QCommandLineOption* o : {&dataBits, &parity, &stopBits})
            if (p.isSet(*o))
                s.notes << QString::fromLatin1("--%1 has no effect on a TCP line")
                               .arg(o->names().last());
    if (!serial) return true;
    s.serial.device = p.value(port);
    // The device gets the same rate as s.baud; other lines leave s.serial.device and s.serial.baud
    // untouched.
    s.serial.baud = s.baud;
    return true;
}

// Without any TCP option this still succeeds, with port 0 and the idle limit of 5 seconds.
bool LineOptions::ReadTcp(const QCommandLineParser& p, LineSettings& s, QString& message) const {
    int tcpPort = 0;
    if (p.isSet(tcp) && !IntOption(p, tcp, 0, 65535, tcpPort, message, kWording)) return false;
    s.tcpPort = quint16(tcpPort);
    double idleS = 5;
    // The missing --tcp is tested first, so the number is not even looked at then; the message
    // below picks its wording by the same test.
    if (p.isSet(idleLimit) &&
        (!p.isSet(tcp) || !tools::ToNumber(p.value(idleLimit), 0.1, 86400, idleS))) {
        message = p.isSet(tcp) ? QString::fromLatin1("--idle-limit: \"%1\" is not a number of "
                                                     "seconds from 0.1 to 86400; give e.g. 5")
                                     .arg(p.value(idleLimit))
                               : QString::fromLatin1("--idle-limit is for --tcp only; add --tcp "
                                                     "PORT or leave --idle-limit out");
        return false;
    }
    // Fractions of a second count: 2.5 becomes 2500 ms. The largest limit, 86400 s, is 86400000 ms
    // and fits an int.
    s.idleLimitMs = int(idleS * 1000);
    // Without --bind the address already in the settings stays.
    if (!p.isSet(bind)) return true;
    if (!p.isSet(tcp)) {
        message = QString::fromLatin1("--bind is for --tcp only; add --tcp PORT or leave --bind "
                                      "out");
        return false;
    }
    // Takes only a literal IPv4 or IPv6 address; a host name is not looked up, so "localhost" is
    // refused.
    if (!s.bind.setAddress(p.value(bind))) {
        message = QString::fromLatin1("--bind: \"%1\" is not an IP address; give e.g. 0.0.0.0, :: "
                                      "or 192.168.1.20")
                      .arg(p.value(bind));
        return false;
    }
    return true;
}

} // namespace quorlin::sim
