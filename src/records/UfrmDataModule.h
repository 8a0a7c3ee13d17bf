#pragma once
// The database module: the program's only connection and transaction to
// "DATABASE.GDB" and every dataset the screens and record operations share.
#include "UBFirebird.h"

#include <QAbstractTableModel>
#include <QDate>
#include <QObject>
#include <QString>
#include <QTime>

#include <memory>
#include <vector>

class QIODevice;

namespace kx {

struct TPlataformaQX;
class TDMPrincipal;

// A dataset: a query with its SQL text and named parameters, or a table
// ("SELECT * FROM" the table). Rows are fetched as they are needed; the
// dataset is also a table model a view can show (column titles are the
// column names).
class TIBDataSet : public QAbstractTableModel {
    Q_OBJECT
public:
    enum class Kind { Query, Table };

    TIBDataSet(TDMPrincipal& owner, QString name, Kind kind, QString textOrTable);
    ~TIBDataSet() override;

    const QString& Name() const { return name_; }
    Kind DataSetKind() const { return kind_; }
    const QString& TableName() const { return table_; }

    // The SQL text (for a table, its select). Changing it closes the dataset.
    QString SQL() const;
    void SetSQL(const QString& text);
    void ClearSQL() { SetSQL(QString()); }

    // Named parameters, as the SQL text writes them (":Nome").
    void SetParam(const QString& name, const QVariant& value) { params_.Set(name, value); }
    // The stream's whole content as a blob parameter.
    void SetParamStream(const QString& name, QIODevice& stream) { params_.SetStream(name, stream); }
    void ClearParams() { params_.Clear(); }

    // Opens the cursor and moves to the first row. Starts the transaction
    // when none is active. Throws kx::DatabaseError.
    void Open();
    void Close();
    bool Active() const { return active_; }
    // Runs a statement that returns no rows (the dataset stays closed).
    void ExecSQL();

    // Navigation. Eof after a Next past the last row (the current row stays
    // the last); an empty dataset is at Eof and Bof with no current row.
    void First();
    void Next();
    void Prior();
    void Last();
    bool Eof() const { return eof_; }
    bool Bof() const { return bof_; }
    bool IsEmpty() const { return rows_.empty(); }
    // Index of the current row among the fetched rows; -1 when there is none.
    int RecNo() const { return current_; }
    bool SetRecNo(int row);
    // Moves to the first row whose field equals value (texts: without regard
    // to case when caseInsensitive, by prefix when partialKey).
    bool Locate(const QString& field, const QVariant& value, bool caseInsensitive = false, bool partialKey = false);
    void FetchAll();

    // Columns and values. A field the result does not have throws; without a
    // current row every field is null, so numbers read 0 and texts "".
    const QStringList& FieldNames() const { return columns_; }
    bool HasField(const QString& name) const { return ColumnIndex(name) >= 0; }
    QVariant FieldByName(const QString& name) const;
    QString FieldAsString(const QString& name) const;
    int FieldAsInteger(const QString& name) const;
    double FieldAsFloat(const QString& name) const;
    QDate FieldAsDate(const QString& name) const;
    QTime FieldAsTime(const QString& name) const;
    QByteArray FieldAsBytes(const QString& name) const;
    // A fetched row's value.
    QVariant Value(int row, const QString& name) const;

    // Table model.
    int rowCount(const QModelIndex& parent = QModelIndex()) const override;
    int columnCount(const QModelIndex& parent = QModelIndex()) const override;
    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role = Qt::DisplayRole) const override;
    bool canFetchMore(const QModelIndex& parent = QModelIndex()) const override;
    void fetchMore(const QModelIndex& parent = QModelIndex()) override;

    // Drops the prepared statement (the connection goes away).
    void Unprepare();

Q_SIGNALS:
    void CurrentRowChanged(int row);

private:
    int ColumnIndex(const QString& name) const;
    fb::TStatement& Prepared();
    bool FetchRows(int count);
    void SetCurrent(int row);

    TDMPrincipal& owner_;
    QString name_;
    Kind kind_;
    QString table_;
    QString sql_;
    fb::TParams params_;
    std::unique_ptr<fb::TStatement> statement_;
    QString preparedText_;
    QStringList columns_;
    std::vector<QVector<QVariant>> rows_;
    int current_ = -1;
    bool active_ = false;
    bool eof_ = true;
    bool bof_ = true;
};

// User and the two passwords tried in turn.
struct TDatabaseCredentials {
    QString user = QStringLiteral("sysdba");
    QString password1 = QStringLiteral("wvlk58");
    QString password2 = QStringLiteral("brickwind");
};
// From PLATAFORMA/USUARIOBANCO, SENHABANCO1, SENHABANCO2; empty keys keep the defaults.
TDatabaseCredentials CredentialsFrom(const TPlataformaQX& plataforma);
// The text with every occurrence of the two passwords masked: engine texts
// may quote what they were given.
QString ScrubPasswords(QString text, const TDatabaseCredentials& credentials);

class TDMPrincipal : public QObject {
    Q_OBJECT
public:
    explicit TDMPrincipal(QObject* parent = nullptr);
    ~TDMPrincipal() override;
    TDMPrincipal(const TDMPrincipal&) = delete;
    TDMPrincipal& operator=(const TDMPrincipal&) = delete;

    void SetCredentials(const TDatabaseCredentials& credentials) { credentials_ = credentials; }

    // Disconnects, points the connection at path (a file for the embedded
    // engine, or "host[/port]:/path" on a server), logs in with the first
    // password, then the second; when both fail shows
    // "\r\rUsuário/Senha de BD incorreto!" (kind "S"). Then checks the
    // connection and starts the transaction. True when connected; never throws.
    bool PSetDataBaseName(const QString& path);
    // Connects (when not connected) and starts the transaction.
    void PConnectDataBase();
    // Rolls the transaction back and disconnects; never throws.
    void PDesconectionDataBase();
    // Commits, starts the next transaction and reopens IBMedicos, IBPacientes,
    // IBExames, IBLaudos, IBLaudosTexto and IBQueryPacientes (the commit
    // closes every dataset).
    void PCommitDataBase();

    const QString& DatabaseName() const { return databaseName_; }
    bool Connected() const { return connection_.Attached(); }
    bool InTransaction() const { return connection_.InTransaction(); }
    // Why the last PSetDataBaseName failed (no password in it); empty after success.
    const QString& LastConnectError() const { return lastConnectError_; }
    // The same with the engine's own words, for the user; no password in it.
    QString LastConnectReason() const;

    fb::TConnection& Connection() { return connection_; }
    // Starts the transaction when none is active; throws when not connected.
    void EnsureTransaction();

    TIBDataSet IBOperation;
    TIBDataSet IBPacientes;
    TIBDataSet IBQueryPacientes;
    TIBDataSet IBQueryBuscaPac;
    TIBDataSet IBMedicos;
    TIBDataSet IBQueryMedicos;
    TIBDataSet IBExames;
    TIBDataSet IBQueryExames;
    TIBDataSet IBQueryExamesOrto;
    TIBDataSet IBLaudos;
    TIBDataSet IBQueryLaudos;
    TIBDataSet IBLaudosTexto;
    TIBDataSet IBQID;
    TIBDataSet IBIdiomaOperation;
    TIBDataSet IBIdioma;
    TIBDataSet IBIdiomaDefault;

    // Every dataset of the module, in declaration order.
    std::vector<TIBDataSet*> DataSets();

private:
    void CloseAll(bool unprepare);

    fb::TConnection connection_;
    TDatabaseCredentials credentials_;
    QString databaseName_;
    QString workingPassword_;
    QString lastConnectError_;
    QString lastConnectDetail_;
};

// The process-wide database module (created first at program start).
TDMPrincipal* DMPrincipal();
void SetDMPrincipal(TDMPrincipal* module);

} // namespace kx
