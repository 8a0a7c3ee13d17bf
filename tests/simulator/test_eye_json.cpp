// EYE.json: what is accepted, what is refused and with which message.
#include "SimEye.h"

#include <QJsonDocument>

#include <gtest/gtest.h>

namespace {

using namespace kx::sim;

TEST(EyeJson, AcceptsEachSurfaceWithItsFields)
{
    QString error;
    auto sphere = ParseEye(R"({"surface": "sphere", "r": 7.73})", &error);
    ASSERT_TRUE(sphere) << error.toStdString();
    EXPECT_EQ(sphere->surface, SurfaceKind::Sphere);
    EXPECT_EQ(sphere->r, 7.73);
    EXPECT_EQ(sphere->eye, EyeSide::Right);
    EXPECT_FALSE(sphere->eyelidMm);

    auto toric = ParseEye(R"({"surface": "toric", "r_flat": 8.0, "r_steep": 7.6, "axis": 100, "q": -0.2,
        "eye": "OS", "decenter_mm": [0.3, -0.1], "defocus_mm": -0.4, "noise": 3.5, "seed": 12,
        "eyelid_mm": 2.5})",
                              &error);
    ASSERT_TRUE(toric) << error.toStdString();
    EXPECT_EQ(toric->surface, SurfaceKind::Toric);
    EXPECT_EQ(toric->axisDeg, 100.0);
    EXPECT_EQ(toric->eye, EyeSide::Left);
    EXPECT_EQ(toric->decenterXMm, 0.3);
    EXPECT_EQ(toric->decenterYMm, -0.1);
    EXPECT_EQ(toric->seed, 12u);
    EXPECT_EQ(toric->eyelidMm.value_or(0), 2.5);

    auto kc = ParseEye(R"({"surface": "keratoconus", "r": 7.4, "q": -0.3,
        "cone": {"height_um": 40, "sigma_mm": 1.1, "x_mm": -0.6, "y_mm": -1.2}})",
                           &error);
    ASSERT_TRUE(kc) << error.toStdString();
    EXPECT_EQ(kc->cone, (ConeBump{40.0, 1.1, -0.6, -1.2}));

    auto irregular = ParseEye(R"({"surface": "irregular", "r_flat": 7.9, "r_steep": 7.3, "axis": 270})", &error);
    ASSERT_TRUE(irregular) << error.toStdString();
    EXPECT_EQ(irregular->axisDeg, 270.0) << "a half meridian pointing down";
    EXPECT_EQ(irregular->r, 7.9) << "the opposite half defaults to the flat radius";
}

TEST(EyeJson, WritesBackWhatItReads)
{
    const char* texts[] = {
        R"({"surface": "conic", "r": 7.8, "q": -0.25, "eye": "OS", "eyelid_mm": 3})",
        R"({"surface": "irregular", "r_flat": 8.0, "r_steep": 7.2, "axis": 15, "r": 7.6, "seed": 5})",
        R"({"surface": "keratoconus", "r": 7.4, "cone": {"height_um": 30, "sigma_mm": 0.8}, "appearance": "eye"})",
        R"({"surface": "sphere", "r": 8.34, "appearance": "ball", "noise": 0})",
    };
    for (const char* text : texts) {
        QString error;
        const auto eye = ParseEye(text, &error);
        ASSERT_TRUE(eye) << text << error.toStdString();
        const auto again = ParseEye(QJsonDocument(EyeToJson(*eye)).toJson(), &error);
        ASSERT_TRUE(again) << error.toStdString();
        EXPECT_EQ(*again, *eye) << text;
    }
}

TEST(EyeJson, RefusesWithAMessageNamingTheProblem)
{
    struct Case {
        const char* json;
        const char* message; // part of the message
    };
    const Case cases[] = {
        {R"({"surface": "sphere", "r": 7.8, "colour": "blue"})", "Unknown field \"colour\""},
        {R"({"surface": "sphere", "r": "7.8"})", "\"r\" must be a number"},
        {R"({"surface": "sphere", "r": -7.8})", "\"r\" = -7.8 is outside"},
        {R"({"surface": "sphere"})", "\"r\" is required"},
        {R"({"r": 7.8})", "\"surface\" is required"},
        {R"({"surface": 3, "r": 7.8})", "\"surface\" must be a text"},
        {R"({"surface": "ellipsoid", "r": 7.8})", "Unknown surface \"ellipsoid\""},
        {R"({"surface": "sphere", "r": 7.8, "q": -0.2})", "\"q\" does not apply to surface \"sphere\""},
        {R"({"surface": "toric", "r_flat": 7.6, "r_steep": 7.9, "axis": 90})", "must not exceed \"r_flat\""},
        {R"({"surface": "toric", "r_flat": 7.9, "r_steep": 7.6})", "\"axis\" is required"},
        {R"({"surface": "toric", "r_flat": 7.9, "r_steep": 7.6, "axis": 190})", "\"axis\" = 190 is outside 0 to 180"},
        {R"({"surface": "irregular", "r_flat": 7.9, "r_steep": 7.6, "axis": 370})", "\"axis\" = 370 is outside 0 to 360"},
        {R"({"surface": "toric", "r_flat": 7.9, "r_steep": 7.6, "axis": 0, "cone": {}})", "\"cone\" does not apply"},
        {R"({"surface": "keratoconus", "r": 7.5})", "\"cone\" is required"},
        {R"({"surface": "keratoconus", "r": 7.5, "cone": [1, 2]})", "\"cone\" must be an object"},
        {R"({"surface": "keratoconus", "r": 7.5, "cone": {"height_um": 30, "sigma_mm": 1, "z_mm": 1}})",
         "Unknown field \"cone.z_mm\""},
        {R"({"surface": "keratoconus", "r": 7.5, "cone": {"height_um": -30, "sigma_mm": 1}})", "\"cone.height_um\""},
        {R"({"surface": "sphere", "r": 7.8, "eye": "OE"})", "\"eye\" must be \"OD\" or \"OS\""},
        {R"({"surface": "sphere", "r": 7.8, "decenter_mm": [0.1]})", "\"decenter_mm\" must be an array of two"},
        {R"({"surface": "sphere", "r": 7.8, "decenter_mm": [0.1, 9]})", "\"decenter_mm[1]\" = 9 is outside"},
        {R"({"surface": "sphere", "r": 7.8, "noise": -1})", "\"noise\" = -1 is outside"},
        {R"({"surface": "sphere", "r": 7.8, "seed": 1.5})", "\"seed\" must be a whole number"},
        {R"({"surface": "sphere", "r": 7.8, "eyelid_mm": null})", "\"eyelid_mm\" must be a number"},
        {R"({"surface": "sphere", "r": 7.8, "appearance": "glass"})", "\"appearance\" must be"},
        {R"({"surface": "conic", "r": 7.0, "q": 1.5})", "not defined out to the limbus"},
        {R"({"surface": "sphere", "r": 7.8,})", "Not valid JSON"},
        {R"([{"surface": "sphere", "r": 7.8}])", "must be a JSON object"},
        {"", "Not valid JSON"},
    };
    for (const Case& c : cases) {
        QString error;
        EXPECT_FALSE(ParseEye(c.json, &error)) << c.json;
        EXPECT_TRUE(error.contains(QString::fromUtf8(c.message))) << c.json << "\n  gave: " << error.toStdString();
    }
}

TEST(EyeJson, ReportsEveryProblemAtOnce)
{
    QString error;
    EXPECT_FALSE(ParseEye(R"({"surface": "sphere", "r": 70, "noise": "high", "extra": 1})", &error));
    EXPECT_EQ(error.count(QLatin1Char('\n')), 2) << error.toStdString();
    // A radius already refused is not compared with the other one.
    EXPECT_FALSE(ParseEye(R"({"surface": "toric", "r_flat": 20, "r_steep": 8, "axis": 0})", &error));
    EXPECT_EQ(error.count(QLatin1Char('\n')), 0) << error.toStdString();
}

} // namespace
