#include "UBFormatosArquivo.h"

#include <charconv>
#include <cmath>
#include <algorithm>

namespace kx {

namespace {

// A number's text without its blanks and without one leading "+"; nothing
// when that leaves no text or a second sign.
std::optional<std::string_view> TextoDoNumero(std::string_view text)
{
    text = AparaBrancos(text);
    if (!text.empty() && text.front() == '+') {
        text.remove_prefix(1);
        if (!text.empty() && (text.front() == '-' || text.front() == '+'))
            return std::nullopt;
    }
    if (text.empty())
        return std::nullopt;
    return text;
}

} // namespace

bool EhBranco(char c)
{
    return c == ' ' || c == '\t' || c == '\r' || c == '\v' || c == '\f';
}

std::string_view AparaBrancos(std::string_view text)
{
    while (!text.empty() && EhBranco(text.front()))
        text.remove_prefix(1);
    while (!text.empty() && EhBranco(text.back()))
        text.remove_suffix(1);
    return text;
}

void AcrescentaDecimal(QByteArray& out, double value, int decimals, int integerDigits)
{
    if (!std::isfinite(value))
        value = 0.0;
    decimals = std::clamp(decimals, 0, 30);
    integerDigits = std::clamp(integerDigits, 0, 30);

    // Shortest text that reads back as the same double, in plain notation:
    // at most 309 integer digits or about 330 characters for the smallest.
    char text[400];
    const auto result = std::to_chars(text, text + sizeof text, std::fabs(value), std::chars_format::fixed);
    const std::string_view shortest(text, result.ec == std::errc() ? size_t(result.ptr - text) : 0);
    const size_t point = std::min(shortest.find('.'), shortest.size());
    const std::string_view whole = shortest.substr(0, point);
    const std::string_view fraction = point < shortest.size() ? shortest.substr(point + 1) : std::string_view();

    // digits = a carry slot, the whole digits, the kept fraction digits.
    char digits[400 + 32];
    size_t count = 0;
    digits[count++] = '0';
    for (const char c : whole)
        digits[count++] = c;
    const size_t wholeEnd = count;
    for (size_t i = 0; i < size_t(decimals); ++i)
        digits[count++] = i < fraction.size() ? fraction[i] : '0';
    if (fraction.size() > size_t(decimals) && fraction[size_t(decimals)] >= '5') {
        for (size_t i = count; i-- > 0;) {
            if (digits[i] == '9') {
                digits[i] = '0';
            } else {
                ++digits[i];
                break;
            }
        }
    }

    // Leading zeros down to the pattern's digit count ("0" keeps one, "#" none).
    size_t first = 0;
    while (first < wholeEnd && digits[first] == '0' && wholeEnd - first > size_t(integerDigits))
        ++first;
    bool allZero = true;
    for (size_t i = first; i < count; ++i)
        allZero = allZero && digits[i] == '0';

    const qsizetype start = out.size();
    if (value < 0 && !allZero)
        out += '-';
    for (size_t i = wholeEnd - first; i < size_t(integerDigits); ++i)
        out += '0';
    out.append(digits + first, qsizetype(wholeEnd - first));
    if (decimals > 0) {
        out += '.';
        out.append(digits + wholeEnd, qsizetype(count - wholeEnd));
    }
    if (out.size() == start)
        out += '0'; // "#" of a zero
}

QByteArray FormataDecimal(double value, int decimals, int integerDigits)
{
    QByteArray out;
    AcrescentaDecimal(out, value, decimals, integerDigits);
    return out;
}

std::optional<double> ConverteDecimalTolerante(std::string_view text)
{
    const auto numero = TextoDoNumero(text);
    if (!numero)
        return std::nullopt;
    text = *numero;

    double value = 0.0;
    const size_t comma = text.find(',');
    if (comma == std::string_view::npos) {
        // The usual case, straight from the text: a second "." stops the
        // conversion before the end, which refuses it.
        const char* end = text.data() + text.size();
        const auto result = std::from_chars(text.data(), end, value, std::chars_format::general);
        if (result.ec != std::errc() || result.ptr != end || !std::isfinite(value))
            return std::nullopt;
        return value;
    }
    // Longer than any number these files hold; refusing it keeps the copy bounded.
    constexpr size_t kMaxLength = 400;
    if (text.size() > kMaxLength || text.find('.') != std::string_view::npos
        || text.find(',', comma + 1) != std::string_view::npos)
        return std::nullopt;
    char buffer[kMaxLength];
    text.copy(buffer, text.size());
    buffer[comma] = '.';
    const char* end = buffer + text.size();
    const auto result = std::from_chars(buffer, end, value, std::chars_format::general);
    if (result.ec != std::errc() || result.ptr != end || !std::isfinite(value))
        return std::nullopt;
    return value;
}

std::optional<int32_t> ConverteInteiro(std::string_view text)
{
    const auto numero = TextoDoNumero(text);
    if (!numero)
        return std::nullopt;
    text = *numero;
    int32_t value = 0;
    const char* end = text.data() + text.size();
    const auto result = std::from_chars(text.data(), end, value, 10);
    if (result.ec != std::errc() || result.ptr != end)
        return std::nullopt;
    return value;
}

} // namespace kx
