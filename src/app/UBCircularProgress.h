/*
 * Declares the circular progress widget. It keeps the last text given to SetProgress, shown as is,
 * and the clamped integer percent that decides how much of the ring is filled.
 */
#pragma once
#include <QWidget>

namespace kx {

// Circular progress indicator with its percentage centred ("0" ... "100").
class TCircularProgress : public QWidget {
    Q_OBJECT
public:
    explicit TCircularProgress(QWidget* parent = nullptr);

    void SetProgress(const QString& percentText);
    QString ProgressText() const { return text_; }
    int Percent() const { return percent_; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QString text_ = QStringLiteral("0");
    int percent_ = 0;
};

} // namespace kx
