#pragma once
// Patient records: one operation per need, on the database module's
// IBOperation, and the searches of the patient screens.
#include <QDate>
#include <QString>

namespace kx {

class TDMPrincipal;
class TIBDataSet;

// The 22 texts of a patient, in the order the procedures declare them.
struct TDadosPaciente {
    QString Nome, Rg, Cpf, Sexo, EstadoCivil, Conjuge, DataNascimento, Naturalidade, NaturalidadeEstado, Pai, Mae, Rua,
        Complemento, Bairro, Cidade, Estado, Cep, Fone, Celular, Convenio, Profissao, TipoSang;
};

namespace UDPacientes {

// Writes commit at once. Database errors propagate as kx::DatabaseError.
void AddPatient(TDMPrincipal& dm, const TDadosPaciente& dados, const QDate& dtCadastro, int totalExames);
// DTCADASTRO, ULTIMOEXAME and TOTALEXAMES stay as they are.
void UpdatePatient(TDMPrincipal& dm, int codigo, const TDadosPaciente& dados);
void DeletePatient(TDMPrincipal& dm, int codigo);
QString GetPatientName(TDMPrincipal& dm, int codigo);
void SetPatientExamSummary(TDMPrincipal& dm, int codigo, const QString& ultimoExame, int totalExames);
int CountPatients(TDMPrincipal& dm);
int GetLastPatientCode(TDMPrincipal& dm);
int CountPatientsWithoutExams(TDMPrincipal& dm);
int GetPatientExamCount(TDMPrincipal& dm, int codigo);

// ---- searches (the typed text is always a parameter) ----

// Search window: patients whose upper-case name begins with the typed text
// (upper-cased), in upper-case name order, on dataset (IBQueryBuscaPac);
// every patient in name order when the text is empty. Columns CODIGO, NOME, RG, TOTALEXAMES.
void SearchByName(TDMPrincipal& dm, TIBDataSet& dataset, const QString& typed);
// Exam browser search box on dataset (IBQueryPacientes): empty text lists
// every patient; text whose leading digits (after blanks) make a number
// above 0 is a record-number prefix, anything else a name prefix, both in
// name order. Prefixes match literally: quotes, "%" and "_" are plain text.
void SearchForBrowser(TDMPrincipal& dm, TIBDataSet& dataset, const QString& typed);
// True when the browser search treats the text as a record number.
bool IsRecordNumberSearch(const QString& typed);

// ---- record number ("Prontuário") ----

// The highest patient code plus one (1 on an empty table), through IBQID.
int NextAutomaticRecordNumber(TDMPrincipal& dm);
// Number of patients with exactly this record number, through IBQID.
int CountRecordNumber(TDMPrincipal& dm, const QString& rg);
// AddPatient for a workstation whose policy wants unique record numbers:
// the database refuses, inside the insert's own transaction, a number any
// committed patient already has (the trigger PACIENTES_PRONTUARIO_UNICO,
// which serialises such inserts of all workstations). Throws
// kx::DatabaseError; IsException("PRONTUARIO_JA_CADASTRADO") when the
// number is taken, IsLockConflict() while another workstation's such insert
// is not yet committed.
void AddPatientWithUniqueRecordNumber(TDMPrincipal& dm, const TDadosPaciente& dados, const QDate& dtCadastro,
                                      int totalExames);

} // namespace UDPacientes
} // namespace kx
