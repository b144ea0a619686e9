#ifndef QUORLIN_TOOLS_COMMANDLINE_H
#define QUORLIN_TOOLS_COMMANDLINE_H

#include <QCommandLineOption>
#include <QSerialPort>
#include <QString>

class QCommandLineParser;

namespace quorlin::tools {

/** Prints "program: message" on stderr (the program's application name) and returns `status`,
 *  so that `return Fail(...)` ends a main with it. */
int Fail(const QString& message, int status = 2);

/** An option with its value name and default, when it takes a value. */
QCommandLineOption MakeOption(const char* name, const char* text, const char* value = nullptr,
                              const char* def = nullptr);

/** The option's value as a whole number from low to high; otherwise false, with a message that
 *  names the option and the range. */
bool IntOption(const QCommandLineParser& p, const QCommandLineOption& o, qint64 low, qint64 high,
               qint64& value, QString& error);
bool IntOption(const QCommandLineParser& p, const QCommandLineOption& o, int low, int high,
               int& value, QString& error);

/** "none", "even", "odd", "mark" or "space", in any case; otherwise false, with a message. */
bool ParseParity(const QString& text, QSerialPort::Parity& parity, QString& error);
/** N, E, O, M or S, as a line's settings are written ("9600 8E1"); '?' for anything else. */
char ParityLetter(QSerialPort::Parity parity);

} // namespace quorlin::tools

#endif
