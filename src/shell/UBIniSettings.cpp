#include "UBIniSettings.h"

#include "UBAlertService.h"
#include "UBErrors.h"
#include "UBIniFile.h"

#include <QLocale>
#include <cmath>

namespace kx {

namespace {

const QString kMain3100 = QStringLiteral("QX3100.ini");
const QString kMain5100 = QStringLiteral("QX5100.ini");
const QString kBackupFile = QStringLiteral("BackUp.ini");
const QString kCamerasFile = QStringLiteral("ConfigCameras.ini");

const QString kInt = QStringLiteral("Int");
const QString kStr = QStringLiteral("Str");
const QString kBool = QStringLiteral("Bool");

bool IsCameraSection(const QString& section)
{
    for (int c = 0; c < kCameraCount; ++c) {
        if (section.trimmed().compare(CameraSectionName(TCamera(c)), Qt::CaseInsensitive) == 0)
            return true;
    }
    return false;
}

} // namespace

std::optional<int32_t> TryTextToInt(const QString& text)
{
    // Plain decimal only: optional sign and digits, nothing around them.
    const QStringView s(text);
    if (s.isEmpty())
        return std::nullopt;
    qsizetype i = (s[0] == QLatin1Char('+') || s[0] == QLatin1Char('-')) ? 1 : 0;
    if (i == s.size())
        return std::nullopt;
    for (qsizetype k = i; k < s.size(); ++k) {
        if (s[k] < QLatin1Char('0') || s[k] > QLatin1Char('9'))
            return std::nullopt;
    }
    bool ok = false;
    const int value = s.toInt(&ok, 10);
    if (!ok)
        return std::nullopt; // out of 32-bit range
    return int32_t(value);
}

int32_t TextToInt(const QString& text)
{
    if (const auto value = TryTextToInt(text))
        return *value;
    throw ConvertError(QStringLiteral("'%1' não é um valor inteiro válido.").arg(text));
}

std::optional<double> TryTextToFloat(const QString& text)
{
    // The C locale, whatever the process or user locale: settings files always
    // use "."; a group separator ("1,500") is refused rather than misread.
    QLocale c = QLocale::c();
    c.setNumberOptions(QLocale::RejectGroupSeparator);
    bool ok = false;
    const double value = c.toDouble(text, &ok);
    if (!ok || !std::isfinite(value))
        return std::nullopt;
    return value;
}

double TextToFloat(const QString& text)
{
    if (const auto value = TryTextToFloat(text))
        return *value;
    throw ConvertError(QStringLiteral("'%1' não é um número válido.").arg(text));
}

QString MissingKeyText(const QString& section, const QString& key)
{
    return QStringLiteral("Erro no parâmetro: ") + section + QStringLiteral(" ->  ") + key;
}

QString JoinPath(const QString& folder, const QString& name)
{
    if (folder.isEmpty())
        return name;
    QString joined = folder;
    while (joined.size() > 1 && joined.endsWith(QLatin1Char('/')))
        joined.chop(1);
    if (!joined.endsWith(QLatin1Char('/')))
        joined += QLatin1Char('/');
    QStringView rest(name);
    while (rest.startsWith(QLatin1Char('/')))
        rest = rest.mid(1);
    joined += rest;
    return joined;
}

TBIniSettings::TBIniSettings(QString dataFolder) : dataFolder_(std::move(dataFolder))
{
    while (dataFolder_.size() > 1 && dataFolder_.endsWith(QLatin1Char('/')))
        dataFolder_.chop(1);
}

TBIniSettings::~TBIniSettings() = default;

QString TBIniSettings::FileNameOfKind(int kind)
{
    switch (kind) {
    case 0:
    case 1:
        return kMain3100;
    case 2:
    case 3:
        return kMain5100;
    case 4:
        return kBackupFile;
    case 5:
        return kCamerasFile;
    default:
        return QString();
    }
}

QString TBIniSettings::MainFileOfModel(int modelType)
{
    return (modelType == 2 || modelType == 3) ? kMain5100 : kMain3100;
}

QString TBIniSettings::PathOf(const QString& fileName) const
{
    return JoinPath(dataFolder_, fileName);
}

void TBIniSettings::SelectFile(int kind)
{
    const QString name = FileNameOfKind(kind);
    if (!name.isEmpty())
        currentFile_ = PathOf(name);
}

QString TBIniSettings::ReadValue(const TBIniFile& ini, const QString& typeWord, const QString& section,
                                 const QString& key)
{
    if (typeWord == kInt)
        return QString::number(ini.ReadInteger(section, key, 1));
    if (typeWord == kStr)
        return ini.ReadString(section, key, MissingKeyText(section, key));
    if (typeWord == kBool)
        return ini.ReadBool(section, key, true) ? QStringLiteral("True") : QStringLiteral("False");
    return QString();
}

QString TBIniSettings::ReadValue(const QString& file, const QString& typeWord, const QString& section,
                                 const QString& key) const
{
    const TBIniFile ini(file);
    return ReadValue(ini, typeWord, section, key);
}

QString TBIniSettings::FileHoldingKey(const QString& section, const QString& key) const
{
    if (IsCameraSection(section))
        return PathOf(kCamerasFile);
    if (section.trimmed().compare(QLatin1String("BACKUP"), Qt::CaseInsensitive) == 0
        && key.trimmed().compare(QLatin1String("Drive"), Qt::CaseInsensitive) == 0)
        return PathOf(kBackupFile);
    return PathOf(MainFileOfModel(modelType_));
}

void TBIniSettings::WriteValue(const QString& typeWord, const QString& section, bool boolValue,
                               const QString& textValue, const QString& key) const
{
    if (typeWord != kStr && typeWord != kBool)
        return;
    TBIniFile ini(FileHoldingKey(section, key));
    if (typeWord == kStr)
        ini.WriteString(section, key, textValue);
    else
        ini.WriteBool(section, key, boolValue);
}

void TBIniSettings::LoadTipoCone(const TBIniFile& ini)
{
    TipoCone_ = ReadValue(ini, kStr, QStringLiteral("QX"), QStringLiteral("TipoCone"));
}

namespace {

// A validated integer key: on failure the message closes by itself and the
// fallback is used, so one bad key never stops the load.
int32_t ValidatedInt(const QString& text, const QString& message, int32_t fallback)
{
    if (const auto value = TryTextToInt(text))
        return *value;
    ShowAlert(message, QStringLiteral("S"));
    return fallback;
}

// A settings file that exists but cannot be read loads as empty, so every key
// would look missing; the user is told which file and why.
void ReportUnreadable(const TBIniFile& ini)
{
    if (ini.Unreadable())
        ShowAlert(QStringLiteral("\r\rO arquivo de configurações %1 não pôde ser lido:\r%2")
                      .arg(ini.FileName(), ini.ReadError()),
                  QStringLiteral("A"));
}

} // namespace

void TBIniSettings::LoadCalibrationKeys(const TBIniFile& ini)
{
    ULTIMACALIB_ = ReadValue(ini, kStr, QStringLiteral("MODULOS"), QStringLiteral("ULTIMACALIB"));
    TIPOCALIBRADOR_ = ValidatedInt(ReadValue(ini, kStr, QStringLiteral("OPCOES"), QStringLiteral("TIPOCALIBRADOR")),
                                   QStringLiteral("\r\rErro ao carregar tipo de calibrador!"), 1);
}

bool TBIniSettings::LoadAll(int kind)
{
    SelectFile(kind);
    const TBIniFile ini(currentFile_);
    ReportUnreadable(ini);
    const auto str = [&ini](const char* section, const char* key) {
        return ReadValue(ini, kStr, QLatin1String(section), QLatin1String(key));
    };
    const auto flag = [&ini](const char* section, const char* key) {
        return ReadValue(ini, kBool, QLatin1String(section), QLatin1String(key)) == QLatin1String("True");
    };
    // MAPA switches: an integer, true only when it is 1.
    const auto switchOn = [&](const char* key, const QString& message, bool fallback) {
        if (const auto value = TryTextToInt(str("MAPA", key)))
            return *value == 1;
        ShowAlert(message, QStringLiteral("S"));
        return fallback;
    };

    // QX
    Versao_ = str("QX", "Versao");
    Data_ = str("QX", "Data");
    Tipo_ = str("QX", "Tipo");
    LoadTipoCone(ini);
    FatorCorrecao_ = str("QX", "FatorCorrecao");
    FatorCorrecaoXS_ = str("QX", "FatorCorrecao pixel to mm imagem lateral XS");
    FatorCorrecaoYS_ = str("QX", "FatorCorrecao pixel to mm imagem lateral YS");
    FatorCorrecaoXD_ = str("QX", "FatorCorrecao pixel to mm imagem lateral XD");
    FatorCorrecaoYD_ = str("QX", "FatorCorrecao pixel to mm imagem lateral YD");
    Z0_ = str("QX", "Z0");

    // DIRETORIOS
    DIRQX_ = str("DIRETORIOS", "DIRQX");
    EXAMES_ = str("DIRETORIOS", "EXAMES");
    BANCODADOS_ = str("DIRETORIOS", "BANCODADOS");
    EXEMPLOS_ = str("DIRETORIOS", "EXEMPLOS");
    LAUDOS_ = str("DIRETORIOS", "LAUDOS");
    PDFLAUDOS_ = str("DIRETORIOS", "PDFLAUDOS");
    PDFEXAMES_ = str("DIRETORIOS", "PDFEXAMES");
    PDFDICOM_ = str("DIRETORIOS", "PDFDICOM");

    // MODULOS
    DIGITALIZACAO_ = str("MODULOS", "DIGITALIZACAO");
    DIGITALIZACAO_ORTO_ = str("MODULOS", "DIGITALIZACAO_ORTO");
    PROCESSAMENTO_ = str("MODULOS", "PROCESSAMENTO");
    PROCESSAMENTO_ORTO_ = str("MODULOS", "PROCESSAMENTO_ORTO");
    DIRMAPAS_ = str("MODULOS", "DIRMAPAS");
    ULTIMACALIB_ = str("MODULOS", "ULTIMACALIB");
    ModulosAUTO_ = str("MODULOS", "AUTO");

    // BACKUP (Drive lives in "BackUp.ini")
    MODULO_ = str("BACKUP", "MODULO");
    AUTO_ = str("BACKUP", "AUTO");
    AUTO_OP1_1_ = str("BACKUP", "AUTO_OP1_1");
    AUTO_OP1_2_ = str("BACKUP", "AUTO_OP1_2");
    AUTO_OP2_ = str("BACKUP", "AUTO_OP2");

    // OPCOES
    DICAS_ = flag("OPCOES", "DICAS");
    SalvarImagemCaptura_ = flag("OPCOES", "SalvarImagemCaptura");
    sImagemCentral_ = flag("OPCOES", "sImagemCentral");
    sImagemLateral_ = flag("OPCOES", "sImagemLateral");
    QualidadeImagem_ = str("OPCOES", "QualidadeImagem");
    if (!TryTextToInt(QualidadeImagem_)) {
        ShowAlert(QStringLiteral("\r\rErro ao carregar padrão de qualidade da imagem!"), QStringLiteral("S"));
        QualidadeImagem_ = QStringLiteral("100");
    }
    MapaPadraoNovoExame_ = str("OPCOES", "MapaPadraoNovoExame");
    TreeViewNodes_ = str("OPCOES", "TreeViewNodes");
    AUTOINCMAP_ = str("OPCOES", "AUTOINCMAP");
    INCMAP_ = str("OPCOES", "INCMAP");
    AUTOANEIS_ = str("OPCOES", "AUTOANEIS");
    AUTOMINIMAPA_ = str("OPCOES", "AUTOMINIMAPA");
    AUTOEXAME_ = str("OPCOES", "AUTOEXAME");
    INDICECONF_ = str("OPCOES", "INDICECONF");
    TIPOCERATOMETRIA_ = str("OPCOES", "TIPOCERATOMETRIA");
    IDIOMA_ = str("OPCOES", "IDIOMA");
    TVLCENTRAL_ = TextToInt(ReadValue(ini, kInt, QStringLiteral("OPCOES"), QStringLiteral("TVLCENTRAL")));
    TINCREMENTO_ = ValidatedInt(str("OPCOES", "TINCREMENTO"),
                                QStringLiteral("\r\rErro ao carregar valor do incremento da tolerância de varredur!"), 2);
    AUTOPCAPTURA_ = flag("OPCOES", "AUTOPCAPTURA");
    DELAYAUTOPCAPTURA_ = ValidatedInt(str("OPCOES", "DELAYAUTOPCAPTURA"),
                                      QStringLiteral("\r\rErro ao carregar delay de captura!"), 500);
    PASSOMOTORX_ = str("OPCOES", "PASSOMOTORX");
    PASSOMOTORY_ = str("OPCOES", "PASSOMOTORY");
    TIPOCALIBRADOR_ = ValidatedInt(str("OPCOES", "TIPOCALIBRADOR"),
                                   QStringLiteral("\r\rErro ao carregar tipo de calibrador!"), 1);
    EXIBIRINDICEMAPA_ = flag("OPCOES", "EXIBIRINDICEMAPA");
    PRONT_ = str("OPCOES", "PRONT");
    BOTAOSAIR_ = str("OPCOES", "BOTAOSAIR");

    // CLINICA
    NOME_ = str("CLINICA", "NOME");
    ENDERECO_ = str("CLINICA", "ENDERECO");
    CidadeEst_ = str("CLINICA", "CidadeEst");
    TELEFONE_ = str("CLINICA", "TELEFONE");
    OPT1_ = str("CLINICA", "OPT1");
    OPT2_ = str("CLINICA", "OPT2");
    OPT3_ = str("CLINICA", "OPT3");
    MEDICOATIVO_ = str("CLINICA", "MEDICOATIVO");
    PACIENTEATIVO_ = str("CLINICA", "PACIENTEATIVO");

    // CAMERA
    CAMERACENTRAL_ = str("CAMERA", "CAMERACENTRAL");
    CAMERALATERAL_ = str("CAMERA", "CAMERALATERAL");
    CONECTORCENTRAL_ = str("CAMERA", "CONECTORCENTRAL");
    CONECTORLATERALD_ = str("CAMERA", "CONECTORLATERALD");
    CONECTORLATERALS_ = str("CAMERA", "CONECTORLATERALS");
    RESOLUCAOX_ = str("CAMERA", "RESOLUCAOX");
    RESOLUCAOY_ = str("CAMERA", "RESOLUCAOY");

    // SERIAL
    COM_ = str("SERIAL", "COM");
    SERIAL_ATIVO_ = str("SERIAL", "SERIAL_ATIVO");

    // MAPA
    EXIBEGRADE_ = switchOn("EXIBEGRADE", QStringLiteral("\r\rErro ao carregar exibição da grade!"), true);
    ESCALAISO_ = switchOn("ESCALAISO", QStringLiteral("\r\rErro ao carregar escala ISO!"), true);
    EXIBECERATOMETRIAPONTUAL_ = switchOn("EXIBECERATOMETRIAPONTUAL",
                                         QStringLiteral("\r\rErro ao carregar exibição da ceratometria pontual"), false);
    CORCERATOMETRIAPONTUAL_ = str("MAPA", "CORCERATOMETRIAPONTUAL");
    // Characters, not bytes or UTF-16 units: "Amarela" fits, whatever its encoding.
    if (CORCERATOMETRIAPONTUAL_.toUcs4().size() > 8)
        CORCERATOMETRIAPONTUAL_ = QStringLiteral("Preta");
    incAbs_ = str("MAPA", "incAbs");
    incAbsCentral_ = str("MAPA", "incAbsCentral");
    MAPADUPLOESCALA_ = str("MAPA", "MAPADUPLOESCALA");

    // PWM
    PWMLEDCENTRAL_ = str("PWM", "PWMLEDCENTRAL");
    PWMMAXILUMINCAO_ = str("PWM", "PWMMAXILUMINCAO");
    PWMMINILUMINCAO_ = str("PWM", "PWMMINILUMINCAO");
    TEMPOFLASH_ = str("PWM", "TEMPOFLASH");

    // PID
    kp_ = str("PID", "kp");
    ki_ = str("PID", "ki");
    kd_ = str("PID", "kd");
    tolerancia_ = str("PID", "tolerancia");

    // VESTRAIL
    idtag_ = str("VESTRAIL", "idtag");
    ativado_ = str("VESTRAIL", "ativado");

    // PLATAFORMA: newer than the rest, so an older installation may lack
    // these keys; they read as their defaults instead of the missing-key text.
    const QString plataforma = QStringLiteral("PLATAFORMA");
    LOCALBANCO_ = ini.ReadString(plataforma, QStringLiteral("LOCALBANCO"), QString());
    USUARIOBANCO_ = ini.ReadString(plataforma, QStringLiteral("USUARIOBANCO"), DefaultUSUARIOBANCO());
    SENHABANCO1_ = ini.ReadString(plataforma, QStringLiteral("SENHABANCO1"), DefaultSENHABANCO1());
    SENHABANCO2_ = ini.ReadString(plataforma, QStringLiteral("SENHABANCO2"), DefaultSENHABANCO2());
    COMANDODESLIGAR_ = ini.ReadString(plataforma, QStringLiteral("COMANDODESLIGAR"), DefaultCOMANDODESLIGAR());
    SIMULADOR_ = ini.ReadString(plataforma, QStringLiteral("SIMULADOR"), DefaultSIMULADOR());
    PASTADIGITALIZACAO_ = ini.ReadString(plataforma, QStringLiteral("PASTADIGITALIZACAO"),
                                         JoinPath(DIRQX_, QStringLiteral("Digitalizacao")));
    PASTANUVEM_ = ini.ReadString(plataforma, QStringLiteral("PASTANUVEM"), JoinPath(DIRQX_, QStringLiteral("Nuvem")));
    return true;
}

bool TBIniSettings::LoadCameras(int kind)
{
    SelectFile(kind);
    const TBIniFile ini(currentFile_);
    ReportUnreadable(ini);
    for (int c = 0; c < kCameraCount; ++c) {
        for (int k = 0; k < kCameraKeyCount; ++k)
            cameras_[size_t(c)][size_t(k)] =
                ReadValue(ini, kStr, CameraSectionName(TCamera(c)), CameraKeyName(TCameraKey(k)));
    }
    return true;
}

bool TBIniSettings::LoadBackupDrive(int kind)
{
    SelectFile(kind);
    const TBIniFile ini(currentFile_);
    ReportUnreadable(ini);
    Drive_ = ReadValue(ini, kStr, QStringLiteral("BACKUP"), QStringLiteral("Drive"));
    return true;
}

bool TBIniSettings::LoadConeType(int kind)
{
    SelectFile(kind);
    LoadTipoCone(TBIniFile(currentFile_));
    return true;
}

bool TBIniSettings::LoadCalibration(int kind)
{
    SelectFile(kind);
    LoadCalibrationKeys(TBIniFile(currentFile_));
    return true;
}

int32_t TBIniSettings::GetTipo() const { return TextToInt(Tipo_); }
double TBIniSettings::GetFatorCorrecao() const { return TextToFloat(FatorCorrecao_); }
double TBIniSettings::GetFatorCorrecaoLateralXS() const { return TextToFloat(FatorCorrecaoXS_); }
double TBIniSettings::GetFatorCorrecaoLateralYS() const { return TextToFloat(FatorCorrecaoYS_); }
double TBIniSettings::GetFatorCorrecaoLateralXD() const { return TextToFloat(FatorCorrecaoXD_); }
double TBIniSettings::GetFatorCorrecaoLateralYD() const { return TextToFloat(FatorCorrecaoYD_); }
double TBIniSettings::GetZ0() const { return TextToFloat(Z0_); }

uint8_t TBIniSettings::GetAUTO() const { return uint8_t(uint32_t(TextToInt(AUTO_)) & 0xFFu); }
int32_t TBIniSettings::GetAUTO_OP1_1() const { return TextToInt(AUTO_OP1_1_); }
int32_t TBIniSettings::GetAUTO_OP1_2() const { return TextToInt(AUTO_OP1_2_); }
uint8_t TBIniSettings::GetAUTO_OP2() const { return uint8_t(uint32_t(TextToInt(AUTO_OP2_)) & 0xFFu); }

double TBIniSettings::GetINCMAP() const { return TextToFloat(INCMAP_); }
int32_t TBIniSettings::GetINDICECONF() const { return TextToInt(INDICECONF_); }
int32_t TBIniSettings::GetBOTAOSAIR() const { return TextToInt(BOTAOSAIR_); }

int32_t TBIniSettings::GetCAMERACENTRAL() const { return TextToInt(CAMERACENTRAL_); }
int32_t TBIniSettings::GetCAMERALATERAL() const { return TextToInt(CAMERALATERAL_); }
int32_t TBIniSettings::GetRESOLUCAOX() const { return TextToInt(RESOLUCAOX_); }
int32_t TBIniSettings::GetRESOLUCAOY() const { return TextToInt(RESOLUCAOY_); }

int32_t TBIniSettings::GetMAPADUPLOESCALA() const { return TextToInt(MAPADUPLOESCALA_); }

int32_t TBIniSettings::GetCamera(TCamera camera, TCameraKey key) const
{
    const int c = int(camera);
    const int k = int(key);
    if (c < 0 || c >= kCameraCount || k < 0 || k >= kCameraKeyCount)
        throw Error(QStringLiteral("Câmera ou propriedade de câmera inválida (%1, %2).").arg(c).arg(k));
    return TextToInt(cameras_[size_t(c)][size_t(k)]);
}

QString TBIniSettings::DatabaseLocation() const
{
    if (!LOCALBANCO_.isEmpty())
        return LOCALBANCO_;
    return JoinPath(BANCODADOS_, QStringLiteral("DATABASE.GDB"));
}

} // namespace kx
