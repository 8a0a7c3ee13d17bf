#pragma once
// Snapshot records: process-wide copies of the settings, filled at start-up
// and read by most screens. Field names are the settings keys.
#include "kestrax_module.h"

#include <QByteArray>
#include <QString>
#include <cstdint>
#include <deque>

namespace kx {

class TBIniSettings;

struct TInfosQX {
    uint8_t Tipo = 0; // model type; 0 at start-up, selects "QX3100.ini"
    QString TipoCone;
    double FatorCorrecao = 0.0;
    double Z0 = 0.0;
    double INCMAP = 0.0;
    double INDICECONF = 0.0;
    bool AUTOANEIS = false;
    bool AUTOINCMAP = false;
    bool AUTOMINIMAPA = false;
    bool AUTOEXAME = false;
    bool OPT1 = false;
    bool OPT2 = false;
    bool OPT3 = false;
    int32_t AUTO = 0;
    int32_t AUTO_OP1_1 = 0;
    int32_t AUTO_OP1_2 = 0;
    int32_t AUTO_OP2 = 0;
    int32_t CAMERACENTRAL = 0;
    int32_t CAMERALATERAL = 0;
    QString MEDICOATIVO;
    QString PACIENTEATIVO;
    QString NOME;
    QString ENDERECO;
    QString CidadeEst;
    QString TELEFONE;
    QString CONECTORCENTRAL;
    QString CONECTORLATERALS;
    QString CONECTORLATERALD;
    QString COM;
    QString SERIAL_ATIVO;
    int32_t QtdAneis = 0;
    bool SalvarImagemCaptura = false;
    QString MapaPadraoNovoExame;
    QString TIPOCERATOMETRIA;
    bool sImagemCentral = false;
    bool sImagemLateral = false;
    int32_t QualidadeImagem = 0;
    QString IDIOMA;
    int32_t TVLCENTRAL = 0;
    int32_t TINCREMENTO = 0;
    bool AUTOPCAPTURA = false;
    int32_t DELAYAUTOPCAPTURA = 0;
    QString PASSOMOTORX;
    QString PASSOMOTORY;
    uint8_t TIPOCALIBRADOR = 0;
    bool EXIBEGRADE = false;
    bool ESCALAISO = false;
    bool EXIBECERATOMETRIAPONTUAL = false;
    QString CORCERATOMETRIAPONTUAL;
    QString PWMMINILUMINCAO;
    QString PWMMAXILUMINCAO;
    QString TEMPOFLASH; // never filled: no getter reads PWM/TEMPOFLASH
    QString PWMLEDCENTRAL;
    QString incAbs;
    QString incAbsCentral;
    QString kp;
    QString ki;
    QString kd;
    QString tolerancia;
    QString idtag;
    QString ativado;
    QString PRONT;
    int32_t BOTAOSAIR = 0;
    int32_t MAPADUPLOESCALA = 0;
    int32_t RESOLUCAOX = 0;
    int32_t RESOLUCAOY = 0;
};

struct TPathsQX {
    QString DIRQX;
    QString BANCODADOS;
    QString EXAMES;
    QString EXEMPLOS;
    QString LAUDOS;
    QString DIGITALIZACAO;
    QString PROCESSAMENTO;
    QString MODULO;
    QString DIRMAPAS;
    QString DIGITALIZACAO_ORTO;
    QString PROCESSAMENTO_ORTO;
    QString Calibracao; // DIRQX + "/Calibracao/"
    QString Drive;      // BACKUP/Drive of "BackUp.ini"
};

struct TPathsPDFQX {
    QString PDFLAUDOS;
    QString PDFEXAMES;
    QString PDFDICOM;
};

// Section PLATAFORMA of the main file: what the Linux workstation needs.
struct TPlataformaQX {
    QString LOCALBANCO;
    QString USUARIOBANCO;
    QString SENHABANCO1;
    QString SENHABANCO2;
    QString COMANDODESLIGAR;
    bool SIMULADOR = false;
    QString PASTADIGITALIZACAO;
    QString PASTANUVEM;
};

// The three camera sections of "ConfigCameras.ini", in record order.
enum class TCamera { Central = 0, Lateral = 1, Lateral1 = 2 };
// The twelve picture properties of a camera section, in record order.
enum class TCameraKey {
    BRILHO = 0,
    CONTRASTE,
    MATIZ,
    SATURACAO,
    NITIDEZ,
    GAMA,
    PROPBRANCO,
    COMLUZFUNDO,
    CKPROLUZFUNDO,
    GANHO,
    EXPOLUZ,
    CKEXPLUUZ
};
constexpr int kCameraCount = 3;
constexpr int kCameraKeyCount = 12;

// "CAMERACENTRAL", "CAMERALATERAL", "CAMERALATERAL1".
QString CameraSectionName(TCamera camera);
// "BRILHO" ... "CKEXPLUUZ".
QString CameraKeyName(TCameraKey key);

struct TCameraProps {
    int32_t BRILHO = 0;
    int32_t CONTRASTE = 0;
    int32_t MATIZ = 0;
    int32_t SATURACAO = 0;
    int32_t NITIDEZ = 0;
    int32_t GAMA = 0;
    int32_t PROPBRANCO = 0;
    int32_t COMLUZFUNDO = 0;
    int32_t CKPROLUZFUNDO = 0;
    int32_t GANHO = 0;
    int32_t EXPOLUZ = 0;
    int32_t CKEXPLUUZ = 0;

    int32_t& operator[](TCameraKey key);
    int32_t operator[](TCameraKey key) const;
};

// 36 values: central camera, then CAMERALATERAL, then CAMERALATERAL1.
struct TConfigCameras {
    TCameraProps CAMERACENTRAL;
    TCameraProps CAMERALATERAL;
    TCameraProps CAMERALATERAL1;

    TCameraProps& operator[](TCamera camera);
    const TCameraProps& operator[](TCamera camera) const;
};
static_assert(sizeof(TConfigCameras) == 36 * sizeof(int32_t));

// Start-up copies of a loaded store (after LoadAll). QtdAneis becomes 32 first,
// then Infos, Paths (all but Drive) and PathsPDF are overwritten field by field
// in record order, then the platform record. Infos.Tipo and Infos.TEMPOFLASH
// are not touched. A getter's ConvertError leaves at once, so the fields
// before the failing one are already overwritten.
void FillSnapshots(const TBIniSettings& settings, TInfosQX& infos, TPathsQX& paths,
                   TPathsPDFQX& pathsPdf, TPlataformaQX& plataforma);
// After LoadCameras: the 36 camera values.
void FillCameraConfig(const TBIniSettings& settings, TConfigCameras& cameras);
// After LoadBackupDrive: Paths.Drive.
void FillBackupDrive(const TBIniSettings& settings, TPathsQX& paths);

// The C view of the snapshots handed to the modules. Holds UTF-8 copies of the
// texts; the pointers stay valid while this object lives and until the next
// Assign. Empty texts are "" (never null), so a module may use them directly.
class TModuleSnapshots {
public:
    TModuleSnapshots();
    TModuleSnapshots(const TInfosQX& infos, const TPathsQX& paths, const TPathsPDFQX& pathsPdf);
    TModuleSnapshots(const TModuleSnapshots&) = delete;
    TModuleSnapshots& operator=(const TModuleSnapshots&) = delete;

    void Assign(const TInfosQX& infos, const TPathsQX& paths, const TPathsPDFQX& pathsPdf);

    const kx_infos_qx* Infos() const { return &infos_; }
    const kx_paths_qx* Paths() const { return &paths_; }
    const kx_paths_pdf_qx* PathsPDF() const { return &pathsPdf_; }

private:
    const char* Keep(const QString& text);

    std::deque<QByteArray> texts_; // a deque never moves its elements on growth
    kx_infos_qx infos_{};
    kx_paths_qx paths_{};
    kx_paths_pdf_qx pathsPdf_{};
};

} // namespace kx
