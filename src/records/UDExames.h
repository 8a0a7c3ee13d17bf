#pragma once
// Exam records and the walk over exams that the backup uses.
#include "UDNavigation.h"

#include <QDate>
#include <QString>
#include <QTime>

namespace kx {

class TDMPrincipal;

class TDExames {
public:
    explicit TDExames(TDMPrincipal& dm)
        : dm_(dm), navegacao_(dm.IBQueryExames, QStringLiteral("SELECT CODIGO, CODPACIENTE FROM Exames WHERE Exames.")) {}

    // Writes commit at once, except the backup marks: the caller commits
    // once at the end of its batch. Database errors propagate.
    void AddExam(int codPaciente, int codResp, const QDate& data, const QTime& hora, const QString& olho,
                 double indConf, const QString& tipoExame, const QString& backup, const QString& diag,
                 const QString& observacao, int numAneis, const QString& tipoCone);
    void AddExamOrto(int codExame, double div, double exc, double raio, double sag);
    void SetExamBackup(int codigo, const QString& backup);
    // False when the procedure failed (nothing is thrown).
    bool ClearExamBackups();
    void SetExamDiagnosis(int codigo, const QString& diag);
    void SetExamObservation(int codigo, const QString& obs);
    void DeleteExam(int codigo);
    void DeleteExamOrto(int codExame);
    int GetExamDoctor(int codigo);
    int CountExams();
    int CountDoctorExams(int codMed);
    int GetLastExamCode();
    int CountExamsWithoutBackup();
    // The code of the exam inserted with these natural keys; 0 when none.
    int FindExamCode(int codPaciente, int codResp, const QDate& data, const QTime& hora);

    // Navigation over IBQueryExames.
    void BeginNavigation() { navegacao_.Begin(); }
    void EndNavigation() { navegacao_.End(); }
    bool NavigationActive() const { return navegacao_.Active(); }
    // command "SELECT": the exams whose column field equals content, at the
    // first row; "First", "Next", "Prior" move; anything else does nothing.
    // field must be a plain column name (kx::Error otherwise).
    void Navigate(const QString& field, const QString& content, const QString& command)
    {
        navegacao_.Navigate(field, content, command);
    }
    int GetCurrentExamCode() const { return navegacao_.CurrentCode(); }
    int GetCurrentExamPatient() const { return navegacao_.CurrentPatient(); }

private:
    TDMPrincipal& dm_;
    TDNavegacao navegacao_;
};

} // namespace kx
