#include "UBReflexo.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <utility>
#include <vector>

namespace kx {

namespace {

// Byte offsets of blue, green and red in one pixel, and the pixel size.
struct Layout {
    int b, g, r, size;
};

std::optional<Layout> LayoutOf(QImage::Format f)
{
    switch (f) {
    case QImage::Format_RGB888:
        return Layout{2, 1, 0, 3};
    case QImage::Format_BGR888:
        return Layout{0, 1, 2, 3};
    case QImage::Format_RGB32:
    case QImage::Format_ARGB32:
    case QImage::Format_ARGB32_Premultiplied:
        if constexpr (Q_BYTE_ORDER == Q_LITTLE_ENDIAN)
            return Layout{0, 1, 2, 4};
        else
            return Layout{3, 2, 1, 4};
    default:
        return std::nullopt;
    }
}

// Frames in a layout we read directly; anything else is converted once.
const QImage& Legivel(const QImage& in, QImage& convertida)
{
    if (LayoutOf(in.format()))
        return in;
    convertida = in.convertToFormat(QImage::Format_RGB888);
    return convertida;
}

class Leitor {
public:
    Leitor(const QImage& img, Layout l) : img_(img), l_(l) {}
    // Grey level at column x of top-down row t.
    int operator()(int x, int t) const
    {
        const uchar* p = img_.constScanLine(t) + x * l_.size;
        return Intensidade(p[l_.b], p[l_.g], p[l_.r]);
    }
    int Largura() const { return img_.width(); }
    int Altura() const { return img_.height(); }

private:
    const QImage& img_;
    Layout l_;
};

bool Escuro(const Leitor& px, int x, int t)
{
    if (x < 0 || t < 0 || x >= px.Largura() || t >= px.Altura())
        return false;
    return px(x, t) < kIsolamentoEscuro;
}

// Both distances on one side must be dark: with either one a glint in the
// middle of a ring gap would pass, its probe at 8 px falling into the next gap.
bool LadoEscuro(const Leitor& px, int x, int t, int dx, int dt)
{
    return Escuro(px, x + dx * kIsolamentoDistancia1, t + dt * kIsolamentoDistancia1)
        && Escuro(px, x + dx * kIsolamentoDistancia2, t + dt * kIsolamentoDistancia2);
}

// The four sides and the four diagonals (5 and 6 px on each axis, 7.1 and
// 8.5 px away): on a steep cornea rings 4.3 px apart can leave both axial
// probes of a glint in gaps, never the diagonal ones as well.
bool Isolado(const Leitor& px, int x, int t)
{
    for (const auto& [dx, dt] : {std::pair{-1, 0}, std::pair{1, 0}, std::pair{0, -1}, std::pair{0, 1}})
        if (!LadoEscuro(px, x, t, dx, dt))
            return false;
    for (const auto& [dx, dt] : {std::pair{-1, -1}, std::pair{1, -1}, std::pair{-1, 1}, std::pair{1, 1}})
        if (!Escuro(px, x + 5 * dx, t + 5 * dt) || !Escuro(px, x + 6 * dx, t + 6 * dt))
            return false;
    return true;
}

} // namespace

std::optional<TReflexo> BuscaReflexo(const QImage& quadro, bool isolado)
{
    if (quadro.isNull() || quadro.width() != 640 || quadro.height() != 480)
        return std::nullopt;
    QImage convertida;
    const QImage& img = Legivel(quadro, convertida);
    const Leitor px(img, *LayoutOf(img.format()));
    const int altura = img.height();

    int melhor = kReflexoLimiar;
    std::optional<TReflexo> achado;
    for (int r = kReflexoLinhaMin; r <= kReflexoLinhaMax; ++r) {
        const int t = altura - 1 - r;
        for (int x = kReflexoColunaMin; x <= kReflexoColunaMax; ++x) {
            const int i = px(x, t);
            if (i <= melhor)
                continue;
            if (isolado && !Isolado(px, x, t))
                continue;
            melhor = i;
            achado = TReflexo{x, r, i};
        }
    }
    return achado;
}

std::optional<TApice> BuscaApice(const QImage& lateral, int lado, int meiaFaixa)
{
    if (lateral.isNull() || (lado != 0 && lado != 1) || lateral.width() < 16 || lateral.height() < 16)
        return std::nullopt;
    QImage convertida;
    const QImage& img = Legivel(lateral, convertida);
    const Leitor px(img, *LayoutOf(img.format()));
    const int w = img.width();
    const int h = img.height();

    // Background and profile levels from the histogram of a sparse grid.
    std::array<int, 256> hist{};
    int n = 0;
    for (int t = 0; t < h; t += 2)
        for (int x = 0; x < w; x += 2) {
            ++hist[size_t(px(x, t))];
            ++n;
        }
    auto percentil = [&](double p) {
        const int alvo = int(std::ceil(p * n));
        int soma = 0;
        for (int v = 0; v < 256; ++v) {
            soma += hist[size_t(v)];
            if (soma >= alvo)
                return v;
        }
        return 255;
    };
    const int fundo = percentil(0.05);
    const int claro = percentil(0.99);
    const int contraste = claro - fundo;
    if (contraste < 40)
        return std::nullopt;
    const double limiar = fundo + contraste / 2.0;

    // Per row, the first pixel above the threshold coming from the
    // instrument's side, smoothed over three columns, so a single noisy pixel
    // cannot stand in for the profile; its edge is interpolated to the
    // threshold crossing.
    const int passo = lado == 0 ? -1 : 1; // from the instrument inwards
    const int inicio = lado == 0 ? w - 2 : 1;
    std::vector<double> borda(size_t(h), std::nan(""));
    for (int t = 0; t < h; ++t) {
        auto media = [&](int x) { return (px(x - 1, t) + px(x, t) + px(x + 1, t)) / 3.0; };
        double anterior = media(inicio);
        for (int x = inicio + passo; x >= 1 && x <= w - 2; x += passo) {
            const double v = media(x);
            if (v > limiar && anterior <= limiar) {
                const double frac = (limiar - anterior) / (v - anterior);
                borda[size_t(t)] = (x - passo) + passo * frac;
                break;
            }
            anterior = v;
        }
    }
    // The apex is the row whose edge, as the median of five rows, lies
    // nearest the instrument: isolated rows of noise do not count.
    int primeira = 2;
    int ultima = h - 3;
    if (meiaFaixa > 0) {
        primeira = std::max(primeira, (h - 1) / 2 - meiaFaixa);
        ultima = std::min(ultima, h / 2 + meiaFaixa);
    }
    std::optional<TApice> apice;
    for (int t = primeira; t <= ultima; ++t) {
        std::array<double, 5> janela{};
        bool completa = true;
        for (int k = 0; k < 5; ++k) {
            janela[size_t(k)] = borda[size_t(t - 2 + k)];
            if (std::isnan(janela[size_t(k)]))
                completa = false;
        }
        if (!completa)
            continue;
        std::nth_element(janela.begin(), janela.begin() + 2, janela.end());
        const double m = janela[2];
        const bool melhor = !apice || (lado == 0 ? m > apice->x : m < apice->x);
        if (melhor)
            apice = TApice{m, t, contraste};
    }
    return apice;
}

double ErroDistanciaMm(const TApice& apice, int lado, double mmPorPixelLateral, double colunaFoco)
{
    const double s = lado == 0 ? 1.0 : -1.0;
    return -s * (apice.x - colunaFoco) * mmPorPixelLateral;
}

} // namespace kx
