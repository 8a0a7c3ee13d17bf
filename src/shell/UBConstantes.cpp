#include "UBConstantes.h"

#include "UBErrors.h"
#include "UBIniSettings.h"

#include <array>

namespace kx {

namespace {

const std::array<const char*, kCameraCount> kCameraSections = {
    "CAMERACENTRAL", "CAMERALATERAL", "CAMERALATERAL1"};
const std::array<const char*, kCameraKeyCount> kCameraKeys = {
    "BRILHO", "CONTRASTE", "MATIZ",       "SATURACAO",     "NITIDEZ", "GAMA",
    "PROPBRANCO", "COMLUZFUNDO", "CKPROLUZFUNDO", "GANHO", "EXPOLUZ", "CKEXPLUUZ"};

int CheckedCamera(TCamera camera)
{
    const int c = int(camera);
    if (c < 0 || c >= kCameraCount)
        throw Error(QStringLiteral("Câmera inválida (%1).").arg(c));
    return c;
}

int CheckedKey(TCameraKey key)
{
    const int k = int(key);
    if (k < 0 || k >= kCameraKeyCount)
        throw Error(QStringLiteral("Propriedade de câmera inválida (%1).").arg(k));
    return k;
}

} // namespace

QString CameraSectionName(TCamera camera)
{
    return QLatin1String(kCameraSections[size_t(CheckedCamera(camera))]);
}

QString CameraKeyName(TCameraKey key)
{
    return QLatin1String(kCameraKeys[size_t(CheckedKey(key))]);
}

namespace {
constexpr std::array<int32_t TCameraProps::*, kCameraKeyCount> kCameraMembers = {
    &TCameraProps::BRILHO,      &TCameraProps::CONTRASTE,   &TCameraProps::MATIZ,
    &TCameraProps::SATURACAO,   &TCameraProps::NITIDEZ,     &TCameraProps::GAMA,
    &TCameraProps::PROPBRANCO,  &TCameraProps::COMLUZFUNDO, &TCameraProps::CKPROLUZFUNDO,
    &TCameraProps::GANHO,       &TCameraProps::EXPOLUZ,     &TCameraProps::CKEXPLUUZ};
} // namespace

int32_t& TCameraProps::operator[](TCameraKey key)
{
    return this->*kCameraMembers[size_t(CheckedKey(key))];
}

int32_t TCameraProps::operator[](TCameraKey key) const
{
    return this->*kCameraMembers[size_t(CheckedKey(key))];
}

TCameraProps& TConfigCameras::operator[](TCamera camera)
{
    switch (CheckedCamera(camera)) {
    case 0:
        return CAMERACENTRAL;
    case 1:
        return CAMERALATERAL;
    default:
        return CAMERALATERAL1;
    }
}

const TCameraProps& TConfigCameras::operator[](TCamera camera) const
{
    return const_cast<TConfigCameras&>(*this)[camera];
}

void FillSnapshots(const TBIniSettings& s, TInfosQX& infos, TPathsQX& paths, TPathsPDFQX& pathsPdf,
                   TPlataformaQX& plataforma)
{
    infos.QtdAneis = KX_RING_COUNT;

    infos.TipoCone = s.GetTipoCone();
    infos.FatorCorrecao = s.GetFatorCorrecao();
    infos.Z0 = s.GetZ0();
    infos.INCMAP = s.GetINCMAP();
    infos.INDICECONF = s.GetINDICECONF();
    infos.AUTOANEIS = s.GetAUTOANEIS();
    infos.AUTOINCMAP = s.GetAUTOINCMAP();
    infos.AUTOMINIMAPA = s.GetAUTOMINIMAPA();
    infos.AUTOEXAME = s.GetAUTOEXAME();
    infos.OPT1 = s.GetOPT1();
    infos.OPT2 = s.GetOPT2();
    infos.OPT3 = s.GetOPT3();
    infos.AUTO = s.GetAUTO();
    infos.AUTO_OP1_1 = s.GetAUTO_OP1_1();
    infos.AUTO_OP1_2 = s.GetAUTO_OP1_2();
    infos.AUTO_OP2 = s.GetAUTO_OP2();
    infos.CAMERACENTRAL = s.GetCAMERACENTRAL();
    infos.CAMERALATERAL = s.GetCAMERALATERAL();
    infos.MEDICOATIVO = s.GetMEDICOATIVO();
    infos.PACIENTEATIVO = s.GetPACIENTEATIVO();
    infos.NOME = s.GetNOME();
    infos.ENDERECO = s.GetENDERECO();
    infos.CidadeEst = s.GetCidadeEst();
    infos.TELEFONE = s.GetTELEFONE();
    infos.CONECTORCENTRAL = s.GetCONECTORCENTRAL();
    infos.CONECTORLATERALS = s.GetCONECTORLATERALS();
    infos.CONECTORLATERALD = s.GetCONECTORLATERALD();
    infos.COM = s.GetCOM();
    infos.SERIAL_ATIVO = s.GetSERIAL_ATIVO();
    infos.SalvarImagemCaptura = s.GetSalvarImagemCaptura();
    infos.MapaPadraoNovoExame = s.GetMapaPadraoNovoExame();
    infos.TIPOCERATOMETRIA = s.GetTIPOCERATOMETRIA();
    infos.sImagemCentral = s.GetsImagemCentral();
    infos.sImagemLateral = s.GetsImagemLateral();
    infos.QualidadeImagem = TextToInt(s.GetQualidadeImagem());
    infos.IDIOMA = s.GetIDIOMA();
    infos.TVLCENTRAL = s.GetTVLCENTRAL();
    infos.TINCREMENTO = s.GetTINCREMENTO();
    infos.AUTOPCAPTURA = s.GetAUTOPCAPTURA();
    infos.DELAYAUTOPCAPTURA = s.GetDELAYAUTOPCAPTURA();
    infos.PASSOMOTORX = s.GetPASSOMOTORX();
    infos.PASSOMOTORY = s.GetPASSOMOTORY();
    infos.TIPOCALIBRADOR = s.GetTIPOCALIBRADOR();
    infos.EXIBEGRADE = s.GetEXIBEGRADE();
    infos.ESCALAISO = s.GetESCALAISO();
    infos.EXIBECERATOMETRIAPONTUAL = s.GetEXIBECERATOMETRIAPONTUAL();
    infos.CORCERATOMETRIAPONTUAL = s.GetCORCERATOMETRIAPONTUAL();
    infos.PWMMINILUMINCAO = s.GetPWMMINILUMINCAO();
    infos.PWMMAXILUMINCAO = s.GetPWMMAXILUMINCAO();
    infos.PWMLEDCENTRAL = s.GetPWMLEDCENTRAL();
    infos.incAbs = s.GetincAbs();
    infos.incAbsCentral = s.GetincAbsCentral();
    infos.kp = s.Getkp();
    infos.ki = s.Getki();
    infos.kd = s.Getkd();
    infos.tolerancia = s.Gettolerancia();
    infos.idtag = s.Getidtag();
    infos.ativado = s.Getativado();
    infos.PRONT = s.GetPRONT();
    infos.BOTAOSAIR = s.GetBOTAOSAIR();
    infos.MAPADUPLOESCALA = s.GetMAPADUPLOESCALA();
    infos.RESOLUCAOX = s.GetRESOLUCAOX();
    infos.RESOLUCAOY = s.GetRESOLUCAOY();

    paths.DIRQX = s.GetDIRQX();
    paths.BANCODADOS = s.GetBANCODADOS();
    paths.EXAMES = s.GetEXAMES();
    paths.EXEMPLOS = s.GetEXEMPLOS();
    paths.LAUDOS = s.GetLAUDOS();
    paths.DIGITALIZACAO = s.GetDIGITALIZACAO();
    paths.PROCESSAMENTO = s.GetPROCESSAMENTO();
    paths.MODULO = s.GetMODULO();
    paths.DIRMAPAS = s.GetDIRMAPAS();
    paths.DIGITALIZACAO_ORTO = s.GetDIGITALIZACAO_ORTO();
    paths.PROCESSAMENTO_ORTO = s.GetPROCESSAMENTO_ORTO();
    paths.Calibracao = JoinPath(s.GetDIRQX(), QStringLiteral("Calibracao/"));

    pathsPdf.PDFLAUDOS = s.GetPDFLAUDOS();
    pathsPdf.PDFEXAMES = s.GetPDFEXAMES();
    pathsPdf.PDFDICOM = s.GetPDFDICOM();

    plataforma.LOCALBANCO = s.GetLOCALBANCO();
    plataforma.USUARIOBANCO = s.GetUSUARIOBANCO();
    plataforma.SENHABANCO1 = s.GetSENHABANCO1();
    plataforma.SENHABANCO2 = s.GetSENHABANCO2();
    plataforma.COMANDODESLIGAR = s.GetCOMANDODESLIGAR();
    plataforma.SIMULADOR = s.GetSIMULADOR();
    plataforma.PASTADIGITALIZACAO = s.GetPASTADIGITALIZACAO();
    plataforma.PASTANUVEM = s.GetPASTANUVEM();
}

void FillCameraConfig(const TBIniSettings& s, TConfigCameras& cameras)
{
    for (int c = 0; c < kCameraCount; ++c) {
        for (int k = 0; k < kCameraKeyCount; ++k)
            cameras[TCamera(c)][TCameraKey(k)] = s.GetCamera(TCamera(c), TCameraKey(k));
    }
}

void FillBackupDrive(const TBIniSettings& s, TPathsQX& paths)
{
    paths.Drive = s.GetDrive();
}

TModuleSnapshots::TModuleSnapshots()
{
    Assign(TInfosQX{}, TPathsQX{}, TPathsPDFQX{});
}

TModuleSnapshots::TModuleSnapshots(const TInfosQX& infos, const TPathsQX& paths, const TPathsPDFQX& pathsPdf)
{
    Assign(infos, paths, pathsPdf);
}

const char* TModuleSnapshots::Keep(const QString& text)
{
    texts_.push_back(text.toUtf8());
    return texts_.back().constData(); // "" for an empty text, never null
}

void TModuleSnapshots::Assign(const TInfosQX& in, const TPathsQX& p, const TPathsPDFQX& pdf)
{
    // Convert into fresh storage first: on failure the old view stays intact.
    std::deque<QByteArray> old;
    old.swap(texts_);
    kx_infos_qx i{};
    kx_paths_qx pa{};
    kx_paths_pdf_qx pd{};
    try {
        i.Tipo = in.Tipo;
        i.TipoCone = Keep(in.TipoCone);
        i.FatorCorrecao = in.FatorCorrecao;
        i.Z0 = in.Z0;
        i.INCMAP = in.INCMAP;
        i.INDICECONF = in.INDICECONF;
        i.AUTOANEIS = in.AUTOANEIS ? 1 : 0;
        i.AUTOINCMAP = in.AUTOINCMAP ? 1 : 0;
        i.AUTOMINIMAPA = in.AUTOMINIMAPA ? 1 : 0;
        i.AUTOEXAME = in.AUTOEXAME ? 1 : 0;
        i.OPT1 = in.OPT1 ? 1 : 0;
        i.OPT2 = in.OPT2 ? 1 : 0;
        i.OPT3 = in.OPT3 ? 1 : 0;
        i.AUTO = in.AUTO;
        i.AUTO_OP1_1 = in.AUTO_OP1_1;
        i.AUTO_OP1_2 = in.AUTO_OP1_2;
        i.AUTO_OP2 = in.AUTO_OP2;
        i.CAMERACENTRAL = in.CAMERACENTRAL;
        i.CAMERALATERAL = in.CAMERALATERAL;
        i.MEDICOATIVO = Keep(in.MEDICOATIVO);
        i.PACIENTEATIVO = Keep(in.PACIENTEATIVO);
        i.NOME = Keep(in.NOME);
        i.ENDERECO = Keep(in.ENDERECO);
        i.CidadeEst = Keep(in.CidadeEst);
        i.TELEFONE = Keep(in.TELEFONE);
        i.CONECTORCENTRAL = Keep(in.CONECTORCENTRAL);
        i.CONECTORLATERALS = Keep(in.CONECTORLATERALS);
        i.CONECTORLATERALD = Keep(in.CONECTORLATERALD);
        i.COM = Keep(in.COM);
        i.SERIAL_ATIVO = Keep(in.SERIAL_ATIVO);
        i.QtdAneis = in.QtdAneis;
        i.SalvarImagemCaptura = in.SalvarImagemCaptura ? 1 : 0;
        i.MapaPadraoNovoExame = Keep(in.MapaPadraoNovoExame);
        i.TIPOCERATOMETRIA = Keep(in.TIPOCERATOMETRIA);
        i.sImagemCentral = in.sImagemCentral ? 1 : 0;
        i.sImagemLateral = in.sImagemLateral ? 1 : 0;
        i.QualidadeImagem = in.QualidadeImagem;
        i.IDIOMA = Keep(in.IDIOMA);
        i.TVLCENTRAL = in.TVLCENTRAL;
        i.TINCREMENTO = in.TINCREMENTO;
        i.AUTOPCAPTURA = in.AUTOPCAPTURA ? 1 : 0;
        i.DELAYAUTOPCAPTURA = in.DELAYAUTOPCAPTURA;
        i.PASSOMOTORX = Keep(in.PASSOMOTORX);
        i.PASSOMOTORY = Keep(in.PASSOMOTORY);
        i.TIPOCALIBRADOR = in.TIPOCALIBRADOR;
        i.EXIBEGRADE = in.EXIBEGRADE ? 1 : 0;
        i.ESCALAISO = in.ESCALAISO ? 1 : 0;
        i.EXIBECERATOMETRIAPONTUAL = in.EXIBECERATOMETRIAPONTUAL ? 1 : 0;
        i.CORCERATOMETRIAPONTUAL = Keep(in.CORCERATOMETRIAPONTUAL);
        i.PWMMINILUMINCAO = Keep(in.PWMMINILUMINCAO);
        i.PWMMAXILUMINCAO = Keep(in.PWMMAXILUMINCAO);
        i.TEMPOFLASH = Keep(in.TEMPOFLASH);
        i.PWMLEDCENTRAL = Keep(in.PWMLEDCENTRAL);
        i.incAbs = Keep(in.incAbs);
        i.incAbsCentral = Keep(in.incAbsCentral);
        i.kp = Keep(in.kp);
        i.ki = Keep(in.ki);
        i.kd = Keep(in.kd);
        i.tolerancia = Keep(in.tolerancia);
        i.idtag = Keep(in.idtag);
        i.ativado = Keep(in.ativado);
        i.PRONT = Keep(in.PRONT);
        i.BOTAOSAIR = in.BOTAOSAIR;
        i.MAPADUPLOESCALA = in.MAPADUPLOESCALA;
        i.RESOLUCAOX = in.RESOLUCAOX;
        i.RESOLUCAOY = in.RESOLUCAOY;

        pa.DIRQX = Keep(p.DIRQX);
        pa.BANCODADOS = Keep(p.BANCODADOS);
        pa.EXAMES = Keep(p.EXAMES);
        pa.EXEMPLOS = Keep(p.EXEMPLOS);
        pa.LAUDOS = Keep(p.LAUDOS);
        pa.DIGITALIZACAO = Keep(p.DIGITALIZACAO);
        pa.PROCESSAMENTO = Keep(p.PROCESSAMENTO);
        pa.MODULO = Keep(p.MODULO);
        pa.DIRMAPAS = Keep(p.DIRMAPAS);
        pa.DIGITALIZACAO_ORTO = Keep(p.DIGITALIZACAO_ORTO);
        pa.PROCESSAMENTO_ORTO = Keep(p.PROCESSAMENTO_ORTO);
        pa.Calibracao = Keep(p.Calibracao);
        pa.Drive = Keep(p.Drive);

        pd.PDFLAUDOS = Keep(pdf.PDFLAUDOS);
        pd.PDFEXAMES = Keep(pdf.PDFEXAMES);
        pd.PDFDICOM = Keep(pdf.PDFDICOM);
    } catch (...) {
        texts_.swap(old);
        throw;
    }
    infos_ = i;
    paths_ = pa;
    pathsPdf_ = pd;
}

} // namespace kx
