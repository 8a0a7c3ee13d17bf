#include "UBMapasDLL.h"

#include "UBErrors.h"

#include <algorithm>
#include <memory>

namespace kx {

bool TBMapasDLL::Load(const QString& path)
{
    // The library held before stays loaded: this binding never releases one.
    entries_ = {};
    if (library_.Load(path) != TBModuleLibrary::TLoadStatus::Loaded)
        return false;
    entries_.ProcessaMapas = library_.Entry<kx_ProcessaMapas_fn>("ProcessaMapas");
    entries_.Wizard = library_.Entry<kx_Wizard_fn>("Wizard");
    entries_.WizardDiferencial = library_.Entry<kx_WizardDiferencial_fn>("Wizard");
    entries_.InfoMapa = library_.Entry<kx_InfoMapa_fn>("InfoMapa");
    if (entries_.ProcessaMapas && entries_.Wizard && entries_.InfoMapa) {
        library_.KeepUntilExit();
        return true;
    }
    entries_ = {};
    library_.Unload();
    return false;
}

TBMapasDLL::TWizardResult TBMapasDLL::Wizard(void* window, const QByteArray& candidates,
                                             const kx_infos_qx& infos) const
{
    const auto fn = RequireEntry(entries_.Wizard, library_, "Wizard");
    const kx_bytes candidateBytes = MakeBytes(candidates);
    TBMemoryStream selection;
    TBMemoryStream wizard;
    TWizardResult result;
    result.result = fn(window, &candidateBytes, selection.Stream(), wizard.Stream(), &infos);
    result.selection = selection.TakeData();
    result.wizard = wizard.TakeData();
    return result;
}

TBMapasDLL::TWizardResult TBMapasDLL::WizardDiferencial(void* window, const QByteArray& candidates,
                                                        const kx_infos_qx& infos) const
{
    const auto fn = RequireEntry(entries_.WizardDiferencial, library_, "Wizard");
    const kx_bytes candidateBytes = MakeBytes(candidates);
    TBMemoryStream selection;
    TBMemoryStream wizard;
    TWizardResult result;
    result.result = fn(window, &candidateBytes, selection.Stream(), wizard.Stream(), 1, &infos);
    result.selection = selection.TakeData();
    result.wizard = wizard.TakeData();
    return result;
}

void TBMapasDLL::ProcessaMapas(void* window, const std::vector<QByteArray>& patients,
                               const std::vector<const TModuleEyeData*>& exams,
                               const QByteArray& wizard, const kx_infos_qx& infos,
                               const kx_paths_pdf_qx& pathsPdf) const
{
    const auto fn = RequireEntry(entries_.ProcessaMapas, library_, "ProcessaMapas");
    if (std::any_of(exams.begin(), exams.end(), [](const TModuleEyeData* e) { return !e; }))
        throw Error(QStringLiteral("Exame ausente na série entregue ao módulo."));

    std::vector<kx_bytes> patientBytes;
    patientBytes.reserve(patients.size());
    for (const QByteArray& p : patients)
        patientBytes.push_back(MakeBytes(p));
    const kx_bytes_list patientList{patientBytes.empty() ? nullptr : patientBytes.data(),
                                    static_cast<int32_t>(patientBytes.size())};

    // The module takes each kind of block as one contiguous array.
    const size_t count = exams.size();
    const auto ringRadius = std::make_unique<kx_ring_matrix[]>(std::max<size_t>(count, 1));
    const auto curvature = std::make_unique<kx_ring_matrix[]>(std::max<size_t>(count, 1));
    const auto ringCounts = std::make_unique<kx_ring_counts[]>(std::max<size_t>(count, 1));
    const auto pupils = std::make_unique<kx_pupil[]>(std::max<size_t>(count, 1));
    for (size_t i = 0; i < count; ++i) {
        std::copy(&exams[i]->ringRadius[0][0], &exams[i]->ringRadius[0][0] + KX_MERIDIANS * KX_RING_POSITIONS,
                  &ringRadius[i][0][0]);
        std::copy(&exams[i]->curvature[0][0], &exams[i]->curvature[0][0] + KX_MERIDIANS * KX_RING_POSITIONS,
                  &curvature[i][0][0]);
        std::copy(std::begin(exams[i]->ringCounts), std::end(exams[i]->ringCounts), ringCounts[i]);
        std::copy(std::begin(exams[i]->pupil), std::end(exams[i]->pupil), pupils[i]);
    }
    const kx_bytes wizardBytes = MakeBytes(wizard);
    fn(window, &patientList, ringRadius.get(), ringCounts.get(), curvature.get(), pupils.get(),
       static_cast<int32_t>(count), &wizardBytes, &infos, &pathsPdf);
}

QStringList TBMapasDLL::InfoMapa() const
{
    const auto fn = RequireEntry(entries_.InfoMapa, library_, "InfoMapa");
    TBMemoryStream text;
    fn(text.Stream());
    return ReadTextLines(text.Data());
}

} // namespace kx
