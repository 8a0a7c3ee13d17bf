#include "UDLaudos.h"

#include "UDOperation.h"

#include <vector>

namespace kx {

using detail::ExecuteAndCommit;
using detail::ExecuteWithoutCommit;
using detail::PrepareOperation;
using detail::ReadInteger;

namespace {

// The report column that holds the exam of the eye.
QString EyeColumn(const QString& eye)
{
    if (eye == QLatin1String("OS") || eye == QLatin1String("Esquerdo"))
        return QStringLiteral("MedidaOS");
    if (eye == QLatin1String("OD") || eye == QLatin1String("Direito"))
        return QStringLiteral("MedidaOD");
    throw Error(QStringLiteral("\r\rOlho inválido: %1").arg(eye));
}

} // namespace

void TDLaudos::AddReport(int codPaciente, int medidaOD, int medidaOS, const QString& backup, const QDate& data,
                         const QTime& hora)
{
    ExecuteAndCommit(dm_, QStringLiteral("Execute Procedure InsertLaudos :CodPaciente,:MedidaOD,:MedidaOS,:Backup,:Data,:Hora"),
                     {{"CodPaciente", codPaciente},
                      {"MedidaOD", medidaOD},
                      {"MedidaOS", medidaOS},
                      {"Backup", backup},
                      {"Data", data},
                      {"Hora", hora}});
}

void TDLaudos::SetReportBackup(int codigo, const QString& backup)
{
    ExecuteWithoutCommit(dm_, QStringLiteral("Execute Procedure UpdateBackupLaudoByCodigo :Codigo,:Backup"),
                         {{"Codigo", codigo}, {"Backup", backup}});
}

bool TDLaudos::ClearReportBackups()
{
    try {
        ExecuteWithoutCommit(dm_, QStringLiteral("Execute Procedure ZeraBackupLaudos"), {});
        return true;
    } catch (const Error&) {
        dm_.IBOperation.Close();
        return false;
    }
}

void TDLaudos::DeleteReport(int codigo)
{
    ExecuteAndCommit(dm_, QStringLiteral("Execute Procedure DeleteLaudosByCodigo :Codigo"), {{"Codigo", codigo}});
}

int TDLaudos::CountReports()
{
    return ReadInteger(dm_, QStringLiteral("SELECT COUNT(*) FROM Laudos"), QStringLiteral("COUNT"));
}

int TDLaudos::GetLastReportCode()
{
    return ReadInteger(dm_, QStringLiteral("SELECT FIRST(1) GEN_ID(Codigo_Laudos, 0) FROM Laudos"),
                       QStringLiteral("GEN_ID"));
}

int TDLaudos::CountReportsWithoutBackup()
{
    return ReadInteger(dm_, QStringLiteral("SELECT COUNT(*) FROM Laudos WHERE Laudos.Backup=:Backup"),
                       QStringLiteral("COUNT"), {{"Backup", QString(QLatin1String(""))}});
}

int TDLaudos::CountExamReports(int codigoExame, const QString& eye)
{
    const QString sql = QStringLiteral("SELECT COUNT(*) FROM Laudos WHERE %1=:CodigoExame").arg(EyeColumn(eye));
    const int count = ReadInteger(dm_, sql, QStringLiteral("COUNT"), {{"CodigoExame", codigoExame}});
    dm_.IBOperation.Close();
    return count;
}

void TDLaudos::DeleteExamReports(int codigoExame, const QString& eye)
{
    const QString sql = QStringLiteral("SELECT Codigo FROM Laudos WHERE %1=:CodigoExame").arg(EyeColumn(eye));
    TIBDataSet& q = PrepareOperation(dm_, sql, {{"CodigoExame", codigoExame}});
    q.Open();
    std::vector<int> codes;
    for (q.First(); !q.Eof(); q.Next())
        codes.push_back(q.FieldAsInteger(QStringLiteral("Codigo")));
    q.Close();
    for (int code : codes)
        DeleteReport(code);
}

} // namespace kx
