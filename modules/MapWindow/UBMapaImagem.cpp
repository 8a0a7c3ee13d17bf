#include "UBMapaImagem.h"

#include "UBSplineCubica.h"

#include <QPainter>

#include <algorithm>
#include <cmath>
#include <limits>
#include <numbers>

namespace kx {

namespace {

constexpr double kK = kConstanteCeratometrica;
constexpr float kVazio = std::numeric_limits<float>::quiet_NaN();
// Variance of a power rounded to 0.01 D, as exam files keep it.
constexpr double kVarianciaArredondamento = 0.01 * 0.01 / 12.0;

// The slots the map calculations' gridding fills on one meridian: x = x0,
// x0 + 1, ... while x < xFim, each in slot round(x) (ties to even).
template <typename F>
void ParaCadaSlot(double x0, double xFim, F&& f)
{
    for (double x = x0; x < xFim; x += 1.0) {
        const double s = std::nearbyint(x);
        if (s >= 0.0 && s < kSlotsGrade)
            f(int(s), x);
    }
}

// Grids values at ring positions x (pixels, strictly increasing, 0..n) onto
// whole slots with a cubic spline through all the points, over the slots the
// map calculations fill. Unfilled slots keep NaN.
void GradeMeridiano(const std::array<double, kColunasAnel>& x, const std::array<double, kColunasAnel>& v, int n,
                    float* slots)
{
    if (n < 2)
        return;
    const std::span<const double> xs(x.data(), size_t(n) + 1);
    const std::span<const double> vs(v.data(), size_t(n) + 1);
    const double s0 = (v[1] - v[0]) / (x[1] - x[0]);
    const double s1 = (v[size_t(n)] - v[size_t(n) - 1]) / (x[size_t(n)] - x[size_t(n) - 1]);
    const auto spline = TSplineCubica::Cria(xs, vs, s0, s1);
    if (!spline)
        return;
    int intervalo = 0;
    ParaCadaSlot(x[0], x[size_t(n)], [&](int s, double xi) { slots[s] = float(spline->Valor(xi, intervalo)); });
}

bool Crescente(const std::array<double, kColunasAnel>& x, int n)
{
    for (int j = 0; j <= n; ++j) {
        if (!std::isfinite(x[size_t(j)]))
            return false;
        if (j > 0 && !(x[size_t(j)] > x[size_t(j) - 1]))
            return false;
    }
    return true;
}

int ContagemSegura(int32_t n) { return std::clamp<int>(n, 0, kQtdAneis); }

// Least-squares sphere z = z0 + R - sqrt(R^2 - h^2) (depth behind the vertex
// plane) through points (h, z): an algebraic fit of h^2 + (z - c)^2 = R^2 to
// start, then Gauss-Newton on the depth residuals.
bool AjustaEsfera(const std::vector<std::array<double, 2>>& pontos, double& raio, double& z0)
{
    if (pontos.size() < 3)
        return false;
    // h^2 + z^2 = 2 c z + k, k = R^2 - c^2.
    double szz = 0, sz = 0, s1 = 0, sbz = 0, sb = 0;
    for (const auto& p : pontos) {
        const double b = p[0] * p[0] + p[1] * p[1];
        szz += p[1] * p[1];
        sz += p[1];
        s1 += 1.0;
        sbz += b * p[1];
        sb += b;
    }
    const double det = 4.0 * szz * s1 - 4.0 * sz * sz;
    if (!(std::fabs(det) > 0.0))
        return false;
    const double c = (sbz * s1 - sb * sz) / (2.0 * (szz * s1 - sz * sz));
    const double k = (sb - 2.0 * c * sz) / s1;
    double r = std::sqrt(k + c * c);
    double a = c - r;
    if (!std::isfinite(r) || r <= 0.0)
        return false;
    for (int it = 0; it < 30; ++it) {
        double jaa = 0, jar = 0, jrr = 0, ga = 0, gr = 0;
        for (const auto& p : pontos) {
            const double q = r * r - p[0] * p[0];
            if (q <= 0.0)
                return false;
            const double raiz = std::sqrt(q);
            const double res = a + r - raiz - p[1];
            const double dr = 1.0 - r / raiz;
            jaa += 1.0;
            jar += dr;
            jrr += dr * dr;
            ga += res;
            gr += res * dr;
        }
        const double d = jaa * jrr - jar * jar;
        if (!(std::fabs(d) > 0.0))
            break;
        const double da = (jrr * ga - jar * gr) / d;
        const double drr = (jaa * gr - jar * ga) / d;
        a -= da;
        r -= drr;
        if (!std::isfinite(r) || r <= 0.0)
            return false;
        if (std::fabs(drr) < 1e-12 && std::fabs(da) < 1e-12)
            break;
    }
    raio = r;
    z0 = a;
    return true;
}

// Seven-segment digits: the legend needs only "0-9 . -", and drawing them as
// strokes keeps the picture free of any font (kxtool runs without a GUI
// application) and the same on every machine.
constexpr uint8_t kSegmentos[10] = {0x3F, 0x06, 0x5B, 0x4F, 0x66, 0x6D, 0x7D, 0x07, 0x7F, 0x6F};

double LarguraTexto(const QString& texto, double altura)
{
    double w = 0.0;
    for (const QChar ch : texto)
        w += ch == QLatin1Char('.') ? altura * 0.3 : altura * 0.65;
    return w;
}

void DesenhaTexto(QPainter& p, const QString& texto, double x, double yBase, double altura)
{
    const double w = altura * 0.45;
    const double h2 = altura / 2.0;
    for (const QChar ch : texto) {
        if (ch == QLatin1Char('.')) {
            p.drawRect(QRectF(x, yBase - 1.5, 1.5, 1.5));
            x += altura * 0.3;
            continue;
        }
        uint8_t seg = 0;
        if (ch == QLatin1Char('-'))
            seg = 0x40;
        else if (ch.isDigit())
            seg = kSegmentos[ch.digitValue()];
        const double t = yBase - altura;
        const QPointF a(x, t), b(x + w, t), c(x, t + h2), d(x + w, t + h2), e(x, yBase), f(x + w, yBase);
        if (seg & 0x01) p.drawLine(a, b);
        if (seg & 0x02) p.drawLine(b, d);
        if (seg & 0x04) p.drawLine(d, f);
        if (seg & 0x08) p.drawLine(e, f);
        if (seg & 0x10) p.drawLine(c, e);
        if (seg & 0x20) p.drawLine(a, c);
        if (seg & 0x40) p.drawLine(c, d);
        x += altura * 0.65;
    }
}

QString TextoNivel(double v)
{
    QString t = QString::number(v, 'f', 2);
    while (t.endsWith(QLatin1Char('0')))
        t.chop(1);
    if (t.endsWith(QLatin1Char('.')))
        t.chop(1);
    return t == QLatin1String("-0") ? QStringLiteral("0") : t;
}

template <size_t N>
std::vector<TFaixaEscala> FaixasDe(const std::array<TNivelEscala, N>& niveis, std::span<const TCorRGB> cores)
{
    std::vector<TFaixaEscala> faixas;
    if (cores.size() < N)
        return faixas;
    for (size_t k = 0; k < N; ++k) {
        const double l = niveis[k].Nivel;
        const double abaixo = k > 0 ? (l - niveis[k - 1].Nivel) / 2.0 : (niveis[1].Nivel - l) / 2.0;
        const double acima = k + 1 < N ? (niveis[k + 1].Nivel - l) / 2.0 : (l - niveis[k - 1].Nivel) / 2.0;
        faixas.push_back({l - abaixo, l + acima, l, cores[k]});
    }
    return faixas;
}

} // namespace

int TEscalaMapa::Indice(double valor) const
{
    if (Faixas.empty())
        return -1;
    const auto it = std::upper_bound(Faixas.begin(), Faixas.end(), valor,
                                     [](double v, const TFaixaEscala& f) { return v < f.Ate; });
    return it == Faixas.end() ? int(Faixas.size()) - 1 : int(it - Faixas.begin());
}

namespace {

// Uniform cubic B-splines of knot spacing d over [0, intervalos d]: basis j (0..m-1,
// m = intervals + 3) is nonzero on intervals j - 3..j. Values and first
// derivatives of the four basis functions alive at x, the first of them
// being basis Primeira(x).
struct TBaseBSpline {
    double d = 1.0;
    int intervalos = 1;
    int Coeficientes() const { return intervalos + 3; }
    int Primeira(double x, double& u) const
    {
        const double t = x / d;
        const int i = std::clamp(int(std::floor(t)), 0, intervalos - 1);
        u = t - i;
        return i;
    }
    static void Valores(double u, double b[4])
    {
        const double v = 1.0 - u;
        b[0] = v * v * v / 6.0;
        b[1] = (3.0 * u * u * u - 6.0 * u * u + 4.0) / 6.0;
        b[2] = (-3.0 * u * u * u + 3.0 * u * u + 3.0 * u + 1.0) / 6.0;
        b[3] = u * u * u / 6.0;
    }
    static void Derivadas(double u, double b[4])
    {
        const double v = 1.0 - u;
        b[0] = -v * v / 2.0;
        b[1] = (3.0 * u * u - 4.0 * u) / 2.0;
        b[2] = (-3.0 * u * u + 2.0 * u + 1.0) / 2.0;
        b[3] = u * u / 2.0;
    }
};

// Symmetric banded matrix of half-bandwidth 4: a[i][k] = A(i, i + k).
constexpr int kBanda = 4;
using TBanda = std::vector<std::array<double, kBanda + 1>>;

// Solves A x = b in place by Cholesky; false when A is not positive definite.
bool ResolveBanda(TBanda a, std::vector<double>& b)
{
    const int m = int(a.size());
    for (int i = 0; i < m; ++i) {
        for (int k = 1; k <= kBanda && i - k >= 0; ++k)
            for (int l = 0; k + l <= kBanda; ++l)
                if (i + l < m)
                    a[size_t(i)][size_t(l)] -= a[size_t(i - k)][size_t(k)] * a[size_t(i - k)][size_t(k + l)];
        if (!(a[size_t(i)][0] > 0.0))
            return false;
        const double r = std::sqrt(a[size_t(i)][0]);
        a[size_t(i)][0] = r;
        for (int l = 1; l <= kBanda; ++l)
            a[size_t(i)][size_t(l)] /= r;
    }
    for (int i = 0; i < m; ++i) {
        for (int k = 1; k <= kBanda && i - k >= 0; ++k)
            b[size_t(i)] -= a[size_t(i - k)][size_t(k)] * b[size_t(i - k)];
        b[size_t(i)] /= a[size_t(i)][0];
    }
    for (int i = m - 1; i >= 0; --i) {
        for (int k = 1; k <= kBanda && i + k < m; ++k)
            b[size_t(i)] -= a[size_t(i)][size_t(k)] * b[size_t(i + k)];
        b[size_t(i)] /= a[size_t(i)][0];
    }
    return true;
}

} // namespace

bool TangencialDoMeridiano(const std::array<double, kColunasAnel>& alturasMm,
                           const std::array<double, kColunasAnel>& axial, int n,
                           std::array<double, kColunasAnel>& tangencial)
{
    if (n < 2 || n >= kColunasAnel || !Crescente(alturasMm, n) || !(alturasMm[0] >= 0.0))
        return false;
    for (int k = 0; k <= n; ++k)
        if (!std::isfinite(axial[size_t(k)]))
            return false;
    // The axial power is even in h across the apex, so it is fitted as a
    // function of x = h^2 (a cubic spline of uniform knots over [0, h_n^2]).
    TBaseBSpline base;
    base.intervalos = std::max(2, n / 4);
    base.d = alturasMm[size_t(n)] * alturasMm[size_t(n)] / base.intervalos;
    const int m = base.Coeficientes();
    struct TLinha {
        int j;
        double b[4];
        double y;
    };
    std::vector<TLinha> linhas;
    for (int k = 0; k <= n; ++k) {
        TLinha l;
        double u;
        l.j = base.Primeira(alturasMm[size_t(k)] * alturasMm[size_t(k)], u);
        TBaseBSpline::Valores(u, l.b);
        l.y = axial[size_t(k)];
        linhas.push_back(l);
    }
    TBanda bb(size_t(m), {0.0, 0.0, 0.0, 0.0, 0.0});
    std::vector<double> by(size_t(m), 0.0);
    for (const TLinha& l : linhas)
        for (int p = 0; p < 4; ++p) {
            by[size_t(l.j + p)] += l.b[p] * l.y;
            for (int q = p; q < 4; ++q)
                bb[size_t(l.j + p)][size_t(q - p)] += l.b[p] * l.b[q];
        }
    // Fourth differences of the coefficients: the penalty leaves cubics in x
    // untouched, P = a + b h^2 + c h^4 + e h^6, a conicoid to sixth order.
    TBanda dd(size_t(m), {0.0, 0.0, 0.0, 0.0, 0.0});
    constexpr double kDif[5] = {1.0, -4.0, 6.0, -4.0, 1.0};
    for (int r = 0; r + 4 < m; ++r)
        for (int p = 0; p < 5; ++p)
            for (int q = p; q < 5; ++q)
                dd[size_t(r + p)][size_t(q - p)] += kDif[p] * kDif[q];

    const auto ajusta = [&](double lambda, std::vector<double>& c) {
        TBanda a = bb;
        for (int i = 0; i < m; ++i)
            for (int k = 0; k <= kBanda; ++k)
                a[size_t(i)][size_t(k)] += lambda * dd[size_t(i)][size_t(k)];
        c = by;
        return ResolveBanda(std::move(a), c);
    };
    const auto residuo = [&](const std::vector<double>& c) {
        double soma = 0.0;
        for (const TLinha& l : linhas) {
            double v = 0.0;
            for (int p = 0; p < 4; ++p)
                v += l.b[p] * c[size_t(l.j + p)];
            soma += (v - l.y) * (v - l.y);
        }
        return soma;
    };
    // Discrepancy principle: the smoothest fit whose residuals are those of
    // the powers' rounding to 0.01 D (uniform, variance 0.01^2 / 12).
    const double alvo = double(linhas.size()) * kVarianciaArredondamento;
    std::vector<double> c;
    double logBaixo = -12.0, logAlto = 8.0;
    if (!ajusta(std::pow(10.0, logBaixo), c))
        return false;
    if (residuo(c) < alvo) {
        for (int it = 0; it < 50; ++it) {
            const double meio = (logBaixo + logAlto) / 2.0;
            if (!ajusta(std::pow(10.0, meio), c))
                return false;
            (residuo(c) <= alvo ? logBaixo : logAlto) = meio;
        }
        if (!ajusta(std::pow(10.0, logBaixo), c))
            return false;
    }
    // T = P + h dP/dh with the fitted P.
    for (int k = 0; k <= n; ++k) {
        const double h = alturasMm[size_t(k)];
        double u, b[4], db[4];
        const int j = base.Primeira(h * h, u);
        TBaseBSpline::Valores(u, b);
        TBaseBSpline::Derivadas(u, db);
        double p = 0.0, dp = 0.0;
        for (int q = 0; q < 4; ++q) {
            p += b[q] * c[size_t(j + q)];
            dp += db[q] * c[size_t(j + q)];
        }
        tangencial[size_t(k)] = p + 2.0 * h * h * dp / base.d;
    }
    return true;
}

QString TBMapaImagem::NomeUnidade(TUnidadeMapa unidade)
{
    switch (unidade) {
    case TUnidadeMapa::Dioptrias: return QStringLiteral("D");
    case TUnidadeMapa::Milimetros: return QStringLiteral("mm");
    case TUnidadeMapa::Micrometros: return QStringLiteral("um");
    }
    return {};
}

std::unique_ptr<TBMapaImagem> TBMapaImagem::Calcula(const TDadosAnel& exame, const TParametrosMapa& parametros,
                                                    const TOpcoesMapaImagem& opcoes, TFonteDadosCone fonteCone,
                                                    QString* erro)
{
    const auto falha = [erro](const QString& texto) {
        if (erro)
            *erro = texto;
        return std::unique_ptr<TBMapaImagem>();
    };
    const bool curvatura = opcoes.Tipo == TTipoMapaImagem::Axial || opcoes.Tipo == TTipoMapaImagem::Tangencial;
    if (opcoes.Tipo == TTipoMapaImagem::Elevacao) {
        if (opcoes.Unidade != TUnidadeMapa::Micrometros)
            return falha(QStringLiteral("The elevation map is given in micrometres."));
        if (!(opcoes.DiametroAjuste > 0.0 && opcoes.DiametroAjuste <= 20.0))
            return falha(QStringLiteral("The zone of the fitted sphere must be a diameter of more than 0 and at "
                                        "most 20 mm, not %1.").arg(opcoes.DiametroAjuste));
    } else if (opcoes.Unidade == TUnidadeMapa::Micrometros ||
               (opcoes.Unidade == TUnidadeMapa::Milimetros && !curvatura)) {
        return falha(QStringLiteral("The %1 map has no values in %2.")
                         .arg(opcoes.Tipo == TTipoMapaImagem::Refrativo ? QStringLiteral("refractive")
                                                                         : QStringLiteral("curvature"),
                              NomeUnidade(opcoes.Unidade)));
    }

    std::unique_ptr<TBMapaImagem> mapa(new TBMapaImagem());
    mapa->opcoes_ = opcoes;
    mapa->fator_ = parametros.FatorCorrecao;
    mapa->grade_.assign(size_t(kMeridianos) * kSlots, kVazio);
    mapa->valoresAneis_ = std::make_unique<TMatrizAngAnel>();
    auto& aneis = *mapa->valoresAneis_;

    auto copia = std::make_unique<TDadosAnel>(exame);
    TBFuncoesMapas calculo(*copia, parametros, std::move(fonteCone));
    const int tipo = opcoes.Tipo == TTipoMapaImagem::Refrativo ? tmRefrativo
                     : opcoes.Tipo == TTipoMapaImagem::Elevacao ? tmElevacao
                                                                : tmAxial;
    if (!calculo.CalculaMapa(tipo))
        return falha(QStringLiteral("The %1 map could not be computed.").arg(TBFuncoesMapas::NomeTipoMapa(tipo)));
    const double f = parametros.FatorCorrecao;
    const auto& raios = copia->Raio;
    for (int m = 0; m < kMeridianos; ++m)
        mapa->contagem_[size_t(m)] = ContagemSegura(copia->QtdPorMeridiano[size_t(m)]);

    switch (opcoes.Tipo) {
    case TTipoMapaImagem::Axial:
    case TTipoMapaImagem::Refrativo:
        // The calculations' own grid, over the slots their gridding fills.
        for (int m = 0; m < kMeridianos; ++m) {
            const int n = mapa->contagem_[size_t(m)];
            aneis[size_t(m)] = copia->Curvatura[size_t(m)];
            if (n < 2)
                continue;
            float* slots = &mapa->grade_[size_t(m) * kSlots];
            ParaCadaSlot(raios[size_t(m)][0], raios[size_t(m)][size_t(n)], [&](int s, double) {
                const double v = calculo.Celula(m, s).Valor;
                if (v > 0.0)
                    slots[s] = float(v);
            });
        }
        break;
    case TTipoMapaImagem::Tangencial:
        for (int m = 0; m < kMeridianos; ++m) {
            int n = mapa->contagem_[size_t(m)];
            const auto& d = copia->Curvatura[size_t(m)];
            // A column without a power ends the meridian: the derivative needs
            // the values on both sides.
            for (int j = 0; j <= n; ++j)
                if (!(d[size_t(j)] > 0.0)) {
                    n = j - 1;
                    break;
                }
            std::array<double, kColunasAnel> h{}, t{};
            for (int j = 0; j <= std::max(n, 0); ++j)
                h[size_t(j)] = f * raios[size_t(m)][size_t(j)];
            if (n < 2 || !TangencialDoMeridiano(h, d, n, t)) {
                mapa->contagem_[size_t(m)] = 0;
                continue;
            }
            mapa->contagem_[size_t(m)] = n;
            aneis[size_t(m)] = t;
            GradeMeridiano(raios[size_t(m)], t, n, &mapa->grade_[size_t(m) * kSlots]);
        }
        break;
    case TTipoMapaImagem::Elevacao: {
        const auto& altura = calculo.AlturaAnel();
        const auto& cornea = calculo.ElevacaoCornea(); // micrometres after the elevation map
        // Ring point j of meridian m: height (mm) and depth behind the vertex
        // plane (mm); the apex is column 0.
        const auto ponto = [&](int m, int j) -> std::array<double, 2> {
            if (j == 0)
                return {f * raios[size_t(m)][0], 0.0};
            return {altura[size_t(m)][size_t(j)], cornea[size_t(m)][size_t(j)] / 1000.0};
        };
        double raio = 0.0, apice = 0.0;
        if (opcoes.Referencia == TReferenciaElevacao::EsferaAjustada) {
            std::vector<std::array<double, 2>> pontos{{0.0, 0.0}};
            const double limite = opcoes.DiametroAjuste / 2.0;
            for (int m = 0; m < kMeridianos; ++m)
                for (int j = 1; j <= mapa->contagem_[size_t(m)]; ++j) {
                    const auto p = ponto(m, j);
                    if (std::isfinite(p[0]) && std::isfinite(p[1]) && p[0] <= limite)
                        pontos.push_back(p);
                }
            double z0 = 0.0;
            if (!AjustaEsfera(pontos, raio, z0))
                return falha(QStringLiteral("No sphere fits the elevation of the exam within %1 mm.")
                                 .arg(opcoes.DiametroAjuste));
            apice = -z0;
        } else {
            double soma = 0.0;
            int quantos = 0;
            for (int m = 0; m < kMeridianos; ++m)
                for (int j = 0; j <= mapa->contagem_[size_t(m)]; ++j)
                    if (copia->Curvatura[size_t(m)][size_t(j)] > 0.0) {
                        soma += copia->Curvatura[size_t(m)][size_t(j)];
                        ++quantos;
                    }
            if (quantos == 0)
                return falha(QStringLiteral("The exam has no positive curvature for the mean K sphere."));
            raio = kK / (soma / quantos);
        }
        mapa->raioEsfera_ = raio;
        mapa->apiceEsfera_ = apice;
        for (int m = 0; m < kMeridianos; ++m) {
            const int n = mapa->contagem_[size_t(m)];
            std::array<double, kColunasAnel> x{}, e{};
            bool ok = n >= 2;
            for (int j = 0; ok && j <= n; ++j) {
                const auto p = ponto(m, j);
                const double q = raio * raio - p[0] * p[0];
                ok = q > 0.0 && std::isfinite(p[1]);
                // Positive where the cornea lies in front of the sphere.
                e[size_t(j)] = ok ? ((-apice + raio - std::sqrt(q)) - p[1]) * 1000.0 : 0.0;
                x[size_t(j)] = j == 0 ? raios[size_t(m)][0] : p[0] / f;
            }
            if (!ok || !Crescente(x, n)) {
                mapa->contagem_[size_t(m)] = 0;
                continue;
            }
            aneis[size_t(m)] = e;
            GradeMeridiano(x, e, n, &mapa->grade_[size_t(m) * kSlots]);
        }
        break;
    }
    }

    if (opcoes.Unidade == TUnidadeMapa::Milimetros)
        for (float& v : mapa->grade_)
            if (!std::isnan(v))
                v = v > 0.0f ? float(kK / v) : kVazio;

    double menor = std::numeric_limits<double>::infinity(), maior = -menor;
    int slotMaximo = -1;
    for (int m = 0; m < kMeridianos; ++m)
        for (int s = 0; s < kSlotsGrade; ++s) {
            const float v = mapa->grade_[size_t(m) * kSlots + size_t(s)];
            if (std::isnan(v))
                continue;
            menor = std::min(menor, double(v));
            maior = std::max(maior, double(v));
            slotMaximo = std::max(slotMaximo, s);
        }
    if (slotMaximo < 1)
        return falha(QStringLiteral("The exam has no measured area: no meridian has two rings."));
    mapa->minimo_ = menor;
    mapa->maximo_ = maior;
    mapa->raioMedido_ = slotMaximo * f;
    return mapa;
}

double TBMapaImagem::ValorPolar(double r, double u) const
{
    const int s0 = int(r);
    if (s0 >= kSlotsGrade)
        return std::numeric_limits<double>::quiet_NaN();
    const double ws = r - s0;
    int m0 = int(u);
    const double wu = u - m0;
    m0 = m0 >= kMeridianos ? m0 - kMeridianos : m0;
    const int m1 = m0 + 1 == kMeridianos ? 0 : m0 + 1;
    const float* a = &grade_[size_t(m0) * kSlots + size_t(s0)];
    const float* b = &grade_[size_t(m1) * kSlots + size_t(s0)];
    const double va = a[0] + ws * (a[1] - a[0]);
    const double vb = b[0] + ws * (b[1] - b[0]);
    return va + wu * (vb - va);
}

std::optional<double> TBMapaImagem::Valor(double xMm, double yMm) const
{
    if (!std::isfinite(xMm) || !std::isfinite(yMm))
        return std::nullopt;
    const double r = std::hypot(xMm, yMm) / fator_;
    if (r > raioMedido_ / fator_)
        return std::nullopt;
    // Meridian m lies at the clinical angle 179 - m.
    double u = 179.0 - std::atan2(yMm, xMm) * (180.0 / std::numbers::pi);
    u = u < 0.0 ? u + 360.0 : (u >= 360.0 ? u - 360.0 : u);
    const double v = ValorPolar(r, u);
    if (std::isnan(v))
        return std::nullopt;
    return v;
}

TEscalaMapa TBMapaImagem::Escala(const TOpcoesEscala& opcoes) const
{
    TEscalaMapa escala;
    if (opcoes.Passo && !(*opcoes.Passo > 0.0 && std::isfinite(*opcoes.Passo)))
        return escala;
    TTipoEscala tipo = opcoes.Tipo;
    // A scale of fixed dioptres says nothing about micrometres.
    if (opcoes_.Tipo == TTipoMapaImagem::Elevacao && tipo == TTipoEscala::AbsolutaPadrao)
        tipo = TTipoEscala::Relativa26;
    TBEscala base(opcoes.Passo.has_value(), opcoes.Passo.value_or(0.0));
    if (tipo == TTipoEscala::AbsolutaConfiguravel) {
        if (!opcoes.Passo || !opcoes.Centro || !std::isfinite(*opcoes.Centro))
            return escala;
        base.DefineEscalaAbsoluta(*opcoes.Passo, *opcoes.Centro);
    }
    base.CalculaEscalas(*valoresAneis_, contagem_);
    switch (tipo) {
    case TTipoEscala::AbsolutaPadrao: escala.Faixas = FaixasDe(base.EscalaAbsolutaPadrao(), base.Paleta(0)); break;
    case TTipoEscala::AbsolutaConfiguravel:
        escala.Faixas = FaixasDe(base.EscalaAbsolutaConfiguravel(), base.Paleta(3));
        break;
    case TTipoEscala::Relativa15: escala.Faixas = FaixasDe(base.EscalaRelativa15(), base.Paleta(1)); break;
    case TTipoEscala::Relativa26: escala.Faixas = FaixasDe(base.EscalaRelativa26(), base.Paleta(2)); break;
    }
    if (opcoes_.Unidade == TUnidadeMapa::Milimetros) {
        // Radii: a band of powers is a band of radii the other way round.
        std::vector<TFaixaEscala> mm;
        for (auto it = escala.Faixas.rbegin(); it != escala.Faixas.rend(); ++it)
            if (it->De > 0.0 && it->Nivel > 0.0)
                mm.push_back({kK / it->Ate, kK / it->De, kK / it->Nivel, it->Cor});
        escala.Faixas = std::move(mm);
    }
    return escala;
}

TGeometriaMapa TBMapaImagem::Geometria(QSize tamanho, const TOpcoesDesenho& opcoes)
{
    TGeometriaMapa g;
    g.PixelsPorMm = opcoes.PixelsPorMm;
    int larguraMapa = tamanho.width();
    if (opcoes.Legenda) {
        // Wide enough for a readable level beside its colour even on a preview.
        const int faixa = std::clamp(int(std::lround(tamanho.width() * 0.16)), 56, 110);
        larguraMapa = std::max(0, tamanho.width() - faixa);
        g.AreaLegenda = QRect(larguraMapa, 0, tamanho.width() - larguraMapa, tamanho.height());
    }
    g.AreaMapa = QRect(0, 0, larguraMapa, tamanho.height());
    g.Centro = QPointF(larguraMapa / 2.0, tamanho.height() / 2.0);
    return g;
}

double TBMapaImagem::PixelsPorMmParaCaber(QSize tamanho, bool legenda) const
{
    TOpcoesDesenho o;
    o.Legenda = legenda;
    const QRect area = Geometria(tamanho, o).AreaMapa;
    return std::min(area.width(), area.height()) / (2.0 * (raioMedido_ + 0.5));
}

QImage TBMapaImagem::Desenha(QSize tamanho, const TEscalaMapa& escala, const TOpcoesDesenho& opcoes) const
{
    if (tamanho.width() <= 0 || tamanho.height() <= 0 || tamanho.width() > 16384 || tamanho.height() > 16384)
        return {};
    QImage imagem(tamanho, QImage::Format_RGB32);
    const QRgb fundo = qRgb(opcoes.Fundo.R, opcoes.Fundo.G, opcoes.Fundo.B);
    imagem.fill(fundo);
    const TGeometriaMapa g = Geometria(tamanho, opcoes);
    const double ppmm = opcoes.PixelsPorMm;
    if (!(ppmm > 0.0 && std::isfinite(ppmm)) || escala.Faixas.empty())
        return imagem;

    std::vector<QRgb> cores;
    std::vector<float> limites; // upper ends of all bands but the last
    for (const auto& faixa : escala.Faixas) {
        cores.push_back(qRgb(faixa.Cor.R, faixa.Cor.G, faixa.Cor.B));
        limites.push_back(float(faixa.Ate));
    }
    limites.pop_back();

    const double slotsPorPixel = 1.0 / (ppmm * fator_);
    const double raioMax = raioMedido_ / fator_;
    const double graus = 180.0 / std::numbers::pi;
    const QRect area = g.AreaMapa;
    for (int py = area.top(); py <= area.bottom(); ++py) {
        QRgb* linha = reinterpret_cast<QRgb*>(imagem.scanLine(py));
        const double y = (g.Centro.y() - (py + 0.5)) * slotsPorPixel; // slots, up
        for (int px = area.left(); px <= area.right(); ++px) {
            const double x = (px + 0.5 - g.Centro.x()) * slotsPorPixel;
            const double r = std::sqrt(x * x + y * y);
            if (r > raioMax)
                continue;
            double u = 179.0 - std::atan2(y, x) * graus;
            u = u < 0.0 ? u + 360.0 : (u >= 360.0 ? u - 360.0 : u);
            const double v = ValorPolar(r, u);
            if (std::isnan(v))
                continue;
            const auto k = std::upper_bound(limites.begin(), limites.end(), float(v)) - limites.begin();
            linha[px] = cores[size_t(k)];
        }
    }

    if (opcoes.Legenda && !g.AreaLegenda.isEmpty()) {
        QPainter p(&imagem);
        const QRect leg = g.AreaLegenda;
        const int n = int(escala.Faixas.size());
        const double margem = 6.0;
        const double altura = (leg.height() - 2.0 * margem) / n;
        const double larguraCor = std::max(8.0, leg.width() * 0.3);
        const double xCor = leg.left() + 4.0;
        // Never below 8 px: on a small picture fewer levels are labelled instead.
        const double alturaTexto = std::clamp(altura * 0.7, 8.0, 12.0);
        // Labels a band apart at least their own height, so they never overlap.
        const int cada = std::max(1, int(std::ceil((alturaTexto + 2.0) / std::max(altura, 1e-9))));
        p.setPen(Qt::NoPen);
        for (int i = 0; i < n; ++i) {
            const auto& faixa = escala.Faixas[size_t(n - 1 - i)]; // highest at the top
            const QRectF caixa(xCor, leg.top() + margem + i * altura, larguraCor, altura);
            p.fillRect(caixa, QColor(faixa.Cor.R, faixa.Cor.G, faixa.Cor.B));
        }
        p.setPen(QPen(Qt::black, 1.0));
        p.setBrush(Qt::black);
            const double xTexto = xCor + larguraCor + 3.0;
        const double larguraLivre = leg.right() - xTexto;
        for (int i = 0; i < n; i += cada) {
            const auto& faixa = escala.Faixas[size_t(n - 1 - i)];
            const QString texto = TextoNivel(faixa.Nivel);
            double h = alturaTexto;
            const double w = LarguraTexto(texto, h);
            if (w > larguraLivre && w > 0.0)
                h *= larguraLivre / w;
            const double yBase = leg.top() + margem + (i + 0.5) * altura + h / 2.0;
            DesenhaTexto(p, texto, xTexto, yBase, h);
        }
    }
    return imagem;
}

std::vector<std::array<double, 3>> TBMapaImagem::ValoresGrade(double passoMm) const
{
    std::vector<std::array<double, 3>> pontos;
    if (!(passoMm > 0.0) || !std::isfinite(passoMm))
        return pontos;
    // A grid finer than a hundredth of a millimetre says nothing the slots do not.
    if (passoMm < 0.01)
        return pontos;
    const int k = int(std::floor(raioMedido_ / passoMm + 1e-9));
    for (int j = -k; j <= k; ++j)
        for (int i = -k; i <= k; ++i) {
            const double x = i * passoMm, y = j * passoMm;
            if (const auto v = Valor(x, y))
                pontos.push_back({x, y, *v});
        }
    return pontos;
}

} // namespace kx
