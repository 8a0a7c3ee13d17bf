#pragma once
// The navigation both exam and report records share.
#include "UfrmDataModule.h"

namespace kx::detail {

// "SELECT" (re)opens dataset on base + field + "=:Content"; "First", "Next",
// "Prior" move; anything else does nothing.
void Navigate(TIBDataSet& dataset, const QString& base, const QString& field, const QString& content,
              const QString& command);

} // namespace kx::detail
