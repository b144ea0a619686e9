#ifndef QUORLIN_TOOLS_COMMANDLINE_H
#define QUORLIN_TOOLS_COMMANDLINE_H

#include <QCommandLineOption>
#include <QSerialPort>
#include <QString>

#include <initializer_list>

class QCommandLineParser;

namespace quorlin::tools {

/** Prints "program: message" on stderr (the program's application name) and returns `status`,
 *  so that `return Fail(...)` ends a main with it. */
int Fail(const QString& message, int status = 2);

// A program's options come in groups, one class per part that they set (the host's
// PollOptions, WorkloadOptions, DemotionOptions; the simulator's LineOptions, FaultOptions,
// TurnaroundOptions, RunOptions): its constructor makes them with MakeOption, AddTo adds them to
// a parser, and Read checks their values into the part's settings, false with a one-line
// message that names the option, says what was wrong and what to give instead.

/** An option with its value name and default, when it takes a value. */
QCommandLineOption MakeOption(const char* name, const char* text, const char* value = nullptr,
                              const char* def = nullptr);

/** Adds the options to the parser in the order given, which is the order of --help. */
void AddOptions(QCommandLineParser& parser,
                std::initializer_list<const QCommandLineOption*> options);

/** How a program words a number it refuses. Plain: `--baud "x" is not a number from 50 to
 *  4000000`, as the host says it; Advising: `--baud: "x" is not a whole number from 0 to
 *  4000000; correct the value`, as the simulator says it. */
enum class OptionWording { Plain, Advising };

/** The option's value as a whole number from low to high; otherwise false, with a message that
 *  names the option and the range. */
bool IntOption(const QCommandLineParser& p, const QCommandLineOption& o, qint64 low, qint64 high,
               qint64& value, QString& error, OptionWording wording = OptionWording::Plain);
bool IntOption(const QCommandLineParser& p, const QCommandLineOption& o, int low, int high,
               int& value, QString& error, OptionWording wording = OptionWording::Plain);

/** "none", "even", "odd", "mark" or "space", in any case; otherwise false, with a message. */
bool ParseParity(const QString& text, QSerialPort::Parity& parity, QString& error);
/** N, E, O, M or S, as a line's settings are written ("9600 8E1"); '?' for anything else. */
char ParityLetter(QSerialPort::Parity parity);

} // namespace quorlin::tools

#endif
