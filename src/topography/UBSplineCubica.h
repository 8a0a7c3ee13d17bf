#pragma once
// Cubic spline through points of strictly increasing abscissa. Each end is
// either clamped (given first derivative) or natural (zero second
// derivative). Used to resample each meridian's ring points onto whole
// pixels; at most one meridian's worth of points, so it lives on the stack.
#include <array>
#include <optional>
#include <span>

namespace kx {

class TSplineCubica {
public:
    static constexpr int kMaxPontos = 40; // a meridian has 33 ring positions
    // An end slope above this asks for a natural end, the convention callers
    // of the old routine relied on (they passed 1e30).
    static constexpr double kExtremoNatural = 0.99e30;

    // Nullopt when there are fewer than 2 or more than kMaxPontos points,
    // x and y differ in length, a value is not finite, or x does not strictly
    // increase (two equal neighbours leave an interval of zero width).
    static std::optional<TSplineCubica> Cria(std::span<const double> x, std::span<const double> y,
                                             double inclinacaoInicio, double inclinacaoFim);

    // Inside [x0, xN-1] the spline; outside, the cubic of the nearest end
    // interval extended.
    double Valor(double x) const;
    // The same, starting the interval search at intervalo and leaving the
    // interval used there: reading along increasing x costs no search.
    double Valor(double x, int& intervalo) const
    {
        int k = intervalo < 0 ? 0 : (intervalo > n_ - 2 ? n_ - 2 : intervalo);
        while (k < n_ - 2 && x >= x_[static_cast<size_t>(k) + 1])
            ++k;
        while (k > 0 && x < x_[static_cast<size_t>(k)])
            --k;
        intervalo = k;
        const auto i = static_cast<size_t>(k);
        const double t = x - x_[i];
        return y_[i] + t * (b_[i] + t * (c_[i] + t * d_[i]));
    }
    // Second derivative at point k (0..Pontos()-1).
    double SegundaDerivada(int k) const { return m_[static_cast<size_t>(k)]; }
    int Pontos() const { return n_; }

private:
    TSplineCubica() = default;

    int n_ = 0;
    std::array<double, kMaxPontos> x_{};
    std::array<double, kMaxPontos> y_{};
    std::array<double, kMaxPontos> m_{}; // second derivatives
    // Interval k as y_k + t (b + t (c + t d)), t = x - x_k: read without a division.
    std::array<double, kMaxPontos> b_{};
    std::array<double, kMaxPontos> c_{};
    std::array<double, kMaxPontos> d_{};
};

} // namespace kx
