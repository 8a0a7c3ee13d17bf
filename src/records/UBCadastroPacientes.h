#pragma once
// What the patient registration window decides: the record-number policy,
// the birth-date check and the save itself. The window shows the outcome.
#include <QDate>
#include <QString>

namespace kx {

class TDMPrincipal;

// OPCOES/PRONT: 0 none, 1 unique, 2 automatic.
enum class TRecordNumberPolicy { None = 0, Unique = 1, Automatic = 2 };
// The integer value of the setting; any other text is None.
TRecordNumberPolicy RecordNumberPolicy(const QString& pront);

// The masked edit's text when no date was typed.
inline const QString kEmptyBirthDate = QStringLiteral("  /  /    ");
// True for the empty mask or a real date "dd/MM/yyyy".
bool IsValidBirthDate(const QString& text);

enum class TPatientMode { Add, Update };

// What the window puts into the record-number field when it opens: the
// automatic number when adding under policy 2, the stored number when
// updating, empty otherwise.
QString OfferedRecordNumber(TDMPrincipal& dm, TRecordNumberPolicy policy, TPatientMode mode, const QString& storedRg);
// The field can be edited unless the policy is automatic.
inline bool RecordNumberEditable(TRecordNumberPolicy policy) { return policy != TRecordNumberPolicy::Automatic; }

enum class TPatientSaveResult {
    Added,           // "\r\r\rPaciente Adicionado!"
    Updated,         // "\r\r\rPaciente Atualizado!"
    InvalidDate,     // lblData "Data inválida"; nothing saved
    RecordNumberUsed,// lblerro "Prontuário ja cadastrado"; nothing saved
    NameRequired     // "\r\r\rCampo Nome é obrigatório!"; nothing saved
};

struct TPatientForm {
    QString nome;
    QString rg;
    QString dataNascimento; // as shown, the empty mask when no date was typed
};

// Saves the form: add (every other text empty, DtCadastro today,
// TotalExames 0) or update of patient codigo (every other text emptied).
// The record-number uniqueness of policy 1 is checked only when adding, and
// by the database in the insert itself, so a registration another
// workstation made meanwhile also counts.
// Database errors propagate as kx::DatabaseError.
TPatientSaveResult SavePatient(TDMPrincipal& dm, TPatientMode mode, TRecordNumberPolicy policy,
                               const TPatientForm& form, int codigo, const QDate& today);

// The alert text of a result; empty for the results shown in place.
QString PatientSaveMessage(TPatientSaveResult result);

} // namespace kx
