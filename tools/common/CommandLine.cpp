/*
 * Builds command-line options, checks their values and words the complaints about them. Values are
 * read from a parser that has already processed the arguments; a check that fails returns false
 * with a message in error, which a caller can pass to Fail to print it and get the exit status.
 */
#include "tools/common/CommandLine.h"

#include "tools/common/Numbers.h"

#include <QCommandLineParser>
#include <QCoreApplication>

#include <cstdio>

namespace quorlin::tools {

int Fail(const QString& message, int status) {
    // The converted texts are temporaries that live until fprintf returns, so constData() stays
    // valid for the call.
    std::fprintf(stderr, "%s: %s\n", QCoreApplication::applicationName().toLocal8Bit().constData(),
                 message.toLocal8Bit().constData());
    return status;
}

QCommandLineOption MakeOption(const char* name, const char* text, const char* value,
                              const char* def) {
    QCommandLineOption o(QString::fromLatin1(name), QString::fromLatin1(text));
    // The value name is what makes an option take a value; without one it is a plain switch.
    if (value) o.setValueName(QString::fromLatin1(value));
    if (def) o.setDefaultValue(QString::fromLatin1(def));
    return o;
}

void AddOptions(QCommandLineParser& parser,
                std::initializer_list<const QCommandLineOption*> options) {
    for (const QCommandLineOption* o : options)
        parser.addOption(*o);
}

bool IntOption(const QCommandLineParser& p, const QCommandLineOption& o, qint64 low, qint64 high,
               qint64& value, QString& error, OptionWording wording) {
    // value() falls back to the option's default when the user gave none, so a default must lie in
    // the range too.
    if (ToInteger(p.value(o), low, high, value)) return true;
    const char* text = wording == OptionWording::Plain
                           ? "--%1 \"%2\" is not a number from %3 to %4"
                           : "--%1: \"%2\" is not a whole number from %3 to %4; correct the value";
    // One pass, so that a value holding "%3" stays as typed.
    error = QString::fromLatin1(text).arg(o.names().last(), p.value(o), QString::number(low),
                                          QString::number(high));
    return false;
}

bool IntOption(const QCommandLineParser& p, const QCommandLineOption& o, int low, int high,
               int& value, QString& error, OptionWording wording) {
    qint64 v = 0;
    if (!IntOption(p, o, qint64(low), qint64(high), v, error, wording)) return false;
    // The bounds were ints, so an accepted number fits; on refusal value keeps what it held.
    value = int(v);
    return true;
}

namespace {
struct ParityName {
    const char* name;
    QSerialPort::Parity parity;
    char letter;
};
// Both directions, name to parity and parity to letter, use this table. The names must be lower
// case, as ParseParity lowers the text before comparing: "Even" is looked up as "even".
constexpr ParityName kParities[] = {{"none", QSerialPort::NoParity, 'N'},
                                    {"even", QSerialPort::EvenParity, 'E'},
                                    {"odd", QSerialPort::OddParity, 'O'},
                                    {"mark", QSerialPort::MarkParity, 'M'},
                                    {"space", QSerialPort::SpaceParity, 'S'}};
} // namespace

bool ParseParity(const QString& text, QSerialPort::Parity& parity, QString& error) {
    const QString lower = text.toLower();
    for (const ParityName& p : kParities) {
        if (lower == QLatin1String(p.name)) {
            parity = p.parity;
            return true;
        }
    }
    error = QString::fromLatin1("--parity \"%1\" is not a parity; use none, even, odd, mark or "
                                "space")
                .arg(text);
    return false;
}

char ParityLetter(QSerialPort::Parity parity) {
    for (const ParityName& p : kParities)
        if (p.parity == parity) return p.letter;
    return '?';
}

} // namespace quorlin::tools
