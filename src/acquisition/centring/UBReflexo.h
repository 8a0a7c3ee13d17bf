#pragma once
// What the automatic centring reads in the live pictures: the corneal reflex
// in the central frame and the corneal apex in the lateral frame.
//
// The reflex search works on the rows of the bottom-up 32-bit frame of the
// capture facility ("memory rows", the first one being the picture's bottom
// row). Our frames are top-down, so memory row r is picture row 479 - r.
#include <QImage>

#include <optional>

namespace kx {

// The search window and threshold of the reflex.
inline constexpr int kReflexoLinhaMin = 195; // memory rows 195 .. 285
inline constexpr int kReflexoLinhaMax = 285;
inline constexpr int kReflexoColunaMin = 275; // columns 275 .. 365
inline constexpr int kReflexoColunaMax = 365;
inline constexpr int kReflexoLimiar = 240; // a reflex is brighter than this

// Isolation: the reflex of the central LED sits inside the innermost ring
// feature (at least 16 px out on the smallest cornea the instrument is
// calibrated for), so 7 and 8 px away on all sides of it lie dark pixels. A glint on the lashes or a ring's own highlight has a ring or lit
// skin there.
inline constexpr int kIsolamentoEscuro = 70;
inline constexpr int kIsolamentoDistancia1 = 7;
inline constexpr int kIsolamentoDistancia2 = 8;

// Grey level of a pixel from its blue, green and red bytes as the capture
// facility orders them (first, second, third byte).
inline int Intensidade(int byte0, int byte1, int byte2)
{
    return (61 * byte0 + 174 * byte1 + 21 * byte2) / 256;
}

struct TReflexo {
    int x = 0;           // column
    int linhaMemoria = 0; // memory row of the bottom-up frame
    int intensidade = 0;
    // The picture row the corrections use (0 at the top).
    int Y() const { return 479 - linhaMemoria; }
};

// The brightest pixel of the window above the threshold; ties keep the
// earlier one in scan order (lower memory row, then left). With `isolado`
// a candidate must also have pixels darker than kIsolamentoEscuro at both 7
// and 8 px to its left, right, above and below, and at 5 and 6 px along each
// diagonal, otherwise it is passed over. nullopt: no reflex. Frames of
// another size than 640 x 480, or empty, give nullopt.
std::optional<TReflexo> BuscaReflexo(const QImage& quadro, bool isolado = true);

// The corneal apex in a lateral frame: the point of the bright corneal
// profile nearest the instrument (towards the picture's right for side 0,
// the left for side 1). Columns in continuous pixel coordinates (pixel c
// centred at c).
struct TApice {
    double x = 0.0; // sub-pixel column of the profile's edge at the apex
    int linha = 0;  // picture row of the apex
    int contraste = 0; // grey levels between the profile and the background
};
// nullopt when no profile stands out from the background (no eye, a
// uniform or blank picture). With `meiaFaixa` > 0 only the rows that many
// pixels above and below the picture's middle row are searched: the upper
// lid and its lashes can stand nearer the instrument than the cornea, but
// not at the height of the apex of an eye being centred.
std::optional<TApice> BuscaApice(const QImage& lateral, int lado, int meiaFaixa = 0);

// Half height of the apex band in millimetres: an eye centred in the
// central picture has its apex on the lateral picture's middle row; the
// band leaves room for the decentration the centring starts from.
inline constexpr double kMeiaFaixaApiceMm = 1.5;

// Working-distance error of the lateral picture in millimetres: positive
// when the eye is farther than focus. `colunaFoco` is the column of an eye
// in focus (the picture's middle, 319.5 for 640 columns).
double ErroDistanciaMm(const TApice& apice, int lado, double mmPorPixelLateral, double colunaFoco = 319.5);

} // namespace kx
