// Saves one exam and dies at the given step, as a killed workstation would:
// newexam_crash_helper LOCATION EXAM_ROOT STEP PATIENT DOCTOR SECOND.
// STEP is the number of a TBGravaExame::Passo; the process ends there with
// _exit, leaving whatever was on disk and the open transaction behind.
#include "NewExamData.h"

#include "UBAlertService.h"
#include "UBGravaExame.h"
#include "UfrmDataModule.h"

#include <QGuiApplication>

#include <cstdio>
#include <unistd.h>

namespace {

int g_step = -1;

void Die(kx::TBGravaExame::Passo passo)
{
    if (int(passo) == g_step)
        ::_exit(3);
}

} // namespace

int main(int argc, char** argv)
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication app(argc, argv);
    if (argc != 7) {
        std::fprintf(stderr, "usage: newexam_crash_helper LOCATION EXAM_ROOT STEP PATIENT DOCTOR SECOND\n");
        return 2;
    }
    kx::ScopedAlertCapture alerts;
    kx::TDMPrincipal dm;
    if (!dm.PSetDataBaseName(QString::fromLocal8Bit(argv[1]))) {
        std::fprintf(stderr, "%s\n", qPrintable(dm.LastConnectError()));
        return 1;
    }
    g_step = QByteArray(argv[3]).toInt();
    kx::TBGravaExame::DefineGanchoTeste(Die);
    kx::TInfosQX infos;
    infos.sImagemCentral = true;
    infos.sImagemLateral = true;
    infos.QualidadeImagem = 90;
    infos.QtdAneis = 32;
    kx::TExameNovo exam;
    exam.codPaciente = QByteArray(argv[4]).toInt();
    exam.codMedico = QByteArray(argv[5]).toInt();
    exam.olho = QStringLiteral("OS");
    exam.data = QDate(2026, 12, 13);
    exam.hora = QTime(9, 0, QByteArray(argv[6]).toInt());
    exam.dados = newexamtest::RingData(1);
    exam.central = newexamtest::Picture(10);
    exam.lateral = newexamtest::Picture(100);
    kx::TBGravaExame save(dm, QString::fromLocal8Bit(argv[2]), infos);
    const kx::TResultadoGravacao r = save.Grava(exam);
    std::printf("%s %d\n", r.gravado ? "stored" : "failed", r.codExame);
    return r.gravado ? 0 : 1;
}
