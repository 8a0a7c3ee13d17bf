#include "UfrmDataModule.h"

#include "UBAlertService.h"
#include "UBConstantes.h"

#include <QtGlobal>

namespace kx {

namespace {

// Rows fetched per step: a screenful of a grid, so a search shows at once
// whatever the table's size.
constexpr int kFetchBatch = 64;

TDMPrincipal* g_module = nullptr;

QString DisplayText(const QVariant& v)
{
    switch (v.typeId()) {
    case QMetaType::QDate: return v.toDate().toString(QStringLiteral("dd/MM/yyyy"));
    case QMetaType::QTime: return v.toTime().toString(QStringLiteral("HH:mm:ss"));
    case QMetaType::QDateTime: return v.toDateTime().toString(QStringLiteral("dd/MM/yyyy HH:mm:ss"));
    case QMetaType::Double: return QString::number(v.toDouble(), 'g', 15);
    case QMetaType::QByteArray: return QStringLiteral("(BLOB)");
    default: return v.toString();
    }
}

} // namespace

TDMPrincipal* DMPrincipal() { return g_module; }
void SetDMPrincipal(TDMPrincipal* module) { g_module = module; }

// ---------------------------------------------------------------- dataset

TIBDataSet::TIBDataSet(TDMPrincipal& owner, QString name, Kind kind, QString textOrTable)
    : owner_(owner), name_(std::move(name)), kind_(kind)
{
    if (kind_ == Kind::Table)
        table_ = std::move(textOrTable);
    else
        sql_ = std::move(textOrTable);
}

TIBDataSet::~TIBDataSet() = default;

QString TIBDataSet::SQL() const
{
    return kind_ == Kind::Table ? QStringLiteral("SELECT * FROM ") + table_ : sql_;
}

void TIBDataSet::SetSQL(const QString& text)
{
    Close();
    if (kind_ == Kind::Query)
        sql_ = text;
}

fb::TStatement& TIBDataSet::Prepared()
{
    owner_.EnsureTransaction();
    const QString text = SQL();
    if (text.trimmed().isEmpty())
        throw DatabaseError(QStringLiteral("\r\rComando SQL vazio em %1.").arg(name_));
    if (!statement_ || preparedText_ != text) {
        statement_.reset();
        statement_ = std::make_unique<fb::TStatement>(owner_.Connection(), text);
        preparedText_ = text;
    }
    return *statement_;
}

void TIBDataSet::Unprepare()
{
    Close();
    statement_.reset();
    preparedText_.clear();
}

void TIBDataSet::Open()
{
    Close();
    fb::TStatement& statement = Prepared();
    statement.Open(params_);
    beginResetModel();
    columns_ = statement.ColumnNames();
    rows_.clear();
    active_ = true;
    endResetModel();
    try {
        FetchRows(kFetchBatch);
    } catch (...) {
        Close();
        throw;
    }
    First();
}

void TIBDataSet::Close()
{
    if (statement_)
        statement_->CloseCursor();
    if (!active_ && rows_.empty() && columns_.isEmpty())
        return;
    beginResetModel();
    rows_.clear();
    columns_.clear();
    active_ = false;
    endResetModel();
    current_ = -1;
    eof_ = bof_ = true;
}

void TIBDataSet::ExecSQL()
{
    Close();
    Prepared().Execute(params_);
}

bool TIBDataSet::FetchRows(int count)
{
    if (!statement_ || !statement_->CursorOpen())
        return false;
    std::vector<QVector<QVariant>> fetched;
    QVector<QVariant> row;
    for (int i = 0; i < count && statement_->Fetch(row); ++i)
        fetched.push_back(row);
    if (fetched.empty())
        return false;
    const int first = int(rows_.size());
    beginInsertRows(QModelIndex(), first, first + int(fetched.size()) - 1);
    for (auto& r : fetched)
        rows_.push_back(std::move(r));
    endInsertRows();
    return true;
}

void TIBDataSet::SetCurrent(int row)
{
    if (row == current_)
        return;
    current_ = row;
    Q_EMIT CurrentRowChanged(row);
}

void TIBDataSet::First()
{
    bof_ = true;
    eof_ = rows_.empty();
    SetCurrent(rows_.empty() ? -1 : 0);
}

void TIBDataSet::Next()
{
    if (current_ < 0) {
        eof_ = true;
        return;
    }
    if (current_ + 1 >= int(rows_.size()))
        FetchRows(kFetchBatch);
    if (current_ + 1 < int(rows_.size())) {
        bof_ = false;
        eof_ = false;
        SetCurrent(current_ + 1);
    } else {
        eof_ = true;
    }
}

void TIBDataSet::Prior()
{
    if (current_ <= 0) {
        bof_ = true;
        return;
    }
    eof_ = false;
    SetCurrent(current_ - 1);
}

void TIBDataSet::Last()
{
    FetchAll();
    eof_ = true;
    bof_ = rows_.empty();
    SetCurrent(rows_.empty() ? -1 : int(rows_.size()) - 1);
}

void TIBDataSet::FetchAll()
{
    while (FetchRows(1024)) {
    }
}

bool TIBDataSet::SetRecNo(int row)
{
    while (row >= int(rows_.size()) && FetchRows(kFetchBatch)) {
    }
    if (row < 0 || row >= int(rows_.size()))
        return false;
    eof_ = bof_ = false;
    SetCurrent(row);
    return true;
}

bool TIBDataSet::Locate(const QString& field, const QVariant& value, bool caseInsensitive, bool partialKey)
{
    const int column = ColumnIndex(field);
    if (column < 0)
        throw Error(QStringLiteral("\r\rCampo %1 não encontrado em %2.").arg(field, name_));
    const Qt::CaseSensitivity cs = caseInsensitive ? Qt::CaseInsensitive : Qt::CaseSensitive;
    for (int row = 0;; ++row) {
        if (row >= int(rows_.size()) && !FetchRows(kFetchBatch))
            return false;
        const QVariant& v = rows_[size_t(row)][column];
        bool match;
        if (value.typeId() == QMetaType::QString) {
            const QString text = v.toString();
            match = partialKey ? text.startsWith(value.toString(), cs) : text.compare(value.toString(), cs) == 0;
        } else {
            match = v == value;
        }
        if (match) {
            eof_ = bof_ = false;
            SetCurrent(row);
            return true;
        }
    }
}

int TIBDataSet::ColumnIndex(const QString& name) const
{
    for (int i = 0; i < columns_.size(); ++i)
        if (columns_[i].compare(name, Qt::CaseInsensitive) == 0)
            return i;
    return -1;
}

QVariant TIBDataSet::FieldByName(const QString& name) const
{
    const int column = ColumnIndex(name);
    if (column < 0) {
        if (!active_)
            return QVariant();
        throw Error(QStringLiteral("\r\rCampo %1 não encontrado em %2.").arg(name, name_));
    }
    if (current_ < 0)
        return QVariant();
    return rows_[size_t(current_)][column];
}

QString TIBDataSet::FieldAsString(const QString& name) const
{
    const QVariant v = FieldByName(name);
    return v.isNull() ? QString() : DisplayText(v);
}

int TIBDataSet::FieldAsInteger(const QString& name) const
{
    const QVariant v = FieldByName(name);
    return v.isNull() ? 0 : v.toInt();
}

double TIBDataSet::FieldAsFloat(const QString& name) const
{
    const QVariant v = FieldByName(name);
    return v.isNull() ? 0.0 : v.toDouble();
}

QDate TIBDataSet::FieldAsDate(const QString& name) const { return FieldByName(name).toDate(); }
QTime TIBDataSet::FieldAsTime(const QString& name) const { return FieldByName(name).toTime(); }

QByteArray TIBDataSet::FieldAsBytes(const QString& name) const
{
    const QVariant v = FieldByName(name);
    return v.typeId() == QMetaType::QString ? v.toString().toUtf8() : v.toByteArray();
}

QVariant TIBDataSet::Value(int row, const QString& name) const
{
    const int column = ColumnIndex(name);
    if (column < 0 || row < 0 || row >= int(rows_.size()))
        return QVariant();
    return rows_[size_t(row)][column];
}

int TIBDataSet::rowCount(const QModelIndex& parent) const { return parent.isValid() ? 0 : int(rows_.size()); }
int TIBDataSet::columnCount(const QModelIndex& parent) const { return parent.isValid() ? 0 : int(columns_.size()); }

QVariant TIBDataSet::data(const QModelIndex& index, int role) const
{
    if (!index.isValid() || index.row() >= int(rows_.size()) || index.column() >= columns_.size())
        return QVariant();
    const QVariant& v = rows_[size_t(index.row())][index.column()];
    if (role == Qt::DisplayRole)
        return v.isNull() ? QString() : DisplayText(v);
    if (role == Qt::EditRole)
        return v;
    return QVariant();
}

QVariant TIBDataSet::headerData(int section, Qt::Orientation orientation, int role) const
{
    if (role != Qt::DisplayRole)
        return QVariant();
    if (orientation == Qt::Horizontal)
        return section >= 0 && section < columns_.size() ? QVariant(columns_[section]) : QVariant();
    return section + 1;
}

bool TIBDataSet::canFetchMore(const QModelIndex& parent) const
{
    return !parent.isValid() && statement_ && statement_->CursorOpen();
}

void TIBDataSet::fetchMore(const QModelIndex& parent)
{
    if (parent.isValid())
        return;
    // Called by a view while it paints: a failure must not unwind through
    // Qt. The rows already fetched stay; the next operation reports the fault.
    try {
        FetchRows(kFetchBatch);
    } catch (const std::exception& e) {
        if (statement_)
            statement_->CloseCursor();
        QString text = QString::fromUtf8(e.what());
        qWarning("kestrax: %s: rows not fetched: %s", qPrintable(name_),
                 qPrintable(text.replace(QLatin1Char('\r'), QLatin1Char(' ')).simplified()));
    }
}

// ---------------------------------------------------------------- module

TDatabaseCredentials CredentialsFrom(const TPlataformaQX& p)
{
    TDatabaseCredentials c;
    if (!p.USUARIOBANCO.isEmpty())
        c.user = p.USUARIOBANCO;
    if (!p.SENHABANCO1.isEmpty())
        c.password1 = p.SENHABANCO1;
    if (!p.SENHABANCO2.isEmpty())
        c.password2 = p.SENHABANCO2;
    return c;
}

QString ScrubPasswords(QString text, const TDatabaseCredentials& credentials)
{
    for (const QString& password : {credentials.password1, credentials.password2})
        if (!password.isEmpty())
            text.replace(password, QStringLiteral("****"));
    return text;
}

TDMPrincipal::TDMPrincipal(QObject* parent)
    : QObject(parent),
      IBOperation(*this, QStringLiteral("IBOperation"), TIBDataSet::Kind::Query, QString()),
      IBPacientes(*this, QStringLiteral("IBPacientes"), TIBDataSet::Kind::Table, QStringLiteral("PACIENTES")),
      IBQueryPacientes(*this, QStringLiteral("IBQueryPacientes"), TIBDataSet::Kind::Query,
                       QStringLiteral("select * from PACIENTES")),
      IBQueryBuscaPac(*this, QStringLiteral("IBQueryBuscaPac"), TIBDataSet::Kind::Query,
                      QStringLiteral("SELECT *  FROM PACIENTES")),
      IBMedicos(*this, QStringLiteral("IBMedicos"), TIBDataSet::Kind::Table, QStringLiteral("MEDICOS")),
      IBQueryMedicos(*this, QStringLiteral("IBQueryMedicos"), TIBDataSet::Kind::Query,
                     QStringLiteral("select CODIGO from MEDICOS")),
      IBExames(*this, QStringLiteral("IBExames"), TIBDataSet::Kind::Table, QStringLiteral("EXAMES")),
      IBQueryExames(*this, QStringLiteral("IBQueryExames"), TIBDataSet::Kind::Query,
                    QStringLiteral("select * from EXAMES")),
      IBQueryExamesOrto(*this, QStringLiteral("IBQueryExamesOrto"), TIBDataSet::Kind::Query,
                        QStringLiteral("select * from EXAMESORTO")),
      IBLaudos(*this, QStringLiteral("IBLaudos"), TIBDataSet::Kind::Table, QStringLiteral("LAUDOS")),
      IBQueryLaudos(*this, QStringLiteral("IBQueryLaudos"), TIBDataSet::Kind::Query, QString()),
      IBLaudosTexto(*this, QStringLiteral("IBLaudosTexto"), TIBDataSet::Kind::Table, QStringLiteral("LAUDOSTEXTO")),
      IBQID(*this, QStringLiteral("IBQID"), TIBDataSet::Kind::Query, QString()),
      IBIdiomaOperation(*this, QStringLiteral("IBIdiomaOperation"), TIBDataSet::Kind::Query,
                        QStringLiteral("select * from LANG")),
      IBIdioma(*this, QStringLiteral("IBIdioma"), TIBDataSet::Kind::Table, QStringLiteral("IDIOMA")),
      IBIdiomaDefault(*this, QStringLiteral("IBIdiomaDefault"), TIBDataSet::Kind::Table,
                      QStringLiteral("IDIOMA_DEFAULT"))
{
}

TDMPrincipal::~TDMPrincipal()
{
    PDesconectionDataBase();
    if (g_module == this)
        g_module = nullptr;
}

std::vector<TIBDataSet*> TDMPrincipal::DataSets()
{
    return {&IBOperation, &IBPacientes,  &IBQueryPacientes, &IBQueryBuscaPac, &IBMedicos,         &IBQueryMedicos,
            &IBExames,    &IBQueryExames, &IBQueryExamesOrto, &IBLaudos,      &IBQueryLaudos,     &IBLaudosTexto,
            &IBQID,       &IBIdiomaOperation, &IBIdioma,     &IBIdiomaDefault};
}

void TDMPrincipal::CloseAll(bool unprepare)
{
    for (TIBDataSet* d : DataSets()) {
        if (unprepare)
            d->Unprepare();
        else
            d->Close();
    }
}

bool TDMPrincipal::PSetDataBaseName(const QString& path)
{
    try {
        PDesconectionDataBase();
        databaseName_ = path;
        lastConnectError_.clear();
        lastConnectDetail_.clear();
        workingPassword_.clear();
        bool opened = false;
        for (const QString& password : {credentials_.password1, credentials_.password2}) {
            try {
                connection_.Attach(path, credentials_.user, password);
                workingPassword_ = password;
                opened = true;
                break;
            } catch (const DatabaseError& e) {
                lastConnectError_ = ScrubPasswords(e.Message().trimmed(), credentials_);
                lastConnectDetail_ = ScrubPasswords(e.Detail().trimmed(), credentials_);
            }
        }
        if (!opened) {
            qWarning("kestrax: database %s not opened: %s", qPrintable(path),
                     qPrintable(QString(lastConnectError_).replace(QLatin1Char('\r'), QLatin1Char(' ')).simplified()));
            ShowAlert(QStringLiteral("\r\rUsuário/Senha de BD incorreto!"), QStringLiteral("S"));
            return false;
        }
        lastConnectError_.clear();
        lastConnectDetail_.clear();
        if (!connection_.Ping()) {
            lastConnectError_ = QStringLiteral("O banco de dados não respondeu.");
            return false;
        }
        PConnectDataBase();
        return true;
    } catch (const std::exception& e) {
        if (lastConnectError_.isEmpty())
            lastConnectError_ = ScrubPasswords(QString::fromUtf8(e.what()).trimmed(), credentials_);
        return false;
    } catch (...) {
        return false;
    }
}

QString TDMPrincipal::LastConnectReason() const
{
    QString reason = lastConnectError_;
    // The engine's words say more than the translation (which file, which
    // host, what the operating system answered).
    QString detail = lastConnectDetail_;
    detail.replace(QLatin1Char('\n'), QLatin1Char('\r'));
    if (!detail.isEmpty() && !reason.contains(detail))
        reason += (reason.isEmpty() ? QString() : QStringLiteral("\r")) + detail;
    return ScrubPasswords(reason, credentials_);
}

void TDMPrincipal::PConnectDataBase()
{
    if (!connection_.Attached()) {
        std::unique_ptr<DatabaseError> failure;
        for (const QString& password : {workingPassword_, credentials_.password1, credentials_.password2}) {
            if (password.isNull())
                continue;
            try {
                connection_.Attach(databaseName_, credentials_.user, password);
                workingPassword_ = password;
                failure.reset();
                break;
            } catch (const DatabaseError& e) {
                failure = std::make_unique<DatabaseError>(e);
            }
        }
        if (failure)
            throw *failure;
    }
    connection_.StartTransaction();
}

void TDMPrincipal::PDesconectionDataBase()
{
    // Statements belong to the attachment: free them while it is there.
    CloseAll(true);
    connection_.Detach();
}

void TDMPrincipal::EnsureTransaction()
{
    if (!connection_.Attached())
        throw DatabaseError(QStringLiteral("\r\rO banco de dados não está conectado."));
    connection_.StartTransaction();
}

void TDMPrincipal::PCommitDataBase()
{
    CloseAll(false);
    connection_.Commit();
    connection_.StartTransaction();
    for (TIBDataSet* d : {&IBMedicos, &IBPacientes, &IBExames, &IBLaudos, &IBLaudosTexto, &IBQueryPacientes})
        d->Open();
}

} // namespace kx
