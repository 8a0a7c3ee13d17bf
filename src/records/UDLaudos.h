#pragma once
// Report records and the walk over reports that the backup uses.
#include <QDate>
#include <QString>
#include <QTime>

namespace kx {

class TDMPrincipal;

class TDLaudos {
public:
    explicit TDLaudos(TDMPrincipal& dm) : dm_(dm) {}

    void AddReport(int codPaciente, int medidaOD, int medidaOS, const QString& backup, const QDate& data,
                   const QTime& hora);
    // No commit: the caller commits once at the end of its batch.
    void SetReportBackup(int codigo, const QString& backup);
    bool ClearReportBackups();
    void DeleteReport(int codigo);
    int CountReports();
    int GetLastReportCode();
    int CountReportsWithoutBackup();
    // eye "OD"/"Direito" counts reports whose right-eye exam is codigoExame,
    // "OS"/"Esquerdo" the left eye; any other text throws kx::Error.
    int CountExamReports(int codigoExame, const QString& eye);
    // Deletes (one commit each) the reports CountExamReports counts.
    void DeleteExamReports(int codigoExame, const QString& eye);

    // Navigation over IBQueryLaudos, as TDExames.
    void BeginNavigation() { navigating_ = true; }
    void EndNavigation();
    bool NavigationActive() const { return navigating_; }
    void Navigate(const QString& field, const QString& content, const QString& command);
    int GetCurrentReportCode() const;
    int GetCurrentReportPatient() const;

private:
    TDMPrincipal& dm_;
    bool navigating_ = false;
};

} // namespace kx
