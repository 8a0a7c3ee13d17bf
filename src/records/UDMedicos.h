#pragma once
// Doctor records: one operation per need, on the database module's IBOperation.
#include <QString>

namespace kx {

class TDMPrincipal;

// The twenty texts of a doctor, in the order the procedures declare them.
struct TDadosMedico {
    QString Nome, Rg, Cpf, Crm, Sexo, EstadoCivil, Conjuge, DataNascimento, Naturalidade, NaturalidadeEstado, Pai,
        Mae, Rua, Complemento, Bairro, Cidade, Estado, Cep, Fone, Celular;
};

namespace UDMedicos {

// Writes commit at once. Database errors propagate as kx::DatabaseError.
void AddDoctor(TDMPrincipal& dm, const TDadosMedico& dados);
void UpdateDoctor(TDMPrincipal& dm, int codigo, const TDadosMedico& dados);
void DeleteDoctor(TDMPrincipal& dm, int codigo);
QString GetDoctorName(TDMPrincipal& dm, int codigo);
// 0 when no doctor has the name; the first row's code when several have it.
int GetDoctorCode(TDMPrincipal& dm, const QString& nome);
int CountDoctors(TDMPrincipal& dm);
// The generator's value, read through the table: 0 while the table is empty.
int GetLastDoctorCode(TDMPrincipal& dm);
// Opens or closes the dataset IBMedicos.
void SetDoctorTableOpen(TDMPrincipal& dm, bool open);

} // namespace UDMedicos
} // namespace kx
