#pragma once
// The new-exam screen: the right eye, the left eye or both (right first) of
// one patient, examined in automatic mode by the new exam workflow
// (TBFluxoNovoExame): the live central and lateral frames, the step and the
// live ring quality are shown while it runs, "Cancelar" ends the run. Each
// eye's outcome (reliability, Sim K, or the failure's message) is reported;
// after a store the opener is told to refresh, and one stored eye opens the
// axial map through the opener's hook, two stored eyes the double map
// module.
#include "UBFluxoNovoExame.h"

#include <QDialog>
#include <QString>

#include <functional>
#include <optional>
#include <vector>

class QButtonGroup;
class QComboBox;
class QLabel;
class QPushButton;
class QRadioButton;
class QProgressBar;

namespace kx {

class TDMPrincipal;
class TBVistaCamera;

class TfrmNovoExame : public QDialog {
    Q_OBJECT
public:
    // codPaciente: the patient examined; medico: the doctor chosen in the
    // opener ("-" or empty: none chosen yet).
    TfrmNovoExame(TDMPrincipal& dm, int codPaciente, const QString& medico, QWidget* parent = nullptr);
    ~TfrmNovoExame() override;

    // Opens the axial map of a stored exam (set by the opener, which owns
    // the map hand-over). Returns false when the map could not be opened.
    std::function<bool(int codPaciente, int codExame)> abreMapaAxial;

    // The model eyes of the simulated instrument (PLATAFORMA/SIMULADOR = 1);
    // without one the eye is a 7.8 mm sphere starting where the head is.
    std::optional<sim::EyeModel> modeloOD;
    std::optional<sim::EyeModel> modeloOS;
    // Centring time-out of one eye.
    int tempoLimiteMs = 20000;

    // The eye choice: 1 "OD", 2 "Duplo", 3 "OE".
    void DefineOlhos(int escolha);
    int Olhos() const;
    int CodPaciente() const { return codPaciente_; }
    const std::vector<TResultadoOlho>& Resultados() const { return resultados_; }
    bool Executando() const { return fluxo_ != nullptr; }

    QComboBox* ComboMedicos = nullptr;
    QRadioButton* lblDireito = nullptr;
    QRadioButton* lblduplo = nullptr;
    QRadioButton* lblEsquerdo = nullptr;
    QPushButton* btnRealizarAuto = nullptr;
    QPushButton* btnCancelar = nullptr;
    QPushButton* btnFEC = nullptr;

Q_SIGNALS:
    // An exam was stored: the opener lists its doctors and shows the patient again.
    void Atualizar(const QString& nomePaciente, const QString& medico);
    // The run started (the workflow is running and can be cancelled).
    void ExameIniciado();

private:
    void btnRealizarAutoClick();
    void btnCancelarClick();
    void sbtFecharClick();
    void ResultadoOlho(const TResultadoOlho& r);
    void AbreMapas();
    void MostraEstado(bool executando);
    void keyPressEvent(QKeyEvent* e) override;
    void reject() override;

    TDMPrincipal& dm_;
    int codPaciente_ = 0;
    QString nomePaciente_;
    TBFluxoNovoExame* fluxo_ = nullptr;
    std::vector<TResultadoOlho> resultados_;

    QButtonGroup* grupoOlhos_ = nullptr;
    QLabel* DBlblPaciente = nullptr;
    QLabel* lblData = nullptr;
    QLabel* lblHora = nullptr;
    QLabel* lblEtapa = nullptr;
    QLabel* lblQualidade = nullptr;
    QProgressBar* barQualidade = nullptr;
    TBVistaCamera* vistaCentral_ = nullptr;
    TBVistaCamera* vistaLateral_ = nullptr;
    QLabel* lblResultadoOD = nullptr;
    QLabel* lblResultadoOS = nullptr;
};

} // namespace kx
