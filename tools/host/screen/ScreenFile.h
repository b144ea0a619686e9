#ifndef QUORLIN_HOST_SCREEN_SCREENFILE_H
#define QUORLIN_HOST_SCREEN_SCREENFILE_H

#include "tools/host/loader/DriverLoader.h"
#include "tools/host/screen/ValueFormat.h"

#include <QList>
#include <QString>
#include <QStringList>

namespace quorlin::host {

/** One variable of a screen, as typed and as the driver addresses it. */
struct ScreenVar {
    QString type;         ///< register type text
    QString addressText;  ///< as typed
    int typedAddress = 0; ///< the number the user typed (DRC: 200..255)
    int address = 0;      ///< the driver's address (DRC: index 0..55)
    int count = 1;        ///< points, or registers (a DRC register is 32 bits)
    int station = 1;
    int line = 0; ///< line in the screen file, 0 for a --read
    ValueFormat format = ValueFormat::Unsigned;
    QString tag; ///< the user's name for it, may be empty
};

/** Parses a screen file: one variable per line, "type, address, count[, station[, format[,
 *  tag]]]". Fields are separated by ',', ';' or a tab, whichever the first line uses most;
 *  a field may be quoted ("..." with "" for a quote), empty trailing fields are ignored and an
 *  empty station or format is the default. Blank lines and everything after a '#'
 *  outside quotes are ignored, and a first line whose first field is "type" is a header. Every
 *  bad line adds one "file:line: ..." message to `errors`; the good lines are returned. A
 *  station other than `defaultStation` needs `multiStation`. */
QList<ScreenVar> ParseScreen(const QString& fileName, const QString& text,
                             const AddressCheck& check, int defaultStation, bool multiStation,
                             QStringList& errors);

/** Takes "@STATION" off the end of a register's text ("DRC200@2", "D500:2@3"): `station` is
 *  the number after the '@', or `defaultStation` when there is none. False, with a message and
 *  `text` unchanged, when the number is not a station from 0 to 255. */
bool TakeStation(QString& text, int defaultStation, int& station, QString& error);

/** Empty when `addressText` is an address as the PLC shows it, decimal digits alone; otherwise
 *  a message that names it. The driver's own check takes "+5" for 5. */
QString AddressTextProblem(const QString& type, const QString& addressText);

/** "D100" into the type's letters and the address text after them; false when either is
 *  missing. */
bool SplitTypeAddress(const QString& text, QString& type, QString& addressText);

/** Parses one --read, "TYPEADDR[:COUNT][@STATION][/FORMAT]" (e.g. D500:2, M12, DRC200@2,
 *  D10:2/float). False with a one-line message when it is not a variable the driver can read. */
bool ParseRead(const QString& text, const AddressCheck& check, int defaultStation,
               bool multiStation, ScreenVar& out, QString& error);

} // namespace quorlin::host

#endif
