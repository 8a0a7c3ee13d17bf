// Pure parts of the Firebird layer: locations, named parameters, scripts.
#include "RecordsTestSupport.h"
#include "UBFirebird.h"

using kx::fb::ParseDatabaseLocation;

TEST(DatabaseLocation, EmbeddedOrServerByItsText)
{
    struct Case {
        const char* text;
        bool remote;
        const char* host;
        int port;
        const char* path;
        const char* connect;
    } cases[] = {
        {"/var/kx/DATABASE.GDB", false, "", 0, "/var/kx/DATABASE.GDB", "/var/kx/DATABASE.GDB"},
        {"  /var/kx/Banco de Dados/DATABASE.GDB ", false, "", 0, "/var/kx/Banco de Dados/DATABASE.GDB",
         "/var/kx/Banco de Dados/DATABASE.GDB"},
        {"192.168.0.10:/var/lib/kestrax/DATABASE.GDB", true, "192.168.0.10", 0, "/var/lib/kestrax/DATABASE.GDB",
         "192.168.0.10:/var/lib/kestrax/DATABASE.GDB"},
        {"servidor/3051:/srv/DATABASE.GDB", true, "servidor", 3051, "/srv/DATABASE.GDB",
         "servidor/3051:/srv/DATABASE.GDB"},
        {"[::1]/3050:/srv/x.gdb", true, "[::1]", 3050, "/srv/x.gdb", "[::1]/3050:/srv/x.gdb"},
        {"inet://host:3050/srv/x.gdb", true, "host:3050", 0, "srv/x.gdb", "inet://host:3050/srv/x.gdb"},
        // One letter before the colon is a drive letter, not a server.
        {"C:/dados/x.gdb", false, "", 0, nullptr, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        const auto where = ParseDatabaseLocation(QString::fromUtf8(c.text));
        EXPECT_EQ(where.remote, c.remote);
        EXPECT_EQ(where.host, QString::fromUtf8(c.host));
        EXPECT_EQ(where.port, c.port);
        if (c.path) {
            EXPECT_EQ(where.path, QString::fromUtf8(c.path));
            EXPECT_EQ(where.connectString, QString::fromUtf8(c.connect));
        }
    }
}

TEST(DatabaseLocation, BadPortsAndEmptyTextAreRefusedWithAMessage)
{
    for (const char* text : {"host/0:/x.gdb", "host/70000:/x.gdb", "host/abc:/x.gdb", "host/:/x.gdb", "", "   "}) {
        SCOPED_TRACE(text);
        try {
            ParseDatabaseLocation(QString::fromUtf8(text));
            ADD_FAILURE() << "accepted";
        } catch (const kx::DatabaseError& e) {
            EXPECT_TRUE(e.Message().startsWith(QStringLiteral("\r\r")));
        }
    }
}

TEST(NamedParameters, MarkersBecomePlaceholdersOutsideLiteralsAndComments)
{
    struct Case {
        const char* text;
        const char* sql;
        QStringList names;
    } cases[] = {
        {"Execute Procedure X :Nome,:Rg", "Execute Procedure X ?,?", {"Nome", "Rg"}},
        {"SELECT * FROM T WHERE A=:a AND B = :a", "SELECT * FROM T WHERE A=? AND B = ?", {"a", "a"}},
        {"SELECT ':x' FROM T WHERE A=:Y", "SELECT ':x' FROM T WHERE A=?", {"Y"}},
        {"SELECT 'it''s :x' FROM T", "SELECT 'it''s :x' FROM T", {}},
        {"SELECT \":q\" FROM T -- :c\nWHERE A=:Codigo_Exames", "SELECT \":q\" FROM T -- :c\nWHERE A=?", {"Codigo_Exames"}},
        {"SELECT /* :c */ 1 FROM T WHERE T.A=:Content", "SELECT /* :c */ 1 FROM T WHERE T.A=?", {"Content"}},
        {"SELECT CAST('10:30' AS TIME) FROM T", "SELECT CAST('10:30' AS TIME) FROM T", {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        const auto parsed = kx::fb::ParseNamedParameters(QString::fromUtf8(c.text));
        EXPECT_EQ(parsed.sql, QString::fromUtf8(c.sql));
        EXPECT_EQ(parsed.names, c.names);
    }
}

TEST(CreationScript, SplitsIntoTheStatementsOfTheSchema)
{
    const QStringList statements = kx::fb::SplitScript(kx::DatabaseCreationScript());
    auto count = [&](const QString& prefix) {
        return std::count_if(statements.begin(), statements.end(),
                             [&](const QString& s) { return s.startsWith(prefix, Qt::CaseInsensitive); });
    };
    EXPECT_EQ(count(QStringLiteral("CREATE TABLE")), 12);
    EXPECT_EQ(count(QStringLiteral("CREATE PROCEDURE")), 20);
    EXPECT_EQ(count(QStringLiteral("CREATE GENERATOR")), 4);
    EXPECT_EQ(count(QStringLiteral("CREATE TRIGGER")), 1);
    EXPECT_EQ(count(QStringLiteral("ALTER TABLE")), 8); // seven rules and the offset column
    for (const QString& s : statements) {
        EXPECT_FALSE(s.startsWith(QStringLiteral("SET TERM"), Qt::CaseInsensitive)) << s.toStdString();
        EXPECT_FALSE(s.endsWith(QLatin1Char('^'))) << s.toStdString();
    }
}

TEST(CreationScript, SplitterKeepsTerminatorsInsideQuotesAndDropsComments)
{
    const QStringList s = kx::fb::SplitScript(QStringLiteral(
        "-- a; comment\nINSERT INTO T VALUES (';');\n/* x; y */ SET TERM ^ ;\nCREATE PROCEDURE P AS BEGIN X; END^\n"
        "SET TERM ; ^\nCOMMIT;\nSELECT 1 FROM R;"));
    ASSERT_EQ(s.size(), 3);
    EXPECT_EQ(s[0], QStringLiteral("INSERT INTO T VALUES (';')"));
    EXPECT_EQ(s[1], QStringLiteral("CREATE PROCEDURE P AS BEGIN X; END"));
    EXPECT_EQ(s[2], QStringLiteral("SELECT 1 FROM R"));
}
