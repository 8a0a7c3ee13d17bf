#include "UDPacientes.h"

#include "UDOperation.h"

namespace kx::UDPacientes {

using detail::ExecuteAndCommit;
using detail::ReadInteger;
using detail::ReadText;

namespace {

// Column sizes of the searched columns: a longer prefix can match no row.
constexpr int kNomeSize = 50;
constexpr int kRgSize = 15;

void SetPatientTexts(TIBDataSet& q, const TDadosPaciente& d)
{
    const std::pair<const char*, const QString*> texts[] = {
        {"Nome", &d.Nome},
        {"Rg", &d.Rg},
        {"CPF", &d.Cpf},
        {"Sexo", &d.Sexo},
        {"EstadoCivil", &d.EstadoCivil},
        {"Conjuge", &d.Conjuge},
        {"DataNascimento", &d.DataNascimento},
        {"Naturalidade", &d.Naturalidade},
        {"NaturalidadeEstado", &d.NaturalidadeEstado},
        {"Pai", &d.Pai},
        {"Mae", &d.Mae},
        {"Rua", &d.Rua},
        {"Complemento", &d.Complemento},
        {"Bairro", &d.Bairro},
        {"Cidade", &d.Cidade},
        {"Estado", &d.Estado},
        {"Cep", &d.Cep},
        {"Fone", &d.Fone},
        {"Celular", &d.Celular},
        {"Convenio", &d.Convenio},
        {"Profissao", &d.Profissao},
        {"TipoSang", &d.TipoSang},
    };
    for (const auto& [name, value] : texts)
        q.SetParam(QString::fromLatin1(name), *value);
}

void OpenWith(TIBDataSet& dataset, const QString& sql, const char* param = nullptr, const QString& value = {})
{
    dataset.Close();
    dataset.SetSQL(sql);
    dataset.ClearParams();
    if (param)
        dataset.SetParam(QString::fromLatin1(param), value);
    dataset.Open();
}

} // namespace

void AddPatient(TDMPrincipal& dm, const TDadosPaciente& dados, const QDate& dtCadastro, int totalExames)
{
    TIBDataSet& q = detail::PrepareOperation(
        dm,
        QStringLiteral("Execute Procedure InsertPacientes "
                       ":Nome,:Rg,:CPF,:Sexo,:EstadoCivil,:Conjuge,:DataNascimento,:Naturalidade,:NaturalidadeEstado,"
                       ":Pai,:Mae,:Rua,:Complemento,:Bairro,:Cidade,:Estado,:Cep,:Fone,:Celular,:Convenio,:Profissao,"
                       ":TipoSang,:DtCadastro,:TotalExames"),
        {{"DtCadastro", dtCadastro}, {"TotalExames", totalExames}});
    SetPatientTexts(q, dados);
    q.ExecSQL();
    dm.PCommitDataBase();
}

void UpdatePatient(TDMPrincipal& dm, int codigo, const TDadosPaciente& dados)
{
    TIBDataSet& q = detail::PrepareOperation(
        dm,
        QStringLiteral("Execute Procedure UpdatePacientesByCodigo "
                       ":Codigo,:Nome,:Rg,:CPF,:Sexo,:EstadoCivil,:Conjuge,:DataNascimento,:Naturalidade,"
                       ":NaturalidadeEstado,:Pai,:Mae,:Rua,:Complemento,:Bairro,:Cidade,:Estado,:Cep,:Fone,:Celular,"
                       ":Convenio,:Profissao,:TipoSang"),
        {{"Codigo", codigo}});
    SetPatientTexts(q, dados);
    q.ExecSQL();
    dm.PCommitDataBase();
}

void DeletePatient(TDMPrincipal& dm, int codigo)
{
    ExecuteAndCommit(dm, QStringLiteral("Execute Procedure DeletePacientesByCodigo :Codigo"), {{"Codigo", codigo}});
}

QString GetPatientName(TDMPrincipal& dm, int codigo)
{
    return ReadText(dm, QStringLiteral("SELECT Nome FROM Pacientes WHERE Pacientes.Codigo = :Codigo"),
                    QStringLiteral("Nome"), {{"Codigo", codigo}});
}

void SetPatientExamSummary(TDMPrincipal& dm, int codigo, const QString& ultimoExame, int totalExames)
{
    ExecuteAndCommit(dm, QStringLiteral("Execute Procedure UpdateExamesPacientesByCodigo :Codigo,:UltimoExame,:TotalExames"),
                     {{"Codigo", codigo}, {"UltimoExame", ultimoExame}, {"TotalExames", totalExames}});
}

int CountPatients(TDMPrincipal& dm)
{
    return ReadInteger(dm, QStringLiteral("SELECT COUNT(*) FROM Pacientes"), QStringLiteral("COUNT"));
}

int GetLastPatientCode(TDMPrincipal& dm)
{
    return ReadInteger(dm, QStringLiteral("SELECT FIRST(1) GEN_ID(Codigo_Pacientes, 0) FROM Pacientes"),
                       QStringLiteral("GEN_ID"));
}

int CountPatientsWithoutExams(TDMPrincipal& dm)
{
    return ReadInteger(dm, QStringLiteral("SELECT COUNT(*) FROM Pacientes WHERE Pacientes.TotalExames=:TotalExames"),
                       QStringLiteral("COUNT"), {{"TotalExames", 0}});
}

int GetPatientExamCount(TDMPrincipal& dm, int codigo)
{
    return ReadInteger(dm, QStringLiteral("SELECT * FROM Pacientes WHERE Pacientes.Codigo = :Codigo"),
                       QStringLiteral("TotalExames"), {{"Codigo", codigo}});
}

// STARTING WITH takes the text literally and, unlike LIKE with a parameter,
// uses an index. Filter and order both on UPPER(NOME): one index walk gives
// the first screenful without sorting every match (names are stored in
// upper case, so this is the name order).
void SearchByName(TDMPrincipal&, TIBDataSet& dataset, const QString& typed)
{
    if (typed.isEmpty()) {
        OpenWith(dataset, QStringLiteral("SELECT Codigo,Nome,Rg,TotalExames FROM Pacientes ORDER BY Nome ASC"));
        return;
    }
    if (typed.size() > kNomeSize) {
        OpenWith(dataset, QStringLiteral("SELECT Codigo,Nome,Rg,TotalExames FROM Pacientes WHERE 1=0"));
        return;
    }
    OpenWith(dataset,
             QStringLiteral("SELECT Codigo,Nome,Rg,TotalExames FROM Pacientes "
                            "WHERE UPPER(Nome) STARTING WITH :Prefixo ORDER BY UPPER(Nome) ASC"),
             "Prefixo", typed.toUpper());
}

bool IsRecordNumberSearch(const QString& typed)
{
    int i = 0;
    while (i < typed.size() && typed[i] == QLatin1Char(' '))
        ++i;
    // Any leading digit other than zeros makes the number above 0.
    for (; i < typed.size() && typed[i] >= QLatin1Char('0') && typed[i] <= QLatin1Char('9'); ++i)
        if (typed[i] != QLatin1Char('0'))
            return true;
    return false;
}

void SearchForBrowser(TDMPrincipal&, TIBDataSet& dataset, const QString& typed)
{
    if (typed.isEmpty()) {
        OpenWith(dataset, QStringLiteral("SELECT * FROM Pacientes "));
        return;
    }
    const bool byRecord = IsRecordNumberSearch(typed);
    if (typed.size() > (byRecord ? kRgSize : kNomeSize)) {
        OpenWith(dataset, QStringLiteral("SELECT * FROM Pacientes WHERE 1=0"));
        return;
    }
    if (byRecord)
        OpenWith(dataset, QStringLiteral("SELECT * FROM Pacientes WHERE RG STARTING WITH :Prefixo ORDER BY Nome ASC"),
                 "Prefixo", typed);
    else
        OpenWith(dataset, QStringLiteral("SELECT * FROM Pacientes WHERE NOME STARTING WITH :Prefixo ORDER BY Nome ASC"),
                 "Prefixo", typed);
}

int NextAutomaticRecordNumber(TDMPrincipal& dm)
{
    TIBDataSet& q = dm.IBQID;
    OpenWith(q, QStringLiteral("SELECT MAX(Codigo) as ultimo FROM PACIENTES"));
    return q.FieldAsInteger(QStringLiteral("ultimo")) + 1;
}

int CountRecordNumber(TDMPrincipal& dm, const QString& rg)
{
    if (rg.size() > kRgSize)
        return 0;
    TIBDataSet& q = dm.IBQID;
    OpenWith(q, QStringLiteral("SELECT Count(*) as Conta FROM PACIENTES where RG=:Rg"), "Rg", rg);
    return q.FieldAsInteger(QStringLiteral("Conta"));
}

namespace {

// The trigger reads the request from the transaction's context, so it ends
// with the commit; a failed insert withdraws it here.
void AskForUniqueRecordNumber(TDMPrincipal& dm, bool ask)
{
    TIBDataSet& q = detail::PrepareOperation(
        dm,
        ask ? QStringLiteral("SELECT RDB$SET_CONTEXT('USER_TRANSACTION', 'KX_PRONTUARIO_UNICO', '1') FROM RDB$DATABASE")
            : QStringLiteral("SELECT RDB$SET_CONTEXT('USER_TRANSACTION', 'KX_PRONTUARIO_UNICO', NULL) FROM RDB$DATABASE"),
        {});
    q.Open();
    q.Close();
}

} // namespace

void AddPatientWithUniqueRecordNumber(TDMPrincipal& dm, const TDadosPaciente& dados, const QDate& dtCadastro,
                                      int totalExames)
{
    AskForUniqueRecordNumber(dm, true);
    try {
        AddPatient(dm, dados, dtCadastro, totalExames);
    } catch (...) {
        if (dm.InTransaction()) {
            try {
                AskForUniqueRecordNumber(dm, false);
            } catch (...) {
                // The connection is gone; so is the transaction and its request.
            }
        }
        throw;
    }
}

} // namespace kx::UDPacientes
