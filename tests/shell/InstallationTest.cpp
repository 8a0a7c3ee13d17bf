/*
 * Checks that creating an installation in a temporary folder writes each expected key into the
 * settings file that holds it, that a fresh installation reads through the settings store without
 * errors or alerts, and that keys name the module and folder paths derived from the options. Other
 * tests cover file modes, the exact set of entries left in the folder, a second creation over an
 * existing installation, half-written leftovers, a failure midway, unusable targets, and the order
 * in which the data folder is resolved from arguments and environment. The fixture gives each of
 * its tests a fresh temporary folder and an alert capture, and Install must run before a test
 * reads settings.
 */
#include "TestSupport.h"
#include "UBConstantes.h"
#include "UBErrors.h"
#include "UBIniFile.h"
#include "UBIniSettings.h"
#include "UBInstallation.h"

#include <QFileInfo>
#include <functional>
#include <map>

using kx::TBIniSettings;
using namespace kxtest;

namespace {

// The key vocabulary of the main files ("QX3100.ini" and "QX5100.ini").
const std::map<QString, QStringList> kMainKeys = {
    {"QX",
     {"Versao", "Data", "Tipo", "TipoCone", "FatorCorrecao", "FatorCorrecao pixel to mm imagem lateral XS",
      "FatorCorrecao pixel to mm imagem lateral YS", "FatorCorrecao pixel to mm imagem lateral XD",
      "FatorCorrecao pixel to mm imagem lateral YD", "Z0"}},
    {"DIRETORIOS", {"DIRQX", "EXAMES", "BANCODADOS", "EXEMPLOS", "LAUDOS", "PDFLAUDOS", "PDFEXAMES", "PDFDICOM"}},
    {"MODULOS",
     {"DIGITALIZACAO", "DIGITALIZACAO_ORTO", "PROCESSAMENTO", "PROCESSAMENTO_ORTO", "DIRMAPAS", "ULTIMACALIB",
      "AUTO"}},
    {"BACKUP", {"MODULO", "AUTO", "AUTO_OP1_1", "AUTO_OP1_2", "AUTO_OP2"}},
    {"OPCOES",
     {"DICAS", "SalvarImagemCaptura", "sImagemCentral", "sImagemLateral", "QualidadeImagem",
      "MapaPadraoNovoExame", "TreeViewNodes", "AUTOINCMAP", "INCMAP", "AUTOANEIS", "AUTOMINIMAPA", "AUTOEXAME",
      "INDICECONF", "TIPOCERATOMETRIA", "IDIOMA", "TVLCENTRAL", "TINCREMENTO", "AUTOPCAPTURA",
      "DELAYAUTOPCAPTURA", "PASSOMOTORX", "PASSOMOTORY", "TIPOCALIBRADOR", "EXIBIRINDICEMAPA", "PRONT",
      "BOTAOSAIR"}},
    {"CLINICA",
     {"NOME", "ENDERECO", "CidadeEst", "TELEFONE", "OPT1", "OPT2", "OPT3", "MEDICOATIVO", "PACIENTEATIVO"}},
    {"CAMERA",
     {"CAMERACENTRAL", "CAMERALATERAL", "CONECTORCENTRAL", "CONECTORLATERALD", "CONECTORLATERALS", "RESOLUCAOX",
      "RESOLUCAOY"}},
    {"SERIAL", {"COM", "SERIAL_ATIVO"}},
    {"MAPA",
     {"EXIBEGRADE", "ESCALAISO", "EXIBECERATOMETRIAPONTUAL", "CORCERATOMETRIAPONTUAL", "incAbs", "incAbsCentral",
      "MAPADUPLOESCALA"}},
    {"PWM", {"PWMLEDCENTRAL", "PWMMAXILUMINCAO", "PWMMINILUMINCAO", "TEMPOFLASH"}},
    {"PID", {"kp", "ki", "kd", "tolerancia"}},
    {"VESTRAIL", {"idtag", "ativado"}},
    {"PLATAFORMA",
     {"LOCALBANCO", "USUARIOBANCO", "SENHABANCO1", "SENHABANCO2", "COMANDODESLIGAR", "SIMULADOR",
      "PASTADIGITALIZACAO", "PASTANUVEM"}},
};
// Sections that must appear only in ConfigCameras.ini; the first test also checks that neither
// main file holds any of them.
const QStringList kCameraSections = {"CAMERACENTRAL", "CAMERALATERAL", "CAMERALATERAL1"};
// Keys expected in every camera section, so the check covers a grid of 3 sections times 12 keys,
// 36 values in all.
const QStringList kCameraKeys = {"BRILHO", "CONTRASTE", "MATIZ",   "SATURACAO", "NITIDEZ", "GAMA",
                                 "PROPBRANCO", "COMLUZFUNDO", "CKPROLUZFUNDO", "GANHO", "EXPOLUZ", "CKEXPLUUZ"};
// The four files an installation writes, used for byte snapshots and for the expected listing of
// the data folder.
const QStringList kSettingsFiles = {"BackUp.ini", "ConfigCameras.ini", "QX3100.ini", "QX5100.ini"};

// Overloads that render each getter's return type as text, so one table of lambdas with a single
// QString result can cover getters of different types.
QString Show(const QString& v) { return v; }
QString Show(bool v) { return v ? "true" : "false"; }
QString Show(int32_t v) { return QString::number(v); }
QString Show(uint8_t v) { return QString::number(v); }
// Seventeen significant digits print a double in full, e.g. 0.1 shows as 0.10000000000000001
// instead of being rounded to 0.1.
QString Show(double v) { return QString::number(v, 'g', 17); }

using Getter = std::function<QString(const TBIniSettings&)>;
// Builds one table entry from a getter name: the stringized name for failure messages and a lambda
// that calls the getter and passes its result through Show; a getter whose return type has no Show
// overload fails to compile.
#define GETTER(name) {#name, [](const TBIniSettings& s) { return Show(s.name()); }}
// Getters checked one by one on a fresh installation; a failure is reported under the entry's
// name.
const std::vector<std::pair<const char*, Getter>> kGetters = {
    GETTER(GetTipo), GETTER(GetTipoCone), GETTER(GetFatorCorrecao), GETTER(GetFatorCorrecaoLateralXS),
    GETTER(GetFatorCorrecaoLateralYS), GETTER(GetFatorCorrecaoLateralXD), GETTER(GetFatorCorrecaoLateralYD),
    GETTER(GetZ0), GETTER(GetDIRQX), GETTER(GetEXAMES), GETTER(GetBANCODADOS), GETTER(GetEXEMPLOS),
    GETTER(GetLAUDOS), GETTER(GetPDFLAUDOS), GETTER(GetPDFEXAMES), GETTER(GetPDFDICOM), GETTER(GetDIGITALIZACAO),
    GETTER(GetDIGITALIZACAO_ORTO), GETTER(GetPROCESSAMENTO), GETTER(GetPROCESSAMENTO_ORTO), GETTER(GetDIRMAPAS),
    GETTER(GetULTIMACALIB), GETTER(GetMODULO), GETTER(GetAUTO), GETTER(GetAUTO_OP1_1), GETTER(GetAUTO_OP1_2),
    GETTER(GetAUTO_OP2), GETTER(GetSalvarImagemCaptura), GETTER(GetsImagemCentral), GETTER(GetsImagemLateral),
    GETTER(GetQualidadeImagem), GETTER(GetMapaPadraoNovoExame), GETTER(GetAUTOINCMAP), GETTER(GetINCMAP),
    GETTER(GetAUTOANEIS), GETTER(GetAUTOMINIMAPA), GETTER(GetAUTOEXAME), GETTER(GetINDICECONF),
    GETTER(GetTIPOCERATOMETRIA), GETTER(GetIDIOMA), GETTER(GetTVLCENTRAL), GETTER(GetTINCREMENTO),
    GETTER(GetAUTOPCAPTURA), GETTER(GetDELAYAUTOPCAPTURA), GETTER(GetPASSOMOTORX), GETTER(GetPASSOMOTORY),
    GETTER(GetTIPOCALIBRADOR), GETTER(GetPRONT), GETTER(GetBOTAOSAIR), GETTER(GetNOME), GETTER(GetENDERECO),
    GETTER(GetCidadeEst), GETTER(GetTELEFONE), GETTER(GetOPT1), GETTER(GetOPT2), GETTER(GetOPT3),
    GETTER(GetMEDICOATIVO), GETTER(GetPACIENTEATIVO), GETTER(GetCAMERACENTRAL), GETTER(GetCAMERALATERAL),
    GETTER(GetCONECTORCENTRAL), GETTER(GetCONECTORLATERALD), GETTER(GetCONECTORLATERALS), GETTER(GetRESOLUCAOX),
    GETTER(GetRESOLUCAOY), GETTER(GetCOM), GETTER(GetSERIAL_ATIVO), GETTER(GetEXIBEGRADE), GETTER(GetESCALAISO),
    GETTER(GetEXIBECERATOMETRIAPONTUAL), GETTER(GetCORCERATOMETRIAPONTUAL), GETTER(GetincAbs),
    GETTER(GetincAbsCentral), GETTER(GetMAPADUPLOESCALA), GETTER(GetPWMLEDCENTRAL), GETTER(GetPWMMAXILUMINCAO),
    GETTER(GetPWMMINILUMINCAO), GETTER(Getkp), GETTER(Getki), GETTER(Getkd), GETTER(Gettolerancia),
    GETTER(Getidtag), GETTER(Getativado), GETTER(GetLOCALBANCO), GETTER(GetUSUARIOBANCO),
    GETTER(GetSENHABANCO1), GETTER(GetSENHABANCO2), GETTER(GetCOMANDODESLIGAR), GETTER(GetSIMULADOR),
    GETTER(GetPASTADIGITALIZACAO), GETTER(GetPASTANUVEM), GETTER(GetDrive),
};
#undef GETTER

// Fixture giving each of its tests an empty temporary data folder and a capture of the alerts
// raised while the test runs.
class InstallationTest : public ::testing::Test {
protected:
    QString Path(const QString& name) const { return dir_.filePath(name); }
    // Options shared by the tests: an absolute modules folder that the module keys are expected to
    // start with, plus the version and date written into the QX section.
    kx::TInstallationOptions Options() const
    {
        kx::TInstallationOptions o;
        o.modulesDir = "/opt/kestrax/lib/kestrax/modules";
        o.version = "1.2.3.4";
        o.date = "02/03/2024";
        return o;
    }
    // ASSERT_EQ inside a void helper returns only from the helper, so the calling test goes on
    // after a failed creation.
    void Install() { ASSERT_EQ(kx::CreateInstallation(dir_.path(), Options()), kx::TInstallResult::Created); }
    // Byte contents of the four settings files keyed by file name, so two snapshots can be
    // compared to tell whether anything was rewritten.
    QMap<QString, QByteArray> SettingsBytes() const
    {
        QMap<QString, QByteArray> bytes;
        for (const QString& f : kSettingsFiles)
            bytes[f] = ReadBytes(Path(f));
        return bytes;
    }

    // QTemporaryDir creates a fresh folder on construction and removes it with its contents on
    // destruction.
    QTemporaryDir dir_;
    // Collects alert texts; an empty list proves that no alert was raised.
    AlertCapture alerts_;
};

TEST_F(InstallationTest, EveryKeyIsWrittenIntoTheFileThatHoldsIt)
{
    Install();
    // Both main files are checked against the same vocabulary; the loop variable is a copy of each
    // literal converted to QString.
    for (const QString main : {"QX3100.ini", "QX5100.ini"}) {
        const kx::TBIniFile ini(Path(main));
        for (const auto& [section, keys] : kMainKeys) {
            for (const QString& key : keys)
                EXPECT_TRUE(ini.ValueExists(section, key)) << (main + ": " + section + "/" + key).toStdString();
        }
        // Drive under BACKUP lives only in BackUp.ini, while the other BACKUP keys stay in the
        // main files.
        EXPECT_FALSE(ini.ValueExists("BACKUP", "Drive"));
        for (const QString& section : kCameraSections)
            EXPECT_FALSE(ini.SectionExists(section));
    }
    // Camera sections live in their own file, each with the full key set.
    const kx::TBIniFile cameras(Path("ConfigCameras.ini"));
    for (const QString& section : kCameraSections) {
        for (const QString& key : kCameraKeys)
            EXPECT_TRUE(cameras.ValueExists(section, key)) << (section + "/" + key).toStdString();
    }
    // The one key the main files must lack is present here.
    EXPECT_TRUE(kx::TBIniFile(Path("BackUp.ini")).ValueExists("BACKUP", "Drive"));
}

TEST_F(InstallationTest, EveryGetterOfAFreshInstallationWorksWithoutAlerts)
{
    Install();
    // Each pass builds a new store, so nothing loaded for one kind carries into the other.
    for (const int kind : {0, 2}) {
        SCOPED_TRACE("kind " + std::to_string(kind));
        TBIniSettings store(dir_.path());
        store.LoadBackupDrive(4);
        store.LoadCameras(5);
        store.LoadAll(kind);
        for (const auto& [name, get] : kGetters) {
            try {
                // A getter signals a bad value either by returning text starting with "Erro no
                // parâmetro" or by throwing kx::Error, and both count as failures here.
                const QString value = get(store);
                EXPECT_FALSE(value.startsWith("Erro no parâmetro")) << name << ": " << value.toStdString();
            } catch (const kx::Error& e) {
                ADD_FAILURE() << name << ": " << e.what();
            }
        }
        // Walks every camera and key by index, relying on both enums counting from 0 up to
        // kCameraCount and kCameraKeyCount.
        for (int c = 0; c < kx::kCameraCount; ++c) {
            for (int k = 0; k < kx::kCameraKeyCount; ++k)
                EXPECT_NO_THROW(store.GetCamera(kx::TCamera(c), kx::TCameraKey(k))) << c << "/" << k;
        }
        // Texts that other screens convert to numbers hold numbers.
        for (const QString& t : {store.GetPASSOMOTORX(), store.GetPASSOMOTORY(), store.Getkp(), store.Getki(),
                                 store.Getkd(), store.GetincAbs(), store.GetincAbsCentral()})
            EXPECT_NO_THROW(kx::TextToFloat(t)) << t.toStdString();
        // These texts must parse as integers, while the group above only needs to parse as floats.
        for (const QString& t : {store.GetTipoCone(), store.Gettolerancia(), store.GetPWMLEDCENTRAL(),
                                 store.GetPWMMAXILUMINCAO(), store.GetPWMMINILUMINCAO(), store.GetPRONT()})
            EXPECT_NO_THROW(kx::TextToInt(t)) << t.toStdString();

        // Filling the snapshot structures goes through the same getters as the screens that use
        // them; alerts_ is shared by both passes, so the empty check on the second pass covers
        // alerts from both kinds.
        kx::TInfosQX infos;
        kx::TPathsQX paths;
        kx::TPathsPDFQX pdf;
        kx::TPlataformaQX plataforma;
        kx::TConfigCameras cameras;
        EXPECT_NO_THROW(kx::FillSnapshots(store, infos, paths, pdf, plataforma));
        EXPECT_NO_THROW(kx::FillCameraConfig(store, cameras));
        EXPECT_TRUE(alerts_.Texts().isEmpty()) << alerts_.Texts().join("|").toStdString();
    }
}

TEST_F(InstallationTest, KeysNameTheModulesAndFoldersOfTheInstallation)
{
    Install();
    TBIniSettings store(dir_.path());
    store.LoadAll(0);
    store.LoadBackupDrive(4);
    const QString d = dir_.path();
    // Pairs of value read and value expected: module keys join the modules folder with a library
    // file name, folder keys join the data folder with a subfolder name, and the digitizing module
    // and the last calibration start empty.
    const std::pair<QString, QString> expected[] = {
        {store.GetPROCESSAMENTO(), "/opt/kestrax/lib/kestrax/modules/Processamento.so"},
        {store.GetPROCESSAMENTO_ORTO(), "/opt/kestrax/lib/kestrax/modules/Processamento.so"},
        {store.GetMODULO(), "/opt/kestrax/lib/kestrax/modules/Backup.so"},
        {store.GetDIGITALIZACAO(), ""},
        {store.GetDIRMAPAS(), d + "/Mapas"},
        {store.GetDIRQX(), d},
        {store.GetBANCODADOS(), d + "/Banco de Dados"},
        {store.DatabaseLocation(), d + "/Banco de Dados/DATABASE.GDB"},
        {store.GetDrive(), d + "/Backup"},
        {store.GetPASTADIGITALIZACAO(), d + "/Digitalizacao"},
        {store.GetPASTANUVEM(), d + "/Nuvem"},
        {store.GetSENHABANCO1(), "wvlk58"},
        {Show(store.GetSIMULADOR()), "true"},
        {store.GetULTIMACALIB(), ""},
        {kx::TBIniFile(Path("QX3100.ini")).ReadString("QX", "Versao", ""), "1.2.3.4"},
        {kx::TBIniFile(Path("QX3100.ini")).ReadString("QX", "Data", ""), "02/03/2024"},
    };
    // EXPECT_EQ continues after a mismatch, so every wrong pair is reported in one run.
    for (const auto& [got, want] : expected)
        EXPECT_EQ(got, want);

    // Every folder a key names exists.
    for (const QString& folder : {store.GetEXAMES(), store.GetLAUDOS(), store.GetPDFLAUDOS(), store.GetPDFEXAMES(),
                                  store.GetPDFDICOM(), store.GetBANCODADOS(), store.GetEXEMPLOS(),
                                  store.GetDIRMAPAS(), store.GetDrive(), store.GetPASTADIGITALIZACAO(),
                                  store.GetPASTANUVEM(), store.GetDIRQX() + "/Calibracao"})
        EXPECT_TRUE(QFileInfo(folder).isDir()) << folder.toStdString();
}

// A trailing slash on mapModulesDir is dropped: "/opt/maps/" is stored as "/opt/maps".
TEST_F(InstallationTest, OptionsChooseMapFolderAndInstrument)
{
    kx::TInstallationOptions o = Options();
    o.mapModulesDir = "/opt/maps/";
    o.simulator = false;
    o.modulesDir = "relative/modules"; // made absolute
    ASSERT_EQ(kx::CreateInstallation(dir_.path(), o), kx::TInstallResult::Created);
    TBIniSettings store(dir_.path());
    store.LoadAll(0);
    EXPECT_EQ(store.GetDIRMAPAS(), "/opt/maps");
    EXPECT_FALSE(store.GetSIMULADOR());
    // The stored module path is absolute but still ends with the relative folder given plus the
    // library name.
    EXPECT_TRUE(QFileInfo(store.GetPROCESSAMENTO()).isAbsolute()) << store.GetPROCESSAMENTO().toStdString();
    EXPECT_TRUE(store.GetPROCESSAMENTO().endsWith("/relative/modules/Processamento.so"));
}

TEST_F(InstallationTest, SettingsFilesArePrivateAndNothingElseIsLeft)
{
    Install();
    // 0600 gives read and write to the owner only.
    for (const QString& f : kSettingsFiles)
        EXPECT_EQ(ModeOf(Path(f)), 0600u) << f.toStdString();
    QStringList expected = kSettingsFiles;
    expected << ".kestrax.lock"; // the settings writes' lock, kept for the next writer
    // Only the first component of each installation folder is a direct entry of the data folder,
    // e.g. "PDF/DICOM" contributes "PDF"; sibling subfolders would add the same name twice, hence
    // the removal of duplicates.
    for (const QString& folder : kx::InstallationFolders())
        expected << folder.section('/', 0, 0);
    expected.removeDuplicates();
    expected.sort();
    QStringList entries = AllEntries(dir_.path());
    entries.sort();
    // Exact equality means creation leaves no temporary files or other extra entries behind.
    EXPECT_EQ(entries, expected);
    EXPECT_TRUE(kx::InstallationExists(dir_.path()));
}

TEST_F(InstallationTest, ExistingInstallationIsLeftUntouched)
{
    Install();
    // Damage done after creation: a rewritten main file, a removed folder and a removed
    // BackUp.ini; the second creation must report AlreadyInstalled and repair none of them.
    ASSERT_TRUE(WriteBytes(Path("QX3100.ini"), "[QX]\nTipoCone=9\n"));
    ASSERT_TRUE(QDir(Path("Nuvem")).removeRecursively());
    QFile::remove(Path("BackUp.ini"));
    const auto before = SettingsBytes();

    EXPECT_EQ(kx::CreateInstallation(dir_.path(), Options()), kx::TInstallResult::AlreadyInstalled);
    // QMap equality compares every key and value, so one changed byte in any file fails the check.
    EXPECT_EQ(SettingsBytes(), before);
    EXPECT_FALSE(QFileInfo::exists(Path("Nuvem")));
    EXPECT_FALSE(QFileInfo::exists(Path("BackUp.ini")));
}

TEST_F(InstallationTest, LeftoversOfAFailedCreationAreReplacedPrivately)
{
    // A leftover main file with foreign content and group and world read bits, as an interrupted
    // creation could leave it.
    ASSERT_TRUE(WriteBytes(Path("QX5100.ini"), "half written"));
    ASSERT_EQ(::chmod(QFile::encodeName(Path("QX5100.ini")).constData(), 0644), 0);
    Install();
    // The leftover is replaced, not edited: the mode drops to 0600 and the old text is gone.
    EXPECT_EQ(ModeOf(Path("QX5100.ini")), 0600u);
    const QByteArray bytes = ReadBytes(Path("QX5100.ini"));
    EXPECT_FALSE(bytes.contains("half written"));
    // The freshly written QX5100.ini carries Tipo 2 in its QX section.
    EXPECT_EQ(kx::TBIniFile(Path("QX5100.ini")).ReadString("QX", "Tipo", ""), "2");
}

TEST_F(InstallationTest, FailureMidwayDoesNotCountAsAnInstallation)
{
    // A folder where "QX5100.ini" should go: written before "QX3100.ini", so
    // the creation stops before the file that marks an installation.
    ASSERT_TRUE(QDir().mkpath(Path("QX5100.ini/x")));
    // CreateInstallation must throw here; reaching FAIL means it returned normally.
    try {
        kx::CreateInstallation(dir_.path(), Options());
        FAIL() << "no error";
    } catch (const kx::Error& e) {
        // The error names the blocked path.
        EXPECT_TRUE(e.Message().contains(Path("QX5100.ini"))) << e.what();
    }
    // Since InstallationExists stays false, the retry below is treated as a new creation instead
    // of returning AlreadyInstalled.
    EXPECT_FALSE(kx::InstallationExists(dir_.path()));
    EXPECT_FALSE(QFileInfo::exists(Path("QX3100.ini")));

    // Once the obstacle is gone the same call completes the installation.
    ASSERT_TRUE(QDir(Path("QX5100.ini")).removeRecursively());
    Install();
}

TEST_F(InstallationTest, UnusableTargetsGiveReadableErrors)
{
    ASSERT_TRUE(WriteBytes(Path("file"), "x"));
    // Each case gives the target folder, the modules folder and a text the error message must
    // contain.
    struct Case {
        QString dir;
        QString modules;
        QString mentions;
    };
    // A regular file as target, a path beneath a regular file, an empty target, and an empty
    // modules folder.
    const Case cases[] = {
        {Path("file"), "/m", Path("file")},          // a file, not a folder
        {Path("file/sub"), "/m", Path("file/sub")},  // a folder inside a file
        {"", "/m", ""},
        {Path("ok"), "", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.dir.toStdString());
        // Options built fresh with only modulesDir set, so version and date keep their defaults.
        kx::TInstallationOptions o;
        o.modulesDir = c.modules;
        try {
            kx::CreateInstallation(c.dir, o);
            ADD_FAILURE() << "no error";
        } catch (const kx::Error& e) {
            EXPECT_FALSE(e.Message().isEmpty());
            EXPECT_TRUE(e.Message().contains(c.mentions)) << e.what();
        }
    }
    // The empty-modules case must fail before it creates its target folder.
    EXPECT_FALSE(QFileInfo::exists(Path("ok")));
}

// Sets or clears an environment variable for a scope.
class EnvVar {
public:
    // Saves whether the variable was set and its old value, then sets it to value or unsets it
    // when value is null; an empty value sets it to empty, which is not the same as unset.
    EnvVar(const char* name, const char* value) : name_(name)
    {
        if (qEnvironmentVariableIsSet(name))
            old_ = qgetenv(name);
        if (value)
            qputenv(name, value);
        else
            qunsetenv(name);
    }
    // Restores the saved value, or unsets the variable if it was unset before the constructor ran.
    ~EnvVar()
    {
        if (old_)
            qputenv(name_, *old_);
        else
            qunsetenv(name_);
    }
    // Copies are disabled because two objects would each restore the variable on destruction.
    EnvVar(const EnvVar&) = delete;
    EnvVar& operator=(const EnvVar&) = delete;

private:
    // Only the pointer is kept, so the name it points at must outlive the object; string literals
    // do.
    const char* name_;
    // Empty when the variable was unset, which differs from holding an empty value.
    std::optional<QByteArray> old_;
};

TEST(DataFolder, CommandLineThenEnvironmentThenXdgThenHome)
{
    struct Case {
        QStringList args;
        const char* kestraxData;
        const char* xdg;
        QString expected; // empty: an error
    };
    // Relative --data values are expected to resolve against the directory captured here.
    const QString cwd = QDir::currentPath();
    // The cases trace the order: --data wins over the environment, with a trailing slash dropped;
    // then KESTRAX_DATA; an empty KESTRAX_DATA falls through to XDG_DATA_HOME plus the program
    // folder; a relative XDG_DATA_HOME is passed over in favour of HOME; and a --data with no
    // value, a flag as value or an empty value throws.
    const Case cases[] = {
        {{"kestrax", "--data", "/a/b"}, "/env", "/xdg", "/a/b"},
        {{"kestrax", "--data=/a/c/"}, "/env", "/xdg", "/a/c"},
        {{"kestrax", "--other", "--data", "rel"}, nullptr, nullptr, cwd + "/rel"},
        {{"kestrax"}, "/env/k", "/xdg", "/env/k"},
        {{"kestrax"}, "", "/xdg", "/xdg/kestrax"},
        {{"kestrax"}, nullptr, "relative/xdg", "/home/u/.local/share/kestrax"},
        {{"kestrax"}, nullptr, nullptr, "/home/u/.local/share/kestrax"},
        {{"kestrax", "--data"}, "/env", nullptr, ""},
        {{"kestrax", "--data", "--init"}, "/env", nullptr, ""},
        {{"kestrax", "--data="}, "/env", nullptr, ""},
    };
    // HOME is fixed for the whole test so the last fallback is predictable, and it is restored
    // when the test ends.
    const EnvVar home("HOME", "/home/u");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.args.join(' ').toStdString());
        // Declared inside the loop, so both variables are restored at the end of each case, before
        // the next one sets them.
        const EnvVar data("KESTRAX_DATA", c.kestraxData);
        const EnvVar xdg("XDG_DATA_HOME", c.xdg);
        if (c.expected.isEmpty()) {
            EXPECT_THROW(kx::ResolveDataFolder(c.args), kx::Error);
        } else {
            EXPECT_EQ(kx::ResolveDataFolder(c.args), c.expected);
        }
    }
}

} // namespace
