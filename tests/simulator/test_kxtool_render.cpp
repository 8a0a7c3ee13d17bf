// kxtool render end to end: files written, eye refused, installation used.
#include "SimImage.h"
#include "UBIniFile.h"
#include "UBInstallation.h"

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace {

struct ToolRun {
    int status = -1;
    QString out;
    QString err;
};

ToolRun Kxtool(const QStringList& args)
{
    QProcess p;
    p.start(QStringLiteral(KX_KXTOOL), args);
    p.waitForFinished(60000);
    return {p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1, QString::fromUtf8(p.readAllStandardOutput()),
            QString::fromUtf8(p.readAllStandardError())};
}

QString WriteEye(const QTemporaryDir& dir, const QByteArray& json)
{
    const QString path = dir.filePath("eye.json");
    QFile f(path);
    f.open(QIODevice::WriteOnly);
    f.write(json);
    return path;
}

QJsonObject ReadTruth(const QString& folder)
{
    QFile f(folder + "/truth.json");
    f.open(QIODevice::ReadOnly);
    return QJsonDocument::fromJson(f.readAll()).object();
}

TEST(KxtoolRender, WritesBothPicturesAndTheTruth)
{
    QTemporaryDir dir;
    const QString out = dir.filePath("out/od");
    const ToolRun r = Kxtool({"render", WriteEye(dir, R"({"surface": "toric", "r_flat": 7.9, "r_steep": 7.5, "axis": 20,
                                                       "eye": "OS", "seed": 4})"),
                          out});
    ASSERT_EQ(r.status, 0) << r.err.toStdString();
    for (const char* name : {"central.bmp", "lateral.bmp"}) {
        QFile f(out + "/" + name);
        ASSERT_TRUE(f.open(QIODevice::ReadOnly)) << name;
        const auto picture = kx::sim::DecodeBmp(f.readAll());
        ASSERT_TRUE(picture) << name;
        EXPECT_EQ(picture->width, 640);
        EXPECT_EQ(picture->height, 480);
    }
    const QJsonObject truth = ReadTruth(out);
    EXPECT_EQ(truth["eye"].toObject()["eye"].toString(), "OS");
    EXPECT_EQ(truth["rings"].toObject()["radius_px"].toArray().size(), 360);
    EXPECT_EQ(truth["rings"].toObject()["radius_px"].toArray()[0].toArray().size(), 32);
    EXPECT_EQ(truth["keratometry"].toArray()[0].toObject()["axis_steep_deg"].toInt(), 20);
    EXPECT_EQ(truth["instrument"].toObject()["mm_per_pixel"].toDouble(), 0.0185);
    EXPECT_FALSE(truth.contains("sphere"));
}

TEST(KxtoolRender, RefusesABadEyeWithItsMessage)
{
    QTemporaryDir dir;
    const ToolRun r = Kxtool({"render", WriteEye(dir, R"({"surface": "sphere", "r": -7.8, "shape": 1})"),
                          dir.filePath("out")});
    EXPECT_EQ(r.status, 1);
    EXPECT_TRUE(r.err.contains("\"r\" = -7.8 is outside")) << r.err.toStdString();
    EXPECT_TRUE(r.err.contains("Unknown field \"shape\"")) << r.err.toStdString();
    EXPECT_FALSE(QFile::exists(dir.filePath("out/central.bmp")));

    EXPECT_EQ(Kxtool({"render", dir.filePath("missing.json"), dir.filePath("out")}).status, 1);
    EXPECT_EQ(Kxtool({"render", dir.filePath("missing.json")}).status, 2);
}

TEST(KxtoolRender, UsesTheInstrumentOfTheNamedInstallation)
{
    QTemporaryDir dir;
    const QString data = dir.filePath("inst");
    kx::TInstallationOptions options;
    options.modulesDir = dir.path();
    kx::CreateInstallation(data, options);
    kx::TBIniFile ini(data + "/QX3100.ini");
    ini.WriteString("QX", "FatorCorrecao", "0.0200");
    ini.WriteString("QX", "Z0", "62.0");
    const QString eye = WriteEye(dir, R"({"surface": "sphere", "r": 7.8})");
    const ToolRun r = Kxtool({"--data", data, "render", eye, dir.filePath("a")});
    ASSERT_EQ(r.status, 0) << r.err.toStdString();
    const QJsonObject instrument = ReadTruth(dir.filePath("a"))["instrument"].toObject();
    EXPECT_EQ(instrument["mm_per_pixel"].toDouble(), 0.02);
    EXPECT_EQ(instrument["z0_mm"].toDouble(), 62.0);

    ini.WriteString("QX", "TipoCone", "9");
    const ToolRun bad = Kxtool({"--data", data, "render", eye, dir.filePath("b")});
    EXPECT_EQ(bad.status, 1);
    EXPECT_TRUE(bad.err.contains("no cone \"9\"")) << bad.err.toStdString();
}

} // namespace
