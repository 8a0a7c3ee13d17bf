/*
 * Tests TBIniFile against files written byte for byte into a fresh temporary folder. Each test
 * writes a file or leaves it absent, opens it through TBIniFile, and then checks reads, the exact
 * bytes left after writes, file modes and the folder's entries. Reads cover section and key
 * matching, trimming, first-occurrence rules and number parsing. Writes cover in-place edits,
 * following the file's line ending, placing new keys and sections, refusing names and values that
 * would corrupt the file, and failures that must leave the disk as it was. After a write, the
 * folder listings expect a ".kestrax.lock" entry beside the file.
 */
#include "TestSupport.h"
#include "UBErrors.h"
#include "UBIniFile.h"

#include <QFileInfo>

using kx::TBIniFile;
using namespace kxtest;

namespace {

// Gives each test its own QTemporaryDir, so files from one test cannot reach another. Path
// resolves a bare file name inside that folder.
class IniFileTest : public ::testing::Test {
protected:
    QString Path(const QString& name) const { return dir_.filePath(name); }
    QTemporaryDir dir_;
};

// A sentinel that appears in no file, so a read that falls back can be told apart from one that
// finds an empty or real value.
const char* const kDefault = "<default>";

TEST_F(IniFileTest, ReadsSectionsAndKeysWithTheWindowsRules)
{
    // The text mixes lines a reader must skip or place correctly: a key before any section, a line
    // with no "=", a key with no name, a repeated section spelled in another case, a header with
    // no closing bracket, and a last line with no newline.
    ASSERT_TRUE(WriteBytes(Path("a.ini"),
                           "\xEF\xBB\xBF; top comment\n"
                           "orphan=no section\n"
                           "[Geral]\n"
                           "  Nome  =  Cl\xC3\xADnica S\xC3\xA3o Jos\xC3\xA9  \n"
                           "vazio=\n"
                           "garbage line without equals\n"
                           "Nome=second occurrence\n"
                           "=no name\n"
                           "[geral]\n"
                           "Extra=in a repeated section\n"
                           "# comment\n"
                           "[ Outra ]\t\n"
                           "chave = a=b\r\n"
                           "[broken header\n"
                           "k2=v2"));
    // Declared const, so every check below goes through the read methods alone.
    const TBIniFile ini(Path("a.ini"));

    struct Case {
        const char* section;
        const char* key;
        QString expected;
    };
    // Worked example: "GERAL"/"nome" finds "  Nome  =  ..." because section and key match without
    // case and the blanks around the value are trimmed. The later "Nome=second occurrence" is
    // ignored.
    const Case cases[] = {
        {"GERAL", "nome", QStringLiteral("Clínica São José")}, // names without case, value trimmed, first wins
        {"Geral", "VAZIO", QString("")},                        // present and empty is not absent
        {"Geral", "Extra", kDefault},                            // a repeated section is not read
        {"Geral", "garbage line without equals", kDefault},
        {"Geral", "", kDefault},
        {"", "orphan", kDefault},                                // keys before any section belong nowhere
        {"outra", "CHAVE", "a=b"},                               // split at the first "=", CR dropped
        {"Outra", "k2", "v2"},                                   // garbage does not end a section; no final newline
        {"Nada", "x", kDefault},
    };
    for (const Case& c : cases) {
        // Tags any failure inside the loop with its section/key pair, so the failing row can be
        // identified.
        SCOPED_TRACE(std::string(c.section) + "/" + c.key);
        EXPECT_EQ(ini.ReadString(c.section, c.key, kDefault), c.expected);
    }
    // Only two sections are listed: the repeated "[geral]" adds none, and "[broken header" is not
    // a section, which is why "k2" stays in Outra.
    EXPECT_EQ(ini.ReadSections(), QStringList({"Geral", "Outra"}));
    // Key names keep their spelling from the file and appear in file order. The duplicate "Nome"
    // is listed once, and "Extra" from the repeated section is absent.
    EXPECT_EQ(ini.ReadSection("geral"), QStringList({"Nome", "vazio"}));
}

TEST_F(IniFileTest, IntegerAndBooleanReadsFallBackOnAnythingButAnInteger)
{
    struct Case {
        const char* value; // nullptr: key absent
        int32_t integer;   // ReadInteger with default 77
        bool boolFromTrue; // ReadBool with default true
        bool boolFromFalse;
    };
    // Worked examples: "0xFFFFFFFF" gives -1, so hex text is taken as 32 bits and read as signed,
    // while "99999999999" does not fit and gives the default 77. In the two bool columns, "0" is
    // false, any parsed nonzero number is true, and anything unparsed returns whichever default
    // was passed.
    const Case cases[] = {
        {"42", 42, true, true},
        {"-7", -7, true, true},
        {"+5", 5, true, true},
        {"0", 0, false, false},
        {"0x1F", 31, true, true},
        {"0XfF", 255, true, true},
        {"0xFFFFFFFF", -1, true, true},
        {"0x", 77, true, false},
        {"0x-1", 77, true, false},
        {"0xZZ", 77, true, false},
        {"12abc", 77, true, false},
        {"3.5", 77, true, false},
        {"99999999999", 77, true, false},
        {"", 77, true, false},
        {"sim", 77, true, false},
        {nullptr, 77, true, false},
    };
    // Key k<i> holds case i. Rows with nullptr write nothing, so their key stays absent while the
    // index still lines up with the read loop.
    QByteArray text = "[S]\n";
    for (size_t i = 0; i < std::size(cases); ++i) {
        if (cases[i].value)
            text += "k" + QByteArray::number(qulonglong(i)) + "=" + cases[i].value + "\n";
    }
    ASSERT_TRUE(WriteBytes(Path("n.ini"), text));
    const TBIniFile ini(Path("n.ini"));
    for (size_t i = 0; i < std::size(cases); ++i) {
        const QString key = "k" + QString::number(i);
        SCOPED_TRACE(cases[i].value ? cases[i].value : "(absent)");
        // The file says "[S]" but the reads ask for "s", so every row also exercises
        // case-insensitive section lookup.
        EXPECT_EQ(ini.ReadInteger("s", key, 77), cases[i].integer);
        EXPECT_EQ(ini.ReadBool("s", key, true), cases[i].boolFromTrue);
        EXPECT_EQ(ini.ReadBool("s", key, false), cases[i].boolFromFalse);
    }
}

TEST_F(IniFileTest, WritingOneKeyKeepsEveryOtherLineInPlace)
{
    // LF and CRLF files: new lines follow the file's own line ending.
    for (const QByteArray eol : {QByteArray("\n"), QByteArray("\r\n")}) {
        SCOPED_TRACE(eol == "\n" ? "LF" : "CRLF");
        // The original holds a comment, blank lines, a line with no "=" and non-ASCII bytes.
        // replace turns every LF into eol, so the CRLF pass checks the same layout.
        const QByteArray original = QByteArray("; Configura\xC3\xA7\xC3\xA3o\n"
                                               "[QX]\n"
                                               "Tipo = 0\n"
                                               "TipoCone=1\n"
                                               "\n"
                                               "# pr\xC3\xB3ximo\n"
                                               "[OPCOES]\n"
                                               "PRONT=0\n"
                                               "lixo sem igual\n"
                                               "\n"
                                               "[MAPA]\n"
                                               "incAbs=0.50\n")
                                        .replace("\n", eol);
        ASSERT_TRUE(WriteBytes(Path("w.ini"), original));

        TBIniFile ini(Path("w.ini"));
        ini.WriteString("qx", "TIPO", "3");           // existing key, other case: spelling and blanks kept
        ini.WriteString("QX", "Z0", "60.0");          // new key: after the section's last entry
        ini.WriteString("opcoes", "NOVA", "x");       // after garbage, before the blank line
        ini.WriteString("VESTRAIL", "idtag", "abc");  // new section at the end
        ini.WriteBool("MAPA", "EXIBEGRADE", true);

        // A new key lands after the section's last entry, even after a line with no "=", but
        // before the blank line that ends the section. A new section is appended after one blank
        // line.
        const QByteArray expected = QByteArray("; Configura\xC3\xA7\xC3\xA3o\n"
                                               "[QX]\n"
                                               "Tipo = 3\n"
                                               "TipoCone=1\n"
                                               "Z0=60.0\n"
                                               "\n"
                                               "# pr\xC3\xB3ximo\n"
                                               "[OPCOES]\n"
                                               "PRONT=0\n"
                                               "lixo sem igual\n"
                                               "NOVA=x\n"
                                               "\n"
                                               "[MAPA]\n"
                                               "incAbs=0.50\n"
                                               "EXIBEGRADE=1\n"
                                               "\n"
                                               "[VESTRAIL]\n"
                                               "idtag=abc\n")
                                        .replace("\n", eol);
        // The comparison is exact, so a moved or re-spaced line or a changed line ending fails it.
        EXPECT_EQ(ReadBytes(Path("w.ini")), expected);

        // Reopening checks that the written values also read back, not only that the bytes match.
        const TBIniFile again(Path("w.ini"));
        EXPECT_EQ(again.ReadString("QX", "Tipo", kDefault), "3");
        EXPECT_EQ(again.ReadString("VESTRAIL", "IDTAG", kDefault), "abc");
        EXPECT_EQ(again.ReadString("MAPA", "EXIBEGRADE", kDefault), "1");
    }
}

TEST_F(IniFileTest, BooleansAreWrittenAsOneAndZero)
{
    // The file does not exist yet; the first write creates it.
    TBIniFile ini(Path("b.ini"));
    ini.WriteBool("S", "on", true);
    ini.WriteBool("S", "off", false);
    const TBIniFile again(Path("b.ini"));
    EXPECT_EQ(again.ReadString("S", "on", kDefault), "1");
    EXPECT_EQ(again.ReadString("S", "off", kDefault), "0");
}

TEST_F(IniFileTest, LegacyAnsiLinesAreReadAndSurviveWrites)
{
    // A file from a Windows workstation: "Clínica" in Latin-1.
    const QByteArray legacy = "[CLINICA]\r\nNOME=Cl\xEDnica\r\nTELEFONE=1\r\n";
    ASSERT_TRUE(WriteBytes(Path("l.ini"), legacy));
    TBIniFile ini(Path("l.ini"));
    // The non-UTF-8 byte in the value still reads as the expected text.
    EXPECT_EQ(ini.ReadString("CLINICA", "NOME", kDefault), QStringLiteral("Clínica"));
    ini.WriteString("CLINICA", "TELEFONE", "2");
    // The NOME line keeps its original bytes and every line keeps CRLF, so a write does not
    // re-encode lines it leaves untouched.
    EXPECT_EQ(ReadBytes(Path("l.ini")), QByteArray("[CLINICA]\r\nNOME=Cl\xEDnica\r\nTELEFONE=2\r\n"));
}

TEST_F(IniFileTest, AbsentFileReadsEmptyAndIsCreatedPrivateOnFirstWrite)
{
    // Reads on a missing file return empty or default results and create nothing on disk.
    TBIniFile ini(Path("new.ini"));
    EXPECT_TRUE(ini.ReadSections().isEmpty());
    EXPECT_EQ(ini.ReadString("A", "b", kDefault), kDefault);
    EXPECT_FALSE(QFileInfo::exists(Path("new.ini")));

    ini.WriteString("A", "senha", "segredo");
    EXPECT_EQ(ReadBytes(Path("new.ini")), QByteArray("[A]\nsenha=segredo\n"));
    // The file created by the first write is readable and writable by its owner only.
    EXPECT_EQ(ModeOf(Path("new.ini")), 0600u);
    // Only the file and the lock remain, so no temporary file is left behind.
    EXPECT_EQ(AllEntries(dir_.path()), QStringList({".kestrax.lock", "new.ini"}));
}

TEST_F(IniFileTest, RewriteKeepsPermissionBitsAndLeavesNoTemporaryFile)
{
    ASSERT_TRUE(WriteBytes(Path("m.ini"), "[A]\nx=1\n"));
    // Each pass sets a mode, rewrites through a fresh TBIniFile and checks that the mode survived.
    // The value is the mode in octal (0640 gives "640"), so each pass really changes the content.
    for (const unsigned mode : {0640u, 0600u, 0664u}) {
        ASSERT_EQ(::chmod(QFile::encodeName(Path("m.ini")).constData(), mode), 0);
        TBIniFile ini(Path("m.ini"));
        ini.WriteString("A", "x", QString::number(mode, 8));
        EXPECT_EQ(ModeOf(Path("m.ini")), mode);
        EXPECT_EQ(TBIniFile(Path("m.ini")).ReadString("A", "x", kDefault), QString::number(mode, 8));
    }
    EXPECT_EQ(AllEntries(dir_.path()), QStringList({".kestrax.lock", "m.ini"}));
}

TEST_F(IniFileTest, FailedWriteThrowsNamingTheFileAndChangesNothing)
{
    // A missing folder fails for any user, root included.
    const QString missing = Path("no/such/folder/c.ini");
    // The path lies under folders that do not exist, so any attempt to write it must fail.
    TBIniFile ini(missing);
    try {
        ini.WriteString("A", "b", "1");
        // Reached only when WriteString returns without throwing.
        FAIL() << "no error";
    } catch (const kx::Error& e) {
        EXPECT_TRUE(e.Message().contains(missing)) << e.what();
    }
    EXPECT_EQ(ini.ReadString("A", "b", kDefault), kDefault); // the failed change was undone
    EXPECT_FALSE(QFileInfo::exists(missing));
}

TEST_F(IniFileTest, PathThatCannotBeReadIsNeverOverwritten)
{
    // A folder where the file should be: it exists, so it must not be replaced
    // by a file holding only the new key.
    ASSERT_TRUE(QDir(dir_.path()).mkdir("d.ini"));
    // Reading a folder as a file gives defaults rather than an error.
    TBIniFile ini(Path("d.ini"));
    EXPECT_EQ(ini.ReadString("A", "b", kDefault), kDefault);
    try {
        ini.WriteString("A", "b", "1");
        FAIL() << "no error";
    } catch (const kx::Error& e) {
        EXPECT_TRUE(e.Message().contains(Path("d.ini"))) << e.what();
    }
    // The failed write left the folder in place.
    EXPECT_TRUE(QFileInfo(Path("d.ini")).isDir());
    EXPECT_EQ(AllEntries(dir_.path()), QStringList({".kestrax.lock", "d.ini"}));
}

TEST_F(IniFileTest, NamesAndValuesThatWouldBreakTheFileAreRefused)
{
    struct Case {
        QString section, key, value;
    };
    // Each row has one flaw: an empty or blank section, "]" or a newline in the section, an empty
    // key, "=" in the key, a key that starts with "[", ";" or "#", or a CR or LF in the value.
    const Case cases[] = {
        {"", "k", "v"},   {"  ", "k", "v"},  {"a]b", "k", "v"}, {"a\nb", "k", "v"},
        {"S", "", "v"},   {"S", "a=b", "v"}, {"S", "[k", "v"},  {"S", ";k", "v"},
        {"S", "#k", "v"}, {"S", "k", "a\nb"}, {"S", "k", "a\rb"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE((c.section + "/" + c.key + "=" + c.value).toStdString());
        // A fresh object for each row, so one refused write leaves no pending change for the next.
        TBIniFile ini(Path("r.ini"));
        EXPECT_THROW(ini.WriteString(c.section, c.key, c.value), kx::Error);
    }
    // No refused write created the file.
    EXPECT_FALSE(QFileInfo::exists(Path("r.ini")));
}

TEST_F(IniFileTest, DeleteKeyRemovesOnlyThatLine)
{
    ASSERT_TRUE(WriteBytes(Path("k.ini"), "[A]\nx=1\n; note\ny=2\n[B]\nx=3\n"));
    TBIniFile ini(Path("k.ini"));
    // "a"/"X" removes "x=1" from [A] because matching ignores case, while x=3 in [B] stays.
    // Deleting an absent key changes nothing and throws nothing.
    ini.DeleteKey("a", "X");
    ini.DeleteKey("A", "absent");
    EXPECT_EQ(ReadBytes(Path("k.ini")), QByteArray("[A]\n; note\ny=2\n[B]\nx=3\n"));
}

} // namespace
