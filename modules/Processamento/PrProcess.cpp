#include "PrProcess.h"

#include <algorithm>
#include <cmath>
#include <charconv>

namespace kx::proc {

namespace {

bool Locate(const GreyImage& image, const Instrument& instrument, Profiles& profiles, RingDetection& rings,
            int& result, std::string& error)
{
    if (!(instrument.mmPerPixel > 0.0) || !(instrument.mmPerPixel <= 0.1)) {
        error = "FatorCorrecao " + std::to_string(instrument.mmPerPixel) + " is not a usable scale (mm per pixel)";
        result = kBadSettings;
        return false;
    }
    Reflex reflex;
    if (!FindReflex(image, reflex, error)) {
        result = kNoReflex;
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
    Profiles profiles;
    RingDetection rings;
    int result = kOk;
    if (!Locate(image, instrument, profiles, rings, result, error))
        return result;

    const double F = instrument.mmPerPixel;
    double heights[kFeatures];
    ProfilePoint points[kFeatures];
    int usable = 0;
    for (int m = 0; m < kMeridians; ++m) {
        int n = rings.count[m];
        for (int k = 0; k < n; ++k) {
            heights[k] = CorrectHeight(instrument.calibration, instrument.cone, k, rings.radius[m][k] * F);
            if (!std::isfinite(heights[k])) {
                n = k;
                break;
            }
        }
        n = ArcStep(instrument.cone, heights, n, points);
        CutMeridian(rings, m, n);
        exam.count[m] = n;
        if (n >= 4)
            ++usable;
        if (n == 0)
            continue;
        exam.power[m][0] = ApexPower(points, n);
        for (int k = 0; k < n; ++k) {
            exam.radius[m][k + 1] = rings.radius[m][k];
            exam.power[m][k + 1] = points[k].power;
        }
    }
    if (usable < kMeridians / 2) {
        error = "the rings found do not give a profile along half of the meridians";
        exam = Exam{};
        return kNoRings;
    }

    exam.centreX = rings.cx;
    exam.centreY = rings.cy;
    const Pupil pupil = FindPupil(profiles, rings);
    if (pupil.found) {
        exam.pupil = {static_cast<int>(std::lround(pupil.x - pupil.radius)),
                      static_cast<int>(std::lround(pupil.y - pupil.radius)),
                      static_cast<int>(std::lround(pupil.x + pupil.radius)),
                      static_cast<int>(std::lround(pupil.y + pupil.radius))};
    }
    double found = 0.0, expected = 0.0;
    for (int m = 0; m < kMeridians; ++m) {
        found += exam.count[m];
        expected += std::max(rings.expected[m], exam.count[m]);
    }
    exam.reliability = expected > 0.0 ? std::round(1000.0 * found / expected) / 10.0 : 0.0;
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
