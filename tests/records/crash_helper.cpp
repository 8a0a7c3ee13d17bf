// Writes batches into a database until it is killed: each batch is a
// patient, its exam, the exam's two pictures and the patient's summary, and
// the helper prints "committed N" after the commit of batch N.
#include "UBAlertService.h"
#include "UDArquivos.h"
#include "UDExames.h"
#include "UDMedicos.h"
#include "UDPacientes.h"
#include "UfrmDataModule.h"

#include <QBuffer>
#include <QCoreApplication>

#include <cstdio>

// Opens the database named by its single argument; it exits with 2 on wrong usage, or with 1 and
// the connection error if it cannot connect. It adds one doctor, then loops until killed. Batch n
// adds a patient whose name and record number carry n, and an exam at n seconds past midnight that
// FindExamCode can find by that time. It then stores two 60 KiB pictures filled with the low byte
// of n and of n*7, and the patient's summary. Each line is flushed at once, so whoever reads the
// output sees the last committed batch even after a kill.
int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    if (argc != 2) {
        std::fprintf(stderr, "usage: records_crash_helper LOCATION\n");
        return 2;
    }
    kx::TDMPrincipal dm;
    if (!dm.PSetDataBaseName(QString::fromLocal8Bit(argv[1]))) {
        std::fprintf(stderr, "%s\n", qPrintable(dm.LastConnectError()));
        return 1;
    }
    kx::TDadosMedico doctor;
    doctor.Nome = QStringLiteral("MEDICO");
    kx::UDMedicos::AddDoctor(dm, doctor);
    const int doctorCode = kx::UDMedicos::GetLastDoctorCode(dm);
    kx::TDExames exams(dm);
    for (int n = 1;; ++n) {
        kx::TDadosPaciente d;
        d.Nome = QStringLiteral("PACIENTE %1").arg(n);
        d.Rg = QString::number(n);
        kx::UDPacientes::AddPatient(dm, d, QDate(2024, 1, 1), 0);
        const int patient = kx::UDPacientes::GetLastPatientCode(dm);
        const QTime time = QTime(0, 0).addSecs(n);
        exams.AddExam(patient, doctorCode, QDate(2024, 1, 1), time, QStringLiteral("OD"), n, QStringLiteral("T"), QString(),
                      QString(), QString(), 32, QString());
        const int exam = exams.FindExamCode(patient, doctorCode, QDate(2024, 1, 1), time);
        QByteArray central(60 * 1024, char(n & 0xFF)), lateral(60 * 1024, char((n * 7) & 0xFF));
        QBuffer c(&central), l(&lateral);
        c.open(QIODevice::ReadOnly);
        l.open(QIODevice::ReadOnly);
        kx::UDArquivos::AddExamPictures(dm, exam, c, l);
        kx::UDPacientes::SetPatientExamSummary(dm, patient, QStringLiteral("OD"), 1);
        std::printf("committed %d\n", n);
        std::fflush(stdout);
    }
}
