#include "SimTruth.h"

#include "SimLateral.h"
#include "SimOptics.h"
#include "SimParallel.h"
#include "SimSurface.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <cmath>

namespace kx::sim {

KeratometryTruth TrueKeratometry(const Scene& scene, PicturePoint reflex, double zoneMm)
{
    const double f = scene.GetInstrument().mmPerPixel;
    const int slots = std::min(300, static_cast<int>(std::nearbyint(zoneMm / f)));
    const auto power = [&](double thetaDeg, int slot) {
        const double r = slot == 0 ? 0.25 * f : slot * f;
        const double t = thetaDeg * M_PI / 180.0;
        return scene.AxialPower(reflex, {reflex.x + r * std::cos(t), reflex.y + r * std::sin(t)});
    };
    std::array<double, 181> pair{};
    for (int a = 1; a <= 180; ++a) {
        const double theta = 180.0 - a;
        double sum = 0.0;
        for (int j = 0; j <= slots; ++j)
            sum += 0.5 * (power(theta, j) + power(theta + 180.0, j));
        pair[a] = sum / (slots + 1);
    }
    int steep = 0;
    double best = 0.0;
    for (int a = 1; a <= 180; ++a) {
        if (pair[a] >= best) {
            best = pair[a];
            steep = a;
        }
    }
    KeratometryTruth k;
    k.zoneMm = zoneMm;
    if (steep == 0)
        return k;
    const int flat = steep <= 90 ? steep + 90 : steep - 90;
    k.kSteep = pair[steep];
    k.kFlat = pair[flat];
    k.rSteep = kKeratometric / k.kSteep;
    k.rFlat = kKeratometric / k.kFlat;
    k.axisSteep = 180 - steep;
    k.axisFlat = k.axisSteep > 90 ? k.axisSteep - 90 : k.axisSteep + 90;
    return k;
}

std::optional<Truth> ComputeTruth(const Instrument& instrument, const EyeModel& eye, int threads)
{
    const Scene scene(instrument, eye);
    const auto reflex = scene.Reflex();
    if (!reflex)
        return std::nullopt;
    const PictureScale pic = scene.Picture();
    Truth t;
    t.eye = eye;
    t.instrument = instrument;
    t.reflexMm = *reflex;
    t.reflexPx[0] = pic.ToPixelX(reflex->x);
    t.reflexPx[1] = pic.ToPixelY(reflex->y);
    t.rings.resize(kMeridians);
    ParallelRows(kMeridians, threads, [&](int begin, int end) {
        for (int i = begin; i < end; ++i) {
            const int meridian = i + 1;
            const double theta = MeridianAngle(meridian);
            const auto radii = scene.FeatureRadii(*reflex, theta);
            const double c = std::cos(theta * M_PI / 180.0);
            const double s = std::sin(theta * M_PI / 180.0);
            int count = 0;
            bool gap = false;
            for (int k = 0; k < kRingFeatures; ++k) {
                RingPointTruth& p = t.rings[i][k];
                if (std::isnan(radii[k]))
                    continue;
                const PicturePoint at{reflex->x + radii[k] * c, reflex->y + radii[k] * s};
                p.heightMm = radii[k];
                p.radiusPx = radii[k] / instrument.mmPerPixel;
                p.axialPower = scene.AxialPower(*reflex, at);
                p.visible = scene.Visible(at.x, at.y);
                if (p.visible && !gap)
                    count = k + 1;
                else
                    gap = true;
            }
            t.ringCount[i] = count;
        }
    });
    for (const double zone : {1.5, 2.5})
        t.keratometry.push_back(TrueKeratometry(scene, *reflex, zone));

    if (eye.surface == SurfaceKind::Sphere) {
        std::array<double, kRingFeatures> h{};
        for (int k = 0; k < kRingFeatures; ++k)
            h[k] = SphereReflectionHeight(eye.r, instrument.cone.A[k] + eye.defocusMm, instrument.cone.B[k]);
        t.sphereHeightsMm = h;
    }
    const double temporal = eye.eye == EyeSide::Right ? -kPupilTemporalOffsetMm : kPupilTemporalOffsetMm;
    t.pupilPx[0] = pic.ToPixelX(eye.decenterXMm + temporal);
    t.pupilPx[1] = pic.ToPixelY(eye.decenterYMm);
    t.pupilPx[2] = kPupilRadiusMm / instrument.mmPerPixel;
    const LateralScale lateral = LateralScaleOf(instrument, eye.eye);
    t.lateralApexPx[0] = lateral.ToPixelX(-eye.defocusMm);
    t.lateralApexPx[1] = lateral.ToPixelY(eye.decenterYMm);
    return t;
}

namespace {

QJsonValue Rounded(double v, int decimals)
{
    if (!std::isfinite(v))
        return QJsonValue(QJsonValue::Null);
    const double scale = std::pow(10.0, decimals);
    return std::round(v * scale) / scale;
}

template <typename Get>
QJsonArray PerMeridian(const Truth& t, Get get)
{
    QJsonArray all;
    for (const auto& meridian : t.rings) {
        QJsonArray row;
        for (const RingPointTruth& p : meridian)
            row.append(p.radiusPx > 0.0 ? get(p) : QJsonValue(QJsonValue::Null));
        all.append(row);
    }
    return all;
}

} // namespace

QByteArray TruthToJson(const Truth& t)
{
    const Instrument& inst = t.instrument;
    QJsonArray axial, radial;
    for (int k = 0; k < kRingFeatures; ++k) {
        axial.append(inst.cone.A[k]);
        radial.append(inst.cone.B[k]);
    }
    const LateralScale lateral = LateralScaleOf(inst, t.eye.eye);
    QJsonObject instrument{
        {"mm_per_pixel", inst.mmPerPixel},
        {"lateral_mm_per_pixel", QJsonArray{lateral.mmPerPixelX, lateral.mmPerPixelY}},
        {"cone_type", inst.cone.type},
        {"z0_mm", inst.cone.z0},
        {"back_plane_mm", inst.cone.backPlane},
        {"cone_axial_mm", axial},
        {"cone_radial_mm", radial},
        {"led_radius_mm", inst.ledRadiusMm},
    };
    QJsonArray counts, angles;
    for (int i = 0; i < kMeridians; ++i) {
        counts.append(t.ringCount[i]);
        angles.append(MeridianAngle(i + 1));
    }
    QJsonObject rings{
        {"meridian_angle_deg", angles},
        {"ring_count", counts},
        {"radius_px", PerMeridian(t, [](const RingPointTruth& p) { return Rounded(p.radiusPx, 5); })},
        {"height_mm", PerMeridian(t, [](const RingPointTruth& p) { return Rounded(p.heightMm, 7); })},
        {"axial_power_d", PerMeridian(t, [](const RingPointTruth& p) { return Rounded(p.axialPower, 5); })},
        {"visible", PerMeridian(t, [](const RingPointTruth& p) { return QJsonValue(p.visible); })},
    };
    QJsonArray keratometry;
    for (const KeratometryTruth& k : t.keratometry) {
        keratometry.append(QJsonObject{
            {"zone_mm", k.zoneMm},
            {"k_steep_d", Rounded(k.kSteep, 5)},
            {"k_flat_d", Rounded(k.kFlat, 5)},
            {"k_dif_d", Rounded(k.kSteep - k.kFlat, 5)},
            {"r_steep_mm", Rounded(k.rSteep, 6)},
            {"r_flat_mm", Rounded(k.rFlat, 6)},
            {"axis_steep_deg", k.axisSteep},
            {"axis_flat_deg", k.axisFlat},
        });
    }
    QJsonObject root{
        {"format", "kestrax simulator truth 1"},
        {"eye", EyeToJson(t.eye)},
        {"instrument", instrument},
        {"picture", QJsonObject{{"width", kPictureWidth}, {"height", kPictureHeight},
                                {"axis_px", QJsonArray{319.5, 239.5}}}},
        {"reflex_px", QJsonArray{Rounded(t.reflexPx[0], 5), Rounded(t.reflexPx[1], 5)}},
        {"reflex_mm", QJsonArray{Rounded(t.reflexMm.x, 7), Rounded(t.reflexMm.y, 7)}},
        {"pupil_px", QJsonObject{{"center", QJsonArray{Rounded(t.pupilPx[0], 3), Rounded(t.pupilPx[1], 3)}},
                                 {"radius", Rounded(t.pupilPx[2], 3)}}},
        {"rings", rings},
        {"keratometry", keratometry},
        {"lateral", QJsonObject{{"apex_px", QJsonArray{Rounded(t.lateralApexPx[0], 3), Rounded(t.lateralApexPx[1], 3)}},
                                {"instrument_side", lateral.towardsInstrument > 0 ? "right" : "left"}}},
    };
    if (t.sphereHeightsMm) {
        QJsonArray heights, px;
        for (const double h : *t.sphereHeightsMm) {
            heights.append(Rounded(h, 9));
            px.append(Rounded(h / inst.mmPerPixel, 6));
        }
        root["sphere"] = QJsonObject{{"radius_mm", t.eye.r}, {"heights_mm", heights}, {"radius_px", px}};
    }
    return QJsonDocument(root).toJson(QJsonDocument::Indented);
}

} // namespace kx::sim
