#pragma once
// The model eye: corneal surface, side, placement in front of the instrument,
// eyelid and camera noise. Lengths in mm, angles in TABO degrees as seen in the
// central picture (0 at the picture's right, counter-clockwise, 90 up);
// positions in the picture plane with x to the picture's right and y up.
#include <QByteArray>
#include <QJsonObject>
#include <QString>

#include <cstdint>
#include <optional>

namespace kx::sim {

enum class SurfaceKind { Sphere, Conic, Toric, Keratoconus, Irregular };
enum class EyeSide { Right, Left };      // "OD", "OS"
enum class Appearance { Eye, Ball };     // a living eye, or a calibration ball on black

struct ConeBump {
    double heightUm = 0.0; // towards the instrument
    double sigmaMm = 1.0;
    double xMm = 0.0;      // centre relative to the corneal apex
    double yMm = 0.0;
    bool operator==(const ConeBump&) const = default;
};

struct EyeModel {
    SurfaceKind surface = SurfaceKind::Sphere;
    double r = 7.8;          // sphere, conic, keratoconus: apical radius; irregular: the half meridian axis + 180
    double q = 0.0;          // asphericity of every surface but the sphere
    double rFlat = 7.8;      // toric, irregular
    double rSteep = 7.8;     // toric, irregular (irregular: the half meridian at axis)
    double axisDeg = 0.0;    // steep meridian
    ConeBump cone;           // keratoconus
    EyeSide eye = EyeSide::Right;
    double decenterXMm = 0.0;
    double decenterYMm = 0.0;
    double defocusMm = 0.0;  // positive: the eye is farther from the instrument than focus
    double noise = 2.0;      // grey-level standard deviation
    uint64_t seed = 1;
    std::optional<double> eyelidMm; // upper lid margin above the apex; none: out of view
    Appearance appearance = Appearance::Eye;

    bool operator==(const EyeModel&) const = default;

    static EyeModel Sphere(double radius);
    // A calibration ball: a sphere on black, no eye around it.
    static EyeModel CalibrationBall(double radius);
    static EyeModel Toric(double rFlat, double rSteep, double axisDeg, EyeSide side = EyeSide::Right);
};

// Anatomy shared by every model eye.
inline constexpr double kLimbusRadiusMm = 5.85;
inline constexpr double kPupilRadiusMm = 1.75;
inline constexpr double kPupilTemporalOffsetMm = 0.2;
inline constexpr double kEyelidArcRadiusMm = 25.0;
inline constexpr double kEyelidNasalOffsetMm = 0.5;

// Parses and checks an EYE.json text. Every problem found is reported, one
// per line, in *error; nullopt then.
std::optional<EyeModel> ParseEye(const QByteArray& json, QString* error);

// The EYE.json fields of eye (those that apply to its surface, and every
// optional field); ParseEye reads it back to the same eye.
QJsonObject EyeToJson(const EyeModel& eye);

QString SurfaceName(SurfaceKind kind);
QString EyeName(EyeSide side);

} // namespace kx::sim
