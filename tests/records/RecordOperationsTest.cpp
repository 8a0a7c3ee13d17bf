// Record operations: what each one writes and reads, the commit rule, the
// empty reads and the navigation.
#include "RecordsTestSupport.h"
#include "UDArquivos.h"
#include "UDExames.h"
#include "UDLaudos.h"
#include "UDMedicos.h"
#include "UDPacientes.h"

#include <QBuffer>

namespace {

using namespace kx;

// Every test gets a fresh database made by kx::CreateDatabase, with dm_ already connected to
// location_. The helpers below add rows through the record operations and hand back the codes
// those rows received.
class RecordOperationsTest : public kxtest::DatabaseTest {
protected:
    // A second workstation: sees only what was committed.
    std::unique_ptr<TDMPrincipal> OtherConnection()
    {
        // Opens a separate TDMPrincipal on the same location_. A failed connect is only recorded
        // by EXPECT_TRUE, and the object is returned either way.
        auto other = std::make_unique<TDMPrincipal>();
        EXPECT_TRUE(other->PSetDataBaseName(location_));
        return other;
    }
    // Closes IBQID before swapping its SQL so the helper can be called again and again. It reads
    // the first column by the name FieldNames() reports, so the caller never needs to know what
    // the engine called a COUNT(*) column.
    int Count(TDMPrincipal& dm, const QString& sql)
    {
        dm.IBQID.Close();
        dm.IBQID.SetSQL(sql);
        dm.IBQID.Open();
        return dm.IBQID.FieldAsInteger(dm.IBQID.FieldNames().value(0));
    }
    // Every patient is registered on 2024-05-06. The code comes back from GetLastPatientCode, so
    // it is only right while no other patient is added in between.
    int AddPatient(const QString& nome, const QString& rg = {})
    {
        TDadosPaciente d;
        d.Nome = nome;
        d.Rg = rg;
        UDPacientes::AddPatient(dm_, d, QDate(2024, 5, 6), 0);
        return UDPacientes::GetLastPatientCode(dm_);
    }
    int AddDoctor(const QString& nome)
    {
        TDadosMedico d;
        d.Nome = nome;
        UDMedicos::AddDoctor(dm_, d);
        return UDMedicos::GetLastDoctorCode(dm_);
    }
    // Every exam is on 2024-05-06 with the given time and eye, and 97.5 is the value the exam test
    // later reads from INDCONF.
    int AddExam(int patient, int doctor, const QTime& time, const QString& eye = QStringLiteral("OD"))
    {
        TDExames exams(dm_);
        exams.AddExam(patient, doctor, QDate(2024, 5, 6), time, eye, 97.5, QStringLiteral("T"), QString(), QString(),
                      QString(), 32, QStringLiteral("QX"));
        // The code is found again from patient, doctor, date and time. Two exams of one patient
        // and doctor therefore need different times.
        return exams.FindExamCode(patient, doctor, QDate(2024, 5, 6), time);
    }
};

// Each write here is visible from a second connection without any call to PCommitDataBase. This
// holds for add, update and delete alike, so each doctor operation commits by itself.
TEST_F(RecordOperationsTest, DoctorsAreWrittenReadAndCommittedAtOnce)
{
    TDadosMedico d;
    d.Nome = QStringLiteral("JOSÉ DA SILVA");
    d.Crm = QStringLiteral("12345-SP");
    d.Cidade = QStringLiteral("São Paulo");
    UDMedicos::AddDoctor(dm_, d);
    const int code = UDMedicos::GetLastDoctorCode(dm_);
    // In a fresh database the first doctor gets code 1.
    EXPECT_EQ(code, 1);
    EXPECT_EQ(UDMedicos::GetDoctorName(dm_, code), QStringLiteral("JOSÉ DA SILVA"));
    EXPECT_EQ(UDMedicos::GetDoctorCode(dm_, QStringLiteral("JOSÉ DA SILVA")), code);
    auto other = OtherConnection();
    EXPECT_EQ(UDMedicos::CountDoctors(*other), 1);

    d.Nome = QStringLiteral("JOSÉ DA SILVA JR");
    d.Cidade.clear();
    // The update keeps Crm in d but clears Cidade. The other connection then reads the new name,
    // the unchanged CRM and an empty CIDADE.
    UDMedicos::UpdateDoctor(dm_, code, d);
    other->IBMedicos.Open();
    EXPECT_EQ(other->IBMedicos.FieldAsString(QStringLiteral("NOME")), QStringLiteral("JOSÉ DA SILVA JR"));
    EXPECT_EQ(other->IBMedicos.FieldAsString(QStringLiteral("CRM")), QStringLiteral("12345-SP"));
    EXPECT_EQ(other->IBMedicos.FieldAsString(QStringLiteral("CIDADE")), QString());

    // The delete also shows up on the other connection, whose count drops to 0.
    UDMedicos::DeleteDoctor(dm_, code);
    EXPECT_EQ(UDMedicos::CountDoctors(*other), 0);
}

// One row of each kind is added and removed, so the generators have moved past zero while every
// table is empty again.
TEST_F(RecordOperationsTest, ReadsWithoutRowsGiveZeroAndEmptyText)
{
    // The generators move on; the reads go through empty tables. An exam
    // goes before its patient and doctor.
    const int doctor = AddDoctor(QStringLiteral("A"));
    const int patient = AddPatient(QStringLiteral("B"));
    TDExames exams(dm_);
    TDLaudos reports(dm_);
    exams.DeleteExam(AddExam(patient, doctor, QTime(9, 0, 0)));
    UDMedicos::DeleteDoctor(dm_, doctor);
    UDPacientes::DeletePatient(dm_, patient);
    // A report added to a fresh table gets code 1, which is why DeleteReport(1) removes it.
    reports.AddReport(1, 1, 0, QString(), QDate(2024, 1, 1), QTime(8, 0, 0));
    reports.DeleteReport(1);

    // Each GetLast*Code returns 0 here even though its generator has advanced, because the table
    // it reads has no rows.
    EXPECT_EQ(UDMedicos::GetLastDoctorCode(dm_), 0);
    EXPECT_EQ(UDPacientes::GetLastPatientCode(dm_), 0);
    EXPECT_EQ(exams.GetLastExamCode(), 0);
    EXPECT_EQ(reports.GetLastReportCode(), 0);
    EXPECT_EQ(UDMedicos::GetDoctorCode(dm_, QStringLiteral("NINGUÉM")), 0);
    // A 51-character name, one longer than the 50 characters SchemaTest expects for NOME, still
    // yields 0 rather than an error.
    EXPECT_EQ(UDMedicos::GetDoctorCode(dm_, QString(51, QLatin1Char('N'))), 0);
    // Code 77 is simply a row that does not exist, and every read of it gives 0 or empty text.
    EXPECT_EQ(UDMedicos::GetDoctorName(dm_, 77), QString());
    EXPECT_EQ(UDPacientes::GetPatientName(dm_, 77), QString());
    EXPECT_EQ(UDPacientes::GetPatientExamCount(dm_, 77), 0);
    EXPECT_EQ(exams.GetExamDoctor(77), 0);
    EXPECT_EQ(exams.FindExamCode(1, 1, QDate(2024, 5, 6), QTime(9, 0, 0)), 0);

    // With a row, the generator's value comes back.
    AddDoctor(QStringLiteral("C"));
    // The deleted doctor used up generator value 1, so the next doctor gets 2.
    EXPECT_EQ(UDMedicos::GetLastDoctorCode(dm_), 2);
}

TEST_F(RecordOperationsTest, DoctorCodeOfARepeatedNameIsTheFirstRow)
{
    const int first = AddDoctor(QStringLiteral("MARIA"));
    AddDoctor(QStringLiteral("MARIA"));
    // When two rows share a name, GetDoctorCode returns the code of the first one added.
    EXPECT_EQ(UDMedicos::GetDoctorCode(dm_, QStringLiteral("MARIA")), first);
}

TEST_F(RecordOperationsTest, PatientsKeepRegistrationDataOnUpdateAndCountWithoutExams)
{
    TDadosPaciente d;
    d.Nome = QStringLiteral("ANA");
    d.Rg = QStringLiteral("123");
    d.DataNascimento = QStringLiteral("01/02/1990");
    d.TipoSang = QStringLiteral("AB+");
    // The registration date passed here is what DTCADASTRO holds when it is read back below.
    UDPacientes::AddPatient(dm_, d, QDate(2024, 5, 6), 0);
    const int code = UDPacientes::GetLastPatientCode(dm_);
    // After the summary is set, this patient no longer counts as one without exams. Only BIA,
    // added next, is counted.
    UDPacientes::SetPatientExamSummary(dm_, code, QStringLiteral("OD 06/05/2024 10:00"), 3);
    EXPECT_EQ(UDPacientes::CountPatientsWithoutExams(dm_), 0);
    AddPatient(QStringLiteral("BIA"));
    EXPECT_EQ(UDPacientes::CountPatientsWithoutExams(dm_), 1);
    EXPECT_EQ(UDPacientes::CountPatients(dm_), 2);

    d.Nome = QStringLiteral("ANA MARIA");
    d.TipoSang.clear();
    // UPDATEPACIENTESBYCODIGO takes no DTCADASTRO, ULTIMOEXAME or TOTALEXAMES parameter. So the
    // exam count, registration date and last-exam text survive the update, while the cleared
    // TIPOSANG is written as empty.
    UDPacientes::UpdatePatient(dm_, code, d);
    EXPECT_EQ(UDPacientes::GetPatientName(dm_, code), QStringLiteral("ANA MARIA"));
    EXPECT_EQ(UDPacientes::GetPatientExamCount(dm_, code), 3);
    // Reads the row directly through IBOperation to check columns that no helper returns.
    TIBDataSet& q = dm_.IBOperation;
    q.Close();
    q.SetSQL(QStringLiteral("SELECT * FROM PACIENTES WHERE CODIGO = :C"));
    q.SetParam(QStringLiteral("C"), code);
    q.Open();
    EXPECT_EQ(q.FieldAsDate(QStringLiteral("DTCADASTRO")), QDate(2024, 5, 6));
    EXPECT_EQ(q.FieldAsString(QStringLiteral("ULTIMOEXAME")), QStringLiteral("OD 06/05/2024 10:00"));
    EXPECT_EQ(q.FieldAsString(QStringLiteral("TIPOSANG")), QString());
    EXPECT_EQ(q.FieldAsString(QStringLiteral("DATANASCIMENTO")), QStringLiteral("01/02/1990"));
    EXPECT_EQ(q.FieldAsInteger(QStringLiteral("CODMEDICO")), 0);

    // Deleting this patient leaves BIA as the only one.
    UDPacientes::DeletePatient(dm_, code);
    EXPECT_EQ(UDPacientes::CountPatients(dm_), 1);
}

TEST_F(RecordOperationsTest, ExamsAreFoundByTheirNaturalKeysAndCountedPerDoctor)
{
    const int doctor = AddDoctor(QStringLiteral("DR"));
    const int patient = AddPatient(QStringLiteral("P"));
    TDExames exams(dm_);
    const int a = AddExam(patient, doctor, QTime(10, 0, 0));
    // This exam is two seconds later and on the other eye, so FindExamCode tells it apart. Its
    // code follows a's by one.
    const int b = AddExam(patient, doctor, QTime(10, 0, 2), QStringLiteral("OS"));
    EXPECT_NE(a, 0);
    EXPECT_EQ(b, a + 1);
    EXPECT_EQ(exams.CountExams(), 2);
    EXPECT_EQ(exams.CountDoctorExams(doctor), 2);
    // A doctor code with no exams counts 0 rather than failing.
    EXPECT_EQ(exams.CountDoctorExams(doctor + 1), 0);
    EXPECT_EQ(exams.GetExamDoctor(b), doctor);
    EXPECT_EQ(exams.GetLastExamCode(), b);

    exams.SetExamDiagnosis(a, QStringLiteral("Ceratocone"));
    exams.SetExamObservation(a, QStringLiteral("Revisar em 6 meses"));
    // The third value is RAIO, following the ECODEXAME, EDIV, EEXC, ERAIO, ESAG order of
    // INSERTEXAMESORTO.
    exams.AddExamOrto(a, 1.5, 0.5, 7.8, 0.25);
    dm_.IBQueryExamesOrto.Open();
    EXPECT_DOUBLE_EQ(dm_.IBQueryExamesOrto.FieldAsFloat(QStringLiteral("RAIO")), 7.8);
    dm_.IBExames.Open();
    // This is an ASSERT because, without the Locate, the field reads below would come from some
    // other row.
    ASSERT_TRUE(dm_.IBExames.Locate(QStringLiteral("CODIGO"), a));
    EXPECT_EQ(dm_.IBExames.FieldAsString(QStringLiteral("DIAG")), QStringLiteral("Ceratocone"));
    EXPECT_EQ(dm_.IBExames.FieldAsString(QStringLiteral("OBSERVACAO")), QStringLiteral("Revisar em 6 meses"));
    EXPECT_EQ(dm_.IBExames.FieldAsTime(QStringLiteral("HORA")), QTime(10, 0, 0));
    EXPECT_DOUBLE_EQ(dm_.IBExames.FieldAsFloat(QStringLiteral("INDCONF")), 97.5);

    // Orto rows are removed first. The final count confirms that none is left behind for exam a.
    exams.DeleteExamOrto(a);
    exams.DeleteExam(a);
    EXPECT_EQ(exams.CountExams(), 1);
    EXPECT_EQ(Count(dm_, QStringLiteral("SELECT COUNT(*) FROM EXAMESORTO")), 0);
}

TEST_F(RecordOperationsTest, BackupMarksWaitForTheCallersCommitAndRollBackWithoutIt)
{
    TDExames exams(dm_);
    TDLaudos reports(dm_);
    const int exam = AddExam(AddPatient(QStringLiteral("P")), AddDoctor(QStringLiteral("DR")), QTime(11, 0, 0));
    // The arguments are patient 1 (the only patient here) and this exam as the right-eye measure,
    // with no left-eye exam.
    reports.AddReport(1, exam, 0, QString(), QDate(2024, 5, 6), QTime(11, 5, 0));
    const int report = reports.GetLastReportCode();
    EXPECT_EQ(exams.CountExamsWithoutBackup(), 1);
    EXPECT_EQ(reports.CountReportsWithoutBackup(), 1);

    // The backup marks are not committed. dm_ sees them, but a second connection still counts one
    // unmarked exam and one unmarked report.
    exams.SetExamBackup(exam, QStringLiteral("B0001"));
    reports.SetReportBackup(report, QStringLiteral("B0001"));
    EXPECT_EQ(exams.CountExamsWithoutBackup(), 0); // this connection sees its own marks
    auto other = OtherConnection();
    EXPECT_EQ(TDExames(*other).CountExamsWithoutBackup(), 1); // not committed
    EXPECT_EQ(TDLaudos(*other).CountReportsWithoutBackup(), 1);

    // Because nothing was committed, disconnecting drops the marks. Reconnecting dm_ lets exams,
    // which still refers to dm_, keep working.
    dm_.PDesconectionDataBase(); // rolls back
    ASSERT_TRUE(dm_.PSetDataBaseName(location_));
    EXPECT_EQ(exams.CountExamsWithoutBackup(), 1);

    exams.SetExamBackup(exam, QStringLiteral("B0002"));
    // After the commit, the B0002 mark is what the other connection sees.
    dm_.PCommitDataBase();
    EXPECT_EQ(TDExames(*other).CountExamsWithoutBackup(), 0);
    // Both clear calls return true. Only after the next commit does the other connection count the
    // exam and report as unmarked again.
    EXPECT_TRUE(exams.ClearExamBackups());
    EXPECT_TRUE(reports.ClearReportBackups());
    dm_.PCommitDataBase();
    EXPECT_EQ(TDExames(*other).CountExamsWithoutBackup(), 1);
    EXPECT_EQ(TDLaudos(*other).CountReportsWithoutBackup(), 1);
}

TEST_F(RecordOperationsTest, ClearingBackupMarksReportsFailureInsteadOfThrowing)
{
    TDExames exams(dm_);
    dm_.PDesconectionDataBase();
    // With dm_ disconnected, both clear calls report failure by returning false rather than
    // throwing.
    EXPECT_FALSE(exams.ClearExamBackups());
    EXPECT_FALSE(TDLaudos(dm_).ClearReportBackups());
}

TEST_F(RecordOperationsTest, NavigationWalksTheSelectedExamsAndReports)
{
    TDExames exams(dm_);
    const int doctor = AddDoctor(QStringLiteral("DR"));
    // Patients get codes 1 through 7, so the exam patients 5, 6 and 7 can never be confused with
    // the exam codes.
    for (int i = 1; i <= 7; ++i)
        ASSERT_EQ(AddPatient(QStringLiteral("P%1").arg(i)), i);
    const int e1 = AddExam(5, doctor, QTime(8, 0, 0));
    const int e2 = AddExam(6, doctor, QTime(8, 0, 1));
    const int e3 = AddExam(7, doctor, QTime(8, 0, 2));
    // With an empty value, selecting on Backup yields only unmarked exams, so e2 drops out of the
    // walk.
    exams.SetExamBackup(e2, QStringLiteral("X"));

    // Not active: nothing happens and the current values are 0.
    exams.Navigate(QStringLiteral("Backup"), QString(), QStringLiteral("SELECT"));
    EXPECT_FALSE(dm_.IBQueryExames.Active());
    EXPECT_EQ(exams.GetCurrentExamCode(), 0);

    exams.BeginNavigation();
    exams.Navigate(QStringLiteral("Backup"), QString(), QStringLiteral("SELECT"));
    QList<int> codes;
    QList<int> patients;
    // The walk runs on the shared IBQueryExames, and a Next past the last row sets Eof.
    while (!dm_.IBQueryExames.Eof()) {
        codes << exams.GetCurrentExamCode();
        patients << exams.GetCurrentExamPatient();
        exams.Navigate(QString(), QString(), QStringLiteral("Next"));
    }
    EXPECT_EQ(codes, (QList<int>{e1, e3}));
    EXPECT_EQ(patients, (QList<int>{5, 7}));
    // At Eof the data set still sits on e3, so Prior steps back to e1.
    exams.Navigate(QString(), QString(), QStringLiteral("Prior"));
    EXPECT_EQ(exams.GetCurrentExamCode(), e1);
    exams.Navigate(QString(), QString(), QStringLiteral("Last")); // unknown command: nothing
    EXPECT_EQ(exams.GetCurrentExamCode(), e1);
    exams.Navigate(QString(), QString(), QStringLiteral("First"));
    EXPECT_EQ(exams.GetCurrentExamCode(), e1);

    // Every exam marked: no current row.
    exams.SetExamBackup(e1, QStringLiteral("X"));
    exams.SetExamBackup(e3, QStringLiteral("X"));
    // SELECT runs the query again with the new marks. With none left, the data set is at Eof and
    // the current code is 0, even after a Next.
    exams.Navigate(QStringLiteral("Backup"), QString(), QStringLiteral("SELECT"));
    EXPECT_TRUE(dm_.IBQueryExames.Eof());
    EXPECT_EQ(exams.GetCurrentExamCode(), 0);
    exams.Navigate(QString(), QString(), QStringLiteral("Next"));
    EXPECT_EQ(exams.GetCurrentExamCode(), 0);

    // Only column names go into the SQL text.
    EXPECT_THROW(exams.Navigate(QStringLiteral("Backup=Backup OR 1"), QString(), QStringLiteral("SELECT")), kx::Error);

    // EndNavigation closes IBQueryExames, and the current code returns to 0.
    exams.EndNavigation();
    EXPECT_FALSE(dm_.IBQueryExames.Active());
    EXPECT_EQ(exams.GetCurrentExamCode(), 0);

    TDLaudos reports(dm_);
    reports.AddReport(9, e1, e3, QString(), QDate(2024, 1, 1), QTime(1, 0, 0));
    reports.BeginNavigation();
    // The value "9" is matched against CodPaciente. The only report for patient 9 is the one just
    // added, so it becomes the current row.
    reports.Navigate(QStringLiteral("CodPaciente"), QStringLiteral("9"), QStringLiteral("SELECT"));
    EXPECT_EQ(reports.GetCurrentReportCode(), reports.GetLastReportCode());
    EXPECT_EQ(reports.GetCurrentReportPatient(), 9);
    reports.EndNavigation();
    EXPECT_EQ(reports.GetCurrentReportPatient(), 0);
}

TEST_F(RecordOperationsTest, ExamReportsAreCountedAndDeletedPerEye)
{
    TDLaudos reports(dm_);
    const QDate d(2024, 5, 6);
    reports.AddReport(1, 10, 11, QString(), d, QTime(9, 0, 0)); // 10 right
    reports.AddReport(1, 10, 0, QString(), d, QTime(9, 0, 1));  // 10 right
    reports.AddReport(1, 12, 10, QString(), d, QTime(9, 0, 2)); // 10 left only
    // Each eye has two accepted spellings. OD and Direito count reports that use exam 10 as the
    // right-eye measure (2 here), and OS and Esquerdo count the left (1 here).
    struct Case {
        const char* eye;
        int count;
    } cases[] = {{"OD", 2}, {"Direito", 2}, {"OS", 1}, {"Esquerdo", 1}};
    for (const Case& c : cases)
        EXPECT_EQ(reports.CountExamReports(10, QString::fromLatin1(c.eye)), c.count) << c.eye;
    // Counting does not leave IBOperation open.
    EXPECT_FALSE(dm_.IBOperation.Active());
    // An eye name outside the four accepted ones raises kx::Error.
    EXPECT_THROW(reports.CountExamReports(10, QStringLiteral("AO")), kx::Error);

    // Deleting exam 10's right-eye reports removes the first two. The left-only report remains,
    // and another connection sees that change committed.
    reports.DeleteExamReports(10, QStringLiteral("Direito"));
    EXPECT_EQ(reports.CountReports(), 1);
    EXPECT_EQ(reports.CountExamReports(10, QStringLiteral("OS")), 1);
    auto other = OtherConnection();
    EXPECT_EQ(TDLaudos(*other).CountReports(), 1);
}

TEST_F(RecordOperationsTest, PicturesGoInAndComeBackByteForByte)
{
    // The images differ in size (61,447 bytes against 61,440) and in byte pattern. A swapped,
    // shortened or shifted copy therefore fails the comparison.
    QByteArray central(60 * 1024, '\0');
    QByteArray lateral(61 * 1024 + 7, '\0');
    for (int i = 0; i < central.size(); ++i)
        central[i] = char((i * 31) & 0xFF);
    for (int i = 0; i < lateral.size(); ++i)
        lateral[i] = char((i * 17 + 3) & 0xFF);
    QBuffer c(&central), l(&lateral);
    c.open(QIODevice::ReadOnly);
    l.open(QIODevice::ReadOnly);
    c.seek(1000); // the whole stream counts, wherever it stands
    const int exam = AddExam(AddPatient(QStringLiteral("P")), AddDoctor(QStringLiteral("DR")), QTime(8, 0, 0));
    UDArquivos::AddExamPictures(dm_, exam, c, l);

    auto other = OtherConnection();
    QBuffer outC, outL;
    outC.open(QIODevice::ReadWrite);
    outL.open(QIODevice::ReadWrite);
    // The pictures are read back through another connection, which shows they were committed. Each
    // output buffer is left at position 0.
    ASSERT_TRUE(UDArquivos::ReadExamPictures(*other, exam, outC, outL));
    EXPECT_EQ(outC.pos(), 0);
    EXPECT_EQ(outL.pos(), 0);
    EXPECT_EQ(outC.data(), central);
    EXPECT_EQ(outL.data(), lateral);

    QBuffer none1, none2;
    none1.open(QIODevice::ReadWrite);
    none2.open(QIODevice::ReadWrite);
    // An exam with no pictures gives false, and nothing is written to either output buffer.
    EXPECT_FALSE(UDArquivos::ReadExamPictures(dm_, exam + 1, none1, none2));
    EXPECT_TRUE(none1.data().isEmpty());
    EXPECT_TRUE(none2.data().isEmpty());
}

TEST_F(RecordOperationsTest, CommitReopensThePatientGridButNotTheExamList)
{
    dm_.IBQueryPacientes.Open();
    dm_.IBQueryExames.Open();
    EXPECT_TRUE(dm_.IBQueryPacientes.IsEmpty());
    // Adding a patient reopens IBQueryPacientes on the new row but leaves IBQueryExames closed.
    // All five main data sets are active afterwards.
    AddPatient(QStringLiteral("NOVO"));
    EXPECT_TRUE(dm_.IBQueryPacientes.Active());
    EXPECT_EQ(dm_.IBQueryPacientes.FieldAsString(QStringLiteral("NOME")), QStringLiteral("NOVO"));
    EXPECT_EQ(dm_.IBQueryPacientes.rowCount(), 1);
    EXPECT_FALSE(dm_.IBQueryExames.Active());
    for (TIBDataSet* d : {&dm_.IBMedicos, &dm_.IBPacientes, &dm_.IBExames, &dm_.IBLaudos, &dm_.IBLaudosTexto})
        EXPECT_TRUE(d->Active()) << d->Name().toStdString();
}

TEST_F(RecordOperationsTest, DataSetNavigationAndModelOnManyRows)
{
    TIBDataSet& q = dm_.IBQID;
    // The recursive query counts from 1 to 200, starting from the one-row RDB$DATABASE table.
    q.SetSQL(QStringLiteral("WITH RECURSIVE N(I) AS (SELECT 1 FROM RDB$DATABASE UNION ALL "
                            "SELECT I + 1 FROM N WHERE I < 200) SELECT I FROM N"));
    q.Open();
    EXPECT_EQ(q.FieldAsInteger(QStringLiteral("I")), 1);
    EXPECT_TRUE(q.Bof());
    // Right after Open, fewer than 200 rows have been fetched.
    EXPECT_LT(q.rowCount(), 200); // fetched as needed
    EXPECT_TRUE(q.canFetchMore());
    int seen = 0;
    // The loop fetches the rest. `seen` ends at 200 and rowCount reaches 200.
    for (q.First(); !q.Eof(); q.Next())
        EXPECT_EQ(q.FieldAsInteger(QStringLiteral("I")), ++seen);
    EXPECT_EQ(seen, 200);
    EXPECT_EQ(q.FieldAsInteger(QStringLiteral("I")), 200); // Eof keeps the last row
    EXPECT_FALSE(q.canFetchMore());
    EXPECT_EQ(q.rowCount(), 200);
    // Model row 4 is the fifth value, "5".
    EXPECT_EQ(q.data(q.index(4, 0)).toString(), QStringLiteral("5"));
    EXPECT_EQ(q.headerData(0, Qt::Horizontal).toString(), QStringLiteral("I"));
    q.Prior();
    EXPECT_EQ(q.FieldAsInteger(QStringLiteral("I")), 199);
    // Locate matches the field name regardless of case, and RecNo counts from 0, so value 150 sits
    // at row 149.
    EXPECT_TRUE(q.Locate(QStringLiteral("i"), 150));
    EXPECT_EQ(q.RecNo(), 149);
    EXPECT_FALSE(q.Locate(QStringLiteral("I"), 201));
    // An unknown field name raises kx::Error and does not return an empty value.
    EXPECT_THROW(q.FieldByName(QStringLiteral("NAO_EXISTE")), kx::Error);
}

} // namespace
