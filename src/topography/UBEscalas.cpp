#include "UBEscalas.h"

#include "UBAlertService.h"

#include <algorithm>
#include <cmath>
#include <vector>

namespace kx {

namespace {

constexpr std::array<TCorRGB, 26> kPaleta26{{
    {0, 0, 80},      {0, 0, 112},     {0, 0, 153},     {0, 0, 204},     {0, 51, 204},    {0, 106, 157},
    {0, 153, 102},   {32, 176, 72},   {51, 204, 51},   {80, 230, 51},   {162, 250, 59},  {255, 255, 0},
    {252, 188, 0},   {252, 153, 0},   {255, 102, 0},   {255, 0, 0},     {255, 40, 50},   {255, 71, 80},
    {255, 95, 105},  {255, 115, 125}, {255, 138, 148}, {255, 158, 168}, {255, 176, 187}, {255, 197, 207},
    {255, 217, 227}, {255, 238, 248},
}};

constexpr std::array<TCorRGB, 25> kPaleta25{{
    {64, 15, 137},  {55, 31, 176},  {6, 56, 183},   {0, 67, 192},   {0, 75, 201},   {0, 99, 211},  {2, 129, 220},
    {4, 159, 230},  {9, 184, 243},  {15, 199, 243}, {17, 192, 201}, {19, 179, 138}, {19, 163, 51}, {54, 175, 13},
    {116, 203, 12}, {173, 222, 12}, {218, 237, 13}, {241, 241, 12}, {248, 235, 7},  {248, 220, 3}, {243, 193, 8},
    {235, 162, 12}, {229, 131, 10}, {238, 68, 5},   {255, 0, 0},
}};

constexpr std::array<TCorRGB, 15> kPaleta15{{
    {0, 21, 162},  {0, 60, 185},   {0, 75, 201},   {1, 119, 217}, {5, 165, 232},
    {12, 185, 228}, {19, 182, 155}, {25, 163, 28},  {116, 203, 12}, {207, 233, 13},
    {244, 242, 11}, {248, 218, 3},  {237, 170, 12}, {229, 116, 9},  {255, 0, 0},
}};

TNivelEscala Nivel(double valor)
{
    return {valor, valor != 0.0 ? 337.5 / valor : 0.0};
}

// Relative table of N levels around m: level c (the middle) is m itself.
template <size_t N>
void PreencheRelativa(std::array<TNivelEscala, N>& tabela, int meio, double m, double t)
{
    for (int k = 1; k <= int(N); ++k) {
        double valor = m;
        if (k < meio)
            valor = m - double(meio - k) * t;
        else if (k > meio)
            valor = m + double(k - meio) * t;
        tabela[size_t(k - 1)] = Nivel(valor);
    }
}

int ContagemValida(int32_t n)
{
    return std::clamp<int32_t>(n, 0, kQtdAneis);
}

} // namespace

TBEscala::TBEscala(bool autoIncMap, double incMap) : autoIncMap_(autoIncMap), incMap_(incMap) {}

void TBEscala::DefineEscalaAbsoluta(double incAbs, double incAbsCentral)
{
    incAbs_ = incAbs;
    incAbsCentral_ = incAbsCentral;
}

double TBEscala::ArredondaQuarto(double valor)
{
    const double quartos = valor * 4.0;
    const double inteiro = std::nearbyint(quartos);
    // Curvatures come from texts with two decimals, so a midrange that lies
    // on a quarter may carry binary noise; it must stay where it is.
    if (std::fabs(quartos - inteiro) < 1e-9)
        return inteiro / 4.0;
    return std::ceil(quartos) / 4.0;
}

double TBEscala::IncrementoAutomatico(double maior, double menor)
{
    const double a = ((maior + 1.0) - (menor + 1.0)) / 15.0;
    if (a >= 1.0)
        return 0.25 * std::nearbyint(a / 0.25); // ties to even in the default rounding mode
    if (a <= 0.25)
        return 0.25;
    if (a <= 0.5)
        return 0.5;
    return 0.75;
}

double TBEscala::CalculaIncremento(int variante) const
{
    switch (variante) {
    case 1:
        return (maior_ - menor_) / 15.0;
    case 2:
        return IncrementoAutomatico(maior_, menor_);
    case 3:
        return (maior_ - menor_ + 1.0) / 15.0;
    default:
        ShowAlert(QStringLiteral("\r\rMétodo de cálculo não implementado!"), QStringLiteral("S"));
        return 0.0;
    }
}

double TBEscala::CentroPorMetodo(const TMatrizAngAnel& curvatura, const TVetorAng& aneis, TMetodoCentro metodo) const
{
    if (metodo != TMetodoCentro::Media && metodo != TMetodoCentro::Mediana && metodo != TMetodoCentro::Moda)
        return (maior_ + menor_) / 2.0;

    std::vector<double> valores;
    valores.reserve(size_t(kMeridianos) * kQtdAneis);
    for (int i = 0; i < kMeridianos; ++i) {
        const int n = ContagemValida(aneis[size_t(i)]);
        for (int j = 1; j <= n; ++j) {
            const double v = curvatura[size_t(i)][size_t(j)];
            if (v > 0.0)
                valores.push_back(v);
        }
    }
    if (valores.empty())
        return (maior_ + menor_) / 2.0;
    std::sort(valores.begin(), valores.end());
    const size_t n = valores.size();
    switch (metodo) {
    case TMetodoCentro::Media: {
        double soma = 0.0;
        for (const double v : valores)
            soma += v;
        return soma / double(n);
    }
    case TMetodoCentro::Mediana:
        return n % 2 ? valores[n / 2] : (valores[n / 2 - 1] + valores[n / 2]) / 2.0;
    default: {
        double moda = valores[0];
        size_t melhor = 0;
        for (size_t i = 0; i < n;) {
            size_t j = i;
            while (j < n && valores[j] == valores[i])
                ++j;
            if (j - i > melhor) {
                melhor = j - i;
                moda = valores[i];
            }
            i = j;
        }
        return moda;
    }
    }
}

void TBEscala::CalculaEscalas(const TMatrizAngAnel& curvatura, const TVetorAng& aneis, TMetodoCentro metodo)
{
    maior_ = 0.0;
    menor_ = 1000.0;
    for (int i = 0; i < kMeridianos; ++i) {
        const int n = ContagemValida(aneis[size_t(i)]);
        const auto& linha = curvatura[size_t(i)];
        for (int j = 1; j <= n; ++j) {
            const double v = linha[size_t(j)];
            if (v > maior_)
                maior_ = v;
            if (v < menor_)
                menor_ = v;
        }
    }

    centro_ = ArredondaQuarto(CentroPorMetodo(curvatura, aneis, metodo));
    incremento_ = autoIncMap_ ? incMap_ : IncrementoAutomatico(maior_, menor_);

    PreencheRelativa(relativa15_, 8, centro_, incremento_);
    for (int k = 1; k <= 26; ++k)
        absolutaPadrao_[size_t(k - 1)] = Nivel(28.5 + 1.5 * double(k));
    for (int k = 1; k <= 25; ++k)
        absolutaConfig_[size_t(k - 1)] = Nivel(incAbsCentral_ - 13.0 * incAbs_ + double(k) * incAbs_);
    PreencheRelativa(relativa26_, 13, centro_, incremento_);
    nivelMinimo_ = relativa26_.front().Nivel;
    nivelMaximo_ = relativa26_.back().Nivel;

    paletas_ = {std::span<const TCorRGB>(kPaleta26), std::span<const TCorRGB>(kPaleta15),
                std::span<const TCorRGB>(kPaleta26), std::span<const TCorRGB>(kPaleta25)};
}

std::span<const TCorRGB> TBEscala::Paleta(int slot) const
{
    if (slot < 0 || slot >= int(paletas_.size()))
        return {};
    return paletas_[size_t(slot)];
}

std::span<const TCorRGB, 26> TBEscala::Paleta26() { return kPaleta26; }
std::span<const TCorRGB, 25> TBEscala::Paleta25() { return kPaleta25; }
std::span<const TCorRGB, 15> TBEscala::Paleta15() { return kPaleta15; }

} // namespace kx
