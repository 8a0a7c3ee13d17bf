// From an accepted pair of pictures to the stored exam: the processing call
// (module on the simulated central picture, with the Z0 it is given) and the
// store step (row, pictures as JPEG, ring files, commit) on the embedded
// database in a temporary folder. No deliberate pause is counted.
// Prints median, lowest and highest of each step over the runs.
#include "UBAlertService.h"
#include "UBDatabaseCreation.h"
#include "UBGravaExame.h"
#include "UBProcessaExame.h"
#include "UDMedicos.h"
#include "UDPacientes.h"
#include "UfrmDataModule.h"

#include "SimCentral.h"
#include "SimImage.h"
#include "SimLateral.h"

#include <QElapsedTimer>
#include <QGuiApplication>
#include <QImage>
#include <QTemporaryDir>

#include <algorithm>
#include <cstdio>
#include <vector>

namespace {

// Holds one timing per run in milliseconds. Print sorts the list in place and takes ms[size/2] as
// the median, so with the default 20 runs it reports the 11th fastest value.
struct Figures {
    std::vector<double> ms;
    void Print(const char* what)
    {
        std::sort(ms.begin(), ms.end());
        std::printf("%-34s median %7.1f ms   lowest %7.1f ms   highest %7.1f ms   (%zu runs)\n", what,
                    ms[ms.size() / 2], ms.front(), ms.back(), ms.size());
    }
};

// The simulator's picture is encoded as BMP and decoded by Qt, giving the QImage that both the
// processing call and the store step take.
QImage ToImage(const kx::sim::RgbImage& picture)
{
    return QImage::fromData(kx::sim::EncodeBmp(picture), "BMP");
}

} // namespace

int main(int argc, char** argv)
{
    // Set before QGuiApplication is built, so the offscreen platform is used and QImage work needs
    // no display.
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication app(argc, argv);
    // A count below 1, or text atoi cannot read (it gives 0), becomes a single run; with no
    // argument there are 20 runs.
    const int runs = argc > 1 ? std::max(1, atoi(argv[1])) : 20;
    // Alerts raised while this object lives are captured. Their texts are the only detail printed
    // when storing fails.
    kx::ScopedAlertCapture alerts;

    QTemporaryDir dir;
    const QString location = dir.filePath(QStringLiteral("DATABASE.GDB"));
    kx::CreateDatabase(location, {});
    kx::TDMPrincipal dm;
    if (!dm.PSetDataBaseName(location)) {
        std::fprintf(stderr, "database not opened: %s\n", qPrintable(dm.LastConnectError()));
        return 1;
    }
    // The exam rows below name doctor 1 and patient 1; this doctor and this patient are the only
    // ones added to the new database.
    kx::TDadosMedico doctor;
    doctor.Nome = QStringLiteral("DR");
    kx::UDMedicos::AddDoctor(dm, doctor);
    kx::TDadosPaciente patient;
    patient.Nome = QStringLiteral("PACIENTE");
    kx::UDPacientes::AddPatient(dm, patient, QDate(2026, 1, 1), 0);
    const QString root = dir.filePath(QStringLiteral("Exames"));
    QDir().mkpath(root);

    const auto instrument = kx::sim::Instrument::NewInstallation();
    kx::sim::EyeModel eye = kx::sim::EyeModel::Toric(7.9, 7.6, 80);
    const QImage central = ToImage(kx::sim::RenderCentral(instrument, eye));
    const QImage lateral = ToImage(kx::sim::RenderLateral(instrument, eye));

    kx::TInfosQX infos;
    infos.TipoCone = instrument.cone.type;
    infos.FatorCorrecao = instrument.mmPerPixel;
    infos.Z0 = instrument.cone.z0;
    infos.QtdAneis = 32;
    infos.INDICECONF = 80;
    infos.sImagemCentral = true;
    infos.sImagemLateral = true;
    infos.QualidadeImagem = 90;
    kx::TPathsQX paths;
    paths.PROCESSAMENTO = QStringLiteral(KX_PROCESSING_MODULE);
    kx::TPathsPDFQX pdf;

    Figures processing, store, total;
    for (int i = 0; i < runs; ++i) {
        QElapsedTimer t;
        t.start();
        // The Z0 handed over is the instrument's plus 0.2, matching desvioZ0 below. The timer is
        // not restarted, so `all` covers both steps and the store time is their difference.
        const kx::TProcessamentoExame p = kx::ProcessaExame(central, infos, paths, pdf, infos.Z0 + 0.2, true);
        const double processed = t.nsecsElapsed() / 1e6;
        if (!p.processado) {
            std::fprintf(stderr, "not processed: %s\n", qPrintable(p.mensagem.simplified()));
            return 1;
        }
        kx::TExameNovo exam;
        exam.codPaciente = 1;
        exam.codMedico = 1;
        exam.olho = QStringLiteral("OD");
        exam.data = QDate(2026, 12, 13);
        // Each run's exam is one second later than the last one, so run 3 is stored at 08:00:03.
        exam.hora = QTime(8, 0, 0).addSecs(i);
        exam.dados = p.dados;
        exam.central = central;
        exam.lateral = lateral;
        exam.desvioZ0 = 0.2;
        // A fresh TBGravaExame per run writes the row to the database and the files under the
        // Exames folder in the temporary directory. A failed store ends the program with status 1.
        const kx::TResultadoGravacao r = kx::TBGravaExame(dm, root, infos).Grava(exam);
        const double all = t.nsecsElapsed() / 1e6;
        if (!r.gravado) {
            std::fprintf(stderr, "not stored: %s\n", qPrintable(alerts.Texts().join(QLatin1Char(' ')).simplified()));
            return 1;
        }
        processing.ms.push_back(processed);
        store.ms.push_back(all - processed);
        total.ms.push_back(all);
    }
    std::printf("accepted pair (640 x 480 central and lateral) to stored exam, embedded database\n");
    processing.Print("processing (module, Z0 given)");
    store.Print("store (row, 2 JPEG, 3 files, commit)");
    total.Print("total (target under 500 ms)");
    return 0;
}
