#ifndef QUORLIN_HOST_SCREEN_VALUEFORMAT_H
#define QUORLIN_HOST_SCREEN_VALUEFORMAT_H

#include <QString>

namespace quorlin::host {

/** How a variable's value is shown. The 32-bit and float views of 16-bit registers take two
 *  registers each: by default the one at the lower address holds the low word; the "-swap"
 *  forms take it as the high word, as some PLC programs store them. */
enum class ValueFormat { Unsigned, Signed, Hex, U32, U32Swap, S32, S32Swap, Float, FloatSwap };

/** "unsigned", "signed", "hex", "u32", "u32-swap", "s32", "s32-swap", "float", "float-swap", in
 *  any case; an empty text is "unsigned". False for anything else. */
bool ParseFormat(const QString& text, ValueFormat& format);
QString FormatName(ValueFormat format);
/** The formats' names, for messages and help. */
QString FormatNames();

/** 16-bit words one shown value takes: 2 for the two-word views, 1 otherwise. */
int FormatWords(ValueFormat format);
/** Registers of `width` bits one shown value takes: 2 for the two-word views of 16-bit
 *  registers, 1 otherwise (a DRC register is one value in any view). */
int FormatRegisters(ValueFormat format, int width);

/** Whether a variable of `width` bits (1, 16, 32) can be shown so; a one-line reason when not. */
bool FormatFits(ValueFormat format, int width, QString& why);

/** The value as the format shows it. `raw` is what the PLC holds: 0/1, 16 bits, 32 bits, or for
 *  the two-word views the lower address's register in the low half. */
QString FormatValue(quint32 raw, int width, ValueFormat format);

} // namespace quorlin::host

#endif
