#include "SimEye.h"

#include "SimSurface.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonParseError>
#include <QSet>
#include <QStringList>

#include <cmath>

namespace kx::sim {

EyeModel EyeModel::Sphere(double radius)
{
    EyeModel e;
    e.surface = SurfaceKind::Sphere;
    e.r = radius;
    return e;
}

EyeModel EyeModel::CalibrationBall(double radius)
{
    EyeModel e = Sphere(radius);
    e.appearance = Appearance::Ball;
    return e;
}

EyeModel EyeModel::Toric(double rFlat, double rSteep, double axisDeg, EyeSide side)
{
    EyeModel e;
    e.surface = SurfaceKind::Toric;
    e.rFlat = rFlat;
    e.rSteep = rSteep;
    e.axisDeg = axisDeg;
    e.eye = side;
    return e;
}

QString SurfaceName(SurfaceKind kind)
{
    switch (kind) {
    case SurfaceKind::Sphere: return QStringLiteral("sphere");
    case SurfaceKind::Conic: return QStringLiteral("conic");
    case SurfaceKind::Toric: return QStringLiteral("toric");
    case SurfaceKind::Keratoconus: return QStringLiteral("keratoconus");
    case SurfaceKind::Irregular: return QStringLiteral("irregular");
    }
    return {};
}

QString EyeName(EyeSide side)
{
    return side == EyeSide::Right ? QStringLiteral("OD") : QStringLiteral("OS");
}

QJsonObject EyeToJson(const EyeModel& e)
{
    QJsonObject o{{"surface", SurfaceName(e.surface)}};
    switch (e.surface) {
    case SurfaceKind::Sphere:
        o["r"] = e.r;
        break;
    case SurfaceKind::Conic:
        o["r"] = e.r;
        o["q"] = e.q;
        break;
    case SurfaceKind::Keratoconus:
        o["r"] = e.r;
        o["q"] = e.q;
        o["cone"] = QJsonObject{{"height_um", e.cone.heightUm},
                                {"sigma_mm", e.cone.sigmaMm},
                                {"x_mm", e.cone.xMm},
                                {"y_mm", e.cone.yMm}};
        break;
    case SurfaceKind::Irregular:
        o["r"] = e.r;
        [[fallthrough]];
    case SurfaceKind::Toric:
        o["r_flat"] = e.rFlat;
        o["r_steep"] = e.rSteep;
        o["axis"] = e.axisDeg;
        o["q"] = e.q;
        break;
    }
    o["eye"] = EyeName(e.eye);
    o["decenter_mm"] = QJsonArray{e.decenterXMm, e.decenterYMm};
    o["defocus_mm"] = e.defocusMm;
    o["noise"] = e.noise;
    o["seed"] = static_cast<double>(e.seed);
    if (e.eyelidMm)
        o["eyelid_mm"] = *e.eyelidMm;
    o["appearance"] = e.appearance == Appearance::Eye ? "eye" : "ball";
    return o;
}

namespace {

struct Range {
    double lo;
    double hi;
};

// Collects every problem of one EYE.json so the user fixes them in one go.
class Checker {
public:
    explicit Checker(const QJsonObject& root) : root_(root) {}

    void Fail(const QString& text) { problems_ << text; }
    const QStringList& Problems() const { return problems_; }

    bool Has(const QString& key) const { return root_.contains(key); }

    // A number within range; the default when absent and not required.
    double Number(const QJsonObject& o, const QString& key, const QString& label, Range range, double fallback,
                  bool required)
    {
        if (!o.contains(key)) {
            if (required)
                Fail(QStringLiteral("\"%1\" is required here.").arg(label));
            return fallback;
        }
        const QJsonValue v = o.value(key);
        if (!v.isDouble()) {
            Fail(QStringLiteral("\"%1\" must be a number.").arg(label));
            return fallback;
        }
        const double d = v.toDouble();
        if (!std::isfinite(d) || d < range.lo || d > range.hi) {
            Fail(QStringLiteral("\"%1\" = %2 is outside %3 to %4.").arg(label).arg(d).arg(range.lo).arg(range.hi));
            return fallback;
        }
        return d;
    }

    double Number(const QString& key, Range range, double fallback, bool required)
    {
        return Number(root_, key, key, range, fallback, required);
    }

    const QJsonObject& Root() const { return root_; }

private:
    QJsonObject root_;
    QStringList problems_;
};

constexpr Range kRadius{5.0, 15.0};
constexpr Range kAsphericity{-3.0, 2.0};

} // namespace

std::optional<EyeModel> ParseEye(const QByteArray& json, QString* error)
{
    const auto fail = [error](const QStringList& problems) -> std::optional<EyeModel> {
        if (error)
            *error = problems.join(QLatin1Char('\n'));
        return std::nullopt;
    };
    QJsonParseError parseError{};
    const QJsonDocument doc = QJsonDocument::fromJson(json, &parseError);
    if (parseError.error != QJsonParseError::NoError)
        return fail({QStringLiteral("Not valid JSON (offset %1): %2.").arg(parseError.offset).arg(parseError.errorString())});
    if (!doc.isObject())
        return fail({QStringLiteral("The eye must be a JSON object.")});

    Checker c(doc.object());
    EyeModel e;

    static const QStringList known = {"surface", "r",  "q",           "r_flat",     "r_steep", "axis",
                                      "cone",    "eye", "decenter_mm", "defocus_mm", "noise",   "seed",
                                      "eyelid_mm", "appearance"};
    for (const QString& key : c.Root().keys()) {
        if (!known.contains(key))
            c.Fail(QStringLiteral("Unknown field \"%1\".").arg(key));
    }

    // Surface and the fields that apply to it.
    QSet<QString> applies;
    const QJsonValue surface = c.Root().value("surface");
    if (!surface.isString()) {
        c.Fail(c.Has("surface") ? QStringLiteral("\"surface\" must be a text.")
                                : QStringLiteral("\"surface\" is required (sphere, conic, toric, keratoconus, irregular)."));
    } else {
        const QString name = surface.toString();
        static const QList<std::pair<QString, SurfaceKind>> kinds = {
            {"sphere", SurfaceKind::Sphere},  {"conic", SurfaceKind::Conic},
            {"toric", SurfaceKind::Toric},    {"keratoconus", SurfaceKind::Keratoconus},
            {"irregular", SurfaceKind::Irregular}};
        bool found = false;
        for (const auto& [n, kind] : kinds) {
            if (n == name) {
                e.surface = kind;
                found = true;
            }
        }
        if (!found) {
            c.Fail(QStringLiteral("Unknown surface \"%1\" (sphere, conic, toric, keratoconus, irregular).").arg(name));
        } else {
            switch (e.surface) {
            case SurfaceKind::Sphere:
                applies = {"r"};
                e.r = c.Number("r", kRadius, e.r, true);
                break;
            case SurfaceKind::Conic:
                applies = {"r", "q"};
                e.r = c.Number("r", kRadius, e.r, true);
                e.q = c.Number("q", kAsphericity, 0.0, false);
                break;
            case SurfaceKind::Keratoconus:
                applies = {"r", "q", "cone"};
                e.r = c.Number("r", kRadius, e.r, true);
                e.q = c.Number("q", kAsphericity, 0.0, false);
                if (!c.Has("cone")) {
                    c.Fail(QStringLiteral("\"cone\" is required here."));
                } else if (!c.Root().value("cone").isObject()) {
                    c.Fail(QStringLiteral("\"cone\" must be an object {height_um, sigma_mm, x_mm, y_mm}."));
                } else {
                    const QJsonObject cone = c.Root().value("cone").toObject();
                    for (const QString& key : cone.keys()) {
                        if (key != "height_um" && key != "sigma_mm" && key != "x_mm" && key != "y_mm")
                            c.Fail(QStringLiteral("Unknown field \"cone.%1\".").arg(key));
                    }
                    e.cone.heightUm = c.Number(cone, "height_um", "cone.height_um", {0.0, 300.0}, 0.0, true);
                    e.cone.sigmaMm = c.Number(cone, "sigma_mm", "cone.sigma_mm", {0.5, 4.0}, 1.0, true);
                    e.cone.xMm = c.Number(cone, "x_mm", "cone.x_mm", {-5.0, 5.0}, 0.0, false);
                    e.cone.yMm = c.Number(cone, "y_mm", "cone.y_mm", {-5.0, 5.0}, 0.0, false);
                }
                break;
            case SurfaceKind::Toric:
            case SurfaceKind::Irregular: {
                applies = {"r_flat", "r_steep", "axis", "q"};
                const qsizetype before = c.Problems().size();
                e.rFlat = c.Number("r_flat", kRadius, e.rFlat, true);
                e.rSteep = c.Number("r_steep", kRadius, e.rSteep, true);
                // The irregular surface's axis names a half meridian, so any direction.
                const double maxAxis = e.surface == SurfaceKind::Irregular ? 360.0 : 180.0;
                e.axisDeg = c.Number("axis", {0.0, maxAxis}, 0.0, true);
                e.q = c.Number("q", kAsphericity, 0.0, false);
                if (e.surface == SurfaceKind::Irregular) {
                    applies << "r";
                    e.r = c.Number("r", kRadius, e.rFlat, false);
                }
                // Compared only when both radii were read.
                if (c.Problems().size() == before && e.rSteep > e.rFlat)
                    c.Fail(QStringLiteral("\"r_steep\" (%1) must not exceed \"r_flat\" (%2).").arg(e.rSteep).arg(e.rFlat));
                break;
            }
            }
            for (const char* key : {"r", "q", "r_flat", "r_steep", "axis", "cone"}) {
                if (c.Has(key) && !applies.contains(key))
                    c.Fail(QStringLiteral("\"%1\" does not apply to surface \"%2\".").arg(key, name));
            }
        }
    }

    if (c.Has("eye")) {
        const QJsonValue v = c.Root().value("eye");
        if (v == QJsonValue("OD"))
            e.eye = EyeSide::Right;
        else if (v == QJsonValue("OS"))
            e.eye = EyeSide::Left;
        else
            c.Fail(QStringLiteral("\"eye\" must be \"OD\" or \"OS\"."));
    }
    if (c.Has("appearance")) {
        const QJsonValue v = c.Root().value("appearance");
        if (v == QJsonValue("eye"))
            e.appearance = Appearance::Eye;
        else if (v == QJsonValue("ball"))
            e.appearance = Appearance::Ball;
        else
            c.Fail(QStringLiteral("\"appearance\" must be \"eye\" or \"ball\"."));
    }
    if (c.Has("decenter_mm")) {
        const QJsonValue v = c.Root().value("decenter_mm");
        const QJsonArray a = v.toArray();
        if (!v.isArray() || a.size() != 2 || !a[0].isDouble() || !a[1].isDouble()) {
            c.Fail(QStringLiteral("\"decenter_mm\" must be an array of two numbers [x, y]."));
        } else {
            QJsonObject pair{{"x", a[0]}, {"y", a[1]}};
            e.decenterXMm = c.Number(pair, "x", "decenter_mm[0]", {-3.0, 3.0}, 0.0, true);
            e.decenterYMm = c.Number(pair, "y", "decenter_mm[1]", {-3.0, 3.0}, 0.0, true);
        }
    }
    e.defocusMm = c.Number("defocus_mm", {-3.0, 3.0}, 0.0, false);
    e.noise = c.Number("noise", {0.0, 64.0}, e.noise, false);
    if (c.Has("seed")) {
        const double s = c.Number("seed", {0.0, 9007199254740992.0}, 1.0, true);
        if (s != std::floor(s))
            c.Fail(QStringLiteral("\"seed\" must be a whole number."));
        else
            e.seed = static_cast<uint64_t>(s);
    }
    if (c.Has("eyelid_mm"))
        e.eyelidMm = c.Number("eyelid_mm", {-4.5, 10.0}, 0.0, true);

    // A living cornea must be defined out to the limbus (an oblate conicoid
    // too flat for its radius closes before it).
    if (c.Problems().isEmpty() && e.appearance == Appearance::Eye) {
        const CornealSurface s(e);
        bool defined = true;
        for (int ia = 0; ia < 72 && defined; ++ia) {
            for (int ir = 1; ir <= 12 && defined; ++ir) {
                const double a = ia * M_PI / 36.0;
                const double rho = kLimbusRadiusMm * ir / 12.0;
                double sag = 0.0, sx = 0.0, sy = 0.0;
                defined = s.Eval(rho * std::cos(a), rho * std::sin(a), sag, sx, sy);
            }
        }
        if (!defined)
            c.Fail(QStringLiteral("The surface is not defined out to the limbus (%1 mm from the apex): "
                                  "\"q\" is too large for the radius.")
                       .arg(kLimbusRadiusMm));
    }
    if (!c.Problems().isEmpty())
        return fail(c.Problems());
    return e;
}

} // namespace kx::sim
