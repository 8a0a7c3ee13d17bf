#include "UBSplineCubica.h"

#include <algorithm>
#include <cmath>

namespace kx {

// With S'' = m_k at point k, continuity of S' at every inner point gives
//   h[k-1] m[k-1] + 2 (h[k-1] + h[k]) m[k] + h[k] m[k+1] = 6 (d[k] - d[k-1]),
// with h[k] the interval widths and d[k] the chord slopes. A clamped end adds
// S'(x0) = s0:      2 h0 m0 + h0 m1 = 6 (d0 - s0)
// S'(xN-1) = s1:    h m[N-2] + 2 h m[N-1] = 6 (s1 - d[N-2])   (h = h[N-2]);
// a natural end fixes m = 0 there. The system is tridiagonal and diagonally
// dominant, so plain forward elimination is stable.
std::optional<TSplineCubica> TSplineCubica::Cria(std::span<const double> x, std::span<const double> y,
                                                 double inclinacaoInicio, double inclinacaoFim)
{
    const size_t n = x.size();
    if (n < 2 || n > static_cast<size_t>(kMaxPontos) || y.size() != n)
        return std::nullopt;
    if (std::isnan(inclinacaoInicio) || std::isnan(inclinacaoFim))
        return std::nullopt;
    for (size_t k = 0; k < n; ++k) {
        if (!std::isfinite(x[k]) || !std::isfinite(y[k]))
            return std::nullopt;
        if (k > 0 && !(x[k] > x[k - 1]))
            return std::nullopt;
    }

    TSplineCubica s;
    s.n_ = static_cast<int>(n);
    std::copy(x.begin(), x.end(), s.x_.begin());
    std::copy(y.begin(), y.end(), s.y_.begin());

    // Widths, their inverses and chord slopes once: the gridding builds a
    // spline per meridian and map, so divisions are kept to three per point.
    std::array<double, kMaxPontos> h{}, inversoH{}, corda{};
    for (size_t k = 0; k + 1 < n; ++k) {
        h[k] = x[k + 1] - x[k];
        inversoH[k] = 1.0 / h[k];
        corda[k] = (y[k + 1] - y[k]) * inversoH[k];
    }

    std::array<double, kMaxPontos> sub{}, diag{}, sup{}, rhs{};
    if (inclinacaoInicio > kExtremoNatural) {
        diag[0] = 1.0;
    } else {
        diag[0] = 2.0 * h[0];
        sup[0] = h[0];
        rhs[0] = 6.0 * (corda[0] - inclinacaoInicio);
    }
    for (size_t k = 1; k + 1 < n; ++k) {
        sub[k] = h[k - 1];
        diag[k] = 2.0 * (h[k - 1] + h[k]);
        sup[k] = h[k];
        rhs[k] = 6.0 * (corda[k] - corda[k - 1]);
    }
    if (inclinacaoFim > kExtremoNatural) {
        diag[n - 1] = 1.0;
    } else {
        sub[n - 1] = h[n - 2];
        diag[n - 1] = 2.0 * h[n - 2];
        rhs[n - 1] = 6.0 * (inclinacaoFim - corda[n - 2]);
    }

    std::array<double, kMaxPontos> inversoPivo{};
    inversoPivo[0] = 1.0 / diag[0];
    for (size_t k = 1; k < n; ++k) {
        const double f = sub[k] * inversoPivo[k - 1];
        diag[k] -= f * sup[k - 1];
        rhs[k] -= f * rhs[k - 1];
        inversoPivo[k] = 1.0 / diag[k];
    }
    s.m_[n - 1] = rhs[n - 1] * inversoPivo[n - 1];
    for (size_t k = n - 1; k-- > 0;)
        s.m_[k] = (rhs[k] - sup[k] * s.m_[k + 1]) * inversoPivo[k];

    // On [x_k, x_k+1] the cubic with S'' going linearly from m_k to m_k+1:
    // S = y_k + t (d_k - h (2 m_k + m_k+1) / 6) + t^2 m_k / 2 + t^3 (m_k+1 - m_k) / (6 h).
    constexpr double kSexto = 1.0 / 6.0;
    for (size_t k = 0; k + 1 < n; ++k) {
        s.b_[k] = corda[k] - h[k] * (2.0 * s.m_[k] + s.m_[k + 1]) * kSexto;
        s.c_[k] = 0.5 * s.m_[k];
        s.d_[k] = (s.m_[k + 1] - s.m_[k]) * kSexto * inversoH[k];
    }
    return s;
}

double TSplineCubica::Valor(double x) const
{
    const auto first = x_.begin();
    const auto last = x_.begin() + n_;
    // Interval k holds x in [x_k, x_k+1); the end intervals also take what
    // lies beyond them.
    int k = static_cast<int>(std::upper_bound(first, last, x) - first) - 1;
    k = std::clamp(k, 0, n_ - 2);
    return Valor(x, k);
}

} // namespace kx
