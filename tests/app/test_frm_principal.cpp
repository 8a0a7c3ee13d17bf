// Main window: start-up sequence, menu state, power-off and centring.
#include "UBAlertService.h"
#include "UBCircularProgress.h"
#include "UBDatabaseCreation.h"
#include "UBErrors.h"
#include "UBGlobals.h"
#include "UBIniFile.h"
#include "UBInstallation.h"
#include "UfrmPrincipal.h"

#include <QDir>
#include <QFile>
#include <QLabel>
#include <QTemporaryDir>
#include <QTimer>
#include <QToolButton>
#include <QTest>

#include <gtest/gtest.h>

#include <optional>

namespace {

struct StepRecord {
    QString text;
    QString percent;
    int pause;
};

// A fresh installation, a scripted alert service and services that record
// instead of touching the machine.
class PrincipalTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(dir_.isValid());
        kx::TInstallationOptions options;
        options.modulesDir = dir_.filePath("modules");
        options.version = "1.0.0.0";
        options.date = "01/02/2026";
        ASSERT_EQ(kx::CreateInstallation(dir_.path(), options), kx::TInstallResult::Created);
        // The installation's processing module is the one the build made.
        ASSERT_TRUE(QDir().mkpath(options.modulesDir));
        ASSERT_TRUE(QFile::link(QStringLiteral(KX_PROCESSING_MODULE), QDir(options.modulesDir).filePath("Processamento.so")));
        previous_ = kx::InstallAlertService(&alerts_);
        kx::Infos = {};
        kx::Paths = {};
        kx::ModuleList.clear();
    }

    void TearDown() override { kx::InstallAlertService(previous_); }

    kx::TPrincipalServices Services()
    {
        kx::TPrincipalServices s;
        s.dataFolder = dir_.path();
        s.iconFolder = QStringLiteral(KX_ICON_DIR);
        s.openDatabase = [this](const QString& file) {
            openedDatabase_ = file;
            if (databaseThrows_)
                throw kx::Error("\r\rFalha de teste no banco.");
            // As the program wires it: the settings' credentials and location.
            if (realDatabase_)
                return kx::OpenDatabase(*realDatabase_, file, kx::Plataforma);
            return opening_;
        };
        s.hasInternet = [this] { return online_; };
        s.powerOff = [this](const QString& command) { powerOffCommands_ << command; };
        s.wait = [this](int ms) {
            if (window_)
                steps_.push_back({window_->lblCarre->text(), window_->PreLoader->ProgressText(), ms});
        };
        return s;
    }

    kx::TfrmPrincipal& Window()
    {
        if (!window_)
            window_ = std::make_unique<kx::TfrmPrincipal>(Services());
        return *window_;
    }

    void SetKey(const QString& section, const QString& key, const QString& value)
    {
        kx::TBIniFile(dir_.filePath("QX3100.ini")).WriteString(section, key, value);
    }
    void RemoveKey(const QString& file, const QString& section, const QString& key)
    {
        kx::TBIniFile(dir_.filePath(file)).DeleteKey(section, key);
    }

    bool MenuEnabled(kx::TfrmPrincipal& w)
    {
        return w.btnBrowser->isEnabled() && w.btnDoctor->isEnabled() && w.btnTools->isEnabled()
            && w.btnDesligar->isEnabled() && w.btnSair->isEnabled();
    }
    bool MenuDisabled(kx::TfrmPrincipal& w)
    {
        return !w.btnBrowser->isEnabled() && !w.btnDoctor->isEnabled() && !w.btnTools->isEnabled()
            && !w.btnDesligar->isEnabled() && !w.btnSair->isEnabled();
    }

    QTemporaryDir dir_;
    kx::ScriptedAlertService alerts_;
    kx::AlertService* previous_ = nullptr;
    std::unique_ptr<kx::TfrmPrincipal> window_;
    std::vector<StepRecord> steps_;
    QStringList powerOffCommands_;
    QString openedDatabase_;
    kx::TDatabaseOpening opening_{true, {}, {}};
    std::unique_ptr<kx::TDMPrincipal> realDatabase_;
    bool databaseThrows_ = false;
    bool online_ = true;
};

TEST_F(PrincipalTest, StartsWithTheMenuDisabledAndTheProgressShown)
{
    auto& w = Window();
    EXPECT_TRUE(MenuDisabled(w));
    EXPECT_FALSE(w.btnSair->isVisibleTo(&w));
    EXPECT_FALSE(w.logoOrvane->isVisibleTo(&w));
    EXPECT_FALSE(w.imgInter->isVisibleTo(&w));
    EXPECT_EQ(w.lblCarre->text(), QString("Carregando Módulos"));
    EXPECT_EQ(w.btnSair->text(), QString("    Sair"));
    EXPECT_EQ(w.btnBrowser->toolTip(), QString("Tela de Exames"));
    EXPECT_EQ(w.tmrAjustaRes->interval(), 100);
    EXPECT_TRUE(w.tmrAjustaRes->isActive());
    EXPECT_FALSE(w.Started());
}

TEST_F(PrincipalTest, FullStartUpShowsEveryStepWithItsPauseThenTheMenu)
{
    auto& w = Window();
    w.StartUp();

    const std::vector<StepRecord> expected = {
        {"Verificando a integridade do banco de dados", "10", 100},
        {"Localizando os módulos instalados.", "50", 200},
        {"Iniciando os módulos instalados.", "75", 200},
        {"Iniciando os módulos instalados.", "75", 100},
        {"Verificando Backup.", "90", 200},
        {"Sistema Carregado com Sucesso.", "100", 1000},
    };
    ASSERT_EQ(steps_.size(), expected.size());
    for (size_t i = 0; i < expected.size(); ++i) {
        EXPECT_EQ(steps_[i].text, expected[i].text) << i;
        EXPECT_EQ(steps_[i].percent, expected[i].percent) << i;
        EXPECT_EQ(steps_[i].pause, expected[i].pause) << i;
    }
    EXPECT_TRUE(alerts_.Alerts().empty()) << alerts_.Texts().join("|").toStdString();
    EXPECT_TRUE(w.Started());
    EXPECT_TRUE(MenuEnabled(w));
    EXPECT_FALSE(w.PreLoader->isVisibleTo(&w));
    EXPECT_FALSE(w.lblCarre->isVisibleTo(&w));
    EXPECT_TRUE(w.logoOrvane->isVisibleTo(&w));
    EXPECT_FALSE(w.logoOrvane->pixmap().isNull()) << "the product's logo is installed beside the program";
    // KX_MENU_SCREENSHOT=file.png keeps a picture of the menu (docs/screens).
    if (const QString shot = qEnvironmentVariable("KX_MENU_SCREENSHOT"); !shot.isEmpty())
        EXPECT_TRUE(w.grab().save(shot));
    EXPECT_EQ(openedDatabase_, QDir(dir_.path()).filePath("Banco de Dados") + "/DATABASE.GDB");
    EXPECT_EQ(kx::Infos.QtdAneis, 32);
}

TEST_F(PrincipalTest, StartUpWritesTheModelTypeBack)
{
    RemoveKey("QX3100.ini", "QX", "Tipo");
    Window().StartUp();
    EXPECT_EQ(kx::TBIniFile(dir_.filePath("QX3100.ini")).ReadString("QX", "TIPO", "absent"), QString("0"));
}

TEST_F(PrincipalTest, ExitButtonFollowsBOTAOSAIR)
{
    const std::vector<std::pair<QString, bool>> cases = {{"1", true}, {"0", false}, {"2", false}, {"-1", false}};
    for (const auto& [value, visible] : cases) {
        SetKey("OPCOES", "BOTAOSAIR", value);
        window_.reset();
        auto& w = Window();
        w.StartUp();
        EXPECT_EQ(w.btnSair->isVisibleTo(&w), visible) << value.toStdString();
    }
}

// The documented text, then the reason the opener gives; what the user should
// know about a database that did open comes on its own. The start-up goes on.
TEST_F(PrincipalTest, DatabaseOutcomeIsReportedAndTheStartUpGoesOn)
{
    struct Case {
        const char* what;
        kx::TDatabaseOpening opening;
        QStringList alerts;
    } cases[] = {
        {"opened", {true, {}, {}}, {}},
        {"failed without a reason", {false, {}, {}}, {"\r\rErro no Banco de Dados!"}},
        {"failed with the engine's reason", {false, "Arquivo do banco de dados não encontrado:\r/dados/DATABASE.GDB", {}},
         {"\r\rErro no Banco de Dados!\rArquivo do banco de dados não encontrado:\r/dados/DATABASE.GDB"}},
        {"opened with rules left out", {true, {}, "\r\rO banco de dados tem registros que não obedecem às regras"},
         {"\r\rO banco de dados tem registros que não obedecem às regras"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        opening_ = c.opening;
        alerts_.Clear();
        window_.reset();
        auto& w = Window();
        w.StartUp();
        EXPECT_EQ(alerts_.Texts(), c.alerts);
        for (const auto& alert : alerts_.Alerts())
            EXPECT_EQ(alert.kind, QString("A"));
        EXPECT_TRUE(w.Started());
        EXPECT_TRUE(MenuEnabled(w));
    }
}

// The real opener on databases that cannot be opened: the alert names the
// engine's reason, and the configured passwords never appear, even where the
// engine quotes a path that contains them.
TEST_F(PrincipalTest, DatabaseFailureShowsTheEnginesReasonAndNeverAPassword)
{
    const QString one = QStringLiteral("Segredo-Um-91");
    const QString two = QStringLiteral("Segredo-Dois-37");
    SetKey("PLATAFORMA", "SENHABANCO1", one);
    SetKey("PLATAFORMA", "SENHABANCO2", two);
    const QString garbage = dir_.filePath(one + "/LIXO.GDB");
    ASSERT_TRUE(QDir().mkpath(dir_.filePath(one)));
    {
        QFile f(garbage);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(QByteArray(64 * 1024, 'x'));
    }
    struct Case {
        const char* what;
        QString key;   // DIRETORIOS/BANCODADOS or PLATAFORMA/LOCALBANCO
        QString value;
        QString reason; // in the alert, after the documented text
    } cases[] = {
        {"missing folder", "BANCODADOS", dir_.filePath(one + "/" + two), "Arquivo do banco de dados não encontrado:"},
        {"missing file at the configured location", "LOCALBANCO", dir_.filePath(two + "/" + one + ".GDB"),
         "Arquivo do banco de dados não encontrado:"},
        {"not a database", "LOCALBANCO", garbage, "não é um banco de dados válido"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        SetKey(c.key == "BANCODADOS" ? "DIRETORIOS" : "PLATAFORMA", c.key, c.value);
        realDatabase_ = std::make_unique<kx::TDMPrincipal>();
        alerts_.Clear();
        window_.reset();
        auto& w = Window();
        w.StartUp();
        const QStringList texts = alerts_.Texts();
        ASSERT_EQ(texts.size(), 2) << texts.join("|").toStdString();
        EXPECT_EQ(texts[0], QString("\r\rUsuário/Senha de BD incorreto!"));
        EXPECT_TRUE(texts[1].startsWith("\r\rErro no Banco de Dados!\r")) << texts[1].toStdString();
        EXPECT_TRUE(texts[1].contains(c.reason)) << texts[1].toStdString();
        // The engine's own words come too (its file name, the system's answer).
        EXPECT_TRUE(texts[1].contains("****")) << texts[1].toStdString();
        for (const QString& text : texts) {
            EXPECT_FALSE(text.contains(one)) << text.toStdString();
            EXPECT_FALSE(text.contains(two)) << text.toStdString();
        }
        EXPECT_TRUE(w.Started());
        SetKey(c.key == "BANCODADOS" ? "DIRETORIOS" : "PLATAFORMA", c.key, c.key == "BANCODADOS" ? dir_.filePath("Banco de Dados") : QString());
    }
}

// A processing module that is missing or is no processing module is named at
// start-up, which then goes on: records and maps still work.
TEST_F(PrincipalTest, MissingOrInvalidProcessingModuleIsReportedAndTheStartUpGoesOn)
{
    const QString notAModule = dir_.filePath("not-a-module.so");
    {
        QFile f(notAModule);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write("this is not a shared library");
    }
    for (const QString& path : {dir_.filePath("modules/absent.so"), notAModule, QStringLiteral(KX_ABC_MODULES "/A.so")}) {
        SCOPED_TRACE(path.toStdString());
        SetKey("MODULOS", "PROCESSAMENTO", path);
        alerts_.Clear();
        window_.reset();
        auto& w = Window();
        w.StartUp();
        ASSERT_EQ(alerts_.Alerts().size(), 1u) << alerts_.Texts().join("|").toStdString();
        EXPECT_EQ(alerts_.Alerts()[0].text, "\r\rMódulo de processamento ausente ou inválido:\r" + path);
        EXPECT_EQ(alerts_.Alerts()[0].kind, QString("A"));
        EXPECT_TRUE(w.Started());
        EXPECT_TRUE(MenuEnabled(w));
    }
}

TEST_F(PrincipalTest, MissingKeyEndsTheStartUpWithTheKeyNamedAndTheMenuDisabled)
{
    RemoveKey("QX3100.ini", "QX", "FatorCorrecao");
    auto& w = Window();
    try {
        w.StartUp();
        FAIL() << "a missing FatorCorrecao must end the start-up";
    } catch (const kx::ConvertError& e) {
        EXPECT_TRUE(e.Message().contains("Erro no parâmetro: QX ->  FatorCorrecao")) << e.Message().toStdString();
    }
    EXPECT_TRUE(steps_.empty()) << "no step runs after a settings error";
    EXPECT_FALSE(w.Started());
    EXPECT_TRUE(MenuDisabled(w));
}

TEST_F(PrincipalTest, MissingCameraKeyEndsTheStartUp)
{
    RemoveKey("ConfigCameras.ini", "CAMERALATERAL", "GANHO");
    auto& w = Window();
    EXPECT_THROW(w.StartUp(), kx::ConvertError);
    EXPECT_FALSE(w.Started());
}

TEST_F(PrincipalTest, ActivationAfterAFailedStartUpShowsTheErrorAndRetries)
{
    RemoveKey("QX3100.ini", "OPCOES", "BOTAOSAIR");
    auto& w = Window();
    w.show();
    QTRY_VERIFY_WITH_TIMEOUT(!alerts_.Alerts().empty(), 5000);
    EXPECT_EQ(alerts_.Alerts().back().kind, QString("A"));
    EXPECT_TRUE(alerts_.Alerts().back().text.contains("Erro no parâmetro: OPCOES ->  BOTAOSAIR"));
    EXPECT_FALSE(w.Started());
    EXPECT_TRUE(MenuDisabled(w));

    // Once the key is back, the next activation completes the start-up.
    SetKey("OPCOES", "BOTAOSAIR", "1");
    QEvent activate(QEvent::WindowActivate);
    QCoreApplication::sendEvent(&w, &activate);
    QTRY_VERIFY_WITH_TIMEOUT(w.Started(), 5000);
    QTRY_VERIFY_WITH_TIMEOUT(MenuEnabled(w), 5000);
}

TEST_F(PrincipalTest, ErrorInTheModuleStepsStillShowsTheBackupStepThenPropagates)
{
    databaseThrows_ = true;
    auto& w = Window();
    EXPECT_THROW(w.StartUp(), kx::Error);
    ASSERT_FALSE(steps_.empty());
    EXPECT_EQ(steps_.back().text, QString("Verificando Backup."));
    EXPECT_EQ(steps_.back().percent, QString("90"));
    EXPECT_FALSE(w.Started());
    EXPECT_TRUE(MenuDisabled(w));
}

TEST_F(PrincipalTest, ModuleStepListsTheInstalledMapModules)
{
    SetKey("MODULOS", "DIRMAPAS", KX_ABC_MODULES);
    auto& w = Window();
    w.StartUp();
    const QStringList list = w.ModuleList();
    ASSERT_EQ(list.size(), 12) << list.join("|").toStdString();
    EXPECT_EQ(list[3], QString("3.12.65535.0"));
    EXPECT_EQ(list.mid(4, 4), (QStringList{"Mapa B", "Wizard", "1", "1.0.3.7"}));
    EXPECT_EQ(list.mid(8, 4), (QStringList{"Mapa A", "Simples", "4", "2.1.0.15"}));
}

TEST_F(PrincipalTest, MissingModuleFolderLeavesTheListAsItWas)
{
    SetKey("MODULOS", "DIRMAPAS", dir_.filePath("naoexiste"));
    kx::ModuleList = QStringList{"anterior"};
    Window().StartUp();
    EXPECT_EQ(kx::ModuleList, QStringList{"anterior"});
}

TEST_F(PrincipalTest, InternetStatusPicture)
{
    for (const bool online : {true, false}) {
        online_ = online;
        window_.reset();
        auto& w = Window();
        w.StartUp();
        EXPECT_TRUE(w.imgInter->isVisibleTo(&w));
        EXPECT_EQ(w.InternetPicture(), online ? 0 : 1);
    }
}

TEST_F(PrincipalTest, SecondRunReadsChangedSettingsWithoutRestarting)
{
    auto& w = Window();
    w.StartUp();
    ASSERT_TRUE(w.btnSair->isVisibleTo(&w));
    SetKey("OPCOES", "BOTAOSAIR", "0");
    SetKey("CLINICA", "NOME", "Clínica Nova");
    w.StartUp();
    EXPECT_FALSE(w.btnSair->isVisibleTo(&w));
    EXPECT_EQ(kx::Infos.NOME, QString("Clínica Nova"));
    EXPECT_TRUE(MenuEnabled(w));
}

TEST_F(PrincipalTest, DesligarRunsThePowerOffCommandOnlyOnSim)
{
    SetKey("PLATAFORMA", "COMANDODESLIGAR", "/sbin/poweroff --now");
    auto& w = Window();
    w.StartUp();

    alerts_.QueueAnswer("nao");
    w.btnDesligar->click();
    EXPECT_TRUE(powerOffCommands_.isEmpty());
    ASSERT_FALSE(alerts_.Alerts().empty());
    EXPECT_EQ(alerts_.Alerts().back().text, QString("\r\rDeseja desligar o equipamento?"));
    EXPECT_EQ(alerts_.Alerts().back().kind, QString("C"));

    alerts_.QueueAnswer("Sim"); // only the exact "sim" is yes
    w.btnDesligar->click();
    EXPECT_TRUE(powerOffCommands_.isEmpty());

    alerts_.QueueAnswer("sim");
    w.btnDesligar->click();
    EXPECT_EQ(powerOffCommands_, QStringList{"/sbin/poweroff --now"});
}

TEST_F(PrincipalTest, SairClosesTheWindow)
{
    auto& w = Window();
    w.show();
    w.StartUp();
    ASSERT_TRUE(w.isVisible());
    w.btnSair->click();
    EXPECT_FALSE(w.isVisible());
}

TEST_F(PrincipalTest, PanelIsKeptCentred)
{
    struct Case {
        QSize window;
        QPoint expected;
    };
    const std::vector<Case> cases = {
        {{1280, 800}, {0, 0}},
        {{1400, 900}, {60, 50}},
        {{1441, 901}, {81, 51}}, // halves round to nearest
        {{1024, 768}, {-128, -16}},
    };
    auto& w = Window();
    for (const auto& c : cases) {
        w.resize(c.window);
        w.tmrAjustaResTimer();
        EXPECT_EQ(w.pnlPrincipal->pos(), c.expected) << c.window.width() << "x" << c.window.height();
    }
}

} // namespace
