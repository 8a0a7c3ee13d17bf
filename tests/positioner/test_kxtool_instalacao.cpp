// kxtool positioner on an installation: its settings choose the link, the
// port, the steps per pixel and the virtual controller's speed, and a bad
// value stops the command with the key named.
#include "UBIniFile.h"
#include "UBInstallation.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <map>

using namespace kx;

namespace {

// Runs the built kxtool program's positioner command against a new installation and checks its
// exit status, its standard error and its JSON output. Installation creates the installation in a
// temporary folder. Set writes "SECTION/KEY" values into its QX3100.ini, and Run starts kxtool
// with --data pointing at that folder, then collects the Outcome. Each table case first writes a
// common baseline and then its own values over it, so a case names only the keys it changes. Cases
// with no expected link must print no JSON. The other cases are checked on the link, the folder
// and the first reported command.
struct Outcome {
    int status = -1;
    QJsonObject json;
    QString err;
};

// A new installation's settings files in a folder of its own.
class Installation {
public:
    Installation()
    {
        TInstallationOptions o;
        o.modulesDir = dir.filePath("modules");
        o.version = QStringLiteral("0.1.0.0");
        o.date = QStringLiteral("13/12/2026");
        // created stays false when the temporary folder could not be made or CreateInstallation
        // returns anything but Created. Each case asserts on it before touching the folder.
        created = dir.isValid() && CreateInstallation(dir.path(), o) == TInstallResult::Created;
    }

    void Set(const std::map<QString, QString>& values)
    {
        TBIniFile ini(dir.filePath("QX3100.ini"));
        for (const auto& [key, value] : values) {
            // Each key must hold a slash. The part before it is the ini section and the part after
            // it the key, so "SERIAL/COM" writes COM in section SERIAL.
            const QStringList parts = key.split(QLatin1Char('/'));
            ini.WriteString(parts[0], parts[1], value);
        }
    }

    Outcome Run(const QStringList& args)
    {
        QProcess p;
        p.start(QStringLiteral(KXTOOL_PATH), QStringList{"--data", dir.path(), "positioner"} + args);
        Outcome o;
        // The wait is bounded. After 60 seconds the process is killed and reaped, the failure is
        // recorded, and the default Outcome with status -1 is returned.
        if (!p.waitForFinished(60000)) {
            p.kill();
            p.waitForFinished();
            ADD_FAILURE() << "kxtool did not finish";
            return o;
        }
        // A crash maps to -1, so it matches no expected exit code. Output that is not a JSON
        // object leaves json empty.
        o.status = p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1;
        o.json = QJsonDocument::fromJson(p.readAllStandardOutput()).object();
        o.err = QString::fromUtf8(p.readAllStandardError());
        return o;
    }

    QTemporaryDir dir;
    bool created = false;
};

} // namespace

TEST(KxtoolOnAnInstallation, SettingsChooseTheLinkAndTheSteps)
{
    struct Case {
        const char* name;
        std::map<QString, QString> settings;
        QStringList args;
        int status;
        const char* link;       // expected "link", nullptr: no JSON
        const char* text;       // first command's text
        const char* result;     // first command's result
        const char* errorPart;  // part of standard error, nullptr: empty
    };
    // The pixel texts follow the steps per pixel. Pixel 330 230 at 3.7 on both axes is 10 × 3.7 =
    // 37 steps each way, which gives V00370037. With 2 and 0.5 the same pixel gives 20 and 5,
    // which gives V00200005.
    const Case cases[] = {
        {"a new installation has no positioner", {}, {"A", "move", "1", "1"}, 0, "F", "", "no-link", nullptr},
        {"simulated instrument on the serial link",
         {{"SERIAL/SERIAL_ATIVO", "S"}, {"OPCOES/PASSOMOTORX", "3.7"}, {"OPCOES/PASSOMOTORY", "3.7"},
          {"PLATAFORMA/PASSOSPORSEGUNDO", "20000"}, {"OPCOES/AUTOPCAPTURA", "0"}},
         {"pixel", "330", "230"}, 0, "S", "V00370037", "sent", nullptr},
        {"steps per pixel from the settings",
         {{"SERIAL/SERIAL_ATIVO", "S"}, {"OPCOES/PASSOMOTORX", "2"}, {"OPCOES/PASSOMOTORY", "0.5"}},
         {"pixel", "330", "230", "--print"}, 0, "S", "V00200005", "printed", nullptr},
        {"HID link from the settings", {{"SERIAL/SERIAL_ATIVO", "N"}}, {"--print", "J"}, 0, "N", "J00000000",
         "printed", nullptr},
        {"real instrument: SERIAL/COM is opened",
         {{"SERIAL/SERIAL_ATIVO", "S"}, {"PLATAFORMA/SIMULADOR", "0"}, {"SERIAL/COM", "/nonexistent/ttyKX"}},
         {"A"}, 1, nullptr, nullptr, nullptr, "/nonexistent/ttyKX"},
        {"steps per pixel that are no number", {{"SERIAL/SERIAL_ATIVO", "S"}, {"OPCOES/PASSOMOTORX", "abc"}},
         {"A"}, 1, nullptr, nullptr, nullptr, "PASSOMOTORX"},
        {"a speed that is no number", {{"SERIAL/SERIAL_ATIVO", "S"}, {"PLATAFORMA/PASSOSPORSEGUNDO", "fast"}},
         {"A"}, 1, nullptr, nullptr, nullptr, "PASSOSPORSEGUNDO"},
        {"an unknown link letter", {{"SERIAL/SERIAL_ATIVO", "X"}}, {"A"}, 2, nullptr, nullptr, nullptr,
         "Unknown positioner link \"X\""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Installation inst;
        ASSERT_TRUE(inst.created);
        // The baseline puts every case on no link, the simulator and one step per pixel. The
        // case's own Set then overwrites only the keys it lists, because later writes replace
        // earlier ones.
        inst.Set({{"SERIAL/SERIAL_ATIVO", "F"}, {"PLATAFORMA/SIMULADOR", "1"}, {"OPCOES/PASSOMOTORX", "1"},
             {"OPCOES/PASSOMOTORY", "1"}, {"SERIAL/COM", "/dev/ttyUSB0"}, {"OPCOES/AUTOPCAPTURA", "1"},
             {"PLATAFORMA/PASSOSPORSEGUNDO", "20000"}});
        inst.Set(c.settings);
        const Outcome o = inst.Run(c.args);
        EXPECT_EQ(o.status, c.status) << o.err.toStdString();
        if (c.errorPart)
            EXPECT_TRUE(o.err.contains(QString::fromUtf8(c.errorPart))) << o.err.toStdString();
        else
            EXPECT_TRUE(o.err.isEmpty()) << o.err.toStdString();
        if (!c.link) {
            EXPECT_TRUE(o.json.isEmpty());
            continue;
        }
        EXPECT_EQ(o.json.value("link").toString(), QString::fromLatin1(c.link));
        EXPECT_EQ(o.json.value("installation").toString(), inst.dir.path());
        const QJsonArray commands = o.json.value("commands").toArray();
        // With "move" among the arguments, kxtool reports two commands: the lone A and then the
        // move. Otherwise it reports one.
        ASSERT_EQ(commands.size(), c.args.contains("move") ? 2 : 1);
        const QJsonObject first = commands[0].toObject();
        EXPECT_EQ(first.value("text").toString(), QString::fromLatin1(c.text));
        EXPECT_EQ(first.value("result").toString(), QString::fromLatin1(c.result));
        // Only a command that reached the simulated controller has a reply. The head then stands
        // 37 steps along each axis, so each expected coordinate is 37 × 0.005.
        if (QString::fromLatin1(c.result) == QLatin1String("sent")) {
            EXPECT_TRUE(o.json.value("simulated").toBool());
            EXPECT_EQ(first.value("reply").toString(), QStringLiteral("PP"));
            EXPECT_NEAR(o.json.value("head").toObject().value("x_mm").toDouble(), 37 * 0.005, 1e-9);
            EXPECT_NEAR(o.json.value("head").toObject().value("y_mm").toDouble(), 37 * 0.005, 1e-9);
        }
    }
}
