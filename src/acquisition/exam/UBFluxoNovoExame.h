#pragma once
// One new exam from start to the stored exam, without a screen: for the right
// eye, the left eye or both (right first), the installation's positioner and
// cameras are opened, the automatic centring brings the head to the eye and
// focuses it until it captures a pair (or fails at its time-out), the
// working distance of the pair corrects Z0, the processing module finds the
// rings, automatic mode requires the reliability above INDICECONF, and the
// exam is stored as one unit (row, ring files, pictures). Between the eyes
// the head makes the move to the other eye ("AP").
//
// With PLATAFORMA/SIMULADOR = 1 the instrument is the simulated one: the
// program's virtual controller on its pseudo-terminal behind the serial
// link, and the simulated cameras rendering a model eye where its head has
// gone. Each model eye starts where its decentration and defocus put it
// relative to the head at the moment that eye's exam begins.
//
// The capture screen uses the same class: frames, ring quality and steps are
// signals; Cancela ends a run from a handler.
//
// Works on the installation whose settings were last loaded
// (kx::LoadStartUpSettings): Infos, Paths, PathsPDF, CameraConfig, Settings
// and Plataforma of UBGlobals.
#include "UBCentragem.h"
#include "UBFuncoesMapas.h"
#include "UBQualidadeAneis.h"

#include "SimEye.h"

#include <QImage>
#include <QObject>
#include <QString>
#include <QStringList>

#include <optional>
#include <vector>

namespace kx {

class TDMPrincipal;

struct TPedidoExame {
    int codPaciente = 0;
    QString medico;          // the doctor's name, as the doctor list shows it
    QStringList olhos;       // "OD" and/or "OS", examined in this order
    bool automatico = false; // automatic mode: reliability above INDICECONF
    // Automatic mode: the capture also waits for the live ring quality above
    // INDICECONF (the processing module on every fourth central frame).
    bool qualidadeAoVivo = true;
    int tempoLimiteMs = 20000; // centring of one eye, from its first frame
    // The model eyes of the simulated instrument (required there, ignored
    // with the real one). Their side is the eye examined.
    std::optional<sim::EyeModel> modeloOD;
    std::optional<sim::EyeModel> modeloOS;
};

// Where an eye's exam stopped.
enum class TFalhaExame {
    Nenhuma,
    Instrumento,    // a camera stream ended, the head did not answer the move between eyes
    Centragem,      // the centring failed (no reflex, no focus, rings below the threshold, positioner)
    Processamento,  // the module did not find the rings
    Confiabilidade, // automatic mode: reliability not above INDICECONF
    Gravacao,       // the store step failed (nothing of the exam is left)
    Cancelada,
};
// "none", "instrument", "centring", "processing", "reliability", "store", "cancelled" (kxtool's JSON).
QString NomeFalha(TFalhaExame falha);

struct TSimK {
    double kMaisCurvo = 0.0; // dioptres, 3 mm zone
    double kMaisPlano = 0.0;
    int eixoMaisCurvo = 0;
    double Media() const { return (kMaisCurvo + kMaisPlano) / 2.0; }
};

struct TResultadoOlho {
    QString olho; // "OD" or "OS"
    bool gravado = false;
    TFalhaExame falha = TFalhaExame::Nenhuma;
    QString mensagem; // the alert text of the failure ("\r\r..."), empty when stored
    TFalhaCentragem falhaCentragem = TFalhaCentragem::Nenhuma;

    int codExame = 0;
    QString prefixo;               // ring file prefix of the stored exam
    TContagemCentragem contagem;   // frames, corrections and focus moves of the centring
    int comandos = 0;              // positioner commands written for this eye
    std::optional<int> reflexoDx;  // reflex of the captured central frame from the picture centre, pixels
    std::optional<int> reflexoDy;
    std::optional<double> desvioZ0Mm; // working distance measured in the lateral picture
    double z0 = 0.0;                  // Z0 the processing was given
    int confiabilidade = 0;           // the module's Confiabilidade
    double indiceConfiabilidade = 0.0;
    std::optional<TSimK> simK; // from the stored ring files
    qint64 centragemMs = 0;
    qint64 processamentoMs = 0;
    qint64 gravacaoMs = 0;
    qint64 totalMs = 0;
};

// The Sim K of stored ring files (map calculation with the installation's
// settings, axial map, 3 mm zone, method 0); nullopt when they cannot be read.
std::optional<TSimK> SimKDoExame(const QString& prefixo, const TInfosQX& infos);

class TBFluxoNovoExame : public QObject {
    Q_OBJECT
public:
    explicit TBFluxoNovoExame(TDMPrincipal& dm, QObject* parent = nullptr);
    ~TBFluxoNovoExame() override;

    // Runs the exam of every eye asked, one after the other; an eye that
    // fails ends the run (the eyes already stored stay). Returns one result
    // per eye attempted. Throws kx::Error before anything moves when the
    // request cannot be run: no installation loaded, unknown patient or
    // doctor, no eye or an unknown one, a simulated instrument without a
    // model eye, or an instrument that cannot be opened (cameras missing,
    // port that does not open, no positioner link).
    std::vector<TResultadoOlho> Executa(const TPedidoExame& pedido);

    // Ends the current run: the eye in progress fails as cancelled.
    void Cancela();

Q_SIGNALS:
    void Etapa(const QString& olho, const QString& texto);
    void QuadroCentral(const QString& olho, const QImage& quadro);
    void QuadroLateral(const QString& olho, const QImage& quadro);
    void Qualidade(const QString& olho, const TQualidadeAneis& qualidade);
    void OlhoConcluido(const TResultadoOlho& resultado);

private:
    struct Instrumento;
    TResultadoOlho ExecutaOlho(Instrumento& inst, const TPedidoExame& pedido, const QString& olho, int codMedico);
    bool MoveParaOutroOlho(Instrumento& inst, const QString& olhoFeito, QString* erro);

    TDMPrincipal& dm_;
    bool cancelar_ = false;
    Instrumento* atual_ = nullptr;
};

} // namespace kx
