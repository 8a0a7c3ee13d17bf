// Load rules of the bindings, the ABI check, library lifetime, and calls
// through entries a module does not have.
#include "UBAberrometriaDLL.h"
#include "UBErrors.h"
#include "UBInfoDLL.h"
#include "UBLCDLL.h"
#include "UBMapaDLL.h"
#include "UBMapasDLL.h"
#include "UBProcDLL.h"
#include "UBVersionInfo.h"
#include "test_support.h"

#include <QFile>
#include <QRegularExpression>
#include <QTemporaryDir>

#include <dlfcn.h>

#include <array>
#include <functional>

using kxtest::Fixture;

namespace {

// Enumerator order is the column order of the outcome strings. The Info bindings load with kinds
// 1, 2, 3, 0 and 4 in that order.
enum Binding { Mapa, Mapas, Proc, LC, Aberrometria, Info1, Info2, Info3, Info0, Info4, BindingCount };
const char* const kBindingNames[BindingCount] = {"UBMapaDLL", "UBMapasDLL", "UBProcDLL", "UBLCDLL",
                                                 "UBAberrometriaDLL", "UBInfoDLL 1", "UBInfoDLL 2",
                                                 "UBInfoDLL 3", "UBInfoDLL 0", "UBInfoDLL 4"};

// Loads path with one binding; reports whether it loaded and whether the
// binding held a library afterwards.
bool LoadWith(Binding binding, const QString& path, bool& loadedAfter)
{
    // Each binding is local to its case, so its destructor runs after IsLoaded is read and before
    // the function returns.
    switch (binding) {
    case Mapa: { kx::TBMapaDLL b; const bool ok = b.Load(path); loadedAfter = b.IsLoaded(); return ok; }
    case Mapas: { kx::TBMapasDLL b; const bool ok = b.Load(path); loadedAfter = b.IsLoaded(); return ok; }
    case Proc: { kx::TBProcDLL b; const bool ok = b.Load(path); loadedAfter = b.IsLoaded(); return ok; }
    case LC: { kx::TBLCDLL b; const bool ok = b.Load(path); loadedAfter = b.IsLoaded(); return ok; }
    case Aberrometria: { kx::TBAberrometriaDLL b; const bool ok = b.Load(path); loadedAfter = b.IsLoaded(); return ok; }
    case Info1: case Info2: case Info3: case Info0: case Info4: {
        // Info1 to Info3 map to kinds 1 to 3 by offset; for example Info3 − Info1 + 1 = 3. Info0
        // and Info4 are mapped explicitly.
        const int kind = binding == Info0 ? 0 : binding == Info4 ? 4 : binding - Info1 + 1;
        kx::TBInfoDLL b;
        const bool ok = b.Load(path, kind);
        loadedAfter = b.IsLoaded();
        return ok;
    }
    default: return false;
    }
}

// One row per fixture file; one letter per binding in Binding order:
// 'L' loads, '-' refuses silently, 'M' refuses with the binding's alert.
struct LoadRuleRow {
    const char* file;
    const char* outcomes;
};

TEST(ModuleBindings, LoadRulesByExportsAndBinding)
{
    // Ten letters per row, one for each binding, read with the legend above.
    const LoadRuleRow rows[] = {
        //                       Map Mps Prc LC  Abr I1  I2  I3  I0  I4
        {"Tudo.so",            "L" "L" "-" "L" "L" "L" "L" "L" "-" "-"},
        {"MapaCompleto.so",    "L" "-" "-" "-" "-" "L" "-" "-" "-" "-"},
        {"MapaOrto.so",        "L" "-" "-" "-" "-" "L" "-" "-" "-" "-"},
        {"MapaSemInfo.so",     "-" "-" "-" "-" "-" "-" "-" "-" "-" "-"},
        {"Multi.so",           "-" "L" "-" "-" "-" "L" "-" "-" "-" "-"},
        {"MultiSemWizard.so",  "-" "-" "-" "-" "-" "L" "-" "-" "-" "-"},
        {"Lente.so",           "-" "-" "-" "L" "-" "-" "-" "-" "-" "-"},
        {"Aberrometria.so",    "-" "-" "-" "-" "L" "-" "-" "-" "-" "-"},
        {"Processamento.so",   "-" "-" "L" "-" "-" "-" "L" "L" "-" "-"},
        {"ProcSemConf.so",     "-" "-" "-" "-" "-" "-" "L" "L" "-" "-"},
        // Same exports as Tudo.so, but refused by the ABI check.
        {"OutraAbi.so",        "M" "-" "-" "-" "-" "M" "M" "M" "-" "-"},
        {"SemAbi.so",          "M" "-" "-" "-" "-" "M" "M" "M" "-" "-"},
        {"SemVersao.so",       "M" "-" "-" "-" "-" "M" "M" "M" "-" "-"},
        // Not a library, and no file at all.
        {"Lixo.so",            "-" "-" "-" "-" "-" "-" "-" "-" "-" "-"},
        {"Ausente.so",         "-" "-" "-" "-" "-" "-" "-" "-" "-" "-"},
    };
    // The text is two carriage returns, the message, then a number.
    const QRegularExpression infoAlert(QStringLiteral("^\r\rErro ao Abrir Dll![0-9]+$"));

    for (const auto& row : rows) {
        // A row with a letter missing or extra fails here, before any column is read.
        ASSERT_EQ(strlen(row.outcomes), size_t(BindingCount)) << row.file;
        const QString path = Fixture("bindings", row.file);
        for (int b = 0; b < BindingCount; ++b) {
            const auto binding = static_cast<Binding>(b);
            const char expected = row.outcomes[b];
            SCOPED_TRACE(std::string(row.file) + " with " + kBindingNames[b]);
            // Each binding attempt gets its own capture, so alerts are counted per attempt.
            kxtest::ScopedAlerts alerts;
            bool loadedAfter = false;
            EXPECT_EQ(LoadWith(binding, path, loadedAfter), expected == 'L');
            EXPECT_EQ(loadedAfter, expected == 'L') << "a failed load must leave nothing loaded";

            const auto& shown = alerts.service().Alerts();
            // 'L' and '-' must both raise no alert.
            if (expected != 'M') {
                EXPECT_TRUE(shown.empty());
                continue;
            }
            ASSERT_EQ(shown.size(), 1u);
            EXPECT_EQ(shown[0].kind, QStringLiteral("S"));
            // The map binding's alert has no trailing number; every other binding's does.
            if (binding == Mapa)
                EXPECT_EQ(shown[0].text, QStringLiteral("\r\rErro ao Abrir Dll!"));
            else
                EXPECT_TRUE(infoAlert.match(shown[0].text).hasMatch()) << shown[0].text.toStdString();
        }
    }
}

// The binding appends the system error number, which is 0 here.
TEST(ModuleBindings, InfoAlertForAnotherAbiVersionEndsInZero)
{
    // The ABI check sets no system error, so the number shown is 0.
    kxtest::ScopedAlerts alerts;
    kx::TBInfoDLL info;
    EXPECT_FALSE(info.Load(Fixture("bindings", "OutraAbi.so"), 1));
    EXPECT_EQ(alerts.service().Texts(), QStringList{QStringLiteral("\r\rErro ao Abrir Dll!0")});
}

// Status, four-part version and error text together, for loaded, refused and unloadable files.
TEST(ModuleLibrary, StatusVersionAndReasonOfEachKindOfFile)
{
    using Status = kx::TBModuleLibrary::TLoadStatus;
    struct Case {
        const char* scenario;
        const char* file;
        Status status;
        std::array<uint16_t, 4> version;
        const char* reasonMentions;
    };
    // C.so reports 65535, the largest uint16_t value, which must come back unchanged. Files that
    // are not loaded report all zeros.
    const Case cases[] = {
        {"bindings", "Tudo.so", Status::Loaded, {1, 0, 0, 0}, ""},
        {"bindings", "Processamento.so", Status::Loaded, {5, 4, 3, 2}, ""},
        {"abc", "C.so", Status::Loaded, {3, 12, 65535, 0}, ""},
        {"bindings", "OutraAbi.so", Status::Refused, {}, "versão 2"},
        {"bindings", "SemAbi.so", Status::Refused, {}, "KxModuleAbiVersion"},
        {"bindings", "SemVersao.so", Status::Refused, {}, "ModuleVersion"},
        {"bindings", "Lixo.so", Status::NotLoaded, {}, "Lixo.so"},
        {"bindings", "Ausente.so", Status::NotLoaded, {}, "Ausente.so"},
        {"invalid", "Dir.so", Status::NotLoaded, {}, "Dir.so"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.file);
        kx::TBModuleLibrary library;
        EXPECT_EQ(library.Load(Fixture(c.scenario, c.file)), c.status);
        EXPECT_EQ(library.IsLoaded(), c.status == Status::Loaded);
        EXPECT_EQ(library.Version(), c.version);
        if (c.status == Status::Loaded) {
            EXPECT_TRUE(library.ErrorText().isEmpty());
            // KxFixtureLastCall is a symbol the fixtures export; symbol lookups must work only
            // while a library is loaded.
            EXPECT_NE(library.Resolve("KxFixtureLastCall"), nullptr);
            EXPECT_EQ(library.Resolve("NaoExiste"), nullptr);
        } else {
            // For loaded files reasonMentions is empty and the error text must be empty too.
            EXPECT_TRUE(library.ErrorText().contains(QString::fromUtf8(c.reasonMentions)))
                << library.ErrorText().toStdString();
            EXPECT_EQ(library.Resolve("KxFixtureLastCall"), nullptr);
        }
    }
}

TEST(ModuleLibrary, BareFileNamesAreTakenFromTheCurrentFolder)
{
    // Settings may name a module by a relative path; the system library
    // folders must not be searched instead.
    const QString previous = QDir::currentPath();
    ASSERT_TRUE(QDir::setCurrent(kxtest::FixtureFolder("bindings")));
    kx::TBModuleLibrary library;
    const auto status = library.Load(QStringLiteral("Tudo.so"));
    // The version reader must resolve the same bare name against the current folder.
    const QString version = kx::TBVersionInfo().FileVersionText(QStringLiteral("Processamento.so"));
    // The folder is restored before any check, so a failed check cannot leave later tests in
    // another folder.
    QDir::setCurrent(previous);
    EXPECT_EQ(status, kx::TBModuleLibrary::TLoadStatus::Loaded) << library.ErrorText().toStdString();
    EXPECT_EQ(version, QStringLiteral("5.4.3.2"));
}

// A library kept until exit stays in this process for good; each test run
// therefore works on fresh copies, which the loader tells apart by inode.
QString FreshCopy(const QTemporaryDir& dir, const char* file)
{
    // The copy keeps the fixture's file name inside the temporary folder.
    const QString copy = QDir(dir.path()).filePath(QString::fromLatin1(file));
    EXPECT_TRUE(QFile::copy(Fixture("lifetime", file), copy));
    return copy;
}

bool IsMapped(const QString& path)
{
    // RTLD_NOLOAD returns a handle only if the file is already loaded and never loads it. The
    // dlclose balances the reference that this dlopen added.
    void* handle = dlopen(path.toLocal8Bit().constData(), RTLD_LAZY | RTLD_NOLOAD);
    if (handle)
        dlclose(handle);
    return handle != nullptr;
}

TEST(ModuleLifetime, ReleasingBindingsUnloadAndKeepingBindingsKeep)
{
    QTemporaryDir dir;
    const QString transient = FreshCopy(dir, "Transiente.so");
    const QString kept = FreshCopy(dir, "Residente.so");
    // Fresh copies must start unmapped, or the checks below would prove nothing.
    ASSERT_FALSE(IsMapped(transient));
    ASSERT_FALSE(IsMapped(kept));

    {
        kx::TBMapaDLL map;
        ASSERT_TRUE(map.Load(transient));
        EXPECT_TRUE(IsMapped(transient));
        map.Unload();
        EXPECT_FALSE(IsMapped(transient)) << "Unload releases the library";
        ASSERT_TRUE(map.Load(transient));
    }
    EXPECT_FALSE(IsMapped(transient)) << "the destructor releases the library";

    {
        kx::TBLCDLL lens;
        // Transiente.so lacks ProcessaLente, so this keeping binding must refuse it.
        EXPECT_FALSE(lens.Load(transient)) << "no ProcessaLente";
    }
    EXPECT_FALSE(IsMapped(transient)) << "a failed load of a keeping binding keeps nothing";

    const auto eye = kxtest::MakeEye(1);
    const kx_infos_qx infos{};
    const kx_paths_qx paths{};
    {
        kx::TBLCDLL lens;
        ASSERT_TRUE(lens.Load(kept));
        // The call is what makes Residente.so record its last call, which is read back after the
        // binding is gone.
        lens.ProcessaLente(kxtest::FakeWindow(), QByteArray("C"), QByteArray("P"), *eye, infos, paths);
    }
    EXPECT_TRUE(IsMapped(kept)) << "the contact lens binding never releases its library";
    EXPECT_TRUE(kxtest::LastCall(kept).startsWith(QStringLiteral("ProcessaLente ")))
        << "the module keeps its state after the binding object is gone";
}

TEST(ModuleLifetime, HoldersOfOneFileDoNotReleaseEachOther)
{
    // The module scan and the version reader load and release files that a
    // binding may be holding at the same time.
    QTemporaryDir dir;
    const QString path = FreshCopy(dir, "Compartilhado.so");
    // Loads and releases the same file through two other holders: an info binding, then the
    // version reader.
    auto loadAndRelease = [&] {
        kx::TBInfoDLL info;
        // Returns from the lambda only, not from the test.
        ASSERT_TRUE(info.Load(path, 1));
        EXPECT_EQ(kx::TBVersionInfo().FileVersionText(path), QStringLiteral("1.0.0.0"));
    };

    kx::TBMapaDLL map;
    ASSERT_TRUE(map.Load(path));
    loadAndRelease();
    // The map binding's own reference keeps the file mapped after both other holders let go.
    ASSERT_TRUE(IsMapped(path));
    EXPECT_EQ(map.InfoMapa().size(), 3) << "the binding's entries still work";
    map.Unload();
    ASSERT_FALSE(IsMapped(path));

    const kx_infos_qx infos{};
    {
        // This binding keeps its library, so the Wizard call's record survives the end of the
        // scope.
        kx::TBMapasDLL maps;
        ASSERT_TRUE(maps.Load(path));
        maps.Wizard(nullptr, "OD 1", infos);
    }
    loadAndRelease();
    EXPECT_TRUE(IsMapped(path)) << "a kept library outlives other holders' releases";
    EXPECT_TRUE(kxtest::LastCall(path).startsWith(QStringLiteral("Wizard ")));
}

// Each missing entry or unloaded binding must throw kx::Error whose message names the module file
// and the function.
TEST(ModuleBindings, CallingAnAbsentEntryThrowsAReadableError)
{
    kx::TBMapaDLL orthoOnly;
    ASSERT_TRUE(orthoOnly.Load(Fixture("bindings", "MapaOrto.so")));
    kx::TBMapaDLL unloaded;
    kx::TBProcDLL noProcessing;
    kx::TBInfoDLL mapInfo;
    ASSERT_TRUE(mapInfo.Load(Fixture("bindings", "MapaCompleto.so"), 1));

    const auto eye = kxtest::MakeEye(2);
    const kx_infos_qx infos{};
    const kx_paths_pdf_qx pdf{};
    struct Case {
        const char* name;
        std::function<void()> call;
        QString message;
    };
    const Case cases[] = {
        {"ProcessaMapa of an ortho-only module",
         [&] { orthoOnly.ProcessaMapa(nullptr, {}, {}, *eye, {}, std::nullopt, infos, pdf); },
         QStringLiteral("O módulo MapaOrto.so não tem a função ProcessaMapa.")},
        {"Visualizar of an ortho-only module", [&] { orthoOnly.Visualizar(nullptr, *eye, infos); },
         QStringLiteral("O módulo MapaOrto.so não tem a função Visualizar.")},
        {"InfoMapa with nothing loaded", [&] { unloaded.InfoMapa(); },
         QStringLiteral("Nenhum módulo carregado para executar InfoMapa.")},
        {"Confiabilidade with nothing loaded", [&] { noProcessing.Confiabilidade(); },
         QStringLiteral("Nenhum módulo carregado para executar Confiabilidade.")},
        {"Info of a module loaded as a map module", [&] { mapInfo.Info(); },
         QStringLiteral("O módulo MapaCompleto.so não tem a função Info.")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A call that returns normally is recorded as a failure, and the loop goes on to the next
        // case.
        try {
            c.call();
            ADD_FAILURE() << "no error";
        } catch (const kx::Error& e) {
            EXPECT_EQ(e.Message(), c.message);
        }
    }
    // The entries that are there still work.
    EXPECT_NO_THROW(orthoOnly.ProcessaMapaOrto(nullptr, {}, {}, *eye, {}, {1.0, 2.0, 3.0}, infos));
    // The info binding still reaches the map module's InfoMapa, which returns three fields.
    EXPECT_EQ(mapInfo.InfoMapa().size(), 3);
}

} // namespace
