#include "KxToolCommand.h"

#include "UBConstantes.h"
#include "UBErrors.h"
#include "UBGlobals.h"
#include "UBInstallation.h"
#include "UBNovaInstalacao.h"
#include "UBModuleScanner.h"

#include <QCoreApplication>
#include <QDate>
#include <QDir>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <cstdio>

namespace kxtool {

void Out(const QString& text)
{
    std::fputs(text.toUtf8().constData(), stdout);
    std::fputc('\n', stdout);
}

void Err(const QString& text)
{
    std::fputs(text.toUtf8().constData(), stderr);
    std::fputc('\n', stderr);
}

namespace {

QString modulesFolder()
{
    return QDir::cleanPath(QDir(QCoreApplication::applicationDirPath()).filePath("../lib/kestrax/modules"));
}

int runInit(const Options& o)
{
    if (o.arguments.size() != 1) {
        Err("usage: kxtool init DIR");
        return 2;
    }
    kx::TInstallationOptions options;
    options.modulesDir = modulesFolder();
    options.date = QDate::currentDate().toString("dd/MM/yyyy");
    const QString dir = QFileInfo(o.arguments[0]).absoluteFilePath();
    kx::InicializaInstalacao(dir, options, [](const QString& line) { Out(line); });
    return 0;
}

// Loads the settings as the start-up does and prints the main values, so a
// service technician sees at once which key stops the program from starting.
int runSettings(const Options& o)
{
    if (!o.arguments.isEmpty()) {
        Err("usage: kxtool settings [--data DIR]");
        return 2;
    }
    if (!kx::InstallationExists(o.dataFolder)) {
        Err(QStringLiteral("No installation in %1.").arg(o.dataFolder));
        return 1;
    }
    kx::LoadStartUpSettings(o.dataFolder, kx::TSettingsLoad::ReadOnly);
    QJsonObject infos{
        {"TipoCone", kx::Infos.TipoCone},
        {"FatorCorrecao", kx::Infos.FatorCorrecao},
        {"Z0", kx::Infos.Z0},
        {"INDICECONF", kx::Infos.INDICECONF},
        {"QualidadeImagem", kx::Infos.QualidadeImagem},
        {"TIPOCERATOMETRIA", kx::Infos.TIPOCERATOMETRIA},
        {"PRONT", kx::Infos.PRONT},
        {"BOTAOSAIR", kx::Infos.BOTAOSAIR},
        {"SERIAL_ATIVO", kx::Infos.SERIAL_ATIVO},
        {"QtdAneis", kx::Infos.QtdAneis},
    };
    QJsonObject paths{
        {"DIRQX", kx::Paths.DIRQX},           {"BANCODADOS", kx::Paths.BANCODADOS},
        {"EXAMES", kx::Paths.EXAMES},         {"LAUDOS", kx::Paths.LAUDOS},
        {"PROCESSAMENTO", kx::Paths.PROCESSAMENTO}, {"DIRMAPAS", kx::Paths.DIRMAPAS},
        {"Calibracao", kx::Paths.Calibracao}, {"Drive", kx::Paths.Drive},
    };
    QJsonObject platform{
        {"LOCALBANCO", kx::Plataforma.LOCALBANCO},
        {"SIMULADOR", kx::Plataforma.SIMULADOR},
        {"PASTADIGITALIZACAO", kx::Plataforma.PASTADIGITALIZACAO},
        {"PASTANUVEM", kx::Plataforma.PASTANUVEM},
    };
    const QJsonObject root{{"dataFolder", o.dataFolder}, {"Infos", infos}, {"Paths", paths}, {"PLATAFORMA", platform}};
    Out(QString::fromUtf8(QJsonDocument(root).toJson(QJsonDocument::Indented)).trimmed());
    return 0;
}

// The installed map modules as the tools screen lists them.
int runModules(const Options& o)
{
    QString folder;
    if (o.arguments.size() == 1) {
        folder = o.arguments[0];
    } else if (o.arguments.isEmpty()) {
        kx::LoadStartUpSettings(o.dataFolder, kx::TSettingsLoad::ReadOnly);
        folder = kx::Paths.DIRMAPAS;
    } else {
        Err("usage: kxtool modules [FOLDER] [--data DIR]");
        return 2;
    }
    const QStringList list = kx::ScanModules(folder);
    QJsonArray modules;
    for (qsizetype i = 0; i + 3 < list.size(); i += 4) {
        modules.append(QJsonObject{{"Descricao", list[i]}, {"Tipo", list[i + 1]},
                                   {"NumeroMapas", list[i + 2]}, {"Versao", list[i + 3]}});
    }
    Out(QString::fromUtf8(QJsonDocument(QJsonObject{{"folder", folder}, {"modules", modules}}).toJson(QJsonDocument::Indented)).trimmed());
    return 0;
}

} // namespace

const std::vector<Command>& Commands()
{
    static const std::vector<Command> commands = {
        {"init", "init DIR                 create a new installation in DIR", runInit},
        {"settings", "settings                 load the settings as the program starts and print them", runSettings},
        {"modules", "modules [FOLDER]         list the map modules (default: MODULOS/DIRMAPAS)", runModules},
        {"render", "render EYE.json OUTDIR    render a model eye: central.bmp, lateral.bmp, truth.json", RunRender},
        {"process", "process CENTRAL.bmp PREFIX [--auto]  run the processing module on a central picture, write PREFIX d/m/a.txt (JSON)", RunProcess},
        {"calibrate", "calibrate                calibrate the simulated instrument with the four rendered spheres (JSON)", RunCalibrate},
        {"export-csv", "export-csv PREFIX OUTDIR [--fator F]  ring data files and ceratometrias.csv of an exam", RunExportCsv},
        {"keratometry", "keratometry PREFIX [--map axial|tangencial|refrativo] [--fator F] [--cone-module FILE]  keratometry and keratoconus indices of an exam (JSON)", RunKeratometry},
        {"map", "map PREFIX --type axial|tangencial|refrativo|elevacao [--unit D|mm] [--png OUT] [--size N] [--legend | --values STEP]  map picture of an exam (PNG), its legend or values (JSON)", RunMap},
        {"positioner", "positioner [--link S|N|F] [--port PATH] [--print] COMMAND...  move X Y | focus WIDTH X SIDE | pixel X Y | A..K | stop: drive the positioner (JSON)", RunPositioner},
        {"exam", "exam --patient CODE --doctor NAME --eye OD|OS|both --model EYE.json [--model-os EYE.json] [--auto] [--timeout MS]  one new exam: centring, processing, store (JSON)", RunExam},
    };
    return commands;
}

} // namespace kxtool
