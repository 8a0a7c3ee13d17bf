#include "SimInstrument.h"

#include "InfoConeGeometry.h"

#include <cmath>

namespace kx::sim {

std::optional<ConeData> ConeData::Load(const QString& type, double z0)
{
    kx_cone_data raw{};
    const QByteArray name = type.toUtf8();
    if (kx_cone_fill(&raw, name.constData(), z0) != 1 || raw.count < kRingFeatures)
        return std::nullopt;
    ConeData cone;
    cone.type = type;
    cone.z0 = z0;
    cone.backPlane = kx_cone_back_plane(name.constData(), z0);
    for (int k = 0; k < kRingFeatures; ++k) {
        cone.A[k] = std::fabs(raw.PosAxial[k]);
        cone.B[k] = raw.PosRadial[k];
    }
    return cone;
}

Instrument Instrument::NewInstallation()
{
    Instrument inst;
    inst.cone = *ConeData::Load(QStringLiteral("1"), 60.0);
    return inst;
}

std::optional<Instrument> Instrument::FromSettings(double fatorCorrecao, double lateralXD, double lateralYD,
                                                   double lateralXS, double lateralYS,
                                                   const QString& coneType, double z0, QString* error)
{
    const auto fail = [error](const QString& text) {
        if (error)
            *error = text;
        return std::nullopt;
    };
    // A camera of more than 0.1 mm per pixel would not show a cornea at all.
    const auto scaleOk = [](double v) { return std::isfinite(v) && v > 0.0 && v <= 0.1; };
    if (!scaleOk(fatorCorrecao))
        return fail(QStringLiteral("FatorCorrecao %1 is not a usable scale (mm per pixel, above 0 and up to 0.1).")
                        .arg(fatorCorrecao));
    for (const double v : {lateralXD, lateralYD, lateralXS, lateralYS}) {
        if (!scaleOk(v))
            return fail(QStringLiteral("Lateral scale factor %1 is not usable (mm per pixel, above 0 and up to 0.1).")
                            .arg(v));
    }
    auto cone = ConeData::Load(coneType, z0);
    if (!cone)
        return fail(QStringLiteral("The cone-data module has no cone \"%1\" for Z0 = %2 mm.").arg(coneType).arg(z0));
    Instrument inst;
    inst.mmPerPixel = fatorCorrecao;
    inst.lateralXD = lateralXD;
    inst.lateralYD = lateralYD;
    inst.lateralXS = lateralXS;
    inst.lateralYS = lateralYS;
    inst.cone = *cone;
    return inst;
}

double MeridianAngle(int meridian)
{
    double a = std::fmod(180.0 - meridian, 360.0);
    if (a < 0.0)
        a += 360.0;
    return a;
}

} // namespace kx::sim
