// The module list built from a modules folder, the processing module's
// information step, and the module file version.
#include "UBModuleScanner.h"
#include "UBVersionInfo.h"
#include "test_support.h"

#include <QFile>
#include <QRegularExpression>
#include <QTemporaryDir>

#include <sys/stat.h>

using kxtest::Fixture;
using kxtest::FixtureFolder;

namespace {

TEST(ScanModules, ListsFourLinesPerModuleInDescendingNameOrder)
{
    kxtest::ScopedAlerts alerts;
    EXPECT_EQ(kx::ScanModules(FixtureFolder("abc")),
              (QStringList{QString::fromUtf8("Mapa Cé"), "Simples", "12", "3.12.65535.0",
                           "Mapa B", "Wizard", "1", "1.0.3.7",
                           "Mapa A", "Simples", "4", "2.1.0.15"}));
    EXPECT_TRUE(alerts.service().Alerts().empty());
}

TEST(ScanModules, InformationTextsThatDoNotFitTheList)
{
    struct Case {
        const char* scenario;
        QStringList list;
    };
    const Case cases[] = {
        // Two information lines add nothing; the module beside it still counts.
        {"duas", {"Valido", "Wizard", "5", "4.0.0.1"}},
        // A type other than 1 or 2 gives an empty type line: still four lines.
        {"tipo3", {"Tipo Tres", "", "2", "1.2.3.4"}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(kx::ScanModules(FixtureFolder(c.scenario)), c.list) << c.scenario;
}

TEST(ScanModules, PassesOverFilesThatAreNotUsableModules)
{
    // Lixo.so is text, Dir.so a folder, SemInfo.so lacks InfoMapa, OutraAbi.so
    // and SemAbi.so fail the ABI check, Garbage.so writes an unusable text,
    // Maiusculo.txt does not match the pattern.
    kxtest::ScopedAlerts alerts;
    EXPECT_EQ(kx::ScanModules(FixtureFolder("invalid")), (QStringList{"Valido", "Wizard", "5", "4.0.0.1"}));

    // The ABI refusals are the information binding's own alerts, in scan order.
    const QRegularExpression alert(QStringLiteral("^\r\rErro ao Abrir Dll![0-9]+$"));
    const auto& shown = alerts.service().Alerts();
    ASSERT_EQ(shown.size(), 2u);
    for (const auto& a : shown) {
        EXPECT_TRUE(alert.match(a.text).hasMatch()) << a.text.toStdString();
        EXPECT_EQ(a.kind, QStringLiteral("S"));
    }
}

TEST(ScanModules, OnlyRegularFilesCountAndLinksAreFollowed)
{
    QTemporaryDir folder;
    ASSERT_TRUE(folder.isValid());
    const QString dir = folder.path();
    ASSERT_TRUE(QFile::link(Fixture("abc", "A.so"), dir + "/Elo.so"));
    ASSERT_TRUE(QFile::link(Fixture("abc", "B.so"), dir + "/MAIUSCULO.SO"));
    ASSERT_TRUE(QFile::link(FixtureFolder("abc"), dir + "/Pasta.so"));
    ASSERT_TRUE(QFile::link(dir + "/naoexiste.so", dir + "/Quebrado.so"));
    ASSERT_EQ(mkfifo(QFile::encodeName(dir + "/Fila.so").constData(), 0600), 0);

    // A fifo would block a reader forever; reaching the end proves it was skipped.
    EXPECT_EQ(kx::ScanModules(dir), (QStringList{"Mapa B", "Wizard", "1", "1.0.3.7",
                                                 "Mapa A", "Simples", "4", "2.1.0.15"}));
}

TEST(ScanModules, MissingOrEmptyFolderGivesAnEmptyList)
{
    QTemporaryDir empty;
    EXPECT_TRUE(kx::ScanModules(empty.path()).isEmpty());
    EXPECT_TRUE(kx::ScanModules(empty.path() + "/nao-existe").isEmpty());
}

TEST(ProcessingModuleInfo, ReadsTheTextOrNothing)
{
    EXPECT_EQ(kx::ReadProcessingModuleInfo(Fixture("bindings", "Processamento.so")),
              (QStringList{"Processamento de teste", "1", "0"}));
    // A map module has no "Info"; the step then reads nothing.
    EXPECT_TRUE(kx::ReadProcessingModuleInfo(Fixture("bindings", "MapaCompleto.so")).isEmpty());
    EXPECT_TRUE(kx::ReadProcessingModuleInfo(Fixture("bindings", "Ausente.so")).isEmpty());
}

TEST(VersionInfo, FileVersionTextOfModulesAndOtherFiles)
{
    const kx::TBVersionInfo info;
    struct Case {
        const char* scenario;
        const char* file;
        const char* text;
    };
    const Case cases[] = {
        {"abc", "A.so", "2.1.0.15"},
        {"abc", "C.so", "3.12.65535.0"},
        // The version does not depend on the ABI check.
        {"bindings", "OutraAbi.so", "1.0.0.0"},
        {"bindings", "SemVersao.so", ""},
        {"bindings", "Lixo.so", ""},
        {"bindings", "Ausente.so", ""},
        {"invalid", "Dir.so", ""},
    };
    for (const auto& c : cases)
        EXPECT_EQ(info.FileVersionText(Fixture(c.scenario, c.file)), QString::fromLatin1(c.text)) << c.file;
}

TEST(VersionInfo, ReadVersionFillsNumbersAndName)
{
    kx::TBVersionInfo info;
    ASSERT_TRUE(info.ReadVersion(Fixture("abc", "A.so")));
    EXPECT_EQ(info.DisplayName(), QStringLiteral("A.so"));
    EXPECT_EQ(info.FileVersion(), QStringLiteral("2.1.0.15"));
    EXPECT_EQ(info.Numbers(), (std::array<uint16_t, 4>{2, 1, 0, 15}));
    EXPECT_EQ(info.Build(), 15);

    EXPECT_FALSE(info.ReadVersion(Fixture("bindings", "SemVersao.so")));
    EXPECT_EQ(info.DisplayName(), QStringLiteral("SemVersao.so"));
    EXPECT_TRUE(info.FileVersion().isEmpty());
    EXPECT_EQ(info.Numbers(), (std::array<uint16_t, 4>{}));
}

} // namespace
