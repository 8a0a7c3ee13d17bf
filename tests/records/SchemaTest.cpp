// The database the creation script builds: tables, columns and sizes,
// indexes, generators, procedures and their parameter order.
#include "RecordsTestSupport.h"

#include <QMap>

#include <sys/stat.h>

namespace {

using kxtest::DatabaseTest;

// Reads system tables through dm_'s IBQID to compare the created database with the expected
// schema.
class SchemaTest : public DatabaseTest {
protected:
    // Calls FetchAll before the loop because rowCount only counts rows already fetched. Each cell
    // is then read with Qt::EditRole.
    QVector<QVector<QVariant>> Rows(const QString& sql)
    {
        kx::TIBDataSet& q = dm_.IBQID;
        q.Close();
        q.SetSQL(sql);
        q.Open();
        QVector<QVector<QVariant>> rows;
        q.FetchAll();
        for (int r = 0; r < q.rowCount(); ++r) {
            QVector<QVariant> row;
            for (int c = 0; c < q.columnCount(); ++c)
                row << q.data(q.index(r, c), Qt::EditRole);
            rows << row;
        }
        return rows;
    }
};

// Firebird field types.
constexpr int kInt = 8, kDouble = 27, kDate = 12, kTime = 13, kText = 37, kBlob = 261, kStamp = 35;

TEST_F(SchemaTest, EveryColumnWithItsTypeSizeAndRequiredFlag)
{
    struct Column {
        const char* table;
        const char* column;
        int type;
        int size;      // characters of a text
        bool required;
    };
    // Each entry gives table, column, Firebird field type, length in characters for text, and
    // whether the column is NOT NULL.
    std::vector<Column> expected = {
        {"EXAMES", "CODIGO", kInt, 0, true},      {"EXAMES", "CODPACIENTE", kInt, 0, true},
        {"EXAMES", "CODRESP", kInt, 0, true},     {"EXAMES", "DATA", kDate, 0, false},
        {"EXAMES", "HORA", kTime, 0, false},      {"EXAMES", "OLHO", kText, 2, false},
        {"EXAMES", "TIPOEXAME", kText, 5, false}, {"EXAMES", "BACKUP", kText, 10, false},
        {"EXAMES", "DIAG", kText, 240, false},    {"EXAMES", "OBSERVACAO", kText, 240, false},
        {"EXAMES", "INDCONF", kDouble, 0, false}, {"EXAMES", "NUMANEIS", kInt, 0, false},
        {"EXAMES", "TIPOCONE", kText, 30, false}, {"EXAMES", "DESVIOZ0", kDouble, 0, false},
        {"EXAMESORTO", "CODEXAME", kInt, 0, false}, {"EXAMESORTO", "DIV", kDouble, 0, false},
        {"EXAMESORTO", "EXC", kDouble, 0, false},   {"EXAMESORTO", "RAIO", kDouble, 0, false},
        {"EXAMESORTO", "SAG", kDouble, 0, false},
        {"ARQUIVOS", "CODIGO_EXAMES", kInt, 0, false}, {"ARQUIVOS", "IMAGEM_CENTRAL", kBlob, 0, false},
        {"ARQUIVOS", "IMAGEM_LATERAL", kBlob, 0, false},
        {"LAUDOS", "CODIGO", kInt, 0, true},      {"LAUDOS", "CODPACIENTE", kInt, 0, true},
        {"LAUDOS", "MEDIDAOD", kInt, 0, false},   {"LAUDOS", "MEDIDAOS", kInt, 0, false},
        {"LAUDOS", "BACKUP", kText, 10, false},   {"LAUDOS", "DATA", kDate, 0, false},
        {"LAUDOS", "HORA", kTime, 0, false},
        {"LAUDOSTEXTO", "CODIGO", kInt, 0, true}, {"LAUDOSTEXTO", "LOCAL", kText, 2, false},
        {"LAUDOSTEXTO", "POSCAIXA", kInt, 0, false}, {"LAUDOSTEXTO", "TEXTO", kText, 250, false},
        {"VERSAO_ESQUEMA", "VERSAO", kInt, 0, true}, {"VERSAO_ESQUEMA", "APLICADA", kStamp, 0, false},
        {"TRAVA_PRONTUARIO", "ID", kInt, 0, true}, {"TRAVA_PRONTUARIO", "USO", kInt, 0, false},
    };
    // The person columns, shared by doctors and patients.
    const std::pair<const char*, int> person[] = {
        {"NOME", 50}, {"RG", 15}, {"CPF", 11}, {"SEXO", 1}, {"ESTADOCIVIL", 1}, {"CONJUGE", 25},
        {"DATANASCIMENTO", 10}, {"NATURALIDADE", 40}, {"NATURALIDADEESTADO", 2}, {"PAI", 50}, {"MAE", 50},
        {"RUA", 40}, {"COMPLEMENTO", 25}, {"BAIRRO", 30}, {"CIDADE", 40}, {"ESTADO", 2}, {"CEP", 9},
        {"FONE", 11}, {"CELULAR", 11}};
    // All 19 person columns are expected in both MEDICOS and PACIENTES, with identical lengths in
    // each.
    for (const auto& [column, size] : person) {
        expected.push_back({"MEDICOS", column, kText, size, false});
        expected.push_back({"PACIENTES", column, kText, size, false});
    }
    expected.push_back({"MEDICOS", "CODIGO", kInt, 0, true});
    expected.push_back({"MEDICOS", "CRM", kText, 15, false});
    for (const Column& c : std::initializer_list<Column>{
             {"PACIENTES", "CODIGO", kInt, 0, true}, {"PACIENTES", "CODMEDICO", kInt, 0, true},
             {"PACIENTES", "CONVENIO", kText, 50, false}, {"PACIENTES", "PROFISSAO", kText, 40, false},
             {"PACIENTES", "ENCAMINHADO", kText, 40, false}, {"PACIENTES", "TIPOSANG", kText, 3, false},
             {"PACIENTES", "DTCADASTRO", kDate, 0, false}, {"PACIENTES", "ULTIMOEXAME", kText, 50, false},
             {"PACIENTES", "TOTALEXAMES", kInt, 0, false}})
        expected.push_back(c);

    QMap<QString, QVector<QVariant>> actual;
    // The field domain supplies the type and character length, and a missing NULL_FLAG counts as
    // 0. System tables and the three language tables are left out; those three are checked at 630.
    for (const auto& row : Rows(QStringLiteral(
             "SELECT TRIM(rf.RDB$RELATION_NAME) AS TABELA, TRIM(rf.RDB$FIELD_NAME) AS COLUNA, "
             "f.RDB$FIELD_TYPE AS TIPO, f.RDB$CHARACTER_LENGTH AS TAMANHO, COALESCE(rf.RDB$NULL_FLAG, 0) AS REQ "
             "FROM RDB$RELATION_FIELDS rf JOIN RDB$FIELDS f ON f.RDB$FIELD_NAME = rf.RDB$FIELD_SOURCE "
             "JOIN RDB$RELATIONS r ON r.RDB$RELATION_NAME = rf.RDB$RELATION_NAME "
             "WHERE COALESCE(r.RDB$SYSTEM_FLAG, 0) = 0 AND r.RDB$RELATION_NAME NOT IN ('LANG','IDIOMA','IDIOMA_DEFAULT')")))
        actual.insert(row[0].toString() + QLatin1Char('.') + row[1].toString(), row);

    // Each expected key is removed from actual as it is checked. Whatever remains at 628 is a
    // column the list does not name.
    for (const Column& c : expected) {
        const QString key = QString::fromLatin1(c.table) + QLatin1Char('.') + QString::fromLatin1(c.column);
        SCOPED_TRACE(key.toStdString());
        ASSERT_TRUE(actual.contains(key));
        const auto& row = actual.take(key);
        EXPECT_EQ(row[2].toInt(), c.type);
        // Length is compared only for text columns, and REQ 1 means the column is NOT NULL.
        if (c.type == kText)
            EXPECT_EQ(row[3].toInt(), c.size);
        EXPECT_EQ(row[4].toInt() == 1, c.required);
    }
    EXPECT_TRUE(actual.isEmpty()) << "columns nobody expects: " << actual.keys().join(QLatin1Char(' ')).toStdString();

    const auto others = Rows(QStringLiteral("SELECT COUNT(*) FROM RDB$RELATIONS WHERE RDB$RELATION_NAME IN "
                                            "('LANG','IDIOMA','IDIOMA_DEFAULT')"));
    // Only the existence of the three language tables is checked, not their columns.
    EXPECT_EQ(others[0][0].toInt(), 3);
}

TEST_F(SchemaTest, NamedIndexesAndGenerators)
{
    // The LEFT JOIN keeps an index that has no segment row and gives it an empty column name. That
    // is why IDX_PACIENTES_NOME_UPPER is expected as "PACIENTES.".
    const auto rows = Rows(QStringLiteral(
        "SELECT TRIM(i.RDB$INDEX_NAME), TRIM(i.RDB$RELATION_NAME), COALESCE(i.RDB$UNIQUE_FLAG, 0), "
        "TRIM(COALESCE(s.RDB$FIELD_NAME, '')) FROM RDB$INDICES i LEFT JOIN RDB$INDEX_SEGMENTS s "
        "ON s.RDB$INDEX_NAME = i.RDB$INDEX_NAME WHERE COALESCE(i.RDB$SYSTEM_FLAG, 0) = 0"));
    // For an index with several segments, insert keeps only one column. Every named index expected
    // below has a single column.
    QMap<QString, QString> indexes;
    for (const auto& r : rows)
        indexes.insert(r[0].toString(), r[1].toString() + QLatin1Char('.') + r[3].toString() +
                                            (r[2].toInt() == 1 ? QStringLiteral(" unique") : QString()));
    const std::pair<const char*, const char*> named[] = {
        {"PK_CODIGOPACIENTES", "PACIENTES.CODIGO unique"}, {"PK_CODIGOMEDICOS", "MEDICOS.CODIGO unique"},
        {"PK_CODIGOEXAMES", "EXAMES.CODIGO unique"},       {"PK_CODIGOLAUDOS", "LAUDOS.CODIGO unique"},
        {"PK_CODIGOLAUDOSTEXTO", "LAUDOSTEXTO.CODIGO unique"},
        {"FK_EXAMES_CODPACIENTE", "EXAMES.CODPACIENTE"},   {"FK_EXAMES_CODRESP", "EXAMES.CODRESP"},
        {"FK_LAUDOS_CODPACIENTE", "LAUDOS.CODPACIENTE"},   {"IDX_PACIENTES_RG", "PACIENTES.RG"},
        {"IDX_PACIENTES_NOME_UPPER", "PACIENTES."},
    };
    for (const auto& [name, what] : named)
        EXPECT_EQ(indexes.value(QString::fromLatin1(name)), QString::fromLatin1(what)) << name;

    // ORDER BY 1 sorts the generators by name, so the list can be compared directly.
    QStringList generators;
    for (const auto& r : Rows(QStringLiteral("SELECT TRIM(RDB$GENERATOR_NAME) FROM RDB$GENERATORS "
                                             "WHERE COALESCE(RDB$SYSTEM_FLAG, 0) = 0 ORDER BY 1")))
        generators << r[0].toString();
    EXPECT_EQ(generators, (QStringList{"CODIGO_EXAMES", "CODIGO_LAUDOS", "CODIGO_MEDICOS", "CODIGO_PACIENTES"}));
    // The version stored in the new database must equal the program's kDatabaseSchemaVersion.
    EXPECT_EQ(kx::DatabaseSchemaVersion(dm_), kx::kDatabaseSchemaVersion);
}

TEST_F(SchemaTest, ProceduresTakeTheirParametersInTheDeclaredOrder)
{
    // The %1 slot places CRM after CPF for doctors. Patients leave the slot empty and add
    // CONVENIO, PROFISSAO and TIPOSANG at the end.
    const QString person = QStringLiteral("NOME,RG,CPF,%1SEXO,ESTADOCIVIL,CONJUGE,DATANASCIMENTO,NATURALIDADE,"
                                          "NATURALIDADEESTADO,PAI,MAE,RUA,COMPLEMENTO,BAIRRO,CIDADE,ESTADO,CEP,FONE,"
                                          "CELULAR");
    const QString doctor = person.arg(QStringLiteral("CRM,"));
    const QString patient = person.arg(QString()) + QStringLiteral(",CONVENIO,PROFISSAO,TIPOSANG");
    // Maps each procedure to its input parameters, comma-joined in declared order. An empty string
    // marks a procedure with no input parameters.
    const QMap<QString, QString> expected = {
        {"INSERTMEDICOS", doctor},
        {"UPDATEMEDICOSBYCODIGO", "CODIGO," + doctor},
        {"DELETEMEDICOSBYCODIGO", "CODIGO"},
        {"INSERTPACIENTES", patient + ",DTCADASTRO,TOTALEXAMES"},
        {"UPDATEPACIENTESBYCODIGO", "CODIGO," + patient},
        {"DELETEPACIENTESBYCODIGO", "CODIGO"},
        {"UPDATEEXAMESPACIENTESBYCODIGO", "CODIGO,ULTIMOEXAME,TOTALEXAMES"},
        {"INSERTEXAMES", "CODPACIENTE,CODRESP,DATA,HORA,OLHO,INDCONF,TIPOEXAME,BACKUP,DIAG,OBSERVACAO,NUMANEIS,TIPOCONE"},
        {"INSERTEXAMESORTO", "ECODEXAME,EDIV,EEXC,ERAIO,ESAG"},
        {"UPDATEBACKUPEXAMEBYCODIGO", "CODIGO,BACKUP"},
        {"ZERABACKUPEXAMES", ""},
        {"UPDATEDIAGEXAMEBYCODIGO", "CODIGO,DIAG"},
        {"UPDATEOBSEXAMEBYCODIGO", "CODIGO,OBS"},
        {"DELETEEXAMESBYCODIGO", "CODIGO"},
        {"DELETEEXAMESORTOBYCODIGOEXAME", "CODEXAME"},
        {"INSERTLAUDOS", "CODPACIENTE,MEDIDAOD,MEDIDAOS,BACKUP,DATA,HORA"},
        {"UPDATEBACKUPLAUDOBYCODIGO", "CODIGO,BACKUP"},
        {"ZERABACKUPLAUDOS", ""},
        {"DELETELAUDOSBYCODIGO", "CODIGO"},
        {"INSERTARQUIVOS", "CODIGO_EXAMES,IMAGEM_CENTRAL,IMAGEM_LATERAL"},
    };
    QMap<QString, QString> actual;
    // Every user procedure first gets an empty entry. Procedures without input parameters still
    // appear, and an unexpected procedure makes the maps differ.
    for (const auto& r : Rows(QStringLiteral("SELECT TRIM(RDB$PROCEDURE_NAME) FROM RDB$PROCEDURES "
                                             "WHERE COALESCE(RDB$SYSTEM_FLAG, 0) = 0")))
        actual.insert(r[0].toString(), QString());
    // RDB$PARAMETER_TYPE 0 selects input parameters, and sorting by RDB$PARAMETER_NUMBER keeps
    // them in their declared order.
    for (const auto& r : Rows(QStringLiteral("SELECT TRIM(RDB$PROCEDURE_NAME), TRIM(RDB$PARAMETER_NAME) "
                                             "FROM RDB$PROCEDURE_PARAMETERS WHERE RDB$PARAMETER_TYPE = 0 "
                                             "ORDER BY RDB$PROCEDURE_NAME, RDB$PARAMETER_NUMBER"))) {
        QString& list = actual[r[0].toString()];
        list += (list.isEmpty() ? QString() : QStringLiteral(",")) + r[1].toString();
    }
    EXPECT_EQ(actual, expected);
}

// Inserting one LANG row and then finding two shows that creation wrote one row of its own. A
// second CreateDatabase returns Existing and keeps all of this data.
TEST(DatabaseCreation, ExistingDatabaseIsLeftAsItIs)
{
    KX_REQUIRE_BACKEND();
    kxtest::DatabaseFolder folder;
    const QString location = folder.Location(QStringLiteral("DATABASE.GDB"));
    ASSERT_EQ(kx::CreateDatabase(location, {}), kx::TDatabaseCreation::Created);
    {
        kx::TDMPrincipal dm;
        ASSERT_TRUE(dm.PSetDataBaseName(location));
        dm.IBOperation.SetSQL(QStringLiteral("INSERT INTO LANG (CODIGO, SIGLA) VALUES (2, 'en')"));
        dm.IBOperation.ExecSQL();
        dm.PCommitDataBase();
    }
    EXPECT_EQ(kx::CreateDatabase(location, {}), kx::TDatabaseCreation::Existing);
    kx::TDMPrincipal dm;
    ASSERT_TRUE(dm.PSetDataBaseName(location));
    dm.IBOperation.SetSQL(QStringLiteral("SELECT COUNT(*) FROM LANG"));
    dm.IBOperation.Open();
    EXPECT_EQ(dm.IBOperation.FieldAsInteger(QStringLiteral("COUNT")), 2);
}

TEST(DatabaseCreation, FailureLeavesNoFileAndSaysWhy)
{
    if (kxtest::ServerBackend())
        GTEST_SKIP() << "local folders only";
    QTemporaryDir dir;
    // A plain file named arquivo sits where the database's folder should go, so creation has to
    // fail.
    QFile blocker(dir.filePath(QStringLiteral("arquivo")));
    ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
    blocker.close();
    const QString location = dir.filePath(QStringLiteral("arquivo/DATABASE.GDB"));
    try {
        kx::CreateDatabase(location, {});
        ADD_FAILURE() << "created below a file";
    } catch (const kx::DatabaseError& e) {
        EXPECT_TRUE(e.Message().contains(QStringLiteral("pasta"))) << e.Message().toStdString();
    }
    // The listing includes hidden entries, so any file left behind by the failed creation would
    // show up.
    EXPECT_EQ(QDir(dir.path()).entryList(QDir::NoDotAndDotDot | QDir::AllEntries | QDir::Hidden),
              QStringList{QStringLiteral("arquivo")});
}

TEST(DatabaseCreation, MissingFoldersAre0755WhateverTheUmask)
{
    if (kxtest::ServerBackend())
        GTEST_SKIP() << "local folders only";
    QTemporaryDir dir;
    const QString location = dir.filePath(QStringLiteral("novo/banco/DATABASE.GDB"));
    // A umask of 0 means the folder modes come only from CreateDatabase. The previous umask is
    // restored on both the normal path and the exception path.
    const mode_t previous = ::umask(0);
    try {
        EXPECT_EQ(kx::CreateDatabase(location, {}), kx::TDatabaseCreation::Created);
    } catch (...) {
        ::umask(previous);
        throw;
    }
    ::umask(previous);
    // Both new folders must be exactly 0755, and the 07777 mask also rules out setuid, setgid and
    // sticky bits.
    for (const char* folder : {"novo", "novo/banco"}) {
        struct stat st {};
        ASSERT_EQ(::stat(QFile::encodeName(dir.filePath(QString::fromLatin1(folder))).constData(), &st), 0);
        EXPECT_EQ(st.st_mode & 07777, 0755u) << folder;
    }
}

} // namespace
