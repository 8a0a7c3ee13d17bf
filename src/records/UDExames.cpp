#include "UDExames.h"

#include "UDOperation.h"

namespace kx {

using detail::ExecuteAndCommit;
using detail::ExecuteWithoutCommit;
using detail::ReadInteger;

void TDExames::AddExam(int codPaciente, int codResp, const QDate& data, const QTime& hora, const QString& olho,
                       double indConf, const QString& tipoExame, const QString& backup, const QString& diag,
                       const QString& observacao, int numAneis, const QString& tipoCone)
{
    ExecuteAndCommit(dm_,
                     QStringLiteral("Execute Procedure InsertExames :CodPaciente,:CodResp,:Data,:Hora,:Olho,:IndConf,"
                                    ":TipoExame,:Backup,:Diag,:Observacao,:NumAneis,:TipoCone"),
                     {{"CodPaciente", codPaciente},
                      {"CodResp", codResp},
                      {"Data", data},
                      {"Hora", hora},
                      {"Olho", olho},
                      {"IndConf", indConf},
                      {"TipoExame", tipoExame},
                      {"Backup", backup},
                      {"Diag", diag},
                      {"Observacao", observacao},
                      {"NumAneis", numAneis},
                      {"TipoCone", tipoCone}});
}

void TDExames::AddExamOrto(int codExame, double div, double exc, double raio, double sag)
{
    ExecuteAndCommit(dm_, QStringLiteral("Execute Procedure InsertExamesOrto :ECodExame,:EDiv,:EExc,:ERaio,:ESag"),
                     {{"ECodExame", codExame}, {"EDiv", div}, {"EExc", exc}, {"ERaio", raio}, {"ESag", sag}});
}

void TDExames::SetExamBackup(int codigo, const QString& backup)
{
    ExecuteWithoutCommit(dm_, QStringLiteral("Execute Procedure UpdateBackupExameByCodigo :Codigo,:Backup"),
                         {{"Codigo", codigo}, {"Backup", backup}});
}

bool TDExames::ClearExamBackups()
{
    try {
        ExecuteWithoutCommit(dm_, QStringLiteral("Execute Procedure ZeraBackupExames"), {});
        return true;
    } catch (const Error&) {
        dm_.IBOperation.Close();
        return false;
    }
}

void TDExames::SetExamDiagnosis(int codigo, const QString& diag)
{
    ExecuteAndCommit(dm_, QStringLiteral("Execute Procedure UpdateDiagExameByCodigo :Codigo,:Diag"),
                     {{"Codigo", codigo}, {"Diag", diag}});
}

void TDExames::SetExamObservation(int codigo, const QString& obs)
{
    ExecuteAndCommit(dm_, QStringLiteral("Execute Procedure UpdateObsExameByCodigo :Codigo,:Obs"),
                     {{"Codigo", codigo}, {"Obs", obs}});
}

void TDExames::DeleteExam(int codigo)
{
    ExecuteAndCommit(dm_, QStringLiteral("Execute Procedure DeleteExamesByCodigo :Codigo"), {{"Codigo", codigo}});
}

void TDExames::DeleteExamOrto(int codExame)
{
    ExecuteAndCommit(dm_, QStringLiteral("Execute Procedure DeleteExamesOrtoByCodigoExame :CodExame"),
                     {{"CodExame", codExame}});
}

int TDExames::GetExamDoctor(int codigo)
{
    return ReadInteger(dm_, QStringLiteral("SELECT Exames.CodResp FROM Exames WHERE Exames.Codigo=:Codigo"),
                       QStringLiteral("CodResp"), {{"Codigo", codigo}});
}

int TDExames::CountExams()
{
    return ReadInteger(dm_, QStringLiteral("SELECT COUNT(*) FROM Exames"), QStringLiteral("COUNT"));
}

int TDExames::CountDoctorExams(int codMed)
{
    return ReadInteger(dm_, QStringLiteral("SELECT COUNT(*) FROM Exames WHERE Exames.CodResp=:CodMed"),
                       QStringLiteral("COUNT"), {{"CodMed", codMed}});
}

int TDExames::GetLastExamCode()
{
    return ReadInteger(dm_, QStringLiteral("SELECT FIRST(1) GEN_ID(Codigo_Exames, 0) FROM Exames"),
                       QStringLiteral("GEN_ID"));
}

int TDExames::CountExamsWithoutBackup()
{
    return ReadInteger(dm_, QStringLiteral("SELECT COUNT(*) FROM Exames WHERE Exames.Backup=:Backup"),
                       QStringLiteral("COUNT"), {{"Backup", QString(QLatin1String(""))}});
}

int TDExames::FindExamCode(int codPaciente, int codResp, const QDate& data, const QTime& hora)
{
    return ReadInteger(dm_,
                       QStringLiteral("SELECT Codigo FROM Exames WHERE Exames.CodPaciente = :CodPac AND "
                                      "Exames.CodResp = :CodMed AND Exames.Data = :Data AND Exames.Hora = :Hora"),
                       QStringLiteral("Codigo"),
                       {{"CodPac", codPaciente}, {"CodMed", codResp}, {"Data", data}, {"Hora", hora}});
}

} // namespace kx
