#pragma once
// Ring detection in the central picture: the corneal reflex (ring centre),
// the 32 ring features along 360 meridians, the ring count of each meridian
// and the pupil. docs/processing.md explains every step and threshold.
#include "PrImage.h"
#include "PrOptics.h"

#include <array>
#include <string>
#include <vector>

namespace kx::proc {

inline constexpr int kMeridians = 360;

// Picture direction of file meridian index m (0..359, file line m + 1):
// TABO angle 179 - m degrees, x to the right, rows downwards.
void MeridianDirection(int m, double& dx, double& dy);

// The corneal reflex of the central LED: the brightest compact spot.
struct Reflex {
    double x = 0.0;          // picture pixels (pixel centres at whole numbers)
    double y = 0.0;
    double radius = 0.0;     // of the bright spot, px
    double peak = 0.0;       // grey level
    double background = 0.0; // grey level around it
    bool crowded = false;    // the rings join the reflex: it is there, they cannot be told apart
};
bool FindReflex(const GreyImage& image, Reflex& reflex, std::string& error);

// Grey-level profiles from the ring centre along the 360 meridians, one
// sample per pixel of radius, and their differences.
// Meridians are packed one after another, each with its own length and a
// few zeros past its end, so no memory is spent on the picture's corners.
struct Profiles {
    static constexpr int kTail = 4;             // zeros past each meridian's length
    std::array<int, kMeridians> length{};       // samples t = 0..length - 1
    std::array<size_t, kMeridians> offset{};    // where meridian m starts in g and d
    std::vector<float> g;                       // g[offset[m] + t]
    std::vector<float> d;                       // g[t + 1] - g[t], located at t + 0.5
    const float* G(int m) const { return &g[offset[m]]; }
    const float* D(int m) const { return &d[offset[m]]; }
};
void SampleProfiles(const GreyImage& image, double cx, double cy, Profiles& out);

struct RingDetection {
    double cx = 0.0;
    double cy = 0.0;
    // Distance of feature k + 1 from the ring centre, px; valid for k < count.
    std::array<std::array<double, kFeatures>, kMeridians> radius{};
    std::array<int, kMeridians> count{};    // features 1..count found and consistent
    std::array<int, kMeridians> expected{}; // features the picture could show there
    // Per point below count: found in the picture, or filled in from the
    // neighbouring meridians (a short hole between measured points).
    std::array<std::array<bool, kFeatures>, kMeridians> measured{};
    std::array<std::array<bool, kFeatures>, kMeridians> filled{};
    double edgeStrength = 0.0;              // typical ring edge, grey levels per px
    std::array<double, kFeatures> typical{}; // median radius of each feature over the meridians, px
};

// Finds the features around the reflex. False, with the reason, when the
// picture shows no ring pattern: fewer than half of the meridians hold four
// consistent features.
bool DetectRings(const GreyImage& image, const Reflex& reflex, int features, Profiles& profiles,
                 RingDetection& rings, std::string& error);

// Cuts meridian m's count at feature index k (0-based) and keeps the rest.
inline void CutMeridian(RingDetection& rings, int m, int k)
{
    if (k < rings.count[m])
        rings.count[m] = k;
}

// The pupil margin under and beyond the rings: a circle in picture pixels.
struct Pupil {
    bool found = false;
    double x = 0.0, y = 0.0, radius = 0.0;
};
// The eye behind the rings along every meridian, from the first feature on:
// dark gaps as they are, white bands less the light the rings add, NaN within
// 1.5 px of an edge; level[m][i] is at radius begin[m] + i. Found once for the
// pupil search and its margin correction (which changes a meridian's edges
// only after reading its own level).
struct EyeBehindRings {
    std::array<std::vector<double>, kMeridians> level;
    std::array<int, kMeridians> begin{};
    std::array<bool, kMeridians> found{};
};
void FindEyeBehindRings(const Profiles& profiles, const RingDetection& rings, EyeBehindRings& eye);

Pupil FindPupil(const RingDetection& rings, const EyeBehindRings& eye);

// Where the pupil margin runs under a ring edge, its step in the eye behind
// the rings pulls the edge's centroid. The step (its height measured on the
// eye behind the rings either side, its spread that of the ring edges) is
// taken out of the differences and those edges are located again.
void CorrectPupilMargin(const Profiles& profiles, const Pupil& pupil, RingDetection& rings,
                        const EyeBehindRings& eye);

} // namespace kx::proc
