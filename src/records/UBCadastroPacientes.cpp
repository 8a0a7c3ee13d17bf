#include "UBCadastroPacientes.h"

#include "UBFirebird.h"
#include "UBIniSettings.h"
#include "UDPacientes.h"

#include <chrono>
#include <thread>

namespace kx {

TRecordNumberPolicy RecordNumberPolicy(const QString& pront)
{
    const auto value = TryTextToInt(pront.trimmed());
    if (value && *value == 1)
        return TRecordNumberPolicy::Unique;
    if (value && *value == 2)
        return TRecordNumberPolicy::Automatic;
    return TRecordNumberPolicy::None;
}

bool IsValidBirthDate(const QString& text)
{
    if (text == kEmptyBirthDate)
        return true;
    return QDate::fromString(text, QStringLiteral("dd/MM/yyyy")).isValid();
}

QString OfferedRecordNumber(TDMPrincipal& dm, TRecordNumberPolicy policy, TPatientMode mode, const QString& storedRg)
{
    if (mode == TPatientMode::Update)
        return storedRg;
    if (policy == TRecordNumberPolicy::Automatic)
        return QString::number(UDPacientes::NextAutomaticRecordNumber(dm));
    return QString();
}

namespace {

bool NameMissing(const QString& nome) { return nome.isEmpty() || nome == QLatin1String(" "); }

// While another workstation's unique-number registration is not committed
// the database refuses at once (no-wait transaction); it takes milliseconds,
// so the insert is tried again for up to about three seconds.
constexpr int kUniqueInsertAttempts = 30;
constexpr std::chrono::milliseconds kUniqueInsertPause(100);

// The insert under policy 1: the database itself refuses a number that is
// taken, also by a registration another workstation made since the check.
TPatientSaveResult AddWithUniqueRecordNumber(TDMPrincipal& dm, const TDadosPaciente& dados, const QDate& today)
{
    for (int attempt = 1;; ++attempt) {
        try {
            UDPacientes::AddPatientWithUniqueRecordNumber(dm, dados, today, 0);
            return TPatientSaveResult::Added;
        } catch (const DatabaseError& e) {
            if (e.IsException(QStringLiteral("PRONTUARIO_JA_CADASTRADO")))
                return TPatientSaveResult::RecordNumberUsed;
            if (!e.IsLockConflict() || attempt >= kUniqueInsertAttempts)
                throw;
        }
        std::this_thread::sleep_for(kUniqueInsertPause);
    }
}

} // namespace

TPatientSaveResult SavePatient(TDMPrincipal& dm, TPatientMode mode, TRecordNumberPolicy policy,
                               const TPatientForm& form, int codigo, const QDate& today)
{
    if (!IsValidBirthDate(form.dataNascimento))
        return TPatientSaveResult::InvalidDate;
    TDadosPaciente dados;
    dados.Nome = form.nome;
    dados.Rg = form.rg;
    dados.DataNascimento = form.dataNascimento;
    if (mode == TPatientMode::Add) {
        if (policy == TRecordNumberPolicy::Unique && UDPacientes::CountRecordNumber(dm, form.rg) > 0)
            return TPatientSaveResult::RecordNumberUsed;
        if (NameMissing(form.nome))
            return TPatientSaveResult::NameRequired;
        if (policy == TRecordNumberPolicy::Unique)
            return AddWithUniqueRecordNumber(dm, dados, today);
        UDPacientes::AddPatient(dm, dados, today, 0);
        return TPatientSaveResult::Added;
    }
    if (NameMissing(form.nome))
        return TPatientSaveResult::NameRequired;
    UDPacientes::UpdatePatient(dm, codigo, dados);
    return TPatientSaveResult::Updated;
}

QString PatientSaveMessage(TPatientSaveResult result)
{
    switch (result) {
    case TPatientSaveResult::Added: return QStringLiteral("\r\r\rPaciente Adicionado!");
    case TPatientSaveResult::Updated: return QStringLiteral("\r\r\rPaciente Atualizado!");
    case TPatientSaveResult::NameRequired: return QStringLiteral("\r\r\rCampo Nome é obrigatório!");
    default: return QString();
    }
}

} // namespace kx
