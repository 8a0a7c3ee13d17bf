#include "UBFuncoesMapas.h"

#include "UBAlertService.h"
#include "UBConstantes.h"
#include "UBErrors.h"
#include "UBSplineCubica.h"

#include "kestrax_plausibility.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>
#include <mutex>
#include <numbers>
#include <span>
#include <vector>

namespace kx {

namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kLimiteComRaio = 25.0;         // slot values above this also get a radius
constexpr double kInversoIndiceCornea = 0.7246376811594203; // 1 / 1.38
constexpr int kPrimeiroAnelGradiente = 5;
constexpr double kAlturaMaximaGradiente = 3.0;  // mm
constexpr double kMenorCurvaturaInicial = 20000.0;

const QString kMsgFalhaGrade = QStringLiteral("\rErro ao processar o mapa.\rImpossível detectar os anéis!\r");
const QString kMsgDestino = QStringLiteral("\r\rParametro destMatrix incorreto");
const QString kMsgMetodo = QStringLiteral("\r\rFunção não implementada.");

// The gridding rounds twice per slot; without SSE4.1 std::round and
// std::floor are library calls, so both roundings truncate through an
// integer instead (exact below 4e18, which covers every finite value here).
constexpr double kLimiteInteiro = 4.0e18;

// Nearest whole number, ties away from zero (as std::round).
inline double ArredondaLonge(double x)
{
    if (!(std::fabs(x) < kLimiteInteiro))
        return std::round(x);
    const double t = static_cast<double>(static_cast<long long>(x));
    const double resto = x - t;
    // Arithmetic, not branches: which way a value rounds is a coin toss that
    // a branch predictor loses half the time.
    return t + static_cast<double>(resto >= 0.5) - static_cast<double>(resto <= -0.5);
}

double Arredonda2(double v) { return ArredondaLonge(v * 100.0) / 100.0; }

// Radius of a slot value v = centesimos / 100 (v > 25): 337.5 / v to two
// decimals. Read from a table for the powers an eye has (up to 150 D): two
// divisions less per slot, the gridding's largest cost.
double RaioDoValor(double v, double centesimos)
{
    constexpr long long kMenor = 2501;
    constexpr long long kMaior = 15000;
    static const std::vector<double> tabela = [] {
        std::vector<double> t(static_cast<size_t>(kMaior - kMenor + 1));
        for (long long k = kMenor; k <= kMaior; ++k)
            t[static_cast<size_t>(k - kMenor)] = Arredonda2(kConstanteCeratometrica / (static_cast<double>(k) / 100.0));
        return t;
    }();
    if (centesimos >= kMenor && centesimos <= kMaior)
        return tabela[static_cast<size_t>(static_cast<long long>(centesimos) - kMenor)];
    return Arredonda2(kConstanteCeratometrica / v);
}

// Nearest whole number, ties to the even one, whatever the FPU rounding mode.
inline double ArredondaPar(double v)
{
    if (!(std::fabs(v) < kLimiteInteiro))
        return v;
    const auto truncado = static_cast<long long>(v);
    if (static_cast<double>(truncado) == v)
        return v; // whole already: the usual case, ring centre at 0
    const long long piso = static_cast<double>(truncado) > v ? truncado - 1 : truncado;
    const double resto = v - static_cast<double>(piso);
    if (resto > 0.5)
        return static_cast<double>(piso + 1);
    if (resto < 0.5)
        return static_cast<double>(piso);
    return static_cast<double>(piso % 2 == 0 ? piso : piso + 1);
}

// Grids are 2.6 MB each and a screen builds one calculator per use. Fresh
// memory that size comes from the system page by page, and taking those pages
// cost a third of the elevation map; so the buffers of released calculators
// are kept (two of each kind) and cleared for the next one instead.
template <typename Celula>
class TReservaGrade {
public:
    static std::vector<Celula> Toma()
    {
        {
            const std::lock_guard<std::mutex> trava(Mutex());
            auto& livres = Livres();
            if (!livres.empty()) {
                std::vector<Celula> grade = std::move(livres.back());
                livres.pop_back();
                std::fill(grade.begin(), grade.end(), Celula{});
                return grade;
            }
        }
        return std::vector<Celula>(static_cast<size_t>(kMeridianos) * kSlotsGrade);
    }

    static void Devolve(std::vector<Celula>&& grade)
    {
        if (grade.size() != static_cast<size_t>(kMeridianos) * kSlotsGrade)
            return;
        const std::lock_guard<std::mutex> trava(Mutex());
        if (Livres().size() < 2)
            Livres().push_back(std::move(grade));
    }

private:
    static std::mutex& Mutex()
    {
        static std::mutex mutex;
        return mutex;
    }
    static std::vector<std::vector<Celula>>& Livres()
    {
        static std::vector<std::vector<Celula>> livres;
        return livres;
    }
};

// Meridians numbered 1..360 as in the files; the opposite semi-meridian.
int Oposto(int meridiano) { return meridiano <= 180 ? meridiano + 180 : meridiano - 180; }

size_t Indice(int meridiano, int slot)
{
    return static_cast<size_t>(meridiano) * kSlotsGrade + static_cast<size_t>(slot);
}

} // namespace

struct TBFuncoesMapas::TMatrizes {
    TMatrizAngAnel H{};
    TMatrizAngAnel Ec{};
    TMatrizAngAnel Eb{};
    TMatrizAngAnel Ed{};
};

TParametrosMapa ParametrosMapa(const TInfosQX& infos)
{
    TParametrosMapa p;
    p.FatorCorrecao = infos.FatorCorrecao;
    p.TipoCone = infos.TipoCone;
    p.Z0 = infos.Z0;
    p.QtdAneis = infos.QtdAneis;
    return p;
}

int ComparaValoresGrade(double valor, double valorSpline, double outro, double outroSpline)
{
    if (valor != outro)
        return valor > outro ? 1 : -1;
    const double tolerancia = 1e-9 * std::max(1.0, std::fabs(outroSpline));
    if (std::fabs(valorSpline - outroSpline) <= tolerancia)
        return 0;
    return valorSpline > outroSpline ? 1 : -1;
}

std::optional<int> PosicaoDoMaior(std::span<const std::optional<TValorGrade>> candidatos, bool circular, bool ultimo)
{
    const int n = static_cast<int>(candidatos.size());
    std::optional<int> melhor;
    for (int i = 0; i < n; ++i) {
        const auto& c = candidatos[static_cast<size_t>(i)];
        if (c && (!melhor || ComparaValoresGrade(c->valor, c->spline, candidatos[static_cast<size_t>(*melhor)]->valor,
                                                 candidatos[static_cast<size_t>(*melhor)]->spline) > 0))
            melhor = i;
    }
    if (!melhor)
        return std::nullopt;
    const TValorGrade topo = *candidatos[static_cast<size_t>(*melhor)];
    auto noTopo = [&](int i) {
        const auto& c = candidatos[static_cast<size_t>(((i % n) + n) % n)];
        return c && ComparaValoresGrade(c->valor, c->spline, topo.valor, topo.spline) == 0;
    };

    // The top to centre: the one holding the last (or first) tied candidate.
    int ancora = *melhor;
    for (int i = 0; i < n; ++i) {
        if (noTopo(i)) {
            ancora = i;
            if (!ultimo)
                break;
        }
    }
    int inicio = ancora;
    int fim = ancora;
    int tamanho = 1;
    while (tamanho < n && (circular || inicio > 0) && noTopo(inicio - 1)) {
        --inicio;
        ++tamanho;
    }
    while (tamanho < n && (circular || fim < n - 1) && noTopo(fim + 1)) {
        ++fim;
        ++tamanho;
    }
    if (circular && tamanho == n)
        return ultimo ? n - 1 : 0; // a flat circle has no centre
    return ((inicio + tamanho / 2) % n + n) % n;
}

double RaioDePotencia(double dioptrias)
{
    return dioptrias > 0.0 ? kConstanteCeratometrica / dioptrias : 0.0;
}

TBFuncoesMapas::TBFuncoesMapas(TMatrizAngAnel& curvatura, const TMatrizAngAnel& raios, TVetorAng& contagem,
                               double valor1, double valor2, const TParametrosMapa& parametros,
                               TFonteDadosCone fonteCone)
    : curvatura_(curvatura),
      raios_(raios),
      contagem_(contagem),
      valor1_(valor1),
      valor2_(valor2),
      parametros_(parametros),
      fonteCone_(std::move(fonteCone)),
      grade_(TReservaGrade<TCelulaGrade>::Toma())
{
}

TBFuncoesMapas::TBFuncoesMapas(TDadosAnel& exame, const TParametrosMapa& parametros, TFonteDadosCone fonteCone)
    : TBFuncoesMapas(exame.Curvatura, exame.Raio, exame.QtdPorMeridiano, exame.Valor1, exame.Valor2, parametros,
                     std::move(fonteCone))
{
}

TBFuncoesMapas::~TBFuncoesMapas()
{
    TReservaGrade<TCelulaGrade>::Devolve(std::move(grade_));
    TReservaGrade<TCelulaElevacao>::Devolve(std::move(gradeElevacao_));
}

QString TBFuncoesMapas::NomeTipoMapa(int tipoMapa)
{
    switch (tipoMapa) {
    case tmAxial:
        return QStringLiteral("Axial");
    case tmTangencial:
        return QStringLiteral("Tangencial");
    case tmRefrativo:
        return QStringLiteral("Refrativo");
    case tmElevacao:
        return QStringLiteral("Elevação");
    case tmOrtoAxial:
        return QStringLiteral("Ortoceratologia (Axial)");
    case tmOrtoTangencial:
    case tmOrtoTangencialB:
        return QStringLiteral("Ortoceratologia (Tangencial)");
    case tmOrtoRefrativo:
        return QStringLiteral("Ortoceratologia (Refrativo)");
    default:
        return {};
    }
}

const TCelulaGrade& TBFuncoesMapas::Celula(int meridiano, int slot) const
{
    if (meridiano < 0 || meridiano >= kMeridianos || slot < 0 || slot >= kSlotsGrade)
        throw Error(QStringLiteral("Posição fora da grade: meridiano %1, raio %2.").arg(meridiano).arg(slot));
    return grade_[Indice(meridiano, slot)];
}

const TCelulaElevacao& TBFuncoesMapas::CelulaElevacao(int meridiano, int slot) const
{
    if (meridiano < 0 || meridiano >= kMeridianos || slot < 0 || slot >= kSlotsGrade)
        throw Error(QStringLiteral("Posição fora da grade: meridiano %1, raio %2.").arg(meridiano).arg(slot));
    static const TCelulaElevacao vazia{};
    return gradeElevacao_.empty() ? vazia : gradeElevacao_[Indice(meridiano, slot)];
}

// The elevation grid and the per-ring matrices (3 MB together) are only
// needed by the refractive and elevation maps: made when first used, so the
// axial map the screens ask for does not pay for clearing them.
void TBFuncoesMapas::PreparaElevacao()
{
    if (!matrizes_)
        matrizes_ = std::make_unique<TMatrizes>();
    if (gradeElevacao_.empty()) {
        gradeElevacao_ = TReservaGrade<TCelulaElevacao>::Toma();
        elevacaoLimpa_ = true;
    }
}

namespace {
const TMatrizAngAnel& MatrizVazia()
{
    static const TMatrizAngAnel vazia{};
    return vazia;
}
} // namespace

const TMatrizAngAnel& TBFuncoesMapas::AlturaAnel() const { return matrizes_ ? matrizes_->H : MatrizVazia(); }
const TMatrizAngAnel& TBFuncoesMapas::ElevacaoCornea() const { return matrizes_ ? matrizes_->Ec : MatrizVazia(); }
const TMatrizAngAnel& TBFuncoesMapas::ElevacaoEsfera() const { return matrizes_ ? matrizes_->Eb : MatrizVazia(); }
const TMatrizAngAnel& TBFuncoesMapas::ElevacaoDiferenca() const { return matrizes_ ? matrizes_->Ed : MatrizVazia(); }

bool TBFuncoesMapas::ValidaEntrada(bool orto)
{
    const double f = parametros_.FatorCorrecao;
    if (!std::isfinite(f) || f <= 0.0) {
        ShowAlert(QStringLiteral("\r\rFator de correção inválido: %1 mm por pixel.").arg(f), QStringLiteral("A"));
        return false;
    }
    // The same rule as every reader of the scale: a 10x slip in the settings
    // gives maps and indices that look plausible and are all wrong.
    if (!kx_plausible_mm_per_pixel(f)) {
        ShowAlert(QStringLiteral("\r\rFator de correção implausível: %1 mm por pixel.\rDeve estar entre %2 e %3.")
                      .arg(f)
                      .arg(KX_MM_PER_PIXEL_MIN)
                      .arg(KX_MM_PER_PIXEL_MAX),
                  QStringLiteral("A"));
        return false;
    }
    if (orto) {
        if (parametros_.QtdAneis < 0 || parametros_.QtdAneis > kQtdAneis) {
            ShowAlert(QStringLiteral("\r\rQuantidade de anéis inválida: %1.").arg(parametros_.QtdAneis), QStringLiteral("A"));
            return false;
        }
        return true;
    }
    for (int m = 0; m < kMeridianos; ++m) {
        const int32_t n = contagem_[static_cast<size_t>(m)];
        if (n < 0 || n > kQtdAneis) {
            ShowAlert(QStringLiteral("\r\rNúmero de anéis inválido no meridiano %1: %2.").arg(m + 1).arg(n),
                      QStringLiteral("A"));
            return false;
        }
    }
    return true;
}

bool TBFuncoesMapas::CalculaMapa(int tipoMapa)
{
    nomeMapa_ = NomeTipoMapa(tipoMapa);
    falhaAlertada_ = false;
    if (!gradeLimpa_)
        std::fill(grade_.begin(), grade_.end(), TCelulaGrade{});
    gradeLimpa_ = false;
    valorCentral_ = 0.0;
    valorMaximo_ = 0.0;

    const bool orto = tipoMapa == tmOrtoAxial || tipoMapa == tmOrtoTangencial || tipoMapa == tmOrtoRefrativo ||
                      tipoMapa == tmOrtoTangencialB;
    if (!ValidaEntrada(orto))
        return false;
    if (orto)
        contagem_.fill(parametros_.QtdAneis);

    bool passosOk = true;
    switch (tipoMapa) {
    case tmTangencial:
    case tmOrtoTangencial:
    case tmOrtoTangencialB:
        ConverteTangencial();
        break;
    case tmRefrativo:
    case tmOrtoRefrativo:
        if (!ReconstroiElevacao())
            return false;
        ConverteRefrativo();
        break;
    case tmElevacao:
        if (!ReconstroiElevacao())
            return false;
        passosOk = CalculaElevacao();
        break;
    default:
        break;
    }

    const bool gradeOk = Interpola(curvatura_, TDestino::Curvatura);
    Estatisticas();
    return passosOk && gradeOk;
}

// The written conversion, S = M F D / k and T = -k S / M + D, cancels the ring
// radius and k: T = D (1 - F). Computed in that form so that a ring radius of
// zero cannot turn a value into 0/0.
void TBFuncoesMapas::ConverteTangencial()
{
    const double fator = 1.0 - parametros_.FatorCorrecao;
    for (int m = 0; m < kMeridianos; ++m) {
        const int n = contagem_[static_cast<size_t>(m)];
        auto& linha = curvatura_[static_cast<size_t>(m)];
        for (int j = 0; j < kColunasAnel; ++j)
            linha[static_cast<size_t>(j)] = j <= n ? linha[static_cast<size_t>(j)] * fator : 0.0;
    }
}

// Ring by ring outward: the slope at each ring comes from the reflection law
// tan 2a = (B - H) / (A + Ec) (the source lies A in front of the vertex
// plane, the point Ec behind it), the elevation from a third-order step with
// the slope, curvature and curvature change of the ring before. A ring whose
// step gives no finite number ends its meridian there.
bool TBFuncoesMapas::ReconstroiElevacao()
{
    TDadosCone cone;
    try {
        if (!fonteCone_)
            throw Error(QStringLiteral("Nenhuma fonte de dados do cone foi configurada."));
        cone = fonteCone_(parametros_.TipoCone, parametros_.Z0);
    } catch (const Error& e) {
        ShowAlert(QStringLiteral("\r\rErro ao carregar os dados do cone.\r") + e.Message(), QStringLiteral("A"));
        return false;
    } catch (const std::exception& e) {
        ShowAlert(QStringLiteral("\r\rErro ao carregar os dados do cone.\r") + QString::fromUtf8(e.what()),
                  QStringLiteral("A"));
        return false;
    }

    const int maiorContagem = *std::max_element(contagem_.begin(), contagem_.end());
    const size_t aneisCone = std::min(cone.PosAxial.size(), cone.PosRadial.size());
    if (aneisCone < static_cast<size_t>(maiorContagem)) {
        ShowAlert(QStringLiteral("\r\rErro ao carregar os dados do cone.\rO cone \"%1\" tem %2 anéis; o exame usa %3.")
                      .arg(parametros_.TipoCone)
                      .arg(aneisCone)
                      .arg(maiorContagem),
                  QStringLiteral("A"));
        return false;
    }

    PreparaElevacao();
    const double f = parametros_.FatorCorrecao;
    auto& H = matrizes_->H;
    auto& Ec = matrizes_->Ec;
    H = TMatrizAngAnel{};
    Ec = TMatrizAngAnel{};
    for (size_t m = 0; m < static_cast<size_t>(kMeridianos); ++m) {
        const int n = contagem_[m];
        for (int j = 1; j <= n; ++j)
            H[m][static_cast<size_t>(j)] = f * raios_[m][static_cast<size_t>(j)];
        if (n < 1)
            continue;

        // Ring 1 lies on the apex parabola z = s h^2 / (2 H_1), whose depth
        // H_1 s / 2 enters its own slope: a fixed point, which gains about
        // four digits a pass (the depth is a ten-thousandth of A_1).
        const double a1 = std::fabs(cone.PosAxial[0]);
        const double b1 = cone.PosRadial[0];
        const double h1 = H[m][1];
        double s = 0.0;
        for (int passo = 0; passo < 4; ++passo)
            s = std::tan(std::atan((b1 - h1) / (a1 + h1 * s / 2.0)) / 2.0);
        double c = s / h1;
        double g = 0.0;
        double hAnterior = h1;
        const double e1 = h1 * h1 * c / 2.0;
        if (!std::isfinite(e1) || !std::isfinite(c)) {
            contagem_[m] = 0;
            continue;
        }
        Ec[m][1] = e1;
        for (int k = 2; k <= n; ++k) {
            const auto kk = static_cast<size_t>(k);
            double h = H[m][kk] - H[m][kk - 1];
            if (!(h > 0.0))
                h = 1.0;
            // c is the slope's difference quotient over the interval before,
            // the curvature at its middle: moved on to the ring, or the step
            // loses g h^3 / 4 a ring (on a 7.8 mm sphere 0.05 to 0.3 um by
            // the last ring, the more the coarser the rings).
            const double noAnel = c + g * hAnterior / 2.0;
            const double ek = Ec[m][kk - 1] + s * h + noAnel * h * h / 2.0 + g * h * h * h / 6.0;
            const double ak = std::fabs(cone.PosAxial[kk - 1]);
            const double bk = cone.PosRadial[kk - 1];
            const double sk = std::tan(std::atan((bk - H[m][kk]) / (ak + ek)) / 2.0);
            const double ck = (sk - s) / h;
            const double gk = (ck - c) / h;
            if (!std::isfinite(ek) || !std::isfinite(sk) || !std::isfinite(ck) || !std::isfinite(gk)) {
                contagem_[m] = k - 1;
                break;
            }
            Ec[m][kk] = ek;
            s = sk;
            c = ck;
            g = gk;
            hAnterior = h;
        }
    }
    return true;
}

// Power of the ray refracted at each ring point: its crossing of the axis,
// measured from the vertex plane, for a corneal index of 1.38. The angle of
// incidence comes from the axial radius of the column before the ring, taken
// from the axial values as they were before this conversion.
void TBFuncoesMapas::ConverteRefrativo()
{
    const auto axial = std::make_unique<TMatrizAngAnel>(curvatura_);
    const auto& H = matrizes_->H;
    const auto& Ec = matrizes_->Ec;
    for (size_t m = 0; m < static_cast<size_t>(kMeridianos); ++m) {
        const int n = contagem_[m];
        for (int k = 1; k <= n; ++k) {
            const auto kk = static_cast<size_t>(k);
            const double anterior = (*axial)[m][kk - 1];
            const double raioAxial = anterior > 0.0 ? kConstanteCeratometrica / anterior : kNaN;
            const double normal = std::numbers::pi - std::asin(H[m][kk] / raioAxial);
            const double b = std::acos(-std::cos(normal));
            const double c = std::asin(std::sin(b) * kInversoIndiceCornea);
            const double t = std::tan(c - b);
            const double e = Ec[m][kk] - H[m][kk] / t;
            const double potencia = 1000.0 / e;
            if (!std::isfinite(potencia)) {
                contagem_[m] = k - 1;
                for (int j = k; j <= n; ++j)
                    curvatura_[m][static_cast<size_t>(j)] = 0.0;
                break;
            }
            curvatura_[m][kk] = potencia;
        }
    }

    double soma = 0.0;
    int quantos = 0;
    for (size_t m = 0; m < static_cast<size_t>(kMeridianos); ++m) {
        if (contagem_[m] >= 1) {
            soma += curvatura_[m][1];
            ++quantos;
        }
    }
    if (quantos > 0) {
        const double centro = soma / quantos;
        for (auto& linha : curvatura_)
            linha[0] = centro;
    }
}

bool TBFuncoesMapas::CalculaElevacao()
{
    auto& H = matrizes_->H;
    auto& Ec = matrizes_->Ec;
    auto& Eb = matrizes_->Eb;
    auto& Ed = matrizes_->Ed;
    if (!elevacaoLimpa_)
        std::fill(gradeElevacao_.begin(), gradeElevacao_.end(), TCelulaElevacao{});
    elevacaoLimpa_ = false;
    Eb = TMatrizAngAnel{};
    Ed = TMatrizAngAnel{};

    double soma = 0.0;
    long quantos = 0;
    for (size_t m = 0; m < static_cast<size_t>(kMeridianos); ++m) {
        for (int j = 0; j <= contagem_[m]; ++j) {
            const double d = curvatura_[m][static_cast<size_t>(j)];
            if (d > 0.0) {
                soma += d;
                ++quantos;
            }
        }
    }
    if (quantos == 0) {
        ShowAlert(QStringLiteral("\r\rMapa de elevação impossível: o exame não tem curvaturas positivas."),
                  QStringLiteral("A"));
        return false;
    }
    const double r = kConstanteCeratometrica / (soma / static_cast<double>(quantos));

    double somaEc = 0.0;
    double somaEb = 0.0;
    long pontos = 0;
    for (size_t m = 0; m < static_cast<size_t>(kMeridianos); ++m) {
        for (int j = 0; j <= contagem_[m]; ++j) {
            const auto jj = static_cast<size_t>(j);
            const double h = H[m][jj];
            // Beyond the sphere's equator there is no sphere point: take the equator.
            Eb[m][jj] = r - std::sqrt(std::max(0.0, r * r - h * h));
            somaEc += Ec[m][jj];
            somaEb += Eb[m][jj];
            ++pontos;
        }
    }
    const bool corneaAcima = somaEc / static_cast<double>(pontos) >= somaEb / static_cast<double>(pontos);
    double maior = 0.0;
    for (size_t m = 0; m < static_cast<size_t>(kMeridianos); ++m) {
        for (int j = 0; j <= contagem_[m]; ++j) {
            const auto jj = static_cast<size_t>(j);
            Ed[m][jj] = corneaAcima ? Ec[m][jj] - Eb[m][jj] : Eb[m][jj] - Ec[m][jj];
            maior = std::max(maior, Ed[m][jj]);
        }
    }
    for (size_t m = 0; m < static_cast<size_t>(kMeridianos); ++m) {
        for (int j = 0; j <= contagem_[m]; ++j)
            Ed[m][static_cast<size_t>(j)] = maior - Ed[m][static_cast<size_t>(j)];
    }
    for (size_t m = 0; m < static_cast<size_t>(kMeridianos); ++m) {
        for (size_t j = 0; j < static_cast<size_t>(kColunasAnel); ++j) {
            Ed[m][j] *= 1000.0;
            Eb[m][j] *= 1000.0;
            Ec[m][j] *= 1000.0;
        }
    }

    return InterpolaElevacoes();
}

bool TBFuncoesMapas::InterpolaElevacao(const QString& destMatrix)
{
    falhaAlertada_ = false;
    PreparaElevacao();
    elevacaoLimpa_ = false;
    if (destMatrix == QLatin1String("elevDiff"))
        return Interpola(matrizes_->Ed, TDestino::Diferenca);
    if (destMatrix == QLatin1String("elevBFS"))
        return Interpola(matrizes_->Eb, TDestino::Esfera);
    if (destMatrix == QLatin1String("elevCornea"))
        return Interpola(matrizes_->Ec, TDestino::Cornea);
    ShowAlert(kMsgDestino, QStringLiteral("S"));
    return false;
}

// Each meridian's first n ring points (n its ring count) carry a spline with
// the chord slopes of its end intervals as end derivatives; the spline is read
// at x0, x0 + 1, ... up to the last valid ring point (the last interval's
// cubic goes on past the spline's last point) and stored in the nearest slot.
// Grids N matrices that share the ring radii (the three elevation matrices
// go in one pass: one walk along each meridian, each slot written once).
template <size_t N, typename Guarda>
bool TBFuncoesMapas::InterpolaCom(const std::array<const TMatrizAngAnel*, N>& valores, Guarda guarda)
{
    auto falha = [this] {
        if (!falhaAlertada_) {
            ShowAlert(kMsgFalhaGrade, QStringLiteral("A"));
            falhaAlertada_ = true;
        }
        return false;
    };

    std::array<std::optional<TSplineCubica>, N> splines;
    std::array<double, N> finos{};
    std::array<double, N> centesimos{};
    std::array<double, N> arredondados{};
    for (int m = 0; m < kMeridianos; ++m) {
        const auto mm = static_cast<size_t>(m);
        const int n = contagem_[mm];
        if (n < 0 || n > kQtdAneis)
            return falha();
        if (n < 2)
            continue; // no interval to carry a cubic

        const auto& x = raios_[mm];
        const auto un = static_cast<size_t>(n);
        const auto largura = [](double w) { return w == 0.0 ? 1.0 : w; };
        for (size_t v = 0; v < N; ++v) {
            const auto& y = (*valores[v])[mm];
            const double s0 = (y[1] - y[0]) / largura(x[1] - x[0]);
            const double s1 = (y[un - 1] - y[un - 2]) / largura(x[un - 1] - x[un - 2]);
            splines[v] = TSplineCubica::Cria(std::span<const double>(x.data(), un),
                                             std::span<const double>(y.data(), un), s0, s1);
            if (!splines[v])
                return falha();
        }

        const double inicio = x[0];
        const double fim = x[un];
        // Start where the slots begin (x >= -0.5 rounds to slot 0 or above).
        const double primeiro = inicio < -0.5 ? std::ceil(-0.5 - inicio) : 0.0;
        int intervalo = 0;
        for (double passo = primeiro;; passo += 1.0) {
            const double xv = inicio + passo;
            if (!(xv < fim))
                break;
            const double slot = ArredondaPar(xv);
            if (slot < 0.0)
                continue;
            if (slot > kSlotsGrade - 1)
                break;
            for (size_t v = 0; v < N; ++v) {
                int k = intervalo; // the same x for every matrix: the same interval
                finos[v] = splines[v]->Valor(xv, k);
                if (v + 1 == N)
                    intervalo = k;
                centesimos[v] = ArredondaLonge(finos[v] * 100.0);
                arredondados[v] = centesimos[v] / 100.0; // to two decimals
                if (!std::isfinite(arredondados[v]))
                    return falha();
            }
            guarda(Indice(m, static_cast<int>(slot)), arredondados, centesimos, finos);
        }
    }
    return true;
}

bool TBFuncoesMapas::Interpola(const TMatrizAngAnel& valores, TDestino destino)
{
    using T1 = std::array<double, 1>;
    const std::array<const TMatrizAngAnel*, 1> um{&valores};
    switch (destino) {
    case TDestino::Curvatura:
        return InterpolaCom(um, [this](size_t i, const T1& v, const T1& centesimos, const T1& fino) {
            auto& celula = grade_[i];
            celula.Valor = v[0];
            celula.ValorSpline = fino[0];
            if (v[0] > kLimiteComRaio)
                celula.Raio = RaioDoValor(v[0], centesimos[0]);
        });
    case TDestino::Diferenca:
        return InterpolaCom(um, [this](size_t i, const T1& v, const T1&, const T1&) { gradeElevacao_[i].Diferenca = v[0]; });
    case TDestino::Esfera:
        return InterpolaCom(um, [this](size_t i, const T1& v, const T1&, const T1&) { gradeElevacao_[i].Esfera = v[0]; });
    case TDestino::Cornea:
        return InterpolaCom(um, [this](size_t i, const T1& v, const T1&, const T1&) { gradeElevacao_[i].Cornea = v[0]; });
    }
    return false;
}

// "elevDiff", "elevBFS" and "elevCornea" together.
bool TBFuncoesMapas::InterpolaElevacoes()
{
    using T3 = std::array<double, 3>;
    const std::array<const TMatrizAngAnel*, 3> tres{&matrizes_->Ed, &matrizes_->Eb, &matrizes_->Ec};
    return InterpolaCom(tres, [this](size_t i, const T3& v, const T3&, const T3&) {
        auto& celula = gradeElevacao_[i];
        celula.Diferenca = v[0];
        celula.Esfera = v[1];
        celula.Cornea = v[2];
    });
}

void TBFuncoesMapas::Estatisticas()
{
    double maior = 0.0;
    for (const auto& c : grade_) {
        if (c.Valor > maior)
            maior = c.Valor;
    }
    valorMaximo_ = maior;
    valorCentral_ = grade_[Indice(0, 0)].Valor;
}

// Change of curvature with height along one meridian (1..360) from ring 5
// outward within 3 mm: between its steepest point (first one) and its
// flattest (last one). NaN when both lie at the same height.
double TBFuncoesMapas::Gradiente(int meridiano) const
{
    const auto m = static_cast<size_t>(meridiano - 1);
    const int n = contagem_[m];
    double maior = 0.0;
    double alturaMaior = 0.0;
    double menor = kMenorCurvaturaInicial;
    double alturaMenor = 0.0;
    for (int j = kPrimeiroAnelGradiente; j <= kQtdAneis && j <= n; ++j) {
        const auto jj = static_cast<size_t>(j);
        const double h = parametros_.FatorCorrecao * raios_[m][jj];
        const double d = curvatura_[m][jj];
        if (!(h <= kAlturaMaximaGradiente) || !(d > 0.0))
            break;
        if (d > maior) {
            maior = d;
            alturaMaior = h;
        }
        if (d <= menor) {
            menor = d;
            alturaMenor = h;
        }
    }
    const double diferenca = alturaMaior - alturaMenor;
    if (diferenca == 0.0)
        return kNaN;
    return (maior - menor) / diferenca;
}

std::optional<TDadosCeratometria> TBFuncoesMapas::CalculaCeratometria(double zona, int metodo,
                                                                      TCoberturaCeratometria* cobertura) const
{
    TCoberturaCeratometria semDestino;
    TCoberturaCeratometria& cob = cobertura ? *cobertura : semDestino;
    cob = TCoberturaCeratometria{};
    auto recusa = [&cob](TRecusaCeratometria motivo) -> std::optional<TDadosCeratometria> {
        cob.Recusa = motivo;
        return std::nullopt;
    };

    const double f = parametros_.FatorCorrecao;
    if (!kx_plausible_mm_per_pixel(f) || !std::isfinite(zona) || zona < 0.0 || metodo < 0 || metodo > 2)
        return recusa(TRecusaCeratometria::SemValores);
    for (const int32_t n : contagem_) {
        if (n < 0 || n > kQtdAneis)
            return recusa(TRecusaCeratometria::SemValores);
    }
    const int r = static_cast<int>(std::min<double>(ArredondaPar(zona / f), kSlotsGrade - 1));

    // Per meridian (0-based) over slots 0..r holding a positive value.
    struct TZona {
        int quantos = 0;
        double soma = 0.0;
        double somaSpline = 0.0;
        double maior = 0.0;
        double menor = 0.0;
        double borda = 0.0; // value of the outermost such slot
        int ultimo = -1;    // that slot
    };
    auto acumula = [](TZona& z, int slot, double v, double spline) {
        z.menor = z.quantos == 0 ? v : std::min(z.menor, v);
        z.maior = std::max(z.maior, v);
        z.soma += v;
        z.somaSpline += spline;
        z.borda = v;
        z.ultimo = slot;
        ++z.quantos;
    };
    std::array<TZona, kMeridianos> zonas{};
    int alcance = -1; // the farthest slot of the zone any meridian reaches
    for (int m = 0; m < kMeridianos; ++m) {
        auto& z = zonas[static_cast<size_t>(m)];
        for (int s = 0; s <= r; ++s) {
            const auto& celula = grade_[Indice(m, s)];
            if (celula.Valor > 0.0)
                acumula(z, s, celula.Valor, celula.ValorSpline);
        }
        alcance = std::max(alcance, z.ultimo);
    }
    if (alcance < 0)
        return recusa(TRecusaCeratometria::SemValores);

    // A semi-meridian is complete when its values reach the zone's edge or
    // come within 5 % of the zone's radius (at least a pixel) of it: the
    // gridding stops before a meridian's last ring point, so rings ending
    // right at the edge leave slot R empty, and a lid margin just inside the
    // edge takes too little of the half's mean to matter (a few hundredths of
    // a dioptre), while refusing would leave most lidded eyes without K. A
    // zone wider than the exam ends where its farthest meridian does.
    const int folga = std::max(1, static_cast<int>(std::lround(0.05 * alcance)));
    const int exigido = std::max(alcance - folga, 0);

    // A missing slot is read between the nearest measured meridians on either
    // side, linear in angle, when they are at most kVaoMaximoPreenchimento
    // degrees apart; rounded to two decimals as the grid is.
    auto interpolado = [&](int m, int s) -> std::optional<TValorGrade> {
        auto vizinho = [&](int passo, int limite) {
            for (int d = 1; d <= limite; ++d) {
                if (grade_[Indice(((m + passo * d) % kMeridianos + kMeridianos) % kMeridianos, s)].Valor > 0.0)
                    return d;
            }
            return 0;
        };
        const int antes = vizinho(-1, kVaoMaximoPreenchimento - 1);
        if (antes == 0)
            return std::nullopt;
        const int depois = vizinho(1, kVaoMaximoPreenchimento - antes);
        if (depois == 0)
            return std::nullopt;
        const double a = grade_[Indice((m - antes + kMeridianos) % kMeridianos, s)].ValorSpline;
        const double b = grade_[Indice((m + depois) % kMeridianos, s)].ValorSpline;
        const double spline = (a * depois + b * antes) / (antes + depois);
        return TValorGrade{Arredonda2(spline), spline};
    };
    // An incomplete semi-meridian taken again with its missing slots filled;
    // nullopt when a slot it needs cannot be.
    auto preenche = [&](int m) -> std::optional<TZona> {
        TZona z;
        for (int s = 0; s <= alcance; ++s) {
            const auto& celula = grade_[Indice(m, s)];
            if (celula.Valor > 0.0)
                acumula(z, s, celula.Valor, celula.ValorSpline);
            else if (const auto v = interpolado(m, s))
                acumula(z, s, v->valor, v->spline);
            else if (s <= exigido)
                return std::nullopt;
        }
        return z;
    };
    std::array<bool, kMeridianos> usavel{};
    std::array<bool, kMeridianos> preenchido{};
    for (int m = 0; m < kMeridianos; ++m) {
        const auto mm = static_cast<size_t>(m);
        if (zonas[mm].quantos > 0 && zonas[mm].ultimo >= exigido) {
            usavel[mm] = true;
        } else if (auto cheia = preenche(m)) {
            zonas[mm] = *cheia;
            usavel[mm] = preenchido[mm] = true;
        }
    }

    // A pair counts only with both semi-meridians whole (measured or
    // filled): one half alone of an asymmetric cornea would outrank the pairs
    // that are measured on both sides.
    std::array<bool, 180> incluido{};
    for (int a = 1; a <= 180; ++a) {
        const auto i = static_cast<size_t>(a - 1);
        incluido[i] = usavel[i] && usavel[i + 180];
        if (!incluido[i])
            ++cob.ParesExcluidos;
        else if (preenchido[i] || preenchido[i + 180])
            ++cob.ParesPreenchidos;
    }
    if (cob.ParesExcluidos > kMaximoParesExcluidos)
        return recusa(TRecusaCeratometria::ParesExcluidos);

    enum class TMedida { Media, MediaSpline, Maior, Menor, Borda };
    auto par = [&](int a, TMedida medida) -> std::optional<double> {
        if (!incluido[static_cast<size_t>(a - 1)])
            return std::nullopt;
        double soma = 0.0;
        for (const int m : {a, a + 180}) {
            const auto& z = zonas[static_cast<size_t>(m - 1)];
            switch (medida) {
            case TMedida::Media:
                soma += z.soma / z.quantos;
                break;
            case TMedida::MediaSpline:
                soma += z.somaSpline / z.quantos;
                break;
            case TMedida::Maior:
                soma += z.maior;
                break;
            case TMedida::Menor:
                soma += z.menor;
                break;
            case TMedida::Borda:
                soma += z.borda;
                break;
            }
        }
        return soma / 2;
    };

    int curvo = 0; // 1..180
    if (metodo == 2) {
        // The single largest measured point of the pairs taken; on ties the
        // later point wins.
        double maiorPonto = 0.0;
        double maiorPontoSpline = 0.0;
        for (int m = 0; m < kMeridianos; ++m) {
            if (!incluido[static_cast<size_t>(m % 180)])
                continue;
            for (int s = 0; s <= r; ++s) {
                const auto& celula = grade_[Indice(m, s)];
                if (celula.Valor > 0.0 &&
                    ComparaValoresGrade(celula.Valor, celula.ValorSpline, maiorPonto, maiorPontoSpline) >= 0) {
                    maiorPonto = celula.Valor;
                    maiorPontoSpline = celula.ValorSpline;
                    curvo = m % 180 + 1;
                }
            }
        }
    } else {
        // Pairs a = 1..180 go round the circle (pair 180 lies next to pair
        // 1); a cornea equal everywhere gives the last pair, a = 180.
        std::array<std::optional<TValorGrade>, 180> pares{};
        for (int a = 1; a <= 180; ++a) {
            if (const auto p = par(a, TMedida::Media))
                pares[static_cast<size_t>(a - 1)] = TValorGrade{*p, *par(a, TMedida::MediaSpline)};
        }
        if (const auto posicao = PosicaoDoMaior(pares, true, true))
            curvo = *posicao + 1;
    }
    if (curvo == 0)
        return recusa(TRecusaCeratometria::SemValores);
    // The steepest pair next to a pair left out may be only the flank of a
    // steeper meridian inside the gap: its power and axis would be wrong.
    if (!incluido[static_cast<size_t>(curvo % 180)] || !incluido[static_cast<size_t>((curvo + 178) % 180)])
        return recusa(TRecusaCeratometria::CurvoJuntoDeLacuna);
    const int plano = curvo <= 90 ? curvo + 90 : curvo - 90;
    // A flat pair left out (both semi-meridians lost, as in a truncated file,
    // or one that could not be filled) is read from the nearest pair taken;
    // the axes stay perpendicular.
    int parPlano = plano;
    for (int d = 0; d <= 90; ++d) {
        const int depois = (plano - 1 + d) % 180 + 1;
        const int antes = (plano - 1 - d + 180) % 180 + 1;
        if (par(depois, TMedida::Media)) {
            parPlano = depois;
            break;
        }
        if (par(antes, TMedida::Media)) {
            parPlano = antes;
            break;
        }
    }

    std::optional<double> kCurvo;
    std::optional<double> kPlano;
    switch (metodo) {
    case 0:
        kCurvo = par(curvo, TMedida::Media);
        kPlano = par(parPlano, TMedida::Media);
        break;
    case 1:
        kCurvo = par(curvo, TMedida::Maior);
        kPlano = par(parPlano, TMedida::Menor);
        break;
    default:
        kCurvo = par(curvo, TMedida::Borda);
        kPlano = par(parPlano, TMedida::Borda);
        break;
    }
    if (!kCurvo || !kPlano)
        return recusa(TRecusaCeratometria::SemValores);

    TDadosCeratometria d;
    d.RaioZona = zona;
    d.KMaisCurvo = *kCurvo;
    d.KMaisPlano = *kPlano;
    d.KDif = d.KMaisCurvo - d.KMaisPlano;
    d.RMaisCurvo = RaioDePotencia(d.KMaisCurvo);
    d.RMaisPlano = RaioDePotencia(d.KMaisPlano);
    d.RDif = d.RMaisCurvo - d.RMaisPlano;
    const int eixo = 180 - curvo;
    d.EixoMaisCurvo = static_cast<uint16_t>(eixo);
    d.EixoMaisPlano = static_cast<uint16_t>(eixo > 90 ? eixo - 90 : eixo + 90);

    const double g1 = Gradiente(curvo);
    const double g2 = Gradiente(Oposto(curvo));
    const double g3 = Gradiente(plano);
    const double g4 = Gradiente(Oposto(plano));
    d.Asf = ((g1 + g2) / 2.0 + (g3 + g4) / 2.0) / 2.0; // NaN when any of them is
    return d;
}

bool TBFuncoesMapas::Ceratometria(double zona, TDadosCeratometria& dados)
{
    if (metodo_ < 0 || metodo_ > 2) {
        ShowAlert(kMsgMetodo, QStringLiteral("S"));
        dados = ceratometria_;
        return false;
    }
    auto resultado = CalculaCeratometria(zona, metodo_, &cobertura_);
    if (!resultado) {
        switch (cobertura_.Recusa) {
        case TRecusaCeratometria::ParesExcluidos:
            ShowAlert(QStringLiteral("\r\rCeratometria impossível: %1 dos 180 pares de meridianos não têm dados "
                                     "completos na zona de %2 mm.")
                          .arg(cobertura_.ParesExcluidos)
                          .arg(zona),
                      QStringLiteral("A"));
            break;
        case TRecusaCeratometria::CurvoJuntoDeLacuna:
            ShowAlert(QStringLiteral("\r\rCeratometria impossível: o meridiano mais curvo da zona de %1 mm está junto "
                                     "a meridianos sem dados.")
                          .arg(zona),
                      QStringLiteral("A"));
            break;
        default:
            ShowAlert(QStringLiteral("\r\rCeratometria impossível: o mapa não tem valores na zona de %1 mm.").arg(zona),
                      QStringLiteral("A"));
            break;
        }
        dados = ceratometria_;
        return false;
    }
    if (std::isnan(resultado->Asf))
        resultado->Asf = ceratometria_.Asf;
    ceratometria_ = *resultado;
    dados = ceratometria_;
    return true;
}

} // namespace kx
