// Hard but ordinary eyes: decentred torics and cones under camera noise,
// lids and lashes, a meridian lost from the ring files. What the automatic
// new-exam mode accepts (result 1 and a reliability above the installation's
// threshold) must be right: Sim K within 0.25 D of the truth and the steep
// axis within 5 degrees where the cylinder is 1 D or more. Refusing
// everything is no answer either: most of these eyes must still be accepted.
#include "ProcessingTestSupport.h"

#include <cstdio>
#include <string>
#include <vector>

namespace {

using kx::sim::EyeModel;
using namespace proctest;

// OPCOES/INDICECONF of a new installation.
constexpr double kThreshold = 75.0;
constexpr double kKTolerance = 0.25;
constexpr int kAxisTolerance = 5;

// What a real picture adds that the model eye does not draw.
enum class Damage {
    None,
    Lashes,       // dark lash strands hanging over the upper rings
    CentralBlot,  // a dark patch in the tear film over one half of the central zone
};

struct HardEye {
    std::string name;
    EyeModel eye;
    Damage damage = Damage::None;
};

// Multiplies the picture by shade(x, y) (0 black, 1 untouched).
template <typename Shade>
void Darken(kx::sim::RgbImage& image, Shade shade)
{
    for (int y = 0; y < image.height; ++y) {
        for (int x = 0; x < image.width; ++x) {
            const double f = shade(x + 0.5, y + 0.5);
            if (f >= 1.0)
                continue;
            uint8_t* p = image.Pixel(x, y);
            for (int c = 0; c < 3; ++c)
                p[c] = static_cast<uint8_t>(std::lround(p[c] * f));
        }
    }
}

// The reflex at (rx, ry), picture pixels.
void Apply(Damage damage, double rx, double ry, kx::sim::RgbImage& image)
{
    if (damage == Damage::Lashes) {
        // Eight strands, 1.5 px wide, from the top of the picture down to
        // 1.2 to 2.2 mm above the reflex, slightly curved.
        for (int i = 0; i < 8; ++i) {
            const double x0 = rx - 140.0 + 40.0 * i;
            const double tipY = ry - 65.0 - 18.0 * (i % 3);
            const double bend = (i % 2 == 0 ? 1.0 : -1.0) * 12.0;
            Darken(image, [&](double x, double y) {
                if (y > tipY)
                    return 1.0;
                const double t = (tipY - y) / std::max(1.0, tipY);
                const double cx = x0 + bend * t * t;
                const double d = std::fabs(x - cx);
                return d < 0.75 ? 0.15 : d < 1.5 ? 0.15 + 0.85 * (d - 0.75) / 0.75 : 1.0;
            });
        }
    } else if (damage == Damage::CentralBlot) {
        // 14 px across, 50 px from the reflex at the lower left: rings 3 to
        // 7 of a few meridians lose their edges.
        const double bx = rx - 35.0, by = ry + 35.0;
        Darken(image, [&](double x, double y) {
            const double r2 = (x - bx) * (x - bx) + (y - by) * (y - by);
            return 1.0 - 0.85 * std::exp(-r2 / (2.0 * 7.0 * 7.0));
        });
    }
}


EyeModel Toric(double rFlat, double rSteep, double axis, double x, double y, double noise)
{
    EyeModel e = EyeModel::Toric(rFlat, rSteep, axis);
    e.q = -0.2;
    e.decenterXMm = x;
    e.decenterYMm = y;
    e.noise = noise;
    return e;
}

EyeModel Cone(double r, double heightUm, double sigma, double cx, double cy, double noise)
{
    EyeModel e = EyeModel::Sphere(r);
    e.surface = kx::sim::SurfaceKind::Keratoconus;
    e.q = -0.2;
    e.cone = {heightUm, sigma, cx, cy};
    e.noise = noise;
    return e;
}

std::vector<HardEye> HardEyes()
{
    struct Base {
        const char* name;
        EyeModel eye;
    };
    EyeModel toricLid = Toric(7.85, 7.45, 80, 0.1, -0.2, 10);
    toricLid.eyelidMm = 1.6;
    EyeModel coneLid = Cone(7.5, 60, 1.2, -0.3, -1.0, 9);
    coneLid.eyelidMm = 2.0;
    EyeModel toricLidLow = Toric(7.75, 7.3, 95, 0.2, -0.6, 14);
    toricLidLow.eyelidMm = 1.2;
    EyeModel coneOff = Cone(7.6, 100, 1.2, -0.5, -1.2, 14);
    coneOff.decenterXMm = 0.5;
    EyeModel toricLeft = Toric(7.9, 7.35, 160, -0.4, 0.3, 11);
    toricLeft.eye = kx::sim::EyeSide::Left;
    const Base bases[] = {
        {"toric 3 D x100, 0.8 mm down, noise 13", Toric(7.80, 7.29, 100, 0.0, -0.8, 13)},
        {"toric 3 D x100, (0.6, -0.5), noise 12", Toric(7.80, 7.29, 100, 0.6, -0.5, 12)},
        {"toric 3.2 D x160 OS, (-0.4, 0.3), noise 11", toricLeft},
        {"toric 2.3 D x80, lid 1.6 mm, noise 10", toricLid},
        {"toric 2.8 D x95, 0.6 mm down, lid 1.2 mm, noise 14", toricLidLow},
        {"paracentral cone 100 um, noise 10", Cone(7.6, 100, 1.2, -0.5, -1.2, 10)},
        {"paracentral cone 100 um, 0.5 mm right, noise 14", coneOff},
        {"central cone 50 um, noise 14", Cone(7.2, 50, 1.1, 0.1, -0.4, 14)},
        {"inferior cone 70 um, noise 8", Cone(7.7, 70, 1.2, 0.3, -1.9, 8)},
        {"cone 60 um, lid 2 mm, noise 9", coneLid},
    };
    std::vector<HardEye> eyes;
    for (const auto& base : bases) {
        for (uint64_t seed = 1; seed <= 4; ++seed) {
            HardEye h{std::string(base.name) + ", seed " + std::to_string(seed), base.eye};
            h.eye.seed = seed;
            eyes.push_back(h);
        }
    }
    const struct {
        const char* name;
        EyeModel eye;
        Damage damage;
    } damaged[] = {
        {"toric 3 D x100, lashes, noise 11", Toric(7.80, 7.29, 100, 0.2, -0.3, 11), Damage::Lashes},
        {"paracentral cone, lashes, noise 10", Cone(7.6, 100, 1.2, -0.5, -1.2, 10), Damage::Lashes},
        {"toric 3 D x100, tear film blot, noise 10", Toric(7.80, 7.29, 100, 0.0, -0.2, 10), Damage::CentralBlot},
        {"inferior cone, tear film blot, noise 10", Cone(7.7, 70, 1.2, 0.3, -1.9, 10), Damage::CentralBlot},
    };
    for (const auto& d : damaged) {
        for (uint64_t seed = 1; seed <= 2; ++seed) {
            HardEye h{std::string(d.name) + ", seed " + std::to_string(seed), d.eye, d.damage};
            h.eye.seed = seed;
            eyes.push_back(h);
        }
    }
    return eyes;
}

// A keratometry that refuses (too much of the zone missing) prints no
// number: that is not a wrong one.
struct Verdict {
    bool measured = false;
    bool right = true;
    double dSteep = 0.0, dFlat = 0.0;
    int axisError = 0;
};

Verdict Judge(const std::optional<kx::TDadosCeratometria>& k, const kx::sim::KeratometryTruth& t)
{
    Verdict v;
    if (!k)
        return v;
    v.measured = true;
    v.dSteep = k->KMaisCurvo - t.kSteep;
    v.dFlat = k->KMaisPlano - t.kFlat;
    v.axisError = AxisDifference(k->EixoMaisCurvo, t.axisSteep);
    v.right = std::fabs(v.dSteep) <= kKTolerance && std::fabs(v.dFlat) <= kKTolerance &&
              (t.kSteep - t.kFlat < 1.0 || v.axisError <= kAxisTolerance);
    return v;
}

std::string Describe(const Verdict& v)
{
    if (!v.measured)
        return "  no Sim K (refused)";
    char text[80];
    std::snprintf(text, sizeof text, "%+7.2f %+7.2f %5d", v.dSteep, v.dFlat, v.axisError);
    return text;
}

// The semi-meridian (file line) opposite the steepest central one: losing it
// hurts most, since the steepest half would then lead its pair alone.
int OppositeOfSteepest(const kx::TModuleEyeData& eye)
{
    int best = 0;
    double bestMean = 0.0;
    for (int m = 0; m < kx::kMeridianos; ++m) {
        double sum = 0.0;
        int n = 0;
        for (int j = 0; j <= eye.ringCounts[m] && j <= 8; ++j) {
            sum += eye.curvature[m][j];
            ++n;
        }
        if (n > 0 && sum / n > bestMean) {
            bestMean = sum / n;
            best = m;
        }
    }
    return (best + 180) % kx::kMeridianos;
}

TEST_F(CalibratedModule, AcceptedExamsOfHardEyesAreRight)
{
    const Settings settings(folder_->path());
    const auto eyes = HardEyes();
    int accepted = 0, wrong = 0, blankedWrong = 0;
    std::printf("%-56s %6s %7s %7s %7s %5s   %s\n", "eye", "result", "reliab", "dKst", "dKfl", "axis",
                "one meridian lost: dKst dKfl axis");
    for (const auto& h : eyes) {
        SCOPED_TRACE(h.name);
        const auto truth = kx::sim::ComputeTruth(kx::sim::Instrument::NewInstallation(), h.eye);
        ASSERT_TRUE(truth);
        const auto& t = truth->keratometry.front();
        kx::sim::RgbImage picture = kx::sim::RenderCentral(kx::sim::Instrument::NewInstallation(), h.eye);
        Apply(h.damage, truth->reflexPx[0], truth->reflexPx[1], picture);
        Processed p = Process(*module_, settings, kx::sim::EncodeBmp(picture));
        const bool ok = p.result.result == 1 && p.result.reliability > kThreshold;
        if (!ok) {
            std::printf("%-56s %6d %7.1f   not accepted: %s\n", h.name.c_str(), p.result.result,
                        p.result.reliability, p.result.result == 1 ? "reliability at or below the threshold"
                                                                    : qPrintable(Message(*module_)));
            continue;
        }
        const Verdict v = Judge(SimKOrNothing(*p.eye), t);
        accepted += v.measured ? 1 : 0;
        wrong += v.right ? 0 : 1;
        EXPECT_TRUE(v.right) << "accepted at " << p.result.reliability << " %: dK steep " << v.dSteep
                             << ", dK flat " << v.dFlat << ", axis error " << v.axisError;

        // The same exam with one line of its ring files blanked.
        const int lost = OppositeOfSteepest(*p.eye);
        p.eye->ringCounts[lost] = 0;
        for (int j = 0; j < kx::kColunasAnel; ++j) {
            p.eye->curvature[lost][j] = 0.0;
            p.eye->ringRadius[lost][j] = 0.0;
        }
        const Verdict b = Judge(SimKOrNothing(*p.eye), t);
        blankedWrong += b.right ? 0 : 1;
        EXPECT_TRUE(b.right) << "meridian " << lost + 1 << " blanked: dK steep " << b.dSteep << ", dK flat "
                             << b.dFlat << ", axis error " << b.axisError;
        std::printf("%-56s %6d %7.1f %s   %s%s\n", h.name.c_str(), p.result.result, p.result.reliability,
                    Describe(v).c_str(), Describe(b).c_str(), v.right && b.right ? "" : "   WRONG");
    }
    std::printf("accepted with a Sim K %d of %zu; accepted and wrong %d; wrong after losing a meridian %d\n",
                accepted, eyes.size(), wrong, blankedWrong);
    EXPECT_GE(accepted * 10, static_cast<int>(eyes.size()) * 8) << "at least 80 % must still be accepted";
}

} // namespace

