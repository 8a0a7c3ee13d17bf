// The cone-data module as the program loads it: exports, the cone table and
// the two requirements its geometry was chosen for.
#include "SimTestSupport.h"
#include "kestrax_module.h"

#include <dlfcn.h>
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <memory>

namespace {

struct LibraryCloser {
    void operator()(void* handle) const { dlclose(handle); }
};

class ConeModule : public ::testing::Test {
protected:
    void SetUp() override
    {
        library_.reset(dlopen(KX_INFOCONE_MODULE, RTLD_NOW | RTLD_LOCAL));
        ASSERT_TRUE(library_) << dlerror();
        abi_ = reinterpret_cast<kx_KxModuleAbiVersion_fn>(dlsym(library_.get(), "KxModuleAbiVersion"));
        version_ = reinterpret_cast<kx_ModuleVersion_fn>(dlsym(library_.get(), "ModuleVersion"));
        load_ = reinterpret_cast<kx_CarregaDadosCone_fn>(dlsym(library_.get(), "CarregaDadosCone"));
        ASSERT_TRUE(abi_ && version_ && load_);
    }

    kx_cone_data Load(const char* type, double z0)
    {
        kx_cone_data cone{};
        EXPECT_EQ(load_(&cone, type, z0), 1);
        return cone;
    }

    std::unique_ptr<void, LibraryCloser> library_;
    kx_KxModuleAbiVersion_fn abi_ = nullptr;
    kx_ModuleVersion_fn version_ = nullptr;
    kx_CarregaDadosCone_fn load_ = nullptr;
};

constexpr double kMmPerPixel = 0.0185; // new installation
constexpr double kHalfHeightPx = 240.0;

TEST_F(ConeModule, ExportsTheModuleContract)
{
    EXPECT_EQ(abi_(), KX_MODULE_ABI_VERSION);
    uint16_t version[4] = {0, 0, 0, 0};
    version_(version);
    EXPECT_GE(version[0], 1);
    version_(nullptr); // must not crash
    // Nothing beyond the contract leaks out of the module.
    EXPECT_EQ(dlsym(library_.get(), "kx_cone_fill"), nullptr);
}

TEST_F(ConeModule, ConeOneHas32SourcesRunningOutwardsTowardsTheEye)
{
    const kx_cone_data cone = Load("1", 60.0);
    ASSERT_EQ(cone.count, KX_RING_COUNT);
    for (int k = 0; k < KX_RING_COUNT; ++k) {
        EXPECT_GT(cone.PosAxial[k], 60.0) << "behind the cone's front plane " << k;
        if (k > 0) {
            EXPECT_LT(cone.PosAxial[k], cone.PosAxial[k - 1]) << k;
            EXPECT_GT(cone.PosRadial[k], cone.PosRadial[k - 1]) << k;
        }
    }
    for (int k = KX_RING_COUNT; k < KX_CONE_MAX_RINGS; ++k)
        EXPECT_EQ(cone.PosAxial[k], 0.0);
}

TEST_F(ConeModule, WorkingDistanceMovesEverySourceAxially)
{
    const kx_cone_data near = Load("1", 60.0);
    const kx_cone_data far = Load("1", 72.5);
    for (int k = 0; k < KX_RING_COUNT; ++k) {
        EXPECT_NEAR(far.PosAxial[k] - near.PosAxial[k], 12.5, 1e-12) << k;
        EXPECT_EQ(far.PosRadial[k], near.PosRadial[k]) << k;
    }
}

// The requirements the geometry was chosen for, checked with the reflection
// solved here on its own: a 7.8 mm cornea shows all 32 features inside the
// picture height (with room for 0.3 mm of decentration), the innermost within
// 0.5 mm of the apex; the calibrated range of 6.5 to 9.5 mm stays inside the
// picture too, with features at least 4 pixels apart.
TEST_F(ConeModule, GeometryShowsEveryFeatureOfTheCalibratedRange)
{
    const kx_cone_data cone = Load("1", 60.0);
    struct Case {
        double radius;
        double maxOuterPx;
    };
    const Case cases[] = {{7.8, kHalfHeightPx - 0.3 / kMmPerPixel}, {6.5, kHalfHeightPx}, {9.5, kHalfHeightPx}};
    for (const Case& c : cases) {
        double previous = 0.0;
        for (int k = 0; k < KX_RING_COUNT; ++k) {
            const double h = simtest::SphereHeightByAngle(c.radius, cone.PosAxial[k], cone.PosRadial[k]);
            if (k == 0 && c.radius == 7.8)
                EXPECT_LE(h, 0.5) << "innermost feature";
            EXPECT_GE((h - previous) / kMmPerPixel, 4.0) << "R " << c.radius << " feature " << k + 1;
            previous = h;
        }
        EXPECT_LE(previous / kMmPerPixel, c.maxOuterPx) << "R " << c.radius;
    }
}

TEST_F(ConeModule, RefusesBadArgumentsAndLeavesTheRecordAlone)
{
    struct Case {
        const char* what;
        const char* type;
        double z0;
    };
    const Case cases[] = {
        {"unknown type", "7", 60.0},
        {"empty type", "", 60.0},
        {"null type", nullptr, 60.0},
        {"type with a blank", "1 ", 60.0},
        {"NaN working distance", "1", std::numeric_limits<double>::quiet_NaN()},
        {"infinite working distance", "1", std::numeric_limits<double>::infinity()},
        {"rim on the eye", "1", 0.0},
        {"negative working distance", "1", -60.0},
        {"working distance in metres mixed up", "1", 60000.0},
    };
    for (const Case& c : cases) {
        kx_cone_data cone;
        std::memset(&cone, 0x5a, sizeof cone);
        kx_cone_data before;
        std::memcpy(&before, &cone, sizeof cone);
        EXPECT_EQ(load_(&cone, c.type, c.z0), 0) << c.what;
        EXPECT_EQ(std::memcmp(&cone, &before, sizeof cone), 0) << c.what;
    }
    EXPECT_EQ(load_(nullptr, "1", 60.0), 0);
}

} // namespace
