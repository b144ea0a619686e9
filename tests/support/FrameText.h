#ifndef QUORLIN_TESTS_FRAMETEXT_H
#define QUORLIN_TESTS_FRAMETEXT_H

#include <QByteArray>

#include <string>

/** "·014602D0010064·" as examples write frames: the first · is STX, the next ETX, and so on. */
QByteArray Dots(const std::string& text);
/** The frame with STX and ETX shown as ·, for comparisons that print readably. */
std::string Shown(const QByteArray& frame);

#endif
