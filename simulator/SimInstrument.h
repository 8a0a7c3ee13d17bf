#pragma once
// The simulated instrument: central camera scale, lateral camera scales, the
// Placido cone (as the cone-data module describes it) and the central LED.
// docs/instrument.md is the reference for every convention used here.
#include <QString>

#include <array>
#include <optional>

namespace kx::sim {

inline constexpr int kRingFeatures = 32;
inline constexpr int kPictureWidth = 640;
inline constexpr int kPictureHeight = 480;
// Keratometric index: K dioptres <=> 337.5 / K mm.
inline constexpr double kKeratometric = 337.5;

// Light-source circles of the 32 ring features in the instrument frame:
// A[k] mm from the corneal vertex plane (of an eye in focus) towards the
// instrument, B[k] mm from the axis; index 0 is feature 1.
struct ConeData {
    QString type;
    double z0 = 0.0;        // working distance: vertex plane to the cone's front plane (rim)
    double backPlane = 0.0; // axial position of the back plane: camera aperture, central LED
    std::array<double, kRingFeatures> A{};
    std::array<double, kRingFeatures> B{};

    // The numbers CarregaDadosCone returns for this type and Z0; nullopt when
    // the module would refuse them.
    static std::optional<ConeData> Load(const QString& type, double z0);
    bool operator==(const ConeData&) const = default;
};

struct Instrument {
    double mmPerPixel = 0.0185;  // central camera, QX/FatorCorrecao
    double lateralXD = 0.0230;   // lateral camera of the right eye, mm per pixel
    double lateralYD = 0.0230;
    double lateralXS = 0.0230;   // lateral camera of the left eye
    double lateralYS = 0.0230;
    ConeData cone;
    double ledRadiusMm = 1.5;    // central LED disc on the back plane
    double placidoLight = 160.0; // grey levels the cornea mirrors from a white ring; 0: rings off
    double cameraBlurPx = 0.8;   // Gaussian sigma of the camera optics in focus
    double defocusBlurPxPerMm = 1.0; // extra sigma per mm of defocus

    // The simulated instrument of a new installation: FatorCorrecao 0.0185,
    // lateral factors 0.0230, cone type "1", Z0 60 mm.
    static Instrument NewInstallation();
    // The instrument described by an installation's settings; nullopt with a
    // message when a value is unusable (unknown cone type, non-positive factor).
    static std::optional<Instrument> FromSettings(double fatorCorrecao, double lateralXD, double lateralYD,
                                                  double lateralXS, double lateralYS,
                                                  const QString& coneType, double z0, QString* error);
    bool operator==(const Instrument&) const = default;
};

// Continuous picture coordinates: pixel (c, r) has its centre at (c, r); the
// instrument axis crosses the central picture at (319.5, 239.5). Millimetres in
// the picture plane: x to the picture's right, y up.
struct PictureScale {
    double mmPerPixel;
    double ToPixelX(double xMm) const { return 319.5 + xMm / mmPerPixel; }
    double ToPixelY(double yMm) const { return 239.5 - yMm / mmPerPixel; }
    double ToMmX(double px) const { return (px - 319.5) * mmPerPixel; }
    double ToMmY(double py) const { return (239.5 - py) * mmPerPixel; }
};

// Direction of a file meridian (1..360) in TABO degrees as seen in the central
// picture: 180 - meridian, taken into [0, 360).
double MeridianAngle(int meridian);

} // namespace kx::sim
