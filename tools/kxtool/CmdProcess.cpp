// kxtool process CENTRAL.bmp PREFIX [--auto]: runs the installation's
// processing module (with its calibration) on a central picture and writes
// the three exam files at PREFIX ("d.txt", "m.txt", "a.txt" appended).
#include "KxToolCommand.h"

#include "UBArquivosExame.h"
#include "UBErrors.h"
#include "UBGlobals.h"
#include "UBIniSettings.h"
#include "UBInstallation.h"
#include "UBInstrumentoSimulado.h"
#include "UBLimitesLeitura.h"
#include "UBSafeFile.h"

#include "Processamento.h"

#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

namespace kxtool {

namespace {

kx::TMatrizAngAnel Matriz(const kx_ring_matrix& m)
{
    kx::TMatrizAngAnel out{};
    for (int i = 0; i < kx::kMeridianos; ++i) {
        for (int j = 0; j < kx::kColunasAnel; ++j)
            out[static_cast<size_t>(i)][static_cast<size_t>(j)] = m[i][j];
    }
    return out;
}

} // namespace

int RunProcess(const Options& o)
{
    QStringList args = o.arguments;
    const bool automatic = args.removeAll(QStringLiteral("--auto")) > 0;
    if (args.size() != 2 || args[0].startsWith(QLatin1String("--")) || args[1].startsWith(QLatin1String("--"))) {
        Err("usage: kxtool process CENTRAL.bmp PREFIX [--data DIR] [--auto]");
        return 2;
    }
    if (!kx::InstallationExists(o.dataFolder)) {
        Err(QStringLiteral("No installation in %1.").arg(o.dataFolder));
        return 1;
    }
    // A camera picture is under 1 MB; a FIFO, a device or anything larger than
    // a picture can be is refused before it is read.
    QByteArray bytes;
    try {
        bytes = kx::ReadRegularFile(QFileInfo(args[0]).absoluteFilePath(), kx::kMaxImagemBytes);
    } catch (const kx::Error& e) {
        Err(e.Message().trimmed());
        return 1;
    }
    const QString prefix = QFileInfo(args[1]).absoluteFilePath();

    kx::LoadStartUpSettings(o.dataFolder, kx::TSettingsLoad::ReadOnly);
    // The module reads its calibration under DIRQX; without a valid folder it would use one under the current folder.
    const QString calibration = kx::JoinPath(kx::JoinPath(kx::RequireFolder(QStringLiteral("DIRETORIOS"), QStringLiteral("DIRQX")),
                                                          QStringLiteral("Calibracao")),
                                             QStringLiteral("Coef.txt"));
    const auto module = kx::CarregaProcessamento();
    const kx::TModuleSnapshots snapshots(kx::Infos, kx::Paths, kx::PathsPDF);
    auto eye = std::make_unique<kx::TModuleEyeData>();
    const auto result = module->ProcessaImagem(nullptr, bytes, *eye, *snapshots.Infos(), *snapshots.Paths(), automatic);

    QJsonObject out{
        {"result", result.result},
        {"reliability", result.reliability},
        {"confiabilidade", module->Confiabilidade()},
        {"meaning", QString::fromUtf8(kx_proc_result_name(result.result))},
    };
    if (result.result != 1) {
        out["message"] = kx::MensagemProcessamento(*module);
        Out(QString::fromUtf8(QJsonDocument(out).toJson(QJsonDocument::Compact)));
        return 1;
    }
    kx::TVetorAng counts{};
    kx::TMatPup pupil{};
    std::copy(std::begin(eye->ringCounts), std::end(eye->ringCounts), counts.begin());
    std::copy(std::begin(eye->pupil), std::end(eye->pupil), pupil.begin());
    kx::GravaArquivosExame(prefix, Matriz(eye->curvature), Matriz(eye->ringRadius), counts, eye->examValue1,
                           eye->examValue2, pupil);

    int points = 0;
    int meridians = 0;
    for (const int32_t n : eye->ringCounts) {
        points += n;
        meridians += n > 0 ? 1 : 0;
    }
    out["centre"] = QJsonArray{eye->examValue1, eye->examValue2};
    out["pupil"] = QJsonArray{pupil[0], pupil[1], pupil[2], pupil[3]};
    out["ring_points"] = points;
    out["meridians_with_rings"] = meridians;
    out["calibration"] = calibration;
    out["files"] = QJsonArray{prefix + "d.txt", prefix + "m.txt", prefix + "a.txt"};
    Out(QString::fromUtf8(QJsonDocument(out).toJson(QJsonDocument::Compact)));
    return 0;
}

} // namespace kxtool
