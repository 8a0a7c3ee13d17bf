#pragma once
// The navigation both exam and report records share: one dataset walked over
// the rows whose column equals a value, reading each row's code and patient.
#include "UfrmDataModule.h"

namespace kx {

class TDNavegacao {
public:
    // base: the selection up to the column name ("... WHERE Exames.").
    TDNavegacao(TIBDataSet& dataset, QString base) : dataset_(dataset), base_(std::move(base)) {}

    void Begin() { active_ = true; }
    void End();
    bool Active() const { return active_; }
    // command "SELECT": (re)opens the dataset on base + field + "=:Content"
    // at the first row; "First", "Next", "Prior" move; anything else does
    // nothing, as does any command outside Begin/End. field must be a plain
    // column name (kx::Error otherwise).
    void Navigate(const QString& field, const QString& content, const QString& command);
    // Of the current row; 0 outside Begin/End or without a row.
    int CurrentCode() const;
    int CurrentPatient() const;

private:
    TIBDataSet& dataset_;
    QString base_;
    bool active_ = false;
};

} // namespace kx
