#include "UDMedicos.h"

#include "UDOperation.h"

namespace kx::UDMedicos {

using detail::ExecuteAndCommit;
using detail::ReadInteger;
using detail::ReadText;

namespace {

// Parameters of the twenty texts, named as the SQL texts write them.
void SetDoctorTexts(TIBDataSet& q, const TDadosMedico& d)
{
    const std::pair<const char*, const QString*> texts[] = {
        {"Nome", &d.Nome},
        {"Rg", &d.Rg},
        {"CPF", &d.Cpf},
        {"Crm", &d.Crm},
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
    };
    for (const auto& [name, value] : texts)
        q.SetParam(QString::fromLatin1(name), *value);
}

} // namespace

void AddDoctor(TDMPrincipal& dm, const TDadosMedico& dados)
{
    TIBDataSet& q = detail::PrepareOperation(
        dm,
        QStringLiteral("Execute Procedure InsertMedicos "
                       ":Nome,:Rg,:CPF,:Crm,:Sexo,:EstadoCivil,:Conjuge,:DataNascimento,:Naturalidade,"
                       ":NaturalidadeEstado,:Pai,:Mae,:Rua,:Complemento,:Bairro,:Cidade,:Estado,:Cep,:Fone,:Celular"),
        {});
    SetDoctorTexts(q, dados);
    q.ExecSQL();
    dm.PCommitDataBase();
}

void UpdateDoctor(TDMPrincipal& dm, int codigo, const TDadosMedico& dados)
{
    TIBDataSet& q = detail::PrepareOperation(
        dm,
        QStringLiteral("Execute Procedure UpdateMedicosByCodigo "
                       ":Codigo,:Nome,:Rg,:CPF,:Crm,:Sexo,:EstadoCivil,:Conjuge,:DataNascimento,:Naturalidade,"
                       ":NaturalidadeEstado,:Pai,:Mae,:Rua,:Complemento,:Bairro,:Cidade,:Estado,:Cep,:Fone,:Celular"),
        {{"Codigo", codigo}});
    SetDoctorTexts(q, dados);
    q.ExecSQL();
    dm.PCommitDataBase();
}

void DeleteDoctor(TDMPrincipal& dm, int codigo)
{
    ExecuteAndCommit(dm, QStringLiteral("Execute Procedure DeleteMedicosByCodigo :Codigo"), {{"Codigo", codigo}});
}

QString GetDoctorName(TDMPrincipal& dm, int codigo)
{
    return ReadText(dm, QStringLiteral("SELECT Nome FROM Medicos WHERE Medicos.Codigo=:Codigo"), QStringLiteral("Nome"),
                    {{"Codigo", codigo}});
}

int GetDoctorCode(TDMPrincipal& dm, const QString& nome)
{
    // No doctor has a name longer than the column.
    if (nome.size() > 50)
        return 0;
    return ReadInteger(dm, QStringLiteral("SELECT Codigo FROM Medicos WHERE Medicos.Nome=:NomeMedico"),
                       QStringLiteral("Codigo"), {{"NomeMedico", nome}});
}

int CountDoctors(TDMPrincipal& dm)
{
    return ReadInteger(dm, QStringLiteral("SELECT COUNT(*) FROM Medicos"), QStringLiteral("COUNT"));
}

int GetLastDoctorCode(TDMPrincipal& dm)
{
    return ReadInteger(dm, QStringLiteral("SELECT FIRST(1) GEN_ID(Codigo_Medicos, 0) FROM Medicos"),
                       QStringLiteral("GEN_ID"));
}

void SetDoctorTableOpen(TDMPrincipal& dm, bool open)
{
    if (open)
        dm.IBMedicos.Open();
    else
        dm.IBMedicos.Close();
}

} // namespace kx::UDMedicos
