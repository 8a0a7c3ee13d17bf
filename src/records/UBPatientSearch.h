#pragma once
// What the patient windows take from the patient datasets: the patient the
// registration window updates, and the name the search window hands over.
#include "UBCadastroPacientes.h"

#include <QString>

namespace kx {

class TIBDataSet;

struct TCurrentPatient {
    int codigo = 0; // 0: the dataset has no current row
    TPatientForm form;
};

// Codigo, Nome, Rg and DataNascimento of the current row of patients
// (IBQueryPacientes, the exam browser's list).
TCurrentPatient CurrentPatient(const TIBDataSet& patients);

// Nome of a fetched row of the search result (IBQueryBuscaPac); empty for a
// row that does not exist.
QString SearchResultName(const TIBDataSet& results, int row);

} // namespace kx
