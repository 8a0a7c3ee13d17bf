#include "PrProcess.h"

#include <algorithm>
#include <cmath>
#include <charconv>
#include <limits>
#include <memory>
#include <stdexcept>

namespace kx::proc {

namespace {

// Least squares of values over the meridians on the Fourier basis of the
// given orders in the meridian angle (order 0 is the constant). Two passes:
// the second without points beyond 4 rms of the first fit. P, the number of
// basis functions, is fixed at compile time: the sums are the hot loop.
template <int P>
class FourierFit {
public:
    explicit FourierFit(const std::vector<int>& orders)
    {
        int size = 0;
        for (const int o : orders)
            size += o == 0 ? 1 : 2;
        if (size != P)
            throw std::logic_error("Fourier basis of the wrong size");
        basis_.resize(static_cast<size_t>(kMeridians) * size_);
        for (int m = 0; m < kMeridians; ++m) {
            const double t = (179 - m) * M_PI / 180.0;
            double* row = &basis_[static_cast<size_t>(m) * size_];
            int a = 0;
            for (const int o : orders) {
                if (o == 0) {
                    row[a++] = 1.0;
                } else {
                    row[a++] = std::cos(o * t);
                    row[a++] = std::sin(o * t);
                }
            }
        }
        for (int m = 0; m < kMeridians; ++m) {
            const double* row = Row(m);
            for (int a = 0; a < P; ++a) {
                for (int b = a; b < P; ++b)
                    all_[a * P + b] += row[a] * row[b];
            }
        }
    }

    bool Fit(const std::vector<int>& meridians, const std::vector<double>& v)
    {
        constexpr int p = P;
        thread_local std::vector<uint8_t> use;
        use.assign(meridians.size(), 1);
        for (int pass = 0; pass < 2; ++pass) {
            // The normal equations are symmetric (the upper triangle is
            // kept). Most rings are seen along nearly every meridian, so the
            // matrix is that of the whole circle, worked out once, less the
            // meridians left out.
            double ata[P * P];
            std::copy(all_.begin(), all_.end(), ata);
            double atb[P] = {};
            std::array<uint8_t, kMeridians> taken{};
            int used = 0;
            for (size_t i = 0; i < meridians.size(); ++i) {
                if (!use[i])
                    continue;
                const double* row = Row(meridians[i]);
                for (int a = 0; a < p; ++a)
                    atb[a] += row[a] * v[i];
                taken[meridians[i]] = 1;
                ++used;
            }
            for (int m = 0; m < kMeridians; ++m) {
                if (taken[m])
                    continue;
                const double* row = Row(m);
                for (int a = 0; a < p; ++a) {
                    for (int b = a; b < p; ++b)
                        ata[a * p + b] -= row[a] * row[b];
                }
            }
            for (int a = 0; a < p; ++a) {
                for (int b = 0; b < a; ++b)
                    ata[a * p + b] = ata[b * p + a];
            }
            if (used < 3 * p || !Solve(ata, atb, p))
                return false;
            std::copy(atb, atb + p, coef_.begin());
            if (pass == 1)
                break;
            double sum = 0.0;
            for (size_t i = 0; i < meridians.size(); ++i) {
                const double e = v[i] - (*this)(meridians[i]);
                sum += e * e;
            }
            const double limit = 4.0 * std::sqrt(sum / meridians.size()) + 1e-12;
            for (size_t i = 0; i < meridians.size(); ++i)
                use[i] = std::fabs(v[i] - (*this)(meridians[i])) <= limit;
        }
        return true;
    }

    double operator()(int m) const
    {
        const double* row = Row(m);
        double sum = 0.0;
        for (int a = 0; a < size_; ++a)
            sum += row[a] * coef_[a];
        return sum;
    }

private:
    const double* Row(int m) const { return &basis_[static_cast<size_t>(m) * size_]; }

    // Gaussian elimination with partial pivoting; the solution replaces b.
    static bool Solve(double* A, double* b, int p)
    {
        for (int c = 0; c < p; ++c) {
            int pivot = c;
            for (int r = c + 1; r < p; ++r) {
                if (std::fabs(A[r * p + c]) > std::fabs(A[pivot * p + c]))
                    pivot = r;
            }
            if (std::fabs(A[pivot * p + c]) < 1e-12)
                return false;
            if (pivot != c) {
                for (int k = 0; k < p; ++k)
                    std::swap(A[c * p + k], A[pivot * p + k]);
                std::swap(b[c], b[pivot]);
            }
            for (int r = c + 1; r < p; ++r) {
                const double f = A[r * p + c] / A[c * p + c];
                for (int k = c; k < p; ++k)
                    A[r * p + k] -= f * A[c * p + k];
                b[r] -= f * b[c];
            }
        }
        for (int c = p - 1; c >= 0; --c) {
            double sum = b[c];
            for (int k = c + 1; k < p; ++k)
                sum -= A[c * p + k] * b[k];
            b[c] = sum / A[c * p + c];
        }
        return true;
    }

    static constexpr int size_ = P;
    std::vector<double> basis_;
    std::array<double, P * P> all_{}; // the normal matrix of all 360 meridians (upper triangle)
    std::array<double, P> coef_{};
};

// The calibration's correction of one ring's heights. It is exact but costs
// two root searches; over the narrow range of heights one ring shows in one
// picture it is as smooth as a low polynomial, so it is interpolated at
// Chebyshev nodes there (the interpolation error is below 1e-12 mm). A range
// where any node cannot be corrected falls back to the exact form.
class RingCorrection {
public:
    void Prepare(const Calibration& calibration, const Cone& cone, int k, double lo, double hi)
    {
        calibration_ = &calibration;
        cone_ = &cone;
        k_ = k;
        interpolated_ = false;
        if (k < 0 || k >= kFeatures || !calibration.active[k] || !(lo < hi) || !std::isfinite(lo) ||
            !std::isfinite(hi))
            return;
        mid_ = 0.5 * (lo + hi);
        half_ = 0.5 * (hi - lo);
        std::array<double, kNodes> value{};
        for (int j = 0; j < kNodes; ++j) {
            const double x = std::cos(M_PI * (j + 0.5) / kNodes);
            value[j] = CorrectHeight(calibration, cone, k, mid_ + half_ * x);
            if (!std::isfinite(value[j]))
                return;
        }
        for (int i = 0; i < kNodes; ++i) {
            double sum = 0.0;
            for (int j = 0; j < kNodes; ++j)
                sum += value[j] * std::cos(M_PI * i * (j + 0.5) / kNodes);
            coef_[i] = 2.0 * sum / kNodes;
        }
        interpolated_ = true;
    }

    double operator()(double h) const
    {
        if (!interpolated_)
            return CorrectHeight(*calibration_, *cone_, k_, h);
        const double x = (h - mid_) / half_;
        if (!(std::fabs(x) <= 1.0))
            return CorrectHeight(*calibration_, *cone_, k_, h);
        // Clenshaw's recurrence.
        double b1 = 0.0, b2 = 0.0;
        for (int i = kNodes - 1; i >= 1; --i) {
            const double b0 = 2.0 * x * b1 - b2 + coef_[i];
            b2 = b1;
            b1 = b0;
        }
        return x * b1 - b2 + 0.5 * coef_[0];
    }

private:
    static constexpr int kNodes = 12;
    const Calibration* calibration_ = nullptr;
    const Cone* cone_ = nullptr;
    int k_ = 0;
    bool interpolated_ = false;
    double mid_ = 0.0, half_ = 1.0;
    std::array<double, kNodes> coef_{};
};

double MeridianAngle(int m)
{
    return (179 - m) * M_PI / 180.0;
}

// See kSmoothingArcMm.
void SmoothRings(RingDetection& rings, int features, double mmPerPixel)
{
    static const FourierFit<7> prototype({0, 1, 2, 3});
    FourierFit<7> shape = prototype;
    std::vector<double> value, padded, present;
    std::vector<int> at;
    std::vector<double> weight;
    for (int k = 0; k < features; ++k) {
        value.clear();
        at.clear();
        double mean = 0.0;
        for (int m = 0; m < kMeridians; ++m) {
            if (rings.count[m] > k) {
                value.push_back(rings.radius[m][k]);
                at.push_back(m);
                mean += rings.radius[m][k];
            }
        }
        if (at.size() < kMeridians / 4)
            continue;
        mean /= at.size();
        const double sigma = kSmoothingArcMm / (mean * mmPerPixel) * 180.0 / M_PI; // meridians
        if (sigma < 0.3 || !shape.Fit(at, value))
            continue;
        const int reach = std::min(static_cast<int>(std::ceil(3.0 * sigma)), kMeridians / 2);
        weight.resize(static_cast<size_t>(2 * reach) + 1);
        for (int o = -reach; o <= reach; ++o)
            weight[o + reach] = std::exp(-0.5 * o * o / (sigma * sigma));
        // The residuals laid out once round the circle and padded at both
        // ends, with a presence weight, so the window needs no wrap or test.
        const int span = kMeridians + 2 * reach;
        padded.assign(static_cast<size_t>(span), 0.0);
        present.assign(static_cast<size_t>(span), 0.0);
        for (size_t i = 0; i < at.size(); ++i) {
            const double r = value[i] - shape(at[i]);
            for (int copy = at[i] + reach - kMeridians; copy < span; copy += kMeridians) {
                if (copy >= 0) {
                    padded[copy] = r;
                    present[copy] = 1.0;
                }
            }
        }
        for (size_t i = 0; i < at.size(); ++i) {
            const int m = at[i];
            // Meridian m sits at m + reach in the padded arrays.
            const double* w = weight.data();
            const double* res = &padded[m];
            const double* has = &present[m];
            double sw = 0.0, sr = 0.0;
            for (int o = 0; o <= 2 * reach; ++o) {
                sw += w[o] * has[o];
                sr += w[o] * res[o];
            }
            rings.radius[m][k] = shape(m) + sr / sw;
        }
    }
}

// Slope across meridian m at each of its ring points, (1/h) dz/dtheta with
// theta counter-clockwise: the sag of the meridians two degrees either side
// at the same height, over the arc between them.
void SkewOf(const std::array<std::array<ProfilePoint, kFeatures>, kMeridians>& profile,
            const std::array<int, kMeridians>& n, const std::array<MeridianOrigin, kMeridians>& origin,
            const Cone& cone, int m, double* skew)
{
    constexpr int kStep = 2;
    // File meridian m + k lies k degrees clockwise of m.
    const int ccw = (m - kStep + kMeridians) % kMeridians;
    const int cw = (m + kStep) % kMeridians;
    // Heights rise along the meridian, so each neighbour's segment is found
    // from where the last one was.
    int fromCcw = 0, fromCw = 0;
    const auto sag = [&](int q, double h, int& from) {
        return ProfileSag(profile[q].data(), n[q], h, ReflexSlope(cone, origin[q].along), &from);
    };
    const double step = kStep * M_PI / 180.0;
    for (int k = 0; k < n[m]; ++k) {
        const double h = profile[m][k].height;
        // A neighbour counts where its own points reach this height.
        const bool hasCcw = n[ccw] > k;
        const bool hasCw = n[cw] > k;
        double q = 0.0;
        if (hasCcw && hasCw)
            q = (sag(ccw, h, fromCcw) - sag(cw, h, fromCw)) / (2.0 * step * h);
        else if (hasCcw)
            q = (sag(ccw, h, fromCcw) - profile[m][k].sag) / (step * h);
        else if (hasCw)
            q = (profile[m][k].sag - sag(cw, h, fromCw)) / (step * h);
        skew[k] = q;
    }
}

// Column 0: the axial power at the apex along each meridian tends to the
// normal curvature there, which by Euler's theorem varies with the angle as
// c0 + c2 cos 2t + s2 sin 2t. The per-meridian extrapolations are fitted to
// that form, so opposite meridians share one value and the noise of the
// extrapolation averages out.
void ConstrainApex(Exam& exam)
{
    std::vector<int> at;
    std::vector<double> value;
    for (int m = 0; m < kMeridians; ++m) {
        if (exam.count[m] >= 2) {
            at.push_back(m);
            value.push_back(exam.power[m][0]);
        }
    }
    static const FourierFit<3> prototype({0, 2});
    FourierFit<3> euler = prototype;
    if (at.size() < kMeridians / 4 || !euler.Fit(at, value))
        return;
    for (int m = 0; m < kMeridians; ++m) {
        if (exam.count[m] >= 1)
            exam.power[m][0] = euler(m);
    }
}

// The share of the ring points the picture could show that were measured
// (points filled in from the neighbouring meridians were not), times the
// share of the keratometry zone that both halves of each meridian pair
// measured: a hole, a lid or a shadow over one half of the central zone
// would otherwise let the other half stand for the pair, and Sim K cannot be
// trusted then even when the rest of the picture is fine.
double Reliability(const RingDetection& rings, const std::array<int, kMeridians>& count, double mmPerPixel)
{
    double found = 0.0, expected = 0.0;
    std::array<double, kMeridians> zone{};
    for (int m = 0; m < kMeridians; ++m) {
        int inZone = 0, measuredInZone = 0;
        for (int k = 0; k < std::max(rings.expected[m], count[m]); ++k) {
            const bool measured = k < count[m] && !rings.filled[m][k];
            found += measured ? 1.0 : 0.0;
            expected += 1.0;
            if (rings.typical[k] * mmPerPixel <= kReliabilityZoneMm) {
                ++inZone;
                measuredInZone += measured ? 1 : 0;
            }
        }
        zone[m] = inZone > 0 ? static_cast<double>(measuredInZone) / inZone : 1.0;
    }
    if (!(expected > 0.0))
        return 0.0;
    double pairs = 0.0;
    for (int a = 0; a < kMeridians / 2; ++a)
        pairs += std::min(zone[a], zone[a + kMeridians / 2]);
    const double share = found / expected * pairs / (kMeridians / 2);
    return std::round(1000.0 * share) / 10.0;
}

bool Locate(const GreyImage& image, const Instrument& instrument, Profiles& profiles, RingDetection& rings,
            int& result, std::string& error)
{
    if (!kx_plausible_mm_per_pixel(instrument.mmPerPixel)) {
        error = MmPerPixelRefusal(instrument.mmPerPixel);
        result = kBadSettings;
        return false;
    }
    Reflex reflex;
    if (!FindReflex(image, reflex, error)) {
        result = reflex.crowded ? kNoRings : kNoReflex;
        return false;
    }
    if (!DetectRings(image, reflex, instrument.features, profiles, rings, error)) {
        result = kNoRings;
        return false;
    }
    return true;
}

} // namespace

int ProcessExam(const GreyImage& image, const Instrument& instrument, Exam& exam, std::string& error)
{
    exam = Exam{};
    // Kept with the thread, so their memory is not faulted in again at every picture.
    thread_local Profiles profiles;
    RingDetection rings;
    int result = kOk;
    if (!Locate(image, instrument, profiles, rings, result, error))
        return result;

    const double F = instrument.mmPerPixel;
    thread_local EyeBehindRings eye;
    FindEyeBehindRings(profiles, rings, eye);
    const Pupil pupil = FindPupil(rings, eye);
    CorrectPupilMargin(profiles, pupil, rings, eye);
    SmoothRings(rings, instrument.features, F);

    // Heights through the calibration lines; a height the correction cannot
    // map ends its meridian.
    // Only what each meridian's count covers is written and read.
    auto heights = std::make_unique_for_overwrite<std::array<std::array<double, kFeatures>, kMeridians>>();
    std::array<RingCorrection, kFeatures> correction;
    for (int k = 0; k < instrument.features; ++k) {
        double lo = std::numeric_limits<double>::infinity(), hi = -lo;
        for (int m = 0; m < kMeridians; ++m) {
            if (rings.count[m] > k) {
                lo = std::min(lo, rings.radius[m][k] * F);
                hi = std::max(hi, rings.radius[m][k] * F);
            }
        }
        correction[k].Prepare(instrument.calibration, instrument.cone, k, lo, hi);
    }
    for (int m = 0; m < kMeridians; ++m) {
        for (int k = 0; k < rings.count[m]; ++k) {
            (*heights)[m][k] = correction[k](rings.radius[m][k] * F);
            if (!std::isfinite((*heights)[m][k])) {
                CutMeridian(rings, m, k);
                break;
            }
        }
    }

    // First pass meridian by meridian; then again with the slope across each
    // meridian taken from its neighbours' profiles (see ArcStep).
    // Two profile planes kept with the thread (each pass writes what it and
    // the next read: points below each meridian's n).
    using ProfilePlane = std::array<std::array<ProfilePoint, kFeatures>, kMeridians>;
    thread_local std::unique_ptr<ProfilePlane> planeA = std::make_unique<ProfilePlane>();
    thread_local std::unique_ptr<ProfilePlane> planeB = std::make_unique<ProfilePlane>();
    ProfilePlane* profile = planeA.get();
    ProfilePlane* next = planeB.get();
    std::array<int, kMeridians> n{};
    std::array<MeridianOrigin, kMeridians> origin{};
    const double offsetX = (rings.cx - 0.5 * (image.width - 1)) * F;  // reflex from the axis, mm, x right
    const double offsetY = (0.5 * (image.height - 1) - rings.cy) * F; // y up
    for (int m = 0; m < kMeridians; ++m) {
        const double c = std::cos(MeridianAngle(m));
        const double s = std::sin(MeridianAngle(m));
        origin[m] = {offsetX * c + offsetY * s, -offsetX * s + offsetY * c};
        // The meridian before has nearly the same profile: its slopes start the iteration.
        const int before = m > 0 ? m - 1 : 0;
        // This pass only gives the slopes across the meridians (and the next
        // pass's start): 1e-8 of a slope is far below what they need.
        n[m] = ArcStep(instrument.cone, (*heights)[m].data(), nullptr, rings.count[m], (*profile)[m].data(), origin[m],
                       m > 0 ? (*profile)[before].data() : nullptr, m > 0 ? n[before] : 0, 1e-8);
    }
    for (int pass = 0; pass < kSkewPasses; ++pass) {
        auto skew = std::make_unique<std::array<std::array<double, kFeatures>, kMeridians>>();
        for (int m = 0; m < kMeridians; ++m)
            SkewOf(*profile, n, origin, instrument.cone, m, (*skew)[m].data());
        std::array<int, kMeridians> nNext{};
        for (int m = 0; m < kMeridians; ++m)
            nNext[m] = ArcStep(instrument.cone, (*heights)[m].data(), (*skew)[m].data(), rings.count[m],
                               (*next)[m].data(), origin[m], (*profile)[m].data(), n[m]);
        std::swap(profile, next);
        n = nNext;
    }

    int usable = 0;
    for (int m = 0; m < kMeridians; ++m) {
        CutMeridian(rings, m, n[m]);
        exam.count[m] = rings.count[m];
        const ProfilePoint* points = (*profile)[m].data();
        const int count = exam.count[m];
        if (count >= 4)
            ++usable;
        if (count == 0)
            continue;
        exam.power[m][0] = ApexPower(points, count);
        for (int k = 0; k < count; ++k) {
            exam.radius[m][k + 1] = rings.radius[m][k];
            exam.power[m][k + 1] = points[k].power;
        }
    }
    ConstrainApex(exam);
    if (usable < kMeridians / 2) {
        error = "the rings found do not give a profile along half of the meridians";
        exam = Exam{};
        return kNoRings;
    }

    exam.centreX = rings.cx;
    exam.centreY = rings.cy;
    // A fitted circle far off the picture (a margin almost straight) is no
    // pupil, and its box would not fit the record's integers.
    const bool pupilFits = pupil.found && kx_plausible_picture_position(pupil.x - pupil.radius) &&
                           kx_plausible_picture_position(pupil.y - pupil.radius) &&
                           kx_plausible_picture_position(pupil.x + pupil.radius) &&
                           kx_plausible_picture_position(pupil.y + pupil.radius);
    if (pupilFits) {
        exam.pupil = {static_cast<int>(std::lround(pupil.x - pupil.radius)),
                      static_cast<int>(std::lround(pupil.y - pupil.radius)),
                      static_cast<int>(std::lround(pupil.x + pupil.radius)),
                      static_cast<int>(std::lround(pupil.y + pupil.radius))};
    }
    exam.reliability = Reliability(rings, exam.count, F);
    return kOk;
}

int MeasureSphere(const GreyImage& image, const Instrument& instrument, std::vector<double>& radii,
                  std::string& error)
{
    radii.clear();
    Profiles profiles;
    RingDetection rings;
    int result = kOk;
    if (!Locate(image, instrument, profiles, rings, result, error))
        return result;
    const double F = instrument.mmPerPixel;
    std::vector<double> h;
    for (int k = 0; k < instrument.features; ++k) {
        h.clear();
        for (int m = 0; m < kMeridians; ++m) {
            if (rings.count[m] > k)
                h.push_back(rings.radius[m][k] * F);
        }
        if (h.size() < kMeridians / 4)
            break;
        // Mean without the stray points: beyond 3 robust deviations of the median.
        std::vector<double> sorted = h;
        std::sort(sorted.begin(), sorted.end());
        const double median = sorted[sorted.size() / 2];
        for (double& v : sorted)
            v = std::fabs(v - median);
        std::sort(sorted.begin(), sorted.end());
        const double spread = std::max(1.4826 * sorted[sorted.size() / 2], 0.05 * F);
        double sum = 0.0;
        int n = 0;
        for (const double v : h) {
            if (std::fabs(v - median) <= 3.0 * spread) {
                sum += v;
                ++n;
            }
        }
        const double radius = SphereRadiusFromHeight(sum / n, instrument.cone.A[k], instrument.cone.B[k]);
        if (!std::isfinite(radius))
            break;
        radii.push_back(radius);
    }
    if (radii.size() < 8) {
        error = "only " + std::to_string(radii.size()) + " rings of the sphere were measured (at least 8 are needed)";
        radii.clear();
        return kNoRings;
    }
    return kOk;
}

// std::to_chars: the host program may have set a locale whose decimal
// separator is a comma, and the files always use ".".
std::string SphereResultText(double nominal, const std::vector<double>& radii)
{
    char line[64];
    std::string text(line, std::to_chars(line, line + sizeof line, nominal).ptr);
    text += "\r\n";
    for (const double r : radii) {
        text.append(line, std::to_chars(line, line + sizeof line, r, std::chars_format::fixed, 6).ptr);
        text += "\r\n";
    }
    return text;
}

} // namespace kx::proc
