#pragma once
// Deterministic noise: textures from a hash of lattice points, camera noise
// from SplitMix64 streams keyed by seed, frame and row.
#include <cmath>
#include <cstdint>

namespace kx::sim {

inline uint64_t SplitMix64(uint64_t& state)
{
    uint64_t z = (state += 0x9e3779b97f4a7c15ull);
    z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ull;
    z = (z ^ (z >> 27)) * 0x94d049bb133111ebull;
    return z ^ (z >> 31);
}

inline uint32_t HashLattice(int32_t i, int32_t j, uint32_t seed)
{
    uint64_t s = (static_cast<uint64_t>(static_cast<uint32_t>(i)) << 32) ^ static_cast<uint32_t>(j) ^
                 (static_cast<uint64_t>(seed) * 0x9e3779b97f4a7c15ull);
    return static_cast<uint32_t>(SplitMix64(s) >> 32);
}

// Smooth value noise in [0, 1] on a unit lattice; periodU > 0 wraps the
// first coordinate (angular textures).
inline double LatticeNoise(double u, double v, int periodU, uint32_t seed)
{
    const double fu = std::floor(u);
    const double fv = std::floor(v);
    int i0 = static_cast<int>(fu);
    const int j0 = static_cast<int>(fv);
    double tu = u - fu;
    double tv = v - fv;
    tu = tu * tu * (3.0 - 2.0 * tu);
    tv = tv * tv * (3.0 - 2.0 * tv);
    int i1 = i0 + 1;
    if (periodU > 0) {
        i0 = ((i0 % periodU) + periodU) % periodU;
        i1 = ((i1 % periodU) + periodU) % periodU;
    }
    const double k = 1.0 / 4294967295.0;
    const double a = HashLattice(i0, j0, seed) * k;
    const double b = HashLattice(i1, j0, seed) * k;
    const double c = HashLattice(i0, j0 + 1, seed) * k;
    const double d = HashLattice(i1, j0 + 1, seed) * k;
    return (1 - tv) * ((1 - tu) * a + tu * b) + tv * ((1 - tu) * c + tu * d);
}

inline double ValueNoise(double x, double y, uint32_t seed)
{
    return LatticeNoise(x, y, 0, seed);
}

// Noise over an angle phi (radians) with `cells` lattice cells per turn.
inline double PeriodicNoise(double phi, int cells, double v, uint32_t seed)
{
    return LatticeNoise(phi / (2.0 * M_PI) * cells + cells, v, cells, seed);
}

// Standard normal deviates (Marsaglia's polar method, in float: a frame
// needs one per pixel and the camera noise needs no more precision).
class NormalSource {
public:
    NormalSource(uint64_t seed, uint64_t frame, uint64_t stream)
    {
        state_ = seed * 0xd1342543de82ef95ull;
        SplitMix64(state_);
        state_ ^= frame * 0x9e3779b97f4a7c15ull;
        SplitMix64(state_);
        state_ ^= stream * 0xc2b2ae3d27d4eb4full;
    }

    float Next()
    {
        if (hasSpare_) {
            hasSpare_ = false;
            return spare_;
        }
        for (;;) {
            const uint64_t bits = SplitMix64(state_);
            // Two uniforms in (-1, 1) from the two halves of one draw.
            const float u = static_cast<float>(static_cast<int32_t>(bits >> 32)) * 0x1.0p-31f;
            const float v = static_cast<float>(static_cast<int32_t>(bits & 0xffffffffu)) * 0x1.0p-31f;
            const float s = u * u + v * v;
            if (s >= 1.0f || s == 0.0f)
                continue;
            const float k = std::sqrt(-2.0f * std::log(s) / s);
            spare_ = v * k;
            hasSpare_ = true;
            return u * k;
        }
    }

private:
    uint64_t state_ = 0;
    float spare_ = 0.0f;
    bool hasSpare_ = false;
};

} // namespace kx::sim
