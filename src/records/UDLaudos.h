#pragma once
// Report records and the walk over reports that the backup uses.
#include "UDNavigation.h"

#include <QDate>
#include <QString>
#include <QTime>

namespace kx {

class TDMPrincipal;

class TDLaudos {
public:
    explicit TDLaudos(TDMPrincipal& dm)
        : dm_(dm), navegacao_(dm.IBQueryLaudos, QStringLiteral("SELECT CODIGO, CODPACIENTE FROM Laudos WHERE Laudos.")) {}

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
    void BeginNavigation() { navegacao_.Begin(); }
    void EndNavigation() { navegacao_.End(); }
    bool NavigationActive() const { return navegacao_.Active(); }
    void Navigate(const QString& field, const QString& content, const QString& command)
    {
        navegacao_.Navigate(field, content, command);
    }
    int GetCurrentReportCode() const { return navegacao_.CurrentCode(); }
    int GetCurrentReportPatient() const { return navegacao_.CurrentPatient(); }

private:
    TDMPrincipal& dm_;
    TDNavegacao navegacao_;
};

} // namespace kx
