/*
 * Tests TBIniSettings, which loads named settings from the ini files in an installation folder,
 * together with kx::TryTextToInt and camera configuration filling. Most tests write QX3100.ini
 * through LoadMain, which builds a new store and runs LoadAll(0), and then check the getters.
 * Validated keys fall back and raise one alert each; other numeric getters throw ConvertError
 * naming the section and key; text getters return an "Erro no parâmetro" placeholder when the key
 * is absent. Other tests cover which file SelectFile and WriteValue use for each model type and
 * section, the partial loaders, and that writes change the disk but not the loaded values until
 * the next load.
 */
#include "TestSupport.h"
#include "UBErrors.h"
#include "UBIniFile.h"
#include "UBIniSettings.h"
#include "UBInstallation.h"

#include <QFileInfo>
#include <QLocale>
#include <functional>

using kx::TBIniSettings;
using namespace kxtest;

namespace {

// The seven alerts LoadAll raises, in this order, for validated keys that are missing or are not
// integers. Tests index into this list: 0 is image quality, 3 is calibrator type, and 4 to 6 are
// the map switches. Each text begins with two CRs and is matched exactly.
const QStringList kValidationMessages = {
    QStringLiteral("\r\rErro ao carregar padrão de qualidade da imagem!"),
    QStringLiteral("\r\rErro ao carregar valor do incremento da tolerância de varredur!"),
    QStringLiteral("\r\rErro ao carregar delay de captura!"),
    QStringLiteral("\r\rErro ao carregar tipo de calibrador!"),
    QStringLiteral("\r\rErro ao carregar exibição da grade!"),
    QStringLiteral("\r\rErro ao carregar escala ISO!"),
    QStringLiteral("\r\rErro ao carregar exibição da ceratometria pontual"),
};

// store_ is replaced on every LoadMain call, so a reference returned by an earlier call dangles
// after the next one.
class SettingsTest : public ::testing::Test {
protected:
    QString Path(const QString& name) const { return dir_.filePath(name); }
    // Writes the main file and loads it into a new store.
    TBIniSettings& LoadMain(const QByteArray& text)
    {
        // EXPECT rather than ASSERT, because googletest ASSERT macros can only be used in
        // functions that return void.
        EXPECT_TRUE(WriteBytes(Path("QX3100.ini"), text));
        store_ = std::make_unique<TBIniSettings>(dir_.path());
        // Cleared after the store is built and before LoadAll, so only this load's alerts are
        // counted.
        alerts_.Clear();
        EXPECT_TRUE(store_->LoadAll(0));
        return *store_;
    }
    // Creates a full installation in the temporary folder, so its files hold every camera key that
    // the camera tests read.
    void Install()
    {
        kx::TInstallationOptions options;
        options.modulesDir = Path("modules");
        ASSERT_EQ(kx::CreateInstallation(dir_.path(), options), kx::TInstallResult::Created);
    }

    QTemporaryDir dir_;
    AlertCapture alerts_;
    std::unique_ptr<TBIniSettings> store_;
};

// Returns the ConvertError message thrown by f, or "(no error)" so that a missing throw shows up
// as a mismatch. Other exception types pass through.
template <typename F>
QString ConvertMessage(F&& f)
{
    try {
        f();
    } catch (const kx::ConvertError& e) {
        return e.Message();
    }
    return QStringLiteral("(no error)");
}

TEST_F(SettingsTest, EmptyOrAbsentMainFileShowsTheSevenMessagesAndNumbersFail)
{
    // Absent, empty and garbage-only files all read as "every key missing".
    const std::optional<QByteArray> files[] = {std::nullopt, QByteArray(""), QByteArray("garbage\n=\n[\n")};
    for (const auto& content : files) {
        SCOPED_TRACE(content ? content->toStdString() : "(absent)");
        // Removes the file left by the previous pass, so the absent case really has no file.
        QFile::remove(Path("QX3100.ini"));
        if (content)
            ASSERT_TRUE(WriteBytes(Path("QX3100.ini"), *content));
        TBIniSettings store(dir_.path());
        alerts_.Clear();
        EXPECT_TRUE(store.LoadAll(0));

        EXPECT_EQ(alerts_.Texts(), kValidationMessages);
        EXPECT_EQ(alerts_.Kinds(), QStringList(7, QStringLiteral("S")));

        // The fallbacks of the validated keys.
        EXPECT_EQ(store.GetQualidadeImagem(), "100");
        EXPECT_EQ(store.GetTINCREMENTO(), 2);
        EXPECT_EQ(store.GetDELAYAUTOPCAPTURA(), 500);
        EXPECT_EQ(store.GetTIPOCALIBRADOR(), 1);
        EXPECT_TRUE(store.GetEXIBEGRADE());
        EXPECT_TRUE(store.GetESCALAISO());
        EXPECT_FALSE(store.GetEXIBECERATOMETRIAPONTUAL());

        // Numeric getters without a fallback throw instead. The message wraps the placeholder
        // "Erro no parâmetro: QX ->  FatorCorrecao" (two blanks after the arrow) in the
        // not-a-number phrase.
        EXPECT_EQ(ConvertMessage([&] { store.GetFatorCorrecao(); }),
                  QStringLiteral("'Erro no parâmetro: QX ->  FatorCorrecao' não é um número válido."));
        EXPECT_EQ(ConvertMessage([&] { store.GetTipo(); }),
                  QStringLiteral("'Erro no parâmetro: QX ->  Tipo' não é um valor inteiro válido."));
        EXPECT_EQ(ConvertMessage([&] { store.GetAUTO_OP2(); }),
                  QStringLiteral("'Erro no parâmetro: BACKUP ->  AUTO_OP2' não é um valor inteiro válido."));
        // A text getter returns the placeholder itself instead of throwing.
        EXPECT_EQ(store.GetTipoCone(), QStringLiteral("Erro no parâmetro: QX ->  TipoCone"));
    }
}

TEST_F(SettingsTest, ValidatedKeysAlertOnlyWhenTheirValueIsNoInteger)
{
    struct Case {
        const char* key;
        const char* value;
        int messageIndex; // -1: no message
        std::function<QString(const TBIniSettings&)> get;
        QString expected;
    };
    // Worked examples: "85.5" is no integer, so QualidadeImagem falls back to "100" with message
    // 0. "-250" is kept as written because there is no range check. TIPOCALIBRADOR "300" reads 44
    // because the getter keeps the low byte (300 - 256 = 44). "0x2" is refused with message 3.
    const Case cases[] = {
        {"QualidadeImagem", "85", -1, [](auto& s) { return s.GetQualidadeImagem(); }, "85"},
        {"QualidadeImagem", "alta", 0, [](auto& s) { return s.GetQualidadeImagem(); }, "100"},
        {"QualidadeImagem", "85.5", 0, [](auto& s) { return s.GetQualidadeImagem(); }, "100"},
        {"TINCREMENTO", "4", -1, [](auto& s) { return QString::number(s.GetTINCREMENTO()); }, "4"},
        {"TINCREMENTO", "x", 1, [](auto& s) { return QString::number(s.GetTINCREMENTO()); }, "2"},
        {"DELAYAUTOPCAPTURA", "-250", -1, [](auto& s) { return QString::number(s.GetDELAYAUTOPCAPTURA()); }, "-250"},
        {"DELAYAUTOPCAPTURA", "", 2, [](auto& s) { return QString::number(s.GetDELAYAUTOPCAPTURA()); }, "500"},
        {"TIPOCALIBRADOR", "300", -1, [](auto& s) { return QString::number(s.GetTIPOCALIBRADOR()); }, "44"},
        {"TIPOCALIBRADOR", "0x2", 3, [](auto& s) { return QString::number(s.GetTIPOCALIBRADOR()); }, "1"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.key) + "=" + c.value);
        // The first occurrence of a key wins, so the case goes before the valid values.
        const QByteArray text = QByteArray("[OPCOES]\n") + c.key + "=" + c.value + "\n"
                                + "QualidadeImagem=90\nTINCREMENTO=2\nDELAYAUTOPCAPTURA=500\nTIPOCALIBRADOR=1\n"
                                  "[MAPA]\nEXIBEGRADE=1\nESCALAISO=1\nEXIBECERATOMETRIAPONTUAL=0\n";
        const TBIniSettings& s = LoadMain(text);
        // Each row expects either no alert or exactly the one alert for its own key.
        const QStringList expectedAlerts =
            c.messageIndex < 0 ? QStringList() : QStringList(kValidationMessages[c.messageIndex]);
        EXPECT_EQ(alerts_.Texts(), expectedAlerts);
        EXPECT_EQ(c.get(s), c.expected);
    }
}

TEST_F(SettingsTest, MapSwitchesAreTrueOnlyForTheIntegerOne)
{
    struct Case {
        const char* value;
        bool grid, iso, point; // EXIBEGRADE, ESCALAISO, EXIBECERATOMETRIAPONTUAL
        int alerts;
    };
    // "2" gives false without an alert because it is an integer other than 1. "sim" is no integer,
    // so each switch takes its fallback (true, true, false) and raises its own alert.
    const Case cases[] = {
        {"1", true, true, true, 0},
        {"0", false, false, false, 0},
        {"2", false, false, false, 0},
        {"+1", true, true, true, 0},
        {"sim", true, true, false, 3}, // each one's fallback, each with its message
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.value);
        const QByteArray v = c.value;
        const TBIniSettings& s = LoadMain("[OPCOES]\nQualidadeImagem=90\nTINCREMENTO=2\nDELAYAUTOPCAPTURA=500\n"
                                          "TIPOCALIBRADOR=1\n[MAPA]\nEXIBEGRADE=" + v + "\nESCALAISO=" + v
                                          + "\nEXIBECERATOMETRIAPONTUAL=" + v + "\n");
        EXPECT_EQ(s.GetEXIBEGRADE(), c.grid);
        EXPECT_EQ(s.GetESCALAISO(), c.iso);
        EXPECT_EQ(s.GetEXIBECERATOMETRIAPONTUAL(), c.point);
        EXPECT_EQ(alerts_.Texts().size(), c.alerts);
        if (c.alerts == 3)
            EXPECT_EQ(alerts_.Texts(), kValidationMessages.mid(4));
    }
}

TEST_F(SettingsTest, BooleanGettersCompareTextsExactly)
{
    using Get = std::function<bool(const TBIniSettings&)>;
    struct Case {
        const char* section;
        const char* key;
        const char* value; // nullptr: absent
        Get get;
        bool expected;
    };
    // Wrappers that let one table test getters with different parsing rules.
    const Get autoAneis = [](auto& s) { return s.GetAUTOANEIS(); };
    const Get autoIncMap = [](auto& s) { return s.GetAUTOINCMAP(); };
    const Get opt2 = [](auto& s) { return s.GetOPT2(); };
    const Get salvar = [](auto& s) { return s.GetSalvarImagemCaptura(); };
    const Get simulador = [](auto& s) { return s.GetSIMULADOR(); };
    const Case cases[] = {
        // true unless the text is "0"
        {"OPCOES", "AUTOANEIS", nullptr, autoAneis, true},
        {"OPCOES", "AUTOANEIS", "0", autoAneis, false},
        {"OPCOES", "AUTOANEIS", "00", autoAneis, true},
        {"OPCOES", "AUTOANEIS", "", autoAneis, true},
        {"opcoes", "autoaneis", "0", autoAneis, false},
        // true only when the text is "1"
        {"OPCOES", "AUTOINCMAP", nullptr, autoIncMap, false},
        {"OPCOES", "AUTOINCMAP", "1", autoIncMap, true},
        {"OPCOES", "AUTOINCMAP", "01", autoIncMap, false},
        {"OPCOES", "AUTOINCMAP", "  1  ", autoIncMap, true},
        {"CLINICA", "OPT2", "1", opt2, true},
        {"CLINICA", "OPT2", nullptr, opt2, false},
        {"CLINICA", "OPT2", "True", opt2, false},
        {"PLATAFORMA", "SIMULADOR", "1", simulador, true},
        {"PLATAFORMA", "SIMULADOR", "sim", simulador, false},
        {"PLATAFORMA", "SIMULADOR", nullptr, simulador, false},
        // "Bool" keys: a number other than 0, default true
        {"OPCOES", "SalvarImagemCaptura", nullptr, salvar, true},
        {"OPCOES", "SalvarImagemCaptura", "0", salvar, false},
        {"OPCOES", "SalvarImagemCaptura", "2", salvar, true},
        {"OPCOES", "SalvarImagemCaptura", "nao", salvar, true},
        {"OPCOES", "SalvarImagemCaptura", "0x0", salvar, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.section) + "/" + c.key + "=" + (c.value ? c.value : "(absent)"));
        // An absent row leaves the text empty. LoadMain then writes an empty main file, which also
        // raises the seven alerts; only the getter is checked here.
        QByteArray text;
        if (c.value)
            text = QByteArray("[") + c.section + "]\n" + c.key + "=" + c.value + "\n";
        EXPECT_EQ(c.get(LoadMain(text)), c.expected);
    }
}

TEST_F(SettingsTest, CentralScanToleranceIsOneUnlessAnInteger)
{
    // "0x10" gives 16 while "2.5" and "abc" give 1, so this getter accepts hex and has no alert of
    // its own.
    const std::pair<const char*, int32_t> cases[] = {
        {nullptr, 1}, {"", 1}, {"abc", 1}, {"2.5", 1}, {"7", 7}, {"-3", -3}, {"0x10", 16}};
    for (const auto& [value, expected] : cases) {
        SCOPED_TRACE(value ? value : "(absent)");
        const QByteArray text = value ? QByteArray("[OPCOES]\nTVLCENTRAL=") + value + "\n" : QByteArray();
        EXPECT_EQ(LoadMain(text).GetTVLCENTRAL(), expected);
    }
}

TEST_F(SettingsTest, PointKeratometryColourLongerThanEightCharactersBecomesBlack)
{
    const std::pair<const char*, QString> cases[] = {
        {nullptr, "Preta"},
        {"Vermelha", "Vermelha"},
        {"Amarela", "Amarela"},
        {"Vermelhas", "Preta"},
        {"Azul claro", "Preta"},
        // characters, not bytes: 8 accented letters are 16 bytes of UTF-8
        {"\xC3\x81\xC3\x81\xC3\x81\xC3\x81\xC3\x81\xC3\x81\xC3\x81\xC3\x81", QStringLiteral("ÁÁÁÁÁÁÁÁ")},
        {"\xC3\x81\xC3\x81\xC3\x81\xC3\x81\xC3\x81\xC3\x81\xC3\x81\xC3\x81\xC3\x81", "Preta"},
        // nor UTF-16 units: 4 letters and 4 characters outside the BMP
        {"Azul\xF0\x9F\x94\xB5\xF0\x9F\x94\xB5\xF0\x9F\x94\xB5\xF0\x9F\x94\xB5",
         QString::fromUtf8("Azul\xF0\x9F\x94\xB5\xF0\x9F\x94\xB5\xF0\x9F\x94\xB5\xF0\x9F\x94\xB5")},
    };
    for (const auto& [value, expected] : cases) {
        SCOPED_TRACE(value ? value : "(absent)");
        // An absent row writes an empty file, so the getter's fallback "Preta" applies.
        const QByteArray text = value ? QByteArray("[MAPA]\nCORCERATOMETRIAPONTUAL=") + value + "\n" : QByteArray();
        EXPECT_EQ(LoadMain(text).GetCORCERATOMETRIAPONTUAL(), expected);
    }
}

TEST_F(SettingsTest, EightBitGettersKeepTheLowByte)
{
    // Worked examples: AUTO 258 reads 2 (258 - 256), AUTO_OP2 300 reads 44, and TIPOCALIBRADOR -1
    // reads 255, the byte read as unsigned.
    const TBIniSettings& s =
        LoadMain("[BACKUP]\nAUTO=258\nAUTO_OP2=300\nAUTO_OP1_1=300\n[OPCOES]\nTIPOCALIBRADOR=-1\n");
    EXPECT_EQ(s.GetAUTO(), 2);
    EXPECT_EQ(s.GetAUTO_OP2(), 44);
    EXPECT_EQ(s.GetAUTO_OP1_1(), 300); // a full integer
    EXPECT_EQ(s.GetTIPOCALIBRADOR(), 255);
}

TEST_F(SettingsTest, NumbersConvertWithADotWhateverTheLocale)
{
    const kxtest::ScopedCommaLocale commaLocale;

    // Under ScopedCommaLocale, "6e1" and ".25" still parse, "0,0230" is refused, and "nan" is
    // refused too.
    const TBIniSettings& s = LoadMain("[QX]\nFatorCorrecao=0.0185\nZ0=6e1\n"
                                      "FatorCorrecao pixel to mm imagem lateral XS=0,0230\n"
                                      "FatorCorrecao pixel to mm imagem lateral YS=1,500\n"
                                      "FatorCorrecao pixel to mm imagem lateral XD=nan\n"
                                      "FatorCorrecao pixel to mm imagem lateral YD=-0.5\n"
                                      "[OPCOES]\nINCMAP=.25\nINDICECONF=70.0\n");
    EXPECT_DOUBLE_EQ(s.GetFatorCorrecao(), 0.0185);
    EXPECT_DOUBLE_EQ(s.GetZ0(), 60.0);
    EXPECT_DOUBLE_EQ(s.GetINCMAP(), 0.25);
    EXPECT_DOUBLE_EQ(s.GetFatorCorrecaoLateralYD(), -0.5);
    EXPECT_EQ(ConvertMessage([&] { s.GetFatorCorrecaoLateralXS(); }),
              QStringLiteral("'0,0230' não é um número válido."));
    EXPECT_THROW(s.GetFatorCorrecaoLateralYS(), kx::ConvertError); // no group separators
    EXPECT_THROW(s.GetFatorCorrecaoLateralXD(), kx::ConvertError);
    // INDICECONF is read as an integer, so "70.0" is refused even though it would be a valid
    // number.
    EXPECT_EQ(ConvertMessage([&] { s.GetINDICECONF(); }), QStringLiteral("'70.0' não é um valor inteiro válido."));
}

TEST_F(SettingsTest, IntegerConversionIsPlainDecimalIn32Bits)
{
    // The bounds are 32-bit signed: 2147483648 overflows and gives nullopt. The minimum is written
    // as -2147483647 - 1 because 2147483648 does not fit in int before the minus sign applies.
    // Blanks, hex and non-ASCII digits are all refused.
    const std::pair<const char*, std::optional<int32_t>> cases[] = {
        {"0", 0},           {"12", 12},           {"-5", -5},          {"+7", 7},
        {"2147483647", 2147483647}, {"-2147483648", -2147483647 - 1}, {"2147483648", std::nullopt},
        {"", std::nullopt}, {"-", std::nullopt},  {"1.0", std::nullopt}, {"0x10", std::nullopt},
        {" 1", std::nullopt}, {"1 000", std::nullopt}, {"١٢", std::nullopt}, // other digit scripts
    };
    for (const auto& [text, expected] : cases) {
        SCOPED_TRACE(text);
        EXPECT_EQ(kx::TryTextToInt(QString::fromUtf8(text)), expected);
    }
}

TEST_F(SettingsTest, ReadValueFollowsItsTypeWord)
{
    // ReadValue reads the named file directly; the store's loaded values play no part.
    ASSERT_TRUE(WriteBytes(Path("any.ini"), "[S]\nhex=0x1F\ntext=  texto  \nzero=0\nword=abc\n"));
    const TBIniSettings store(dir_.path());
    struct Case {
        const char* type;
        const char* key;
        QString expected;
    };
    // Worked examples: "Int" on "abc" gives "1", "Str" trims the value, and "Bool" gives "False"
    // only for zero. Type words other than "Int", "Str" and "Bool", including "int" in lowercase,
    // give an empty string.
    const Case cases[] = {
        {"Int", "hex", "31"},       {"Int", "word", "1"},     {"Int", "absent", "1"},
        {"Str", "text", "texto"},   {"Str", "absent", "Erro no parâmetro: S ->  absent"},
        {"Bool", "zero", "False"},  {"Bool", "hex", "True"},  {"Bool", "word", "True"},
        {"Bool", "absent", "True"}, {"int", "hex", ""},       {"Float", "text", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.type) + " " + c.key);
        EXPECT_EQ(store.ReadValue(Path("any.ini"), c.type, "S", c.key), c.expected);
    }
    // A missing file gives the same placeholder as a missing key.
    EXPECT_EQ(store.ReadValue(Path("absent.ini"), "Str", "S", "text"), "Erro no parâmetro: S ->  text");
}

TEST_F(SettingsTest, SelectFileMapsKindsAndIgnoresOthers)
{
    // The folder is passed with a trailing slash, yet CurrentFile still equals Path(name), so the
    // slash is not doubled.
    TBIniSettings store(dir_.path() + "/");
    EXPECT_TRUE(store.CurrentFile().isEmpty());
    store.SelectFile(9);
    // Kind 9 is outside the map, so no file is selected.
    EXPECT_TRUE(store.CurrentFile().isEmpty());
    const std::pair<int, const char*> kinds[] = {{0, "QX3100.ini"}, {1, "QX3100.ini"}, {2, "QX5100.ini"},
                                                 {3, "QX5100.ini"}, {4, "BackUp.ini"},  {5, "ConfigCameras.ini"}};
    for (const auto& [kind, name] : kinds) {
        store.SelectFile(kind);
        EXPECT_EQ(store.CurrentFile(), Path(name)) << kind;
    }
    // -1 and 6 are ignored and leave the last selection in place.
    store.SelectFile(-1);
    store.SelectFile(6);
    EXPECT_EQ(store.CurrentFile(), Path("ConfigCameras.ini"));
}

TEST_F(SettingsTest, WriteValueGoesToTheFileThatHoldsTheKey)
{
    struct Case {
        int modelType;
        const char* section;
        const char* key;
        const char* file;
    };
    // The file is chosen from section and key, then from the model type. Types 0, 1 and 7 use
    // QX3100 and types 2 and 3 use QX5100. Camera sections go to ConfigCameras whatever their
    // case, but the CAMERA section stays in the main file. backup/drive goes to BackUp while
    // BACKUP/MODULO stays in the main file.
    const Case cases[] = {
        {0, "CLINICA", "NOME", "QX3100.ini"},
        {1, "CLINICA", "NOME", "QX3100.ini"},
        {2, "CLINICA", "NOME", "QX5100.ini"},
        {3, "PLATAFORMA", "SIMULADOR", "QX5100.ini"},
        {7, "CLINICA", "NOME", "QX3100.ini"},
        {2, "cameraCentral", "BRILHO", "ConfigCameras.ini"},
        {0, "CAMERALATERAL1", "GANHO", "ConfigCameras.ini"},
        {0, "CAMERA", "CAMERALATERAL", "QX3100.ini"}, // the CAMERA section of the main file
        {3, "backup", "drive", "BackUp.ini"},
        {0, "BACKUP", "MODULO", "QX3100.ini"},
    };
    const QStringList files = {"QX3100.ini", "QX5100.ini", "BackUp.ini", "ConfigCameras.ini"};
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.section) + "/" + c.key + " model " + std::to_string(c.modelType));
        TBIniSettings store(dir_.path());
        store.SetModelType(c.modelType);
        // A distinct value for each row, so a value left by an earlier row cannot satisfy a later
        // check.
        const QString value = "value" + QString::number(++n);
        store.WriteValue("Str", c.section, false, value, c.key);
        for (const QString& f : files) {
            const QString read = kx::TBIniFile(Path(f)).ReadString(c.section, c.key, QString());
            // Each file must hold the value exactly when it is the file this row expects.
            EXPECT_EQ(read == value, f == c.file) << f.toStdString();
        }
    }
    // Other type words write nothing.
    for (const QString& f : files)
        QFile::remove(Path(f));
    // The lock goes too, so the emptiness check below sees only what the next writes create.
    QFile::remove(Path(".kestrax.lock"));
    TBIniSettings store(dir_.path());
    store.WriteValue("Int", "CLINICA", true, "1", "NOME");
    store.WriteValue("str", "CLINICA", true, "1", "NOME");
    EXPECT_TRUE(AllEntries(dir_.path()).isEmpty());
}

TEST_F(SettingsTest, WritingChangesTheFileNotTheLoadedValue)
{
    TBIniSettings& s = LoadMain("[CLINICA]\nNOME=Antes\n[VESTRAIL]\nativado=0\n");
    s.WriteValue("Str", "CLINICA", false, "Depois", "NOME");
    // A "Bool" write with true stores "1" and ignores the text argument. At 758, false with text
    // "1" stores "0", so the flag alone decides.
    s.WriteValue("Bool", "VESTRAIL", true, "ignored", "ativado");
    // Loaded values stay as they were until LoadAll runs again.
    EXPECT_EQ(s.GetNOME(), "Antes");
    EXPECT_EQ(s.Getativado(), "0");
    s.LoadAll(0);
    EXPECT_EQ(s.GetNOME(), "Depois");
    EXPECT_EQ(s.Getativado(), "1"); // a "Bool" write read through a text getter
    s.WriteValue("Bool", "VESTRAIL", false, "1", "ativado");
    s.LoadAll(0);
    EXPECT_EQ(s.Getativado(), "0");
}

TEST_F(SettingsTest, LateralHueAndGainAreDistinctCameraKeys)
{
    Install();
    TBIniSettings store(dir_.path());
    store.WriteValue("Str", "CAMERALATERAL", false, "-17", "MATIZ");
    store.WriteValue("Str", "CAMERALATERAL", false, "42", "GANHO");
    // Kind 5 selects the camera file, where the two writes above landed under CAMERALATERAL.
    store.LoadCameras(5);
    EXPECT_EQ(store.GetCamera(kx::TCamera::Lateral, kx::TCameraKey::MATIZ), -17);
    EXPECT_EQ(store.GetCamera(kx::TCamera::Lateral, kx::TCameraKey::GANHO), 42);
    // The same keys of the other cameras keep the installation's values.
    EXPECT_EQ(store.GetCamera(kx::TCamera::Central, kx::TCameraKey::MATIZ),
              store.GetCamera(kx::TCamera::Lateral1, kx::TCameraKey::MATIZ));
    EXPECT_NE(store.GetCamera(kx::TCamera::Central, kx::TCameraKey::MATIZ), -17);

    kx::TConfigCameras config;
    // FillCameraConfig copies the loaded lateral values into the config struct.
    kx::FillCameraConfig(store, config);
    EXPECT_EQ(config.CAMERALATERAL.MATIZ, -17);
    EXPECT_EQ(config.CAMERALATERAL.GANHO, 42);
}

TEST_F(SettingsTest, MissingCameraKeyFailsNamingIt)
{
    // The camera file holds a single key of the central camera.
    ASSERT_TRUE(WriteBytes(Path("ConfigCameras.ini"), "[CAMERACENTRAL]\nBRILHO=10\n"));
    TBIniSettings store(dir_.path());
    store.LoadCameras(5);
    EXPECT_EQ(store.CurrentFile(), Path("ConfigCameras.ini"));
    EXPECT_EQ(store.GetCamera(kx::TCamera::Central, kx::TCameraKey::BRILHO), 10);
    kx::TConfigCameras config;
    // Filling throws at the first missing key, CONTRASTE. BRILHO was copied before the throw and
    // is kept.
    EXPECT_EQ(ConvertMessage([&] { kx::FillCameraConfig(store, config); }),
              QStringLiteral("'Erro no parâmetro: CAMERACENTRAL ->  CONTRASTE' não é um valor inteiro válido."));
    EXPECT_EQ(config.CAMERACENTRAL.BRILHO, 10);
}

TEST_F(SettingsTest, PartialLoadsReadTheirKeysFromTheChosenFile)
{
    // TIPOCALIBRADOR is no integer, so loading the calibration must raise its alert.
    ASSERT_TRUE(WriteBytes(Path("QX3100.ini"),
                           "[QX]\nTipoCone=3\n[MODULOS]\nULTIMACALIB=01/02/2024 10:00:00\n[OPCOES]\nTIPOCALIBRADOR=x\n"));
    ASSERT_TRUE(WriteBytes(Path("BackUp.ini"), "[BACKUP]\nDrive=/mnt/backup\n"));
    TBIniSettings store(dir_.path());

    // Kind 1 reads the main file; kind 5 reads the camera file, which has no QX section and so
    // gives the placeholder.
    store.LoadConeType(1);
    EXPECT_EQ(store.GetTipoCone(), "3");
    store.LoadConeType(5); // the camera file has no QX section
    EXPECT_EQ(store.GetTipoCone(), "Erro no parâmetro: QX ->  TipoCone");

    alerts_.Clear();
    // Loads only the calibration keys: ULTIMACALIB as written, and TIPOCALIBRADOR falling back to
    // 1 with only its own alert.
    store.LoadCalibration(0);
    EXPECT_EQ(store.GetULTIMACALIB(), "01/02/2024 10:00:00");
    EXPECT_EQ(store.GetTIPOCALIBRADOR(), 1);
    EXPECT_EQ(alerts_.Texts(), QStringList(kValidationMessages[3]));

    store.LoadBackupDrive(4);
    EXPECT_EQ(store.GetDrive(), "/mnt/backup");
    EXPECT_EQ(store.CurrentFile(), Path("BackUp.ini"));
}

TEST_F(SettingsTest, PlatformKeysAbsentReadAsTheirDefaults)
{
    // Only DIRQX and BANCODADOS are present. The folder defaults are built from DIRQX, and
    // DatabaseLocation appends "/DATABASE.GDB" to BANCODADOS because LOCALBANCO is empty.
    const TBIniSettings& s = LoadMain("[DIRETORIOS]\nDIRQX=/srv/kx/\nBANCODADOS=/srv/kx/Banco de Dados\n");
    EXPECT_EQ(s.GetLOCALBANCO(), "");
    EXPECT_EQ(s.GetUSUARIOBANCO(), "sysdba");
    EXPECT_EQ(s.GetSENHABANCO1(), "wvlk58");
    EXPECT_EQ(s.GetSENHABANCO2(), "brickwind");
    EXPECT_EQ(s.GetCOMANDODESLIGAR(), "systemctl poweroff");
    EXPECT_FALSE(s.GetSIMULADOR());
    EXPECT_EQ(s.GetPASTADIGITALIZACAO(), "/srv/kx/Digitalizacao");
    EXPECT_EQ(s.GetPASTANUVEM(), "/srv/kx/Nuvem");
    EXPECT_EQ(s.DatabaseLocation(), "/srv/kx/Banco de Dados/DATABASE.GDB");
}

TEST_F(SettingsTest, PlatformKeysPresentAreReadAsWritten)
{
    // The section is spelled in lowercase and still matches. An empty SENHABANCO2 is kept rather
    // than replaced by its default.
    const TBIniSettings& s = LoadMain("[plataforma]\nLOCALBANCO=10.0.0.5/3051:/var/lib/kx/DATABASE.GDB\n"
                                      "USUARIOBANCO=clinica\nSENHABANCO1=a\nSENHABANCO2=\n"
                                      "COMANDODESLIGAR=/sbin/poweroff -f\nSIMULADOR=1\n"
                                      "PASTADIGITALIZACAO=/x/dig\nPASTANUVEM=/x/nuvem\n");
    EXPECT_EQ(s.GetLOCALBANCO(), "10.0.0.5/3051:/var/lib/kx/DATABASE.GDB");
    // With LOCALBANCO present, DatabaseLocation returns it unchanged.
    EXPECT_EQ(s.DatabaseLocation(), "10.0.0.5/3051:/var/lib/kx/DATABASE.GDB");
    EXPECT_EQ(s.GetUSUARIOBANCO(), "clinica");
    EXPECT_EQ(s.GetSENHABANCO1(), "a");
    EXPECT_EQ(s.GetSENHABANCO2(), ""); // present and empty is not absent
    EXPECT_EQ(s.GetCOMANDODESLIGAR(), "/sbin/poweroff -f");
    EXPECT_TRUE(s.GetSIMULADOR());
    EXPECT_EQ(s.GetPASTADIGITALIZACAO(), "/x/dig");
    EXPECT_EQ(s.GetPASTANUVEM(), "/x/nuvem");
}

} // namespace
