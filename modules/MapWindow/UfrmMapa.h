#pragma once
// The map window of the single-exam map modules: the map of the module's
// kind drawn by TBMapaImagem with its legend and the overlays the examiner
// switches, a readout under the cursor, the patient, Sim K and keratoconus
// boxes, printing, PDF and PNG. Modal over the caller's window, 1280 x 800,
// borderless like the rest of the program.
#include "UBFuncoesMapas.h"
#include "UBIndicesCeratocone.h"
#include "UBModuloMapa.h"

#include <QDialog>
#include <QImage>

#include <array>
#include <memory>
#include <optional>

class QCheckBox;
class QComboBox;
class QDoubleSpinBox;
class QLabel;
class QPainter;

namespace kx {

class TBVisaoMapa;

struct TDadosJanelaMapa {
    TTipoMapaImagem Tipo = TTipoMapaImagem::Axial;
    std::unique_ptr<TDadosAnel> Exame;
    TParametrosMapa Parametros;
    TFonteDadosCone Cone;
    TConfiguracaoMapa Config;
    QImage Central;                               // null when none was passed
    QStringList Paciente;                         // the patient block's lines
    std::optional<std::array<double, 3>> Orto;    // Sag, Div, Raio
    QString PastaPdf;                             // PDFEXAMES
};

class TfrmMapa : public QDialog {
    Q_OBJECT
public:
    // The map must already have been computed once (CalculaMapaComAviso).
    TfrmMapa(QWidget* parent, TDadosJanelaMapa dados, std::unique_ptr<TBMapaImagem> mapa);
    ~TfrmMapa() override;

    // The page of the print-out and the PDF, drawn into any paint device.
    void DesenhaPagina(QPainter& p, const QRectF& pagina) const;
    // Writes the PDF into the exam PDF folder; the path, or empty after a message.
    QString SalvaPdf();
    // Default file name of the exports: patient, map, date.
    QString NomeArquivoBase() const;

private:
    void MontaTela();
    QWidget* MontaCabecalho();
    QWidget* MontaColunaEsquerda();
    QWidget* MontaColunaDireita();
    void PreencheCeratometria();
    void RecalculaMapa();
    void AtualizaEscala();
    void AtualizaLeitura(std::optional<QPointF> pontoMm);
    void Imprime();
    void SalvaPng();

    TDadosJanelaMapa dados_;
    std::unique_ptr<TBMapaImagem> mapa_;
    std::optional<TDadosCeratometria> k3_, k5_;
    TIndicesCeratocone indices_;

    TBVisaoMapa* visao_ = nullptr;
    QComboBox* cmbUnidade_ = nullptr;
    QComboBox* cmbReferencia_ = nullptr;
    QComboBox* cmbEscala_ = nullptr;
    QDoubleSpinBox* spnPasso_ = nullptr;
    QLabel* lblEsfera_ = nullptr;
    QLabel* lblLeitura_ = nullptr;
    QLabel* lblSimK3_ = nullptr;
    QLabel* lblSimK5_ = nullptr;
    QLabel* lblIndices_ = nullptr;
    QLabel* lblAlertaCone_ = nullptr;
};

} // namespace kx
