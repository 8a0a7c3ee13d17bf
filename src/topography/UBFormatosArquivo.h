#pragma once
// Number texts of the exam files and the CSV export. The files are read by
// other workstations and by spreadsheets, so the texts are built by hand
// instead of through QLocale or printf: "." always, no grouping, and the
// rounding users expect from a decimal number.
#include <QByteArray>

#include <cstdint>
#include <optional>
#include <string_view>

namespace kx {

// value rounded to `decimals` places, half away from zero on its shortest
// round-trip decimal text (43.125 -> "43.13", 0.285 -> "0.29"), with at
// least `integerDigits` digits before the point ("00.00" is 2 and 2, "0" is
// 1 and 0). A result that rounds to zero carries no minus sign. Infinities
// and NaN are written as 0: no reader of these files can use them.
QByteArray FormataDecimal(double value, int decimals, int integerDigits = 1);
// The same text appended to out, for files of thousands of values.
void AcrescentaDecimal(QByteArray& out, double value, int decimals, int integerDigits = 1);

// The tolerant decimal conversion of the ring data files: either "." or ","
// is the decimal separator, so files written under either regional setting
// read back under either. Taking the process separator s into account gives
// the same result, since a text with s converts directly and a text with the
// other separator has it replaced by s; a text holding both, or one of them
// twice, fails under both. Surrounding blanks are ignored, a leading "+" is
// allowed, an exponent is allowed; infinities, NaN and out-of-range values
// are refused. Empty when the text is not a number.
std::optional<double> ConverteDecimalTolerante(std::string_view text);

// Blanks of the exam files: space, tab and the carriage return of CR LF lines.
bool EhBranco(char c);
// text without the blanks at either end.
std::string_view AparaBrancos(std::string_view text);

// A plain decimal 32-bit integer with an optional sign and surrounding
// blanks. Empty when the text is not one.
std::optional<int32_t> ConverteInteiro(std::string_view text);

} // namespace kx
