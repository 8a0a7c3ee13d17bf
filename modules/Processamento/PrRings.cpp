#include "PrRings.h"

#include <algorithm>
#include <cmath>
#include <memory>

namespace kx::proc {

namespace {

double Median(std::vector<double>& v)
{
    if (v.empty())
        return 0.0;
    // Most calls take the few neighbours of one point: sorting them in place
    // beats selecting.
    if (v.size() <= 16) {
        for (size_t i = 1; i < v.size(); ++i) {
            const double x = v[i];
            size_t j = i;
            for (; j > 0 && v[j - 1] > x; --j)
                v[j] = v[j - 1];
            v[j] = x;
        }
        const size_t mid = v.size() / 2;
        return v.size() % 2 == 1 ? v[mid] : 0.5 * (v[mid - 1] + v[mid]);
    }
    const size_t mid = v.size() / 2;
    std::nth_element(v.begin(), v.begin() + static_cast<std::ptrdiff_t>(mid), v.end());
    double m = v[mid];
    if (v.size() % 2 == 0) {
        const double below = *std::max_element(v.begin(), v.begin() + static_cast<std::ptrdiff_t>(mid));
        m = 0.5 * (m + below);
    }
    return m;
}

// The reflex is a few pixels across; a bright region larger than this is
// sclera, skin or an over-exposed picture, not the LED.
constexpr int kMaxReflexArea = 1200;
// Ring edges weaker than this (grey levels per pixel) are texture or noise.
constexpr double kMinEdgeStrength = 8.0;

// The 3 x 3 mean at (x, y), summed as FindReflex sums it (row sums first).
float Mean3x3(const GreyImage& img, int x, int y)
{
    const auto row = [&](int r) {
        const float* p = &img.v[static_cast<size_t>(r) * img.width];
        return p[x - 1] + p[x] + p[x + 1];
    };
    return (row(y - 1) + row(y) + row(y + 1)) * (1.0f / 9.0f);
}

// The pixels connected to (x0, y0) whose 3 x 3 mean is above threshold, and
// their bounding box; false as soon as they are more than a reflex can be.
bool GrowSpot(const GreyImage& img, int x0, int y0, float threshold, std::vector<uint8_t>& seen,
              std::vector<int>& spot, int& minX, int& maxX, int& minY, int& maxY)
{
    const int W = img.width;
    const int H = img.height;
    std::vector<int> stack{y0 * W + x0};
    seen[static_cast<size_t>(y0) * W + x0] = 1;
    while (!stack.empty()) {
        const int at = stack.back();
        stack.pop_back();
        spot.push_back(at);
        if (static_cast<int>(spot.size()) > kMaxReflexArea)
            return false;
        const int x = at % W;
        const int y = at / W;
        minX = std::min(minX, x);
        maxX = std::max(maxX, x);
        minY = std::min(minY, y);
        maxY = std::max(maxY, y);
        const int next[4][2] = {{x - 1, y}, {x + 1, y}, {x, y - 1}, {x, y + 1}};
        for (const auto& q : next) {
            if (q[0] < 1 || q[1] < 1 || q[0] >= W - 1 || q[1] >= H - 1)
                continue;
            const size_t i = static_cast<size_t>(q[1]) * W + q[0];
            if (!seen[i] && Mean3x3(img, q[0], q[1]) > threshold) {
                seen[i] = 1;
                stack.push_back(q[1] * W + q[0]);
            }
        }
    }
    return true;
}

// A compact spot of the brightest grey level in the picture (saturated, at
// most a reflex's size): the reflex of the central LED however steep the
// cornea that mirrors it.
bool SmallSaturatedSpot(const GreyImage& img)
{
    const int W = img.width;
    const int H = img.height;
    float top = 0.0f;
    for (const float v : img.v)
        top = std::max(top, v);
    if (top < 200.0f)
        return false;
    const float level = top - 8.0f;
    std::vector<uint8_t> seen(static_cast<size_t>(W) * H, 0);
    int spots = 0;
    for (int y = 0; y < H; ++y) {
        for (int x = 0; x < W; ++x) {
            const size_t i = static_cast<size_t>(y) * W + x;
            if (seen[i] || img.v[i] < level)
                continue;
            if (++spots > 3)
                return false;
            std::vector<int> stack{static_cast<int>(i)};
            seen[i] = 1;
            int size = 0;
            while (!stack.empty()) {
                const int at = stack.back();
                stack.pop_back();
                if (++size > 60)
                    return false;
                const int px = at % W;
                const int py = at / W;
                const int next[4][2] = {{px - 1, py}, {px + 1, py}, {px, py - 1}, {px, py + 1}};
                for (const auto& q : next) {
                    if (q[0] < 0 || q[1] < 0 || q[0] >= W || q[1] >= H)
                        continue;
                    const size_t j = static_cast<size_t>(q[1]) * W + q[0];
                    if (!seen[j] && img.v[j] >= level) {
                        seen[j] = 1;
                        stack.push_back(static_cast<int>(j));
                    }
                }
            }
        }
    }
    return spots > 0;
}

// Strongest local extremum of pol * d whose position (j + 0.5) lies in
// [lo, hi]; -1 when there is none above thr.
int BestPeak(const float* d, int n, double lo, double hi, int pol, double thr, double& value)
{
    const int first = std::max(1, static_cast<int>(std::ceil(lo - 0.5)));
    const int last = std::min(n - 2, static_cast<int>(std::floor(hi - 0.5)));
    int best = -1;
    double bestValue = thr;
    for (int j = first; j <= last; ++j) {
        const double v = pol * d[j];
        if (v > bestValue && v >= pol * d[j - 1] && v > pol * d[j + 1]) {
            best = j;
            bestValue = v;
        }
    }
    value = bestValue;
    return best;
}

// Centroid of the edge's difference lobe under a smooth window (biweight,
// (1 - (x / 1.5 w)^2)^2), re-centred until it settles. The centroid of
// sampled differences of a blurred edge carries no sampling-phase error (a
// level crossing does) and bilinear sampling keeps it; a window that fades to
// nothing keeps the samples at its ends from bringing one back, and a
// background slope adds nothing once the window is centred on the edge.
bool Refine(const float* d, int n, int peak, int pol, double w, double& pos)
{
    const double reach = 1.5 * w;
    const double inv = 1.0 / (reach * reach);
    const double start = peak + 0.5;
    // How far the window's centroid lies from the window's centre c.
    const auto shift = [&](double c, double& s) {
        const int jlo = static_cast<int>(std::ceil(c - reach - 0.5));
        const int jhi = static_cast<int>(std::floor(c + reach - 0.5));
        if (jlo < 0 || jhi >= n)
            return false;
        double num = 0.0, den = 0.0;
        for (int j = jlo; j <= jhi; ++j) {
            const double x = j + 0.5 - c;
            const double u = 1.0 - x * x * inv;
            if (u <= 0.0)
                continue;
            const double v = pol * d[j] * u * u;
            num += v * x;
            den += v;
        }
        if (!(den > 0.0))
            return false;
        s = num / den;
        return true;
    };
    // The settled centre is where the shift vanishes. The shift is smooth in
    // c (the window fades to nothing at its ends), so secant steps reach it in
    // a few rounds where plain re-centring creeps towards it.
    // From the vertex of the parabola through the peak and its neighbours:
    // within a tenth of a pixel of the centroid on a clean edge.
    double c0 = start;
    if (peak >= 1 && peak + 1 < n) {
        const double a = pol * d[peak - 1], b = pol * d[peak], c = pol * d[peak + 1];
        const double curvature = a - 2.0 * b + c;
        if (curvature < 0.0)
            c0 += std::clamp(0.5 * (a - c) / curvature, -0.5, 0.5);
    }
    double s0 = 0.0;
    if (!shift(c0, s0))
        return false;
    double c1 = c0 + s0;
    for (int it = 0; it < 12; ++it) {
        if (std::fabs(c1 - start) > w)
            return false;
        double s1 = 0.0;
        if (!shift(c1, s1))
            return false;
        // A millionth of a pixel is far below any edge's noise.
        if (std::fabs(s1) < 1e-6)
            break;
        double step = s1;
        bool secantStep = false;
        const double slope = (s1 - s0) / (c1 - c0);
        if (std::isfinite(slope) && slope < -1e-6) {
            const double secant = -s1 / slope;
            if (std::fabs(secant) <= 10.0 * std::fabs(s1)) {
                step = secant;
                secantStep = true;
            }
        }
        c0 = c1;
        s0 = s1;
        c1 += step;
        // A secant step this small leaves an error of the order of its
        // square: no need to look again.
        if (secantStep && std::fabs(step) < 1e-4)
            break;
    }
    if (std::fabs(c1 - start) > w)
        return false;
    pos = c1;
    return true;
}

// Ring spacing relative to the radius of feature 1: the target was laid out
// for evenly spaced features, 0.26 r1 apart on any cornea near a sphere.
constexpr double kFirstSpacingRatio = 0.26;

// Up to eight values: the neighbours of one point.
struct Few {
    double v[8];
    int n = 0;
    size_t size() const { return static_cast<size_t>(n); }
    // Whether x agrees with at least half of the values, within tolerance:
    // a robust test of one point against its neighbours that needs no sort.
    bool AgreesWithHalf(double x, double tolerance) const
    {
        int within = 0;
        for (int i = 0; i < n; ++i)
            within += std::fabs(v[i] - x) <= tolerance ? 1 : 0;
        return 2 * within >= n;
    }
};

// The values of feature k on the four meridians either side of m that reach
// it; features vary slowly around a ring, so these are what m should show.
template <typename ValueOf, typename Has>
void NeighbourValues(const RingDetection&, int m, int, Few& values, ValueOf valueOf, Has has)
{
    values.n = 0;
    for (int o = -4; o <= 4; ++o) {
        const int q = (m + o + kMeridians) % kMeridians;
        if (o != 0 && has(q))
            values.v[values.n++] = valueOf(q);
    }
}

// Features of one meridian, from the centre outwards; returns how many. The
// search stops where its window would run into the picture's edge
// (ReconcileFeatures tells that stop from the rings' own end by the same rule).
int DetectMeridian(const float* d, int n, double tStart, double S, int features, double* r, double* strength)
{
    const double thrBase = 0.35 * S;
    int j1 = -1;
    for (int j = std::max(1, static_cast<int>(std::ceil(tStart))); j <= n - 2; ++j) {
        if (d[j] > thrBase && d[j] >= d[j - 1] && d[j] > d[j + 1]) {
            j1 = j;
            break;
        }
    }
    if (j1 < 0)
        return 0;
    const double w1 = std::clamp(0.42 * kFirstSpacingRatio * (j1 + 0.5), 1.2, 2.5);
    if (!Refine(d, n, j1, 1, w1, r[0]))
        return 0;
    strength[0] = d[j1];
    int k = 1;
    for (; k < features; ++k) {
        const int pol = (k % 2 == 0) ? 1 : -1;
        const double sp = k >= 2 ? r[k - 1] - r[k - 2] : kFirstSpacingRatio * r[0];
        const double lo = r[k - 1] + 0.45 * sp;
        const double hi = r[k - 1] + 1.7 * sp;
        if (hi + 3.0 > n - 1)
            break;
        // A feature is as strong as its neighbours: a far weaker edge is the
        // lid, the limbus or texture, not the ring.
        double recent = 0.0;
        int used = 0;
        for (int q = k - 1; q >= 0 && used < 4; --q, ++used)
            recent += strength[q];
        const double thr = std::max(thrBase, 0.4 * recent / used);
        double value = 0.0;
        const int j = BestPeak(d, n, lo, hi, pol, thr, value);
        if (j < 0)
            break;
        double pos = 0.0;
        if (!Refine(d, n, j, pol, std::clamp(0.42 * sp, 1.2, 2.5), pos) || pos < r[k - 1] + 0.3 * sp)
            break;
        r[k] = pos;
        strength[k] = value;
    }
    return k;
}


using FeatureStrength = std::array<std::array<double, kFeatures>, kMeridians>;

// Meridians either side whose features a doubtful or missing point is
// predicted from, and the longest run of points along a meridian that may be
// filled in from its neighbours: beyond that the rings really end there (a
// lid, lashes, a shadow) and the meridian is cut.
constexpr int kPredictionReach = 6;
constexpr int kLongestHole = 2;

// Feature k on the nearest measured meridians either side of m, within
// kPredictionReach, interpolated in angle. Both sides are needed unless
// oneSide; false when there is nothing to predict from.
bool PredictFromNeighbours(const RingDetection& rings, int m, int k, bool oneSide, double& value, double* strength,
                           const FeatureStrength* strengths)
{
    int before = 0, after = 0;
    for (int o = 1; o <= kPredictionReach && before == 0; ++o) {
        if (rings.measured[(m - o + kMeridians) % kMeridians][k])
            before = o;
    }
    for (int o = 1; o <= kPredictionReach && after == 0; ++o) {
        if (rings.measured[(m + o) % kMeridians][k])
            after = o;
    }
    if (before == 0 && after == 0)
        return false;
    if ((before == 0 || after == 0) && !oneSide)
        return false;
    const int qb = (m - before + kMeridians) % kMeridians;
    const int qa = (m + after) % kMeridians;
    double s = 0.0;
    if (before != 0 && after != 0) {
        const double t = static_cast<double>(before) / (before + after);
        value = rings.radius[qb][k] + t * (rings.radius[qa][k] - rings.radius[qb][k]);
        if (strengths != nullptr)
            s = 0.5 * ((*strengths)[qb][k] + (*strengths)[qa][k]);
    } else {
        const int q = before != 0 ? qb : qa;
        value = rings.radius[q][k];
        if (strengths != nullptr)
            s = (*strengths)[q][k];
    }
    if (strength != nullptr)
        *strength = s;
    return true;
}

// Ring indices must agree across meridians: a feature far from the same
// feature of its neighbours, or whose gap to the feature before differs from
// theirs, was mis-counted, is a reflection or lies where the lid margin
// shortened a white ring. Such a point, and one the first search did not
// reach, is looked for again where its neighbours on both sides put it, with
// the polarity its index asks for. A point that still cannot be found is
// filled in from its neighbours when it is a short hole between measured
// points; otherwise the meridian ends before it. Only measured points count
// as measured: the reliability leaves filled ones out.
void ReconcileFeatures(const Profiles& profiles, double S, int features, const FeatureStrength& strength,
                       RingDetection& rings)
{
    std::array<int, kMeridians> found = rings.count;
    for (int m = 0; m < kMeridians; ++m) {
        for (int k = 0; k < kFeatures; ++k)
            rings.measured[m][k] = k < found[m];
        rings.filled[m].fill(false);
    }
    std::vector<double> values;
    Few few;
    std::array<double, kFeatures> spacing{};
    std::array<bool, kMeridians> doubtful{};
    for (int k = 0; k < features; ++k) {
        values.clear();
        for (int m = 0; m < kMeridians; ++m) {
            if (k == 0 ? found[m] > 1 : (rings.measured[m][k] && rings.measured[m][k - 1]))
                values.push_back(k == 0 ? rings.radius[m][1] - rings.radius[m][0]
                                        : rings.radius[m][k] - rings.radius[m][k - 1]);
        }
        if (values.size() < 8) {
            for (int m = 0; m < kMeridians; ++m) {
                for (int j = k; j < kFeatures; ++j)
                    rings.measured[m][j] = false;
            }
            break;
        }
        spacing[k] = Median(values);
        const double sp = spacing[k];
        const double tolerance = std::max(0.8, 0.3 * sp);
        const double gapTolerance = std::max(0.5, 0.12 * sp);

        // Consistency of the first search's points with their neighbours.
        for (int m = 0; m < kMeridians; ++m) {
            doubtful[m] = false;
            if (!rings.measured[m][k])
                continue;
            NeighbourValues(rings, m, k, few, [&](int q) { return rings.radius[q][k]; },
                            [&](int q) { return k < found[q]; });
            if (few.size() < 3 || !few.AgreesWithHalf(rings.radius[m][k], tolerance)) {
                doubtful[m] = true;
                continue;
            }
            if (k == 0 || !rings.measured[m][k - 1])
                continue;
            NeighbourValues(rings, m, k, few, [&](int q) { return rings.radius[q][k] - rings.radius[q][k - 1]; },
                            [&](int q) { return k < found[q] && rings.measured[q][k - 1]; });
            if (few.size() >= 3)
                doubtful[m] = !few.AgreesWithHalf(rings.radius[m][k] - rings.radius[m][k - 1], gapTolerance);
        }
        for (int m = 0; m < kMeridians; ++m) {
            if (doubtful[m])
                rings.measured[m][k] = false;
        }

        // Looked for again where the neighbours put it.
        const int pol = (k % 2 == 0) ? 1 : -1;
        const double w = std::clamp(0.42 * sp, 1.2, 2.5);
        std::array<double, kMeridians> refound{};
        std::array<bool, kMeridians> isRefound{};
        for (int m = 0; m < kMeridians; ++m) {
            if (rings.measured[m][k])
                continue;
            double p = 0.0, neighbourStrength = 0.0;
            if (!PredictFromNeighbours(rings, m, k, true, p, &neighbourStrength, &strength))
                continue;
            const float* d = profiles.D(m);
            const int n = profiles.length[m] - 1;
            if (p + 0.35 * sp + 1.5 * w + 1.0 > n)
                continue;
            double value = 0.0;
            const double thr = std::max(0.35 * S, 0.4 * neighbourStrength);
            const int j = BestPeak(d, n, p - 0.35 * sp, p + 0.35 * sp, pol, thr, value);
            double pos = 0.0;
            if (j < 0 || !Refine(d, n, j, pol, w, pos) || std::fabs(pos - p) > tolerance)
                continue;
            if (k > 0 && rings.measured[m][k - 1]) {
                NeighbourValues(rings, m, k, few,
                                [&](int q) { return rings.radius[q][k] - rings.radius[q][k - 1]; },
                                [&](int q) { return rings.measured[q][k] && rings.measured[q][k - 1]; });
                if (few.size() >= 3 && !few.AgreesWithHalf(pos - rings.radius[m][k - 1], gapTolerance))
                    continue;
            }
            refound[m] = pos;
            isRefound[m] = true;
        }
        for (int m = 0; m < kMeridians; ++m) {
            if (isRefound[m]) {
                rings.radius[m][k] = refound[m];
                rings.measured[m][k] = true;
            }
        }
    }

    // Each meridian runs to where its rings end; short holes are filled.
    for (int m = 0; m < kMeridians; ++m) {
        int n = 0;
        int k = 0;
        while (k < features) {
            if (rings.measured[m][k]) {
                n = ++k;
                continue;
            }
            int h = k;
            while (h < features && !rings.measured[m][h])
                ++h;
            if (h == features || h - k > kLongestHole)
                break;
            std::array<double, kLongestHole> fill{};
            bool ok = true;
            for (int j = k; j < h && ok; ++j)
                ok = PredictFromNeighbours(rings, m, j, false, fill[j - k], nullptr, nullptr);
            if (!ok)
                break;
            // The fill must keep the features in order along the meridian.
            for (int j = k; j < h && ok; ++j)
                ok = (j == 0 || fill[j - k] > (j == k ? rings.radius[m][j - 1] : fill[j - k - 1])) &&
                     fill[j - k] < rings.radius[m][h];
            if (!ok)
                break;
            for (int j = k; j < h; ++j) {
                rings.radius[m][j] = fill[j - k];
                rings.filled[m][j] = true;
            }
            k = h;
        }
        // Where the pattern stops before the picture does, the edge before
        // the stop may be pulled by whatever stopped it (the lid margin
        // cutting a white ring, a reflection): it goes too, and a white
        // ring's inner edge then lacks its outer edge.
        if (n > 0 && n < features) {
            const double sp = n >= 2 ? rings.radius[m][n - 1] - rings.radius[m][n - 2] : spacing[0];
            const bool border = rings.radius[m][n - 1] + 1.7 * sp + 3.0 > profiles.length[m] - 1;
            if (!border) {
                --n;
                if (n % 2 == 1)
                    --n;
            }
        }
        rings.count[m] = n;
        for (int j = n; j < kFeatures; ++j) {
            rings.measured[m][j] = false;
            rings.filled[m][j] = false;
        }
    }
}

} // namespace

void MeridianDirection(int m, double& dx, double& dy)
{
    const double theta = (179 - m) * M_PI / 180.0;
    dx = std::cos(theta);
    dy = -std::sin(theta);
}

bool FindReflex(const GreyImage& img, Reflex& reflex, std::string& error)
{
    const int W = img.width;
    const int H = img.height;
    // 3 x 3 means: the reflex is several pixels wide, a hot pixel is not.
    // Row sums are kept for three rows only, rolling down the picture.
    std::vector<float> rows(static_cast<size_t>(3) * W, 0.0f);
    const auto rowSums = [&](int y) {
        const float* p = &img.v[static_cast<size_t>(y) * W];
        float* o = &rows[static_cast<size_t>(y % 3) * W];
        for (int x = 1; x + 1 < W; ++x)
            o[x] = p[x - 1] + p[x] + p[x + 1];
    };
    rowSums(0);
    rowSums(1);
    double best = -1.0;
    int bx = 0, by = 0;
    double bestDist = 0.0;
    for (int y = 1; y + 1 < H; ++y) {
        rowSums(y + 1);
        const float* a = &rows[static_cast<size_t>((y - 1) % 3) * W];
        const float* b = &rows[static_cast<size_t>(y % 3) * W];
        const float* c = &rows[static_cast<size_t>((y + 1) % 3) * W];
        // Most rows hold nothing as bright as the best so far: a plain
        // maximum (which vectorises) lets them pass unscanned.
        float rowMax = -1.0f;
        for (int x = 1; x + 1 < W; ++x)
            rowMax = std::max(rowMax, (a[x] + b[x] + c[x]) * (1.0f / 9.0f));
        if (rowMax < best - 1e-3)
            continue;
        for (int x = 1; x + 1 < W; ++x) {
            const float m = (a[x] + b[x] + c[x]) * (1.0f / 9.0f);
            if (m >= best - 1e-3) {
                const double dist = std::hypot(x - 0.5 * (W - 1), y - 0.5 * (H - 1));
                // Equal maxima (a saturated spot): the one nearest the axis.
                if (m > best + 1e-3 || dist < bestDist) {
                    best = m;
                    bx = x;
                    by = y;
                    bestDist = dist;
                }
            }
        }
    }
    // Surroundings: the darker quarter of a circle 11 px around the peak.
    std::vector<double> around;
    for (int s = 0; s < 64; ++s) {
        const double t = s * 2.0 * M_PI / 64.0;
        const double x = bx + 11.0 * std::cos(t);
        const double y = by + 11.0 * std::sin(t);
        if (x >= 0.0 && y >= 0.0 && x <= W - 1 && y <= H - 1)
            around.push_back(img.Bilinear(x, y));
    }
    if (around.size() < 16) {
        error = "the brightest spot lies at the picture's edge: no corneal reflex";
        return false;
    }
    std::sort(around.begin(), around.end());
    const double background = around[around.size() / 4];
    if (best < 60.0 || best - background < 0.35 * best) {
        error = "no spot stands out as the corneal reflex (brightest " + std::to_string(int(best)) +
                ", surroundings " + std::to_string(int(background)) + ")";
        return false;
    }

    // The spot: the connected pixels above half-way between surroundings and peak.
    const float threshold = static_cast<float>(background + 0.5 * (best - background));
    thread_local std::vector<uint8_t> seen;
    seen.assign(static_cast<size_t>(W) * H, 0);
    std::vector<int> spot;
    int minX = bx, maxX = bx, minY = by, maxY = by;
    if (!GrowSpot(img, bx, by, threshold, seen, spot, minX, maxX, minY, maxY)) {
        // On a very steep cornea the reflex shrinks to a pixel or two and the
        // first rings crowd round it: the brightest 3 x 3 mean then lies on
        // ring light that runs on round the centre. The reflex is still
        // there, a small saturated spot; a sclera, skin or an over-exposed
        // picture saturates a large region instead.
        if (SmallSaturatedSpot(img)) {
            reflex.crowded = true;
            error = "the rings are crowded round the corneal reflex and cannot be told apart from it (a cornea "
                    "steeper than about 90 D, or a picture far out of focus)";
        } else {
            error = "the brightest region is too large to be the corneal reflex";
        }
        return false;
    }
    const int spanX = maxX - minX + 1;
    const int spanY = maxY - minY + 1;
    if (std::max(spanX, spanY) > 3 * std::min(spanX, spanY) + 2) {
        error = "the brightest spot is a streak, not the corneal reflex";
        return false;
    }
    // Centroid of the grey levels above the threshold, on the spot and a
    // pixel around it (the anti-aliased rim of the LED's image).
    double sw = 0.0, sx = 0.0, sy = 0.0;
    for (int y = std::max(0, minY - 2); y <= std::min(H - 1, maxY + 2); ++y) {
        for (int x = std::max(0, minX - 2); x <= std::min(W - 1, maxX + 2); ++x) {
            const double w = img.At(x, y) - threshold;
            if (w > 0.0) {
                sw += w;
                sx += w * x;
                sy += w * y;
            }
        }
    }
    if (!(sw > 0.0)) {
        error = "the corneal reflex has no weight above its threshold";
        return false;
    }
    reflex.x = sx / sw;
    reflex.y = sy / sw;
    reflex.radius = std::sqrt(spot.size() / M_PI);
    reflex.peak = best;
    reflex.background = background;
    return true;
}

void SampleProfiles(const GreyImage& img, double cx, double cy, Profiles& out)
{
    const double xMax = img.width - 1.0;
    const double yMax = img.height - 1.0;
    const int longest = static_cast<int>(std::ceil(std::hypot(img.width, img.height))) + 2;
    std::array<double, kMeridians> dxs{}, dys{};
    size_t total = 0;
    for (int m = 0; m < kMeridians; ++m) {
        double dx = 0.0, dy = 0.0;
        MeridianDirection(m, dx, dy);
        double reach = 1e9;
        if (dx > 1e-12)
            reach = std::min(reach, (xMax - cx) / dx);
        else if (dx < -1e-12)
            reach = std::min(reach, cx / -dx);
        if (dy > 1e-12)
            reach = std::min(reach, (yMax - cy) / dy);
        else if (dy < -1e-12)
            reach = std::min(reach, cy / -dy);
        const int len = std::clamp(static_cast<int>(std::floor(reach + 1e-9)) + 1, 0, longest);
        out.length[m] = len;
        out.offset[m] = total;
        total += static_cast<size_t>(len) + Profiles::kTail;
        dxs[m] = dx;
        dys[m] = dy;
    }
    // Written below up to each meridian's length, and zero just past it.
    out.g.resize(total);
    out.d.resize(total);
    for (int m = 0; m < kMeridians; ++m) {
        const int len = out.length[m];
        const double dx = dxs[m], dy = dys[m];
        float* g = &out.g[out.offset[m]];
        float* d = &out.d[out.offset[m]];
        for (int t = 0; t < len; ++t)
            g[t] = img.Bilinear(std::clamp(cx + t * dx, 0.0, xMax), std::clamp(cy + t * dy, 0.0, yMax));
        for (int t = 0; t + 1 < len; ++t)
            d[t] = g[t + 1] - g[t];
        for (int t = std::max(0, len - 1); t < len + Profiles::kTail; ++t) {
            d[t] = 0.0f;
            if (t >= len)
                g[t] = 0.0f;
        }
    }
}

bool DetectRings(const GreyImage& img, const Reflex& reflex, int features, Profiles& profiles,
                 RingDetection& rings, std::string& error)
{
    features = std::clamp(features, 1, kFeatures);
    rings = RingDetection{};
    rings.cx = reflex.x;
    rings.cy = reflex.y;
    SampleProfiles(img, reflex.x, reflex.y, profiles);

    // Start past the reflex and its glow.
    const double tStart = std::max(4.0, 2.5 * reflex.radius + 1.0);
    std::vector<double> peaks;
    peaks.reserve(kMeridians);
    for (int m = 0; m < kMeridians; ++m) {
        const float* d = profiles.D(m);
        const int n = profiles.length[m];
        double best = 0.0;
        for (int j = static_cast<int>(tStart); j < std::min(n - 1, static_cast<int>(tStart) + 100); ++j)
            best = std::max(best, double(d[j]));
        peaks.push_back(best);
    }
    const double S = Median(peaks);
    rings.edgeStrength = S;
    if (S < kMinEdgeStrength) {
        error = "no ring edges around the corneal reflex";
        return false;
    }

    // Written for every feature found, read only for those.
    auto strength = std::make_unique_for_overwrite<FeatureStrength>();
    for (int m = 0; m < kMeridians; ++m)
        rings.count[m] = DetectMeridian(profiles.D(m), profiles.length[m], tStart, S, features, rings.radius[m].data(),
                                        (*strength)[m].data());

    ReconcileFeatures(profiles, S, features, *strength, rings);

    std::vector<double> values;
    // Where the features lie on average, to know how many each meridian
    // could show before the picture's edge.
    std::array<double, kFeatures> typical{};
    int known = 0;
    for (int k = 0; k < features; ++k) {
        values.clear();
        for (int m = 0; m < kMeridians; ++m) {
            if (rings.count[m] > k)
                values.push_back(rings.radius[m][k]);
        }
        if (values.size() < kMeridians / 8)
            break;
        typical[k] = Median(values);
        known = k + 1;
    }
    for (int k = known; k < features; ++k) {
        const double step = known >= 2 ? typical[known - 1] - typical[known - 2] : 6.0;
        typical[k] = (known >= 1 ? typical[known - 1] : 20.0) + (k - known + 1) * step;
    }
    rings.typical = typical;
    int usable = 0;
    for (int m = 0; m < kMeridians; ++m) {
        int e = 0;
        while (e < features && typical[e] + 3.0 < profiles.length[m] - 1)
            ++e;
        rings.expected[m] = std::max(e, rings.count[m]);
        if (rings.count[m] >= 4)
            ++usable;
    }
    if (usable < kMeridians / 2) {
        error = "rings found along " + std::to_string(usable) + " of 360 meridians only (at least 180 are needed)";
        return false;
    }
    return true;
}

namespace {

// The eye behind the rings along meridian m, from the first feature on: dark
// gaps as they are, white bands less the light the rings add, nothing within
// 1.5 px of an edge (NaN). Index 0 is t = begin. False without two bands.
bool Background(const Profiles& profiles, const RingDetection& rings, int m, int& begin, std::vector<double>& bg)
{
    const int count = rings.count[m];
    if (count < 2)
        return false;
    const float* g = profiles.G(m);
    const int n = profiles.length[m];
    const auto& r = rings.radius[m];
    // Light the rings add: white band centre against the dark gap after it.
    std::vector<double> light;
    for (int k = 0; k + 2 < count; k += 2) {
        const int bright = static_cast<int>(std::lround(0.5 * (r[k] + r[k + 1])));
        const int dark = static_cast<int>(std::lround(0.5 * (r[k + 1] + r[k + 2])));
        if (dark < n)
            light.push_back(g[bright] - g[dark]);
    }
    if (light.empty())
        return false;
    const double L = Median(light);
    begin = static_cast<int>(std::ceil(r[0] + 1.5));
    const int end = count == kFeatures ? n : static_cast<int>(std::floor(r[count - 1]));
    bg.assign(static_cast<size_t>(std::max(0, end - begin)), NAN);
    int k = 0;
    for (int t = begin; t < end; ++t) {
        while (k + 1 < count && r[k + 1] <= t)
            ++k;
        const double near = std::min(std::fabs(t - r[k]), k + 1 < count ? std::fabs(r[k + 1] - t) : 1e9);
        if (near < 1.5)
            continue;
        const bool inWhite = k % 2 == 0 && k + 1 < count;
        bg[t - begin] = g[t] - (inWhite ? L : 0.0);
    }
    return true;
}

// Spread (Gaussian sigma, px) of the camera's edges, from the difference
// lobes of the first features, where the pupil behind them is uniform.
double EdgeSpread(const Profiles& profiles, const RingDetection& rings)
{
    std::vector<double> spreads;
    for (int m = 0; m < kMeridians; m += 3) {
        const float* d = profiles.D(m);
        for (int k = 0; k < std::min(rings.count[m], 4); ++k) {
            const double c = rings.radius[m][k];
            const int pol = k % 2 == 0 ? 1 : -1;
            double sw = 0.0, s2 = 0.0;
            for (int j = static_cast<int>(std::floor(c - 2.5)); j <= static_cast<int>(std::ceil(c + 2.5)); ++j) {
                if (j < 0 || j >= profiles.length[m] - 1)
                    continue;
                const double x = j + 0.5 - c;
                if (std::fabs(x) > 2.5)
                    continue;
                sw += pol * d[j];
                s2 += pol * d[j] * x * x;
            }
            if (sw > 0.0)
                spreads.push_back(s2 / sw);
        }
    }
    // The lobe of a difference is the edge widened by one pixel (variance 1/12).
    const double variance = Median(spreads) - 1.0 / 12.0;
    return std::sqrt(std::clamp(variance, 0.25, 4.0));
}

double NormalCdf(double x)
{
    return 0.5 * std::erfc(-x / std::sqrt(2.0));
}

} // namespace

void CorrectPupilMargin(const Profiles& profiles, const Pupil& pupil, RingDetection& rings, const EyeBehindRings& eye)
{
    if (!pupil.found)
        return;
    const double sigma = EdgeSpread(profiles, rings);
    const double reach = 3.0 * sigma + 3.0;
    std::vector<float> local;
    for (int m = 0; m < kMeridians; ++m) {
        double dx = 0.0, dy = 0.0;
        MeridianDirection(m, dx, dy);
        // Where the meridian crosses the pupil margin (outwards).
        const double ox = rings.cx - pupil.x;
        const double oy = rings.cy - pupil.y;
        const double b = ox * dx + oy * dy;
        const double disc = b * b - (ox * ox + oy * oy - pupil.radius * pupil.radius);
        if (disc <= 0.0)
            continue;
        const double tp = -b + std::sqrt(disc);
        if (tp <= 0.0)
            continue;
        int k0 = -1;
        for (int k = 0; k < rings.count[m]; ++k) {
            if (std::fabs(rings.radius[m][k] - tp) < reach) {
                k0 = k;
                break;
            }
        }
        if (k0 < 0 || !eye.found[m])
            continue;
        const int begin = eye.begin[m];
        const std::vector<double>& bg = eye.level[m];
        // The step: the eye behind the rings just outside against just inside.
        double in = 0.0, out = 0.0;
        int nIn = 0, nOut = 0;
        for (size_t i = 0; i < bg.size(); ++i) {
            const double t = begin + static_cast<double>(i);
            if (std::isnan(bg[i]))
                continue;
            if (t > tp - 10.0 && t < tp - 2.0) {
                in += bg[i];
                ++nIn;
            } else if (t > tp + 2.0 && t < tp + 10.0) {
                out += bg[i];
                ++nOut;
            }
        }
        if (nIn < 2 || nOut < 2)
            continue;
        const double step = out / nOut - in / nIn;
        const float* d = profiles.D(m);
        const int n = profiles.length[m] - 1;
        local.assign(d, d + n);
        for (int j = std::max(0, static_cast<int>(tp - reach)); j < std::min(n, static_cast<int>(tp + reach) + 1); ++j)
            local[j] -= static_cast<float>(step * (NormalCdf((j + 1 - tp) / sigma) - NormalCdf((j - tp) / sigma)));
        for (int k = k0; k < rings.count[m] && rings.radius[m][k] < tp + reach; ++k) {
            const double sp = k > 0 ? rings.radius[m][k] - rings.radius[m][k - 1] : rings.radius[m][k + 1] - rings.radius[m][k];
            double pos = 0.0;
            const int pol = k % 2 == 0 ? 1 : -1;
            const int peak = static_cast<int>(std::floor(rings.radius[m][k] - 0.5));
            if (peak >= 1 && peak < n - 1 && Refine(local.data(), n, peak, pol, std::clamp(0.42 * sp, 1.2, 2.5), pos))
                rings.radius[m][k] = pos;
        }
    }
}

void FindEyeBehindRings(const Profiles& profiles, const RingDetection& rings, EyeBehindRings& eye)
{
    for (int m = 0; m < kMeridians; ++m)
        eye.found[m] = Background(profiles, rings, m, eye.begin[m], eye.level[m]);
}

Pupil FindPupil(const RingDetection& rings, const EyeBehindRings& eye)
{
    std::vector<double> px, py;
    std::vector<double> sorted;
    for (int m = 0; m < kMeridians; ++m) {
        if (!eye.found[m])
            continue;
        const int begin = eye.begin[m];
        const std::vector<double>& bg = eye.level[m];
        sorted.clear();
        for (size_t i = 0; i < bg.size() && sorted.size() < 12; ++i) {
            if (!std::isnan(bg[i]))
                sorted.push_back(bg[i]);
        }
        if (sorted.size() < 6)
            continue;
        const double pupilLevel = Median(sorted);
        sorted.clear();
        for (size_t i = bg.size() / 2; i < bg.size(); ++i) {
            if (!std::isnan(bg[i]))
                sorted.push_back(bg[i]);
        }
        if (sorted.size() < 6)
            continue;
        const double irisLevel = Median(sorted);
        if (irisLevel - pupilLevel < 12.0)
            continue;
        const double level = 0.5 * (pupilLevel + irisLevel);
        // First lasting rise above the level.
        int prev = -1;
        for (int i = 0; i < static_cast<int>(bg.size()); ++i) {
            if (std::isnan(bg[i]))
                continue;
            if (bg[i] >= level) {
                int above = 0, checked = 0;
                for (int q = i; q < static_cast<int>(bg.size()) && checked < 5; ++q) {
                    if (std::isnan(bg[q]))
                        continue;
                    ++checked;
                    above += bg[q] >= level ? 1 : 0;
                }
                if (checked >= 3 && above == checked) {
                    double t = begin + i;
                    if (prev >= 0 && i - prev <= 4)
                        t = begin + prev + (level - bg[prev]) / (bg[i] - bg[prev]) * (i - prev);
                    double dx = 0.0, dy = 0.0;
                    MeridianDirection(m, dx, dy);
                    px.push_back(rings.cx + t * dx);
                    py.push_back(rings.cy + t * dy);
                    break;
                }
            }
            prev = i;
        }
    }

    // Circle through the margin points (algebraic fit), refitted without outliers.
    Pupil pupil;
    std::vector<bool> use(px.size(), true);
    for (int pass = 0; pass < 4; ++pass) {
        double s[3][4] = {};
        int used = 0;
        for (size_t i = 0; i < px.size(); ++i) {
            if (!use[i])
                continue;
            const double row[4] = {px[i], py[i], 1.0, -(px[i] * px[i] + py[i] * py[i])};
            for (int a = 0; a < 3; ++a) {
                for (int b = 0; b < 4; ++b)
                    s[a][b] += row[a] * row[b];
            }
            ++used;
        }
        if (used < 60)
            return Pupil{};
        // Solve the 3 x 3 normal equations (Cramer).
        const auto det3 = [](double a[3][3]) {
            return a[0][0] * (a[1][1] * a[2][2] - a[1][2] * a[2][1]) - a[0][1] * (a[1][0] * a[2][2] - a[1][2] * a[2][0]) +
                   a[0][2] * (a[1][0] * a[2][1] - a[1][1] * a[2][0]);
        };
        double base[3][3];
        for (int a = 0; a < 3; ++a) {
            for (int b = 0; b < 3; ++b)
                base[a][b] = s[a][b];
        }
        const double det = det3(base);
        if (std::fabs(det) < 1e-12)
            return Pupil{};
        double sol[3];
        for (int c = 0; c < 3; ++c) {
            double m3[3][3];
            for (int a = 0; a < 3; ++a) {
                for (int b = 0; b < 3; ++b)
                    m3[a][b] = b == c ? s[a][3] : s[a][b];
            }
            sol[c] = det3(m3) / det;
        }
        const double cx = -0.5 * sol[0];
        const double cy = -0.5 * sol[1];
        const double rr = cx * cx + cy * cy - sol[2];
        if (!(rr > 0.0))
            return Pupil{};
        pupil = {true, cx, cy, std::sqrt(rr)};
        // Margin points the lid or a lash shadow gave are far off the circle:
        // keep those within three robust deviations (at least a pixel).
        std::vector<double> residual;
        for (size_t i = 0; i < px.size(); ++i) {
            if (use[i])
                residual.push_back(std::fabs(std::hypot(px[i] - cx, py[i] - cy) - pupil.radius));
        }
        const double limit = std::max(1.0, 3.0 * 1.4826 * Median(residual));
        for (size_t i = 0; i < px.size(); ++i)
            use[i] = std::fabs(std::hypot(px[i] - cx, py[i] - cy) - pupil.radius) <= limit;
    }
    return pupil;
}

} // namespace kx::proc
