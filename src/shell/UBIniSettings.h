#pragma once
// The settings store: the four settings files of the data folder read key by
// key into value slots, one getter per key with a fixed conversion, and single
// keys written back. A store is never reset; start-up replaces it by a new one.
#include "UBConstantes.h"

#include <QString>
#include <array>
#include <cstdint>
#include <optional>

namespace kx {

class TBIniFile;

// Settings texts to numbers. The messages quote the text, so a missing key
// (which reads as "Erro no parâmetro: SECTION ->  Key") names itself.
std::optional<int32_t> TryTextToInt(const QString& text);     // decimal, 32-bit
int32_t TextToInt(const QString& text);                       // throws ConvertError
std::optional<double> TryTextToFloat(const QString& text);    // "." whatever the locale
double TextToFloat(const QString& text);                      // throws ConvertError

// "Erro no parâmetro: " + section + " ->  " + key
QString MissingKeyText(const QString& section, const QString& key);

// folder + "/" + name with exactly one separator between them.
QString JoinPath(const QString& folder, const QString& name);

class TBIniSettings {
public:
    // dataFolder plays the role of the executable's folder: the settings
    // files are dataFolder + "/" + file name.
    explicit TBIniSettings(QString dataFolder);
    ~TBIniSettings();
    TBIniSettings(const TBIniSettings&) = delete;
    TBIniSettings& operator=(const TBIniSettings&) = delete;

    // File kinds 0..5: 0, 1 "QX3100.ini"; 2, 3 "QX5100.ini"; 4 "BackUp.ini";
    // 5 "ConfigCameras.ini". Empty for any other kind.
    static QString FileNameOfKind(int kind);
    // Main file of a model type: "QX5100.ini" for 2 and 3, else "QX3100.ini".
    static QString MainFileOfModel(int modelType);

    const QString& DataFolder() const { return dataFolder_; }
    // Path of the file selected by the most recent load; empty before the first.
    const QString& CurrentFile() const { return currentFile_; }

    // Model type (Infos.Tipo) that chooses the main file for WriteValue; the
    // caller sets it before writing (0 by default, which is "QX3100.ini").
    int ModelType() const { return modelType_; }
    void SetModelType(int modelType) { modelType_ = modelType; }

    // Current file := data folder + file of kind; another kind leaves it.
    void SelectFile(int kind);

    // Each selects the file of kind and loads its keys; they always return true.
    // Validated keys that do not convert show their message (kind "S") and take
    // their fallback.
    bool LoadAll(int kind);          // every key of the main file, PLATAFORMA included
    bool LoadCameras(int kind);      // the 36 camera keys (kind 5)
    bool LoadBackupDrive(int kind);  // BACKUP/Drive (kind 4)
    bool LoadConeType(int kind);     // QX/TipoCone
    bool LoadCalibration(int kind);  // MODULOS/ULTIMACALIB and OPCOES/TIPOCALIBRADOR

    // One key of the named file. "Int": integer with default 1, as decimal
    // text; "Str": text, the missing-key text when absent; "Bool": "True" or
    // "False", default true; any other word: empty.
    QString ReadValue(const QString& file, const QString& typeWord, const QString& section,
                      const QString& key) const;
    // Writes one key into the file that holds it: camera sections
    // "ConfigCameras.ini", BACKUP/Drive "BackUp.ini", everything else the main
    // file of ModelType(). "Str" writes text, "Bool" writes "1"/"0", any other
    // word writes nothing. Slots are not changed. Throws kx::Error on failure.
    void WriteValue(const QString& typeWord, const QString& section, bool boolValue,
                    const QString& textValue, const QString& key) const;
    // Path of the file WriteValue would write section/key into.
    QString FileHoldingKey(const QString& section, const QString& key) const;

    // ---- QX ----
    int32_t GetTipo() const;
    QString GetTipoCone() const { return TipoCone_; }
    double GetFatorCorrecao() const;
    double GetFatorCorrecaoLateralXS() const;
    double GetFatorCorrecaoLateralYS() const;
    double GetFatorCorrecaoLateralXD() const;
    double GetFatorCorrecaoLateralYD() const;
    double GetZ0() const;

    // ---- DIRETORIOS ----
    QString GetDIRQX() const { return DIRQX_; }
    QString GetEXAMES() const { return EXAMES_; }
    QString GetBANCODADOS() const { return BANCODADOS_; }
    QString GetEXEMPLOS() const { return EXEMPLOS_; }
    QString GetLAUDOS() const { return LAUDOS_; }
    QString GetPDFLAUDOS() const { return PDFLAUDOS_; }
    QString GetPDFEXAMES() const { return PDFEXAMES_; }
    QString GetPDFDICOM() const { return PDFDICOM_; }

    // ---- MODULOS ----
    QString GetDIGITALIZACAO() const { return DIGITALIZACAO_; }
    QString GetDIGITALIZACAO_ORTO() const { return DIGITALIZACAO_ORTO_; }
    QString GetPROCESSAMENTO() const { return PROCESSAMENTO_; }
    QString GetPROCESSAMENTO_ORTO() const { return PROCESSAMENTO_ORTO_; }
    QString GetDIRMAPAS() const { return DIRMAPAS_; }
    QString GetULTIMACALIB() const { return ULTIMACALIB_; }

    // ---- BACKUP ----
    QString GetDrive() const { return Drive_; }
    QString GetMODULO() const { return MODULO_; }
    uint8_t GetAUTO() const;      // low 8 bits
    int32_t GetAUTO_OP1_1() const;
    int32_t GetAUTO_OP1_2() const;
    uint8_t GetAUTO_OP2() const;  // low 8 bits

    // ---- OPCOES ----
    bool GetSalvarImagemCaptura() const { return SalvarImagemCaptura_; }
    bool GetsImagemCentral() const { return sImagemCentral_; }
    bool GetsImagemLateral() const { return sImagemLateral_; }
    QString GetQualidadeImagem() const { return QualidadeImagem_; }
    QString GetMapaPadraoNovoExame() const { return MapaPadraoNovoExame_; }
    bool GetAUTOINCMAP() const { return AUTOINCMAP_ == QLatin1String("1"); }
    double GetINCMAP() const;
    bool GetAUTOANEIS() const { return AUTOANEIS_ != QLatin1String("0"); }
    bool GetAUTOMINIMAPA() const { return AUTOMINIMAPA_ != QLatin1String("0"); }
    bool GetAUTOEXAME() const { return AUTOEXAME_ != QLatin1String("0"); }
    int32_t GetINDICECONF() const;
    QString GetTIPOCERATOMETRIA() const { return TIPOCERATOMETRIA_; }
    QString GetIDIOMA() const { return IDIOMA_; }
    int32_t GetTVLCENTRAL() const { return TVLCENTRAL_; }
    int32_t GetTINCREMENTO() const { return TINCREMENTO_; }
    bool GetAUTOPCAPTURA() const { return AUTOPCAPTURA_; }
    int32_t GetDELAYAUTOPCAPTURA() const { return DELAYAUTOPCAPTURA_; }
    QString GetPASSOMOTORX() const { return PASSOMOTORX_; }
    QString GetPASSOMOTORY() const { return PASSOMOTORY_; }
    uint8_t GetTIPOCALIBRADOR() const { return uint8_t(uint32_t(TIPOCALIBRADOR_) & 0xFFu); }
    QString GetPRONT() const { return PRONT_; }
    int32_t GetBOTAOSAIR() const;

    // ---- CLINICA ----
    QString GetNOME() const { return NOME_; }
    QString GetENDERECO() const { return ENDERECO_; }
    QString GetCidadeEst() const { return CidadeEst_; }
    QString GetTELEFONE() const { return TELEFONE_; }
    bool GetOPT1() const { return OPT1_ == QLatin1String("1"); }
    bool GetOPT2() const { return OPT2_ == QLatin1String("1"); }
    bool GetOPT3() const { return OPT3_ == QLatin1String("1"); }
    QString GetMEDICOATIVO() const { return MEDICOATIVO_; }
    QString GetPACIENTEATIVO() const { return PACIENTEATIVO_; }

    // ---- CAMERA ----
    int32_t GetCAMERACENTRAL() const;
    int32_t GetCAMERALATERAL() const;
    QString GetCONECTORCENTRAL() const { return CONECTORCENTRAL_; }
    QString GetCONECTORLATERALD() const { return CONECTORLATERALD_; }
    QString GetCONECTORLATERALS() const { return CONECTORLATERALS_; }
    int32_t GetRESOLUCAOX() const;
    int32_t GetRESOLUCAOY() const;

    // ---- SERIAL ----
    QString GetCOM() const { return COM_; }
    QString GetSERIAL_ATIVO() const { return SERIAL_ATIVO_; }

    // ---- MAPA ----
    bool GetEXIBEGRADE() const { return EXIBEGRADE_; }
    bool GetESCALAISO() const { return ESCALAISO_; }
    bool GetEXIBECERATOMETRIAPONTUAL() const { return EXIBECERATOMETRIAPONTUAL_; }
    QString GetCORCERATOMETRIAPONTUAL() const { return CORCERATOMETRIAPONTUAL_; }
    QString GetincAbs() const { return incAbs_; }
    QString GetincAbsCentral() const { return incAbsCentral_; }
    int32_t GetMAPADUPLOESCALA() const;

    // ---- PWM ----
    QString GetPWMLEDCENTRAL() const { return PWMLEDCENTRAL_; }
    QString GetPWMMAXILUMINCAO() const { return PWMMAXILUMINCAO_; }
    QString GetPWMMINILUMINCAO() const { return PWMMINILUMINCAO_; }

    // ---- PID ----
    QString Getkp() const { return kp_; }
    QString Getki() const { return ki_; }
    QString Getkd() const { return kd_; }
    QString Gettolerancia() const { return tolerancia_; }

    // ---- VESTRAIL ----
    QString Getidtag() const { return idtag_; }
    QString Getativado() const { return ativado_; }

    // ---- PLATAFORMA (absent keys read as their defaults) ----
    QString GetLOCALBANCO() const { return LOCALBANCO_; }
    QString GetUSUARIOBANCO() const { return USUARIOBANCO_; }
    QString GetSENHABANCO1() const { return SENHABANCO1_; }
    QString GetSENHABANCO2() const { return SENHABANCO2_; }
    QString GetCOMANDODESLIGAR() const { return COMANDODESLIGAR_; }
    bool GetSIMULADOR() const { return SIMULADOR_ == QLatin1String("1"); }
    QString GetPASTADIGITALIZACAO() const { return PASTADIGITALIZACAO_; }
    QString GetPASTANUVEM() const { return PASTANUVEM_; }
    // The database name to connect to: LOCALBANCO, or BANCODADOS +
    // "/DATABASE.GDB" when LOCALBANCO is empty.
    QString DatabaseLocation() const;

    // ---- CAMERACENTRAL, CAMERALATERAL, CAMERALATERAL1 ----
    int32_t GetCamera(TCamera camera, TCameraKey key) const;

    // Defaults of PLATAFORMA for keys an older installation lacks.
    static QString DefaultUSUARIOBANCO() { return QStringLiteral("sysdba"); }
    static QString DefaultSENHABANCO1() { return QStringLiteral("wvlk58"); }
    static QString DefaultSENHABANCO2() { return QStringLiteral("brickwind"); }
    static QString DefaultCOMANDODESLIGAR() { return QStringLiteral("systemctl poweroff"); }
    static QString DefaultSIMULADOR() { return QStringLiteral("0"); }

private:
    static QString ReadValue(const TBIniFile& ini, const QString& typeWord, const QString& section,
                             const QString& key);
    QString PathOf(const QString& fileName) const;
    void LoadTipoCone(const TBIniFile& ini);
    void LoadCalibrationKeys(const TBIniFile& ini);

    QString dataFolder_;
    QString currentFile_;
    int modelType_ = 0;

    // QX (Versao and Data are loaded but nothing reads them)
    QString Versao_, Data_, Tipo_, TipoCone_, FatorCorrecao_;
    QString FatorCorrecaoXS_, FatorCorrecaoYS_, FatorCorrecaoXD_, FatorCorrecaoYD_, Z0_;
    // DIRETORIOS
    QString DIRQX_, EXAMES_, BANCODADOS_, EXEMPLOS_, LAUDOS_, PDFLAUDOS_, PDFEXAMES_, PDFDICOM_;
    // MODULOS (AUTO is loaded but nothing reads it)
    QString DIGITALIZACAO_, DIGITALIZACAO_ORTO_, PROCESSAMENTO_, PROCESSAMENTO_ORTO_, DIRMAPAS_,
        ULTIMACALIB_, ModulosAUTO_;
    // BACKUP
    QString Drive_, MODULO_, AUTO_, AUTO_OP1_1_, AUTO_OP1_2_, AUTO_OP2_;
    // OPCOES (DICAS, TreeViewNodes and EXIBIRINDICEMAPA are loaded but nothing reads them)
    bool DICAS_ = false, SalvarImagemCaptura_ = false, sImagemCentral_ = false, sImagemLateral_ = false;
    QString QualidadeImagem_, MapaPadraoNovoExame_, TreeViewNodes_, AUTOINCMAP_, INCMAP_, AUTOANEIS_,
        AUTOMINIMAPA_, AUTOEXAME_, INDICECONF_, TIPOCERATOMETRIA_, IDIOMA_;
    int32_t TVLCENTRAL_ = 0, TINCREMENTO_ = 0;
    bool AUTOPCAPTURA_ = false;
    int32_t DELAYAUTOPCAPTURA_ = 0;
    QString PASSOMOTORX_, PASSOMOTORY_;
    int32_t TIPOCALIBRADOR_ = 0;
    bool EXIBIRINDICEMAPA_ = false;
    QString PRONT_, BOTAOSAIR_;
    // CLINICA
    QString NOME_, ENDERECO_, CidadeEst_, TELEFONE_, OPT1_, OPT2_, OPT3_, MEDICOATIVO_, PACIENTEATIVO_;
    // CAMERA
    QString CAMERACENTRAL_, CAMERALATERAL_, CONECTORCENTRAL_, CONECTORLATERALD_, CONECTORLATERALS_,
        RESOLUCAOX_, RESOLUCAOY_;
    // SERIAL
    QString COM_, SERIAL_ATIVO_;
    // MAPA
    bool EXIBEGRADE_ = false, ESCALAISO_ = false, EXIBECERATOMETRIAPONTUAL_ = false;
    QString CORCERATOMETRIAPONTUAL_, incAbs_, incAbsCentral_, MAPADUPLOESCALA_;
    // PWM (TEMPOFLASH is loaded but nothing reads it)
    QString PWMLEDCENTRAL_, PWMMAXILUMINCAO_, PWMMINILUMINCAO_, TEMPOFLASH_;
    // PID
    QString kp_, ki_, kd_, tolerancia_;
    // VESTRAIL
    QString idtag_, ativado_;
    // PLATAFORMA
    QString LOCALBANCO_, USUARIOBANCO_, SENHABANCO1_, SENHABANCO2_, COMANDODESLIGAR_, SIMULADOR_,
        PASTADIGITALIZACAO_, PASTANUVEM_;
    // Camera sections, as read
    std::array<std::array<QString, kCameraKeyCount>, kCameraCount> cameras_;
};

} // namespace kx
