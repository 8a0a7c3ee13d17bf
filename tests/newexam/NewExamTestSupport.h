/*
 * Base fixture for the new-exam suites. SetUp runs on top of the database fixture: it adds one
 * doctor and one patient and keeps their codes, then turns on both pictures in the settings at
 * quality 90 with 32 rings. Exam builds a complete exam for that patient and doctor at a given
 * time. The remaining helpers compare exam rows in the database with the ring files in the
 * patient's folder under a temporary root, and list leftover ".novo" markers. Exam depends on
 * SetUp having run, because both codes start at 0.
 */
#pragma once
// Shared by the new-exam suites: a database with one doctor and one patient,
// an exam root, ring data with two-decimal values (what the files keep) and
// simulated camera pictures.
#include "RecordsTestSupport.h"

#include "NewExamData.h"
#include "UBGravaExame.h"
#include "UDMedicos.h"
#include "UDPacientes.h"

#include <QDir>
#include <QImage>
#include <QPainter>
#include <QTemporaryDir>

#include <memory>

namespace newexamtest {

class NewExamTest : public kxtest::DatabaseTest {
protected:
    void SetUp() override
    {
        kxtest::DatabaseTest::SetUp();
        // Stop here when the base fixture skipped or failed, because dm_ then cannot take the
        // inserts below.
        if (IsSkipped() || HasFatalFailure())
            return;
        ASSERT_TRUE(root_.isValid());
        kx::TDadosMedico doctor;
        doctor.Nome = QStringLiteral("DRA. ANA");
        kx::UDMedicos::AddDoctor(dm_, doctor);
        // The code is not returned by the add call, so it is read back as the last code added.
        doctor_ = kx::UDMedicos::GetLastDoctorCode(dm_);
        kx::TDadosPaciente patient;
        patient.Nome = QStringLiteral("JOSE DA SILVA");
        patient.Rg = QStringLiteral("1234");
        kx::UDPacientes::AddPatient(dm_, patient, QDate(2026, 1, 5), 0);
        patient_ = kx::UDPacientes::GetLastPatientCode(dm_);
        infos_.sImagemCentral = true;
        infos_.sImagemLateral = true;
        infos_.QualidadeImagem = 90;
        infos_.QtdAneis = 32;
        infos_.TipoCone = QStringLiteral("KX32");
    }

    kx::TExameNovo Exam(const QTime& time, const QString& eye = QStringLiteral("OD")) const
    {
        kx::TExameNovo e;
        e.codPaciente = patient_;
        e.codMedico = doctor_;
        e.olho = eye;
        e.data = QDate(2026, 12, 13);
        e.hora = time;
        // The ring data are seeded by the seconds, so exams at different seconds get different
        // values. For example, second 30 gives meridian m a ring count of 20 + (m + 30) % 13.
        e.dados = RingData(time.second());
        e.central = Picture(40);
        e.lateral = Picture(200);
        e.desvioZ0 = 0.35;
        return e;
    }

    QString Root() const { return root_.path(); }
    // The folder is named by the patient's code under the root. Nothing here creates it.
    QString PatientFolder() const { return root_.filePath(QString::number(patient_)); }

    // Names in the patient folder (hidden ones included).
    QStringList FolderNames() const
    {
        return QDir(PatientFolder()).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot, QDir::Name);
    }

    int Count(const QString& sql)
    {
        kx::TIBDataSet& q = dm_.IBOperation;
        q.Close();
        q.ClearSQL();
        q.ClearParams();
        q.SetSQL(sql);
        q.Open();
        // Only the field N is read, so the SQL passed in must give its count that alias.
        const int n = q.FieldAsInteger(QStringLiteral("N"));
        q.Close();
        return n;
    }

    // Exam codes with a row for the patient, and exam codes with ring files
    // in its folder: after a save or a recovery they are the same.
    QList<int> RowCodes()
    {
        QList<int> codes;
        kx::TIBDataSet& q = dm_.IBOperation;
        q.Close();
        q.ClearSQL();
        q.ClearParams();
        q.SetSQL(QStringLiteral("SELECT Codigo FROM Exames WHERE CodPaciente=:P ORDER BY Codigo"));
        q.SetParam(QStringLiteral("P"), patient_);
        q.Open();
        for (q.First(); !q.Eof(); q.Next())
            codes << q.FieldAsInteger(QStringLiteral("CODIGO"));
        q.Close();
        return codes;
    }
    QList<int> FileCodes() const
    {
        QList<int> codes;
        for (const QString& name : FolderNames()) {
            // Exams are found by their "d.txt" file, and names starting with a dot are skipped.
            // Dropping the last five characters of "17d.txt" gives 17. A code whose m or a file is
            // missing fails a non-fatal expectation but is still listed.
            if (!name.endsWith(QLatin1String("d.txt")) || name.startsWith(QLatin1Char('.')))
                continue;
            const int code = name.chopped(5).toInt();
            for (const char* suffix : {"d.txt", "m.txt", "a.txt"})
                EXPECT_TRUE(QFile::exists(PatientFolder() + QLatin1Char('/') + QString::number(code) + QLatin1String(suffix)))
                    << "exam " << code << " lacks " << suffix;
            codes << code;
        }
        // The codes are sorted so the list can be compared directly with RowCodes, which orders by
        // Codigo.
        std::sort(codes.begin(), codes.end());
        return codes;
    }
    // Matches any name containing ".novo", hidden names included.
    QStringList Markers() const { return FolderNames().filter(QStringLiteral(".novo")); }

    // The exam root is deleted along with the fixture.
    QTemporaryDir root_;
    kx::TInfosQX infos_;
    int doctor_ = 0;
    int patient_ = 0;
};

} // namespace newexamtest
