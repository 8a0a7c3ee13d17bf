/*
 * Holds the positioner's text protocol, shared by the serial and HID links: the link letters, the
 * fixed command table, the move and focus texts for each link, the conversion from image pixels to
 * motor steps, and the packing of HID output reports. Serial texts use Pad4 and vary in length.
 * HID texts use Last4 and are filled to nine characters. The HID report length comes from parsing
 * the device's report descriptor.
 */
#include "UBMotoresProtocolo.h"

#include "UBErrors.h"
#include "UBIniSettings.h"

#include <cmath>
#include <map>
#include <vector>

namespace kx {

std::optional<TLigacao> LigacaoDoTexto(const QString& valor)
{
    // Whitespace around the value is ignored, but the letters are case-sensitive. Anything else
    // gives nullopt, so the caller can reject it.
    const QString v = valor.trimmed();
    if (v == QLatin1String("S"))
        return TLigacao::Serial;
    if (v == QLatin1String("N"))
        return TLigacao::Hid;
    if (v == QLatin1String("F"))
        return TLigacao::Nenhuma;
    return std::nullopt;
}

QChar LetraDaLigacao(TLigacao ligacao)
{
    switch (ligacao) {
    case TLigacao::Serial:
        return QLatin1Char('S');
    case TLigacao::Hid:
        return QLatin1Char('N');
    case TLigacao::Nenhuma:
        break;
    }
    // Nenhuma and any value outside the enumeration map to 'F', the inverse of LigacaoDoTexto.
    return QLatin1Char('F');
}

const std::array<TComandoFixo, 12>& ComandosFixos()
{
    // Entries must stay in the order of TComandoMotor, because ComandoFixo indexes the array by
    // the enumerator's value. Each serial text is a single character, so TBMotores stays ready
    // after sending one. A nullptr HID text means the command has no USB form.
    static const std::array<TComandoFixo, 12> comandos = {{
        {TComandoMotor::Inicio, "A", "A", "A00000000"},
        {TComandoMotor::Pausa, "B", "B", "B00000000"},
        {TComandoMotor::Queixeira, "C", "C", nullptr},
        {TComandoMotor::QueixeiraVolta, "D", "D", nullptr},
        {TComandoMotor::QueixeiraPara, "E", "E", nullptr},
        {TComandoMotor::Lado, "F", "F", "F00000000"},
        {TComandoMotor::LadoVolta, "G", "G", "G00000000"},
        {TComandoMotor::Foco, "H", "H", "H00000000"},
        {TComandoMotor::FocoVolta, "I", "I", "I00000000"},
        {TComandoMotor::Cima, "J", "J", "J00000000"},
        {TComandoMotor::Baixo, "K", "K", "K00000000"},
        {TComandoMotor::Para, "stop", "\r", "s00000000"},
    }};
    return comandos;
}

const TComandoFixo& ComandoFixo(TComandoMotor comando)
{
    return ComandosFixos()[static_cast<size_t>(comando)];
}

std::optional<TComandoMotor> ComandoDoNome(const QString& nome)
{
    for (const TComandoFixo& c : ComandosFixos()) {
        // The match is case-insensitive, so "STOP" and "stop" both give Para.
        if (nome.compare(QLatin1String(c.nome), Qt::CaseInsensitive) == 0)
            return c.comando;
    }
    return std::nullopt;
}

QString Pad4(int64_t valor)
{
    // The sign goes before the zero padding, and longer numbers are not cut: Pad4(-7) is "-0007"
    // and Pad4(12345) is "12345".
    const QString digitos = QString::number(valor < 0 ? -valor : valor).rightJustified(4, QLatin1Char('0'));
    return valor < 0 ? QLatin1Char('-') + digitos : digitos;
}

QString Last4(int64_t valor)
{
    // Only the last four digits of the magnitude survive: Last4(-7) is "0007" and Last4(12345) is
    // "2345".
    return (QStringLiteral("0000") + QString::number(valor < 0 ? -valor : valor)).right(4);
}

QString TextoMoveXY(int64_t x, int64_t y)
{
    // The letter encodes the signs and the magnitudes follow. For example, TextoMoveXY(3, -20)
    // gives "T00030020". With x zero only y is sent, so (0, 5) gives "Q0005".
    if (x > 0 && y > 0)
        return QLatin1Char('V') + Pad4(x) + Pad4(y);
    if (x < 0 && y < 0)
        return QLatin1Char('S') + Pad4(-x) + Pad4(-y);
    if (x > 0 && y < 0)
        return QLatin1Char('T') + Pad4(x) + Pad4(-y);
    if (x < 0 && y > 0)
        return QLatin1Char('U') + Pad4(-x) + Pad4(y);
    if (x == 0 && y > 0)
        return QLatin1Char('Q') + Pad4(y);
    if (x == 0 && y < 0)
        return QLatin1Char('R') + Pad4(-y);
    // Pure lateral moves are capped at kMaxPassosLaterais steps. (0, 0) yields an empty text,
    // which Send returns as Vazio.
    if (x > 0)
        return QLatin1Char('M') + Pad4(std::min(x, kMaxPassosLaterais));
    if (x < 0)
        return QLatin1Char('N') + Pad4(std::min(-x, kMaxPassosLaterais));
    return {};
}

QString TextoMoveXYHid(int64_t x, int64_t y)
{
    const QString vazio = QStringLiteral("0000");
    // Last4 drops the sign itself, so x and y are passed without negation. Single-axis texts get
    // "0000" appended so that each text has nine characters; for example, (0, 5) gives
    // "Q00050000".
    if (x > 0 && y > 0)
        return QLatin1Char('V') + Last4(x) + Last4(y);
    if (x < 0 && y < 0)
        return QLatin1Char('S') + Last4(x) + Last4(y);
    if (x > 0 && y < 0)
        return QLatin1Char('T') + Last4(x) + Last4(y);
    if (x < 0 && y > 0)
        return QLatin1Char('U') + Last4(x) + Last4(y);
    if (x == 0 && y > 0)
        return QLatin1Char('Q') + Last4(y) + vazio;
    if (x == 0 && y < 0)
        return QLatin1Char('R') + Last4(y) + vazio;
    if (x > 0)
        return QLatin1Char('M') + Last4(std::min(x, kMaxPassosLaterais)) + vazio;
    if (x < 0)
        return QLatin1Char('N') + Last4(std::min(-x, kMaxPassosLaterais)) + vazio;
    return {};
}

namespace {

double PassoDaChave(const QString& texto, const char* chave)
{
    const auto v = TryTextToFloat(texto);
    // The accepted range is -10000 to 10000 inclusive. Non-numbers and infinities throw
    // ConvertError naming the key.
    if (!v || !std::isfinite(*v) || std::fabs(*v) > 10000.0) {
        throw ConvertError(QStringLiteral("OPCOES/%1 (passos do motor por pixel) deve ser um número entre -10000 e "
                                          "10000: \"%2\".")
                               .arg(QLatin1String(chave), texto));
    }
    return *v;
}

int64_t ArredondaParaCima(double v)
{
    // Rounds toward positive infinity, so 2.5 becomes 3 but -2.5 becomes -2.
    return static_cast<int64_t>(std::ceil(v));
}

} // namespace

TPassosMotor PassosDoMotor(const QString& passoX, const QString& passoY)
{
    return {PassoDaChave(passoX, "PASSOMOTORX"), PassoDaChave(passoY, "PASSOMOTORY")};
}

TPassos PassosParaPixel(int x, int y, const TPassosMotor& passos)
{
    // A coordinate of 0 means no move on that axis, not an offset from the centre. y is flipped,
    // so a pixel above kCentroY gives a positive step count.
    const int64_t dx = x != 0 ? int64_t(x) - kCentroX : 0;
    const int64_t dy = y != 0 ? kCentroY - int64_t(y) : 0;
    return {ArredondaParaCima(double(dx) * passos.x), ArredondaParaCima(double(dy) * passos.y)};
}

std::optional<TFoco> FocoParaPixel(int largura, int x, int lado)
{
    // Any side other than 0 or 1 gives nullopt.
    if (lado != 0 && lado != 1)
        return std::nullopt;
    // Ties go to the even neighbour: half of a 641-pixel width is 320.
    const int64_t metade = static_cast<int64_t>(std::nearbyint(double(largura) / 2.0));
    const bool antes = int64_t(x) <= metade;
    const int64_t d = antes ? metade - x : int64_t(x) - metade;
    // The letter is 'P' when side 0 has x at or before the middle, or side 1 has x after it.
    // Example: width 640, x 300 and side 0 give metade 320, d 20 and 'P'; x equal to metade gives
    // d 0.
    const QChar letra = (lado == 0) == antes ? QLatin1Char('P') : QLatin1Char('O');
    return TFoco{letra, static_cast<int64_t>(std::nearbyint(double(d) * kPassosFocoPorPixel))};
}

QString TextoFoco(const TFoco& foco)
{
    return foco.letra + Pad4(foco.passos);
}

QString TextoFocoHid(const TFoco& foco)
{
    return foco.letra + Last4(foco.passos) + QStringLiteral("0000");
}

QByteArray RelatorioHid(const QString& texto, int comprimento)
{
    // The report is never shorter than the id byte plus kCaracteresHid. Byte 0 stays 0 as the
    // report id, and unused bytes stay zero; for example, "Q0005" fills bytes 1 to 5.
    QByteArray r(std::max(comprimento, 1 + kCaracteresHid), '\0');
    // Characters beyond kCaracteresHid are dropped.
    const QByteArray caracteres = texto.left(kCaracteresHid).toLatin1();
    for (qsizetype i = 0; i < caracteres.size(); ++i)
        r[1 + i] = caracteres[i];
    return r;
}

int ComprimentoRelatorioSaida(const QByteArray& d)
{
    // Short items only matter here: Report Size, Report Count and Report ID
    // (global, with Push/Pop) and the Output main item. Bits are summed per
    // report id.
    struct Globais {
        uint32_t tamanho = 0;
        uint32_t contagem = 0;
        uint32_t id = 0;
    };
    Globais g;
    std::vector<Globais> pilha;
    std::map<uint32_t, uint64_t> bits;
    qsizetype i = 0;
    while (i < d.size()) {
        const auto prefixo = static_cast<uint8_t>(d[i]);
        if (prefixo == 0xFE) { // long item: size byte, tag byte, data
            if (i + 1 >= d.size())
                return 0;
            // A long item skips its prefix, size and tag bytes, plus the data length read from the
            // second byte.
            i += 3 + static_cast<uint8_t>(d[i + 1]);
            continue;
        }
        // The low two bits give the data size, where 3 means four bytes. Bits 2-3 give the item
        // type (0 main, 1 global), and the high four bits give the tag.
        const int n = (prefixo & 3) == 3 ? 4 : (prefixo & 3);
        // A truncated item makes the whole descriptor unusable, so the result is 0.
        if (i + n >= d.size())
            return 0;
        uint32_t valor = 0;
        // The data bytes are little-endian.
        for (int b = 0; b < n; ++b)
            valor |= uint32_t(static_cast<uint8_t>(d[i + 1 + b])) << (8 * b);
        const int tipo = (prefixo >> 2) & 3;
        const int etiqueta = prefixo >> 4;
        if (tipo == 1) {
            if (etiqueta == 0x7)
                g.tamanho = valor;
            else if (etiqueta == 0x9)
                g.contagem = valor;
            else if (etiqueta == 0x8)
                g.id = valor;
            else if (etiqueta == 0xA)
                pilha.push_back(g);
            else if (etiqueta == 0xB) {
                // A Pop without a matching Push makes the descriptor unusable.
                if (pilha.empty())
                    return 0;
                g = pilha.back();
                pilha.pop_back();
            }
        } else if (tipo == 0 && etiqueta == 0x9) {
            // Each Output item adds size times count bits to the current report id; for example,
            // Report Size 8 with Report Count 9 adds 72 bits.
            bits[g.id] += uint64_t(g.tamanho) * g.contagem;
        }
        i += 1 + n;
    }
    uint64_t maior = 0;
    for (const auto& [id, b] : bits)
        maior = std::max(maior, b);
    // No Output items, or more than 65535 bytes, give 0, so the caller falls back to its default
    // length.
    if (maior == 0 || maior > 8 * 65535)
        return 0;
    // Bits round up to bytes, and one byte is added for the report id: 72 bits give 9 + 1 = 10.
    return int((maior + 7) / 8) + 1;
}

QString Hex(const QByteArray& bytes)
{
    // Each byte becomes two upper-case hex digits, with a space between bytes.
    return QString::fromLatin1(bytes.toHex(' ').toUpper());
}

} // namespace kx
