#pragma once
// What the positioner controller is told: the command vocabulary, how step
// counts are written on the serial line and in the nine characters of a HID
// report, and the two geometric moves (centre on a pixel of the central
// picture, focus from a pixel of the lateral picture). Pure functions: the
// links (UBMotores, UBMotoresHid) only carry the texts built here.
#include <QByteArray>
#include <QChar>
#include <QString>

#include <array>
#include <cstdint>
#include <optional>

namespace kx {

// SERIAL/SERIAL_ATIVO: "S" serial line, "N" USB HID device, "F" no positioner.
enum class TLigacao { Serial, Hid, Nenhuma };
std::optional<TLigacao> LigacaoDoTexto(const QString& valor);
QChar LetraDaLigacao(TLigacao ligacao);

// The fixed commands, in the order of the vocabulary table.
enum class TComandoMotor {
    Inicio,         // "A": live view begins
    Pausa,          // "B": live view ends
    Queixeira,      // "C": chin rest moves (down)
    QueixeiraVolta, // "D": chin rest moves the other way (up)
    QueixeiraPara,  // "E": chin rest stops
    Lado,           // "F": head sideways
    LadoVolta,      // "G": head sideways the other way
    Foco,           // "H": head along the optical axis
    FocoVolta,      // "I": the other way
    Cima,           // "J": head up
    Baixo,          // "K": head down
    Para,           // "\r" (HID "s00000000"): head stops
};

struct TComandoFixo {
    TComandoMotor comando;
    const char* nome;   // name on the command line: "A" .. "K", "stop"
    const char* serial; // bare text on the serial line
    const char* hid;    // nine HID characters; nullptr: not on the HID link
};
const std::array<TComandoFixo, 12>& ComandosFixos();
const TComandoFixo& ComandoFixo(TComandoMotor comando);
// "A" .. "K" (either case) and "stop"; nullopt for anything else.
std::optional<TComandoMotor> ComandoDoNome(const QString& nome);

// Sideways-only relative moves ("M", "N") are limited to this many steps.
constexpr int64_t kMaxPassosLaterais = 4500;
// MoveToPixel centres on this pixel of the 640 x 480 central picture.
constexpr int kCentroX = 320;
constexpr int kCentroY = 240;
// FocusToPixel: motor steps per pixel of the lateral picture.
constexpr double kPassosFocoPorPixel = 2.2;
// A HID command is always a letter and two four-digit fields.
constexpr int kCaracteresHid = 9;

// Decimal, left-padded with "0" to at least four digits ("-0005" for -5).
QString Pad4(int64_t valor);
// The last four characters of "0000" followed by the decimal digits of the
// absolute value ("0012" for -12, "2345" for 12345).
QString Last4(int64_t valor);

// Serial relative move of x sideways and y vertical steps: "V", "S", "T",
// "U" with two Pad4 fields, "Q"/"R" with the vertical field, "M"/"N" with
// the sideways field limited to 4500; empty for (0, 0).
QString TextoMoveXY(int64_t x, int64_t y);
// HID relative move: the same letters and limit, always two Last4 fields
// ("Q"/"R" and "M"/"N" carry their steps in the first one, "0000" after);
// empty for (0, 0).
QString TextoMoveXYHid(int64_t x, int64_t y);

// OPCOES/PASSOMOTORX and PASSOMOTORY as numbers: motor steps per pixel of
// the central picture.
struct TPassosMotor {
    double x = 1.0;
    double y = 1.0;
};
// Throws kx::ConvertError naming the key when a text is no number, is not
// finite or lies outside -10000..10000 (a step count would overflow).
TPassosMotor PassosDoMotor(const QString& passoX, const QString& passoY);

struct TPassos {
    int64_t x = 0;
    int64_t y = 0;
};
// MoveToPixel's steps: dx = x - 320 (0 when x is 0), dy = 240 - y (0 when y
// is 0), each times its steps per pixel and rounded up towards +infinity.
TPassos PassosParaPixel(int x, int y, const TPassosMotor& passos);

struct TFoco {
    QChar letra;      // 'O' or 'P'
    int64_t passos;   // >= 0
};
// FocusToPixel's letter and steps from a pixel x of a lateral picture
// `largura` pixels wide seen from side 0 or 1; nullopt for another side.
std::optional<TFoco> FocoParaPixel(int largura, int x, int lado);
QString TextoFoco(const TFoco& foco);    // letter + Pad4(steps)
QString TextoFocoHid(const TFoco& foco); // letter + Last4(steps) + "0000"

// Output report of `comprimento` bytes (at least 1 + 9): byte 0 the report
// id 0, bytes 1 to 9 the first nine characters of the text (Latin-1), the
// rest 0.
QByteArray RelatorioHid(const QString& texto, int comprimento);
// The report length a device's report descriptor gives for its output
// reports, the report id byte included (the largest when there are several);
// 0 when the descriptor declares no output report or is malformed.
int ComprimentoRelatorioSaida(const QByteArray& descritor);
// Bytes as upper-case hexadecimal pairs separated by blanks ("00 41 30").
QString Hex(const QByteArray& bytes);

} // namespace kx
