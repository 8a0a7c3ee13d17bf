/*
 * Builds and runs the frameless 1280×800 exam browser dialog: a doctor filter and patient grid on
 * the left, the chosen patient's exam list in the middle, an information panel that a
 * diagnosis/observation panel can replace, and a column of map buttons. The grid shows the data
 * module's patient query directly, and SyncGrid and PatientChanged keep the grid selection, the
 * labels and the exam list in step with the query's current record. The flag syncing_ stops the
 * grid's own row-change handler from answering those moves made by code. Listing, exam lookup,
 * deletion and saving are asked of logic_, button enabling of ButtonStates, and map modules open
 * through handOver_. examplesMode_ swaps the patient grid for a list of example categories, and
 * the wait form is shown around slow steps.
 */
#include "UfrmExames.h"

#include "UBAlertService.h"
#include "UBGlobals.h"
#include "UBScreenSupport.h"
#include "UfrmAguarde.h"
#include "UfrmCadastroPacientes.h"
#include "UfrmDataModule.h"
#include "UfrmNovoExame.h"
#include "UDPacientes.h"

#include <algorithm>
#include <functional>
#include <iterator>

#include <QAbstractItemView>
#include <QComboBox>
#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QHeaderView>
#include <QItemSelectionModel>
#include <QLabel>
#include <QLineEdit>
#include <QKeyEvent>
#include <QListWidget>
#include <QMouseEvent>
#include <QPainter>
#include <QPointer>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QShowEvent>
#include <QStyledItemDelegate>
#include <QTabWidget>
#include <QTableView>
#include <QTimer>
#include <QToolButton>
#include <QHBoxLayout>
#include <QVBoxLayout>
#include <QWheelEvent>

namespace kx {

namespace {

// Where the diagnosis panel goes while a memo is edited, over the lists, so
// the memo has room; after a save it goes back to its own place, that of the
// information panel, where it covers none of the exam buttons.
const QPoint kDiagEditPlace(315, 230);

// The two colours of the screen.
const QColor kLight(242, 250, 252);
const QColor kDark(23, 15, 40);

// Rules are matched by objectName (#name) or by the "class" dynamic property (.card, .caption,
// .map, .field, .value) that Card, Caption and BuildLayout set; the combo's down-arrow rule is
// appended in the constructor because it needs the icon folder's path.
const char* const kStyle = R"(
QDialog#frmExames { background-color: #e6ebef; }
QWidget#pnlTopo { background-color: #170f28; }
QWidget#pnlTopo QLabel { color: #f2fafc; }
QLabel#lblTitulo { font-size: 20pt; font-weight: bold; }
QLabel#lblSubtitulo { font-size: 11pt; color: #b9b3c9; }
QLabel.caption { color: #4a5561; font-size: 9pt; font-weight: bold; letter-spacing: 1px; }
QFrame.card { background-color: #ffffff; border: 1px solid #cfd8e0; border-radius: 10px; }
QComboBox#CBMedicos { background: #ffffff; border: 1px solid #b8c4cf; border-radius: 6px; padding: 4px 10px;
    font-size: 12pt; min-height: 30px; color: #170f28; }
QLineEdit#edtBuscaPac { background: #ffffff; border: 1px solid #b8c4cf; border-radius: 6px; padding: 4px 8px;
    font-size: 12pt; min-height: 30px; }
QComboBox#CBMedicos::drop-down { border: none; width: 30px; }
QComboBox#CBMedicos QAbstractItemView { background: #ffffff; border: 1px solid #b8c4cf; }
QLineEdit#edtBuscaPac:focus, QComboBox#CBMedicos:focus { border-color: #2b7a9b; }
QTableView, QListWidget { background: #ffffff; border: none; font-size: 11pt; outline: 0; }
QPushButton { background: #ffffff; border: 1px solid #b8c4cf; border-radius: 6px; padding: 6px 10px;
    color: #170f28; font-size: 10pt; }
QPushButton:hover { background: #f2fafc; border-color: #2b7a9b; }
QPushButton:pressed, QPushButton:checked { background: #170f28; color: #f2fafc; border-color: #170f28; }
QPushButton:disabled { background: #eef1f4; color: #9aa4ae; border-color: #d7dee5; }
QPushButton#btnNovoExame { background: #1f6f8b; color: #ffffff; border: none; font-size: 12pt; font-weight: bold; }
QPushButton#btnNovoExame:hover { background: #25809f; }
QPushButton#btnNovoExame:disabled { background: #b9c9d1; color: #eef1f4; }
QPushButton#btnExcluirExame { color: #a4262c; border-color: #e2b4b6; font-weight: bold; }
QPushButton#btnExcluirExame:disabled { color: #c9b3b4; border-color: #e6dcdc; }
QPushButton#btnLaudo { font-weight: bold; }
QPushButton.map { text-align: left; padding-left: 16px; font-size: 11pt; font-weight: bold;
    border-left: 5px solid #1f6f8b; }
QPushButton.map:disabled { border-left: 5px solid #d7dee5; }
QPushButton#btnSair { background: transparent; color: #f2fafc; border: 1px solid #4b3f66; font-size: 11pt; }
QPushButton#btnSair:hover { background: #2c2145; }
QToolButton { background: transparent; border: 1px solid transparent; border-radius: 5px; padding: 3px; }
QToolButton:hover { background: #f2fafc; border-color: #b8c4cf; }
QLabel.field { color: #5b6672; font-size: 9pt; }
QLabel.value { color: #170f28; font-size: 11pt; font-weight: bold; }
QLabel#imgPreview { background: #f2fafc; border: 1px dashed #b8c4cf; border-radius: 8px; color: #6b7682; }
QTabWidget::pane { border: none; }
QTabBar::tab { background: #eef1f4; color: #4a5561; padding: 8px 18px; border-top-left-radius: 6px;
    border-top-right-radius: 6px; margin-right: 2px; font-weight: bold; }
QTabBar::tab:selected { background: #170f28; color: #f2fafc; }
QPlainTextEdit { background: #ffffff; border: 1px solid #cfd8e0; border-radius: 6px; font-size: 11pt; padding: 4px; }
QPlainTextEdit:disabled { background: #f6f8fa; color: #33404c; }
)";

// Patient grid: light rows for even record numbers, the selected row dark
// with bold light text, the text 10 pixels in from the cell's corner.
// A row under a dragging pointer is green.
class TPatientDelegate : public QStyledItemDelegate {
public:
    // Keeps a reference, not a copy, to the dialog's drag row, so each paint sees the value
    // GridDrag last stored; the int must outlive the delegate, which holds because the delegate is
    // a child of the grid inside the dialog.
    TPatientDelegate(const int& dragRow, QObject* parent) : QStyledItemDelegate(parent), dragRow_(dragRow) {}
    void paint(QPainter* p, const QStyleOptionViewItem& option, const QModelIndex& index) const override
    {
        const bool selected = option.state & QStyle::State_Selected;
        // Row index 0 is record 1, so it is white and row 1 (record 2) gets the light colour; this
        // is the opposite phase from TExamDelegate, where index 1 is light.
        const bool evenRecord = (index.row() + 1) % 2 == 0;
        // The drag highlight wins over selection: a row that is both selected and under the
        // dragging pointer is painted green, but its text still takes the selected pen and bold
        // font below.
        if (index.row() == dragRow_)
            p->fillRect(option.rect, QColor(0, 255, 0));
        else
            p->fillRect(option.rect, selected ? kDark : (evenRecord ? kLight : QColor(Qt::white)));
        QFont f = option.font;
        f.setBold(selected);
        p->setFont(f);
        p->setPen(selected ? kLight : QColor(Qt::black));
        // The text is offset 10 pixels right and down from the cell's top-left, and 6 pixels are
        // kept free on the right; on a 38-pixel row that leaves 28 pixels for the line.
        p->drawText(option.rect.adjusted(10, 10, -6, 0), Qt::AlignLeft | Qt::AlignTop,
                    index.data(Qt::DisplayRole).toString());
    }
    QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override
    {
        // Keeps the base width but forces 38 pixels, the same value BuildLayout gives the grid's
        // vertical header, so painting and row layout agree.
        return {QStyledItemDelegate::sizeHint(option, index).width(), 38};
    }

private:
    const int& dragRow_;
};

// Exam and example lists: odd indexes light, even ones white; the selected
// item dark; an orthokeratology exam carries a tag.
class TExamDelegate : public QStyledItemDelegate {
public:
    using QStyledItemDelegate::QStyledItemDelegate;
    void paint(QPainter* p, const QStyleOptionViewItem& option, const QModelIndex& index) const override
    {
        const bool selected = option.state & QStyle::State_Selected;
        // index.row() % 2 is nonzero for odd indexes, so row 0 is white and row 1 light.
        p->fillRect(option.rect, selected ? kDark : (index.row() % 2 ? kLight : QColor(Qt::white)));
        QFont f = option.font;
        f.setBold(selected);
        p->setFont(f);
        p->setPen(selected ? kLight : QColor(Qt::black));
        // Text is inset 12 pixels from the left and 10 from the right; the tag below is placed
        // against this inset right edge.
        const QRect r = option.rect.adjusted(12, 0, -10, 0);
        p->drawText(r, Qt::AlignLeft | Qt::AlignVCenter, index.data(Qt::DisplayRole).toString());
        // The kind comes from Qt::UserRole, which ListExams fills from each TExamItem and
        // slistExempSelect sets to kExamKindNormal for example items.
        if (index.data(Qt::UserRole).toInt() == kExamKindOrto) {
            QFont tf = option.font;
            // The tag text is three quarters of the row font's point size, bold.
            tf.setPointSizeF(tf.pointSizeF() * 0.75);
            tf.setBold(true);
            p->setFont(tf);
            // A 54×20 rounded box whose right edge is the text area's right edge, centred
            // vertically: on a 40-pixel row starting at y=0 its centre y is 19 (QRect::center
            // rounds down), so the box spans y 9 to 28.
            const QRect tag(r.right() - 54, r.center().y() - 10, 54, 20);
            p->setRenderHint(QPainter::Antialiasing);
            p->setPen(Qt::NoPen);
            // Colours are swapped on a selected row so the tag stays visible on the dark
            // background.
            p->setBrush(selected ? kLight : QColor(0x1f, 0x6f, 0x8b));
            p->drawRoundedRect(tag, 9, 9);
            p->setPen(selected ? kDark : QColor(Qt::white));
            p->drawText(tag, Qt::AlignCenter, QStringLiteral("ORTO"));
        }
    }
    QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override
    {
        // Fixed row height of 40 pixels, width left to the base delegate.
        return {QStyledItemDelegate::sizeHint(option, index).width(), 40};
    }
};

} // namespace

// Hands the painting of a row to its drawer; an exception there must not
// reach Qt's paint event, so it is caught and reported.
class TGuardedRowDrawer : public QStyledItemDelegate {
public:
    // The drawer must not be null: SetDrawer dereferences it at once. failed is called, with no
    // arguments, each time the drawer throws while painting.
    TGuardedRowDrawer(QAbstractItemDelegate* drawer, std::function<void()> failed, QObject* parent)
        : QStyledItemDelegate(parent), failed_(std::move(failed))
    {
        SetDrawer(drawer);
    }
    // Takes ownership of the new drawer by reparenting it to this object and deletes the previous
    // one; the first call deletes nullptr, which is allowed. Passing the drawer already held would
    // delete it before use.
    void SetDrawer(QAbstractItemDelegate* drawer)
    {
        delete drawer_;
        drawer_ = drawer;
        drawer_->setParent(this);
    }
    void paint(QPainter* p, const QStyleOptionViewItem& option, const QModelIndex& index) const override
    {
        // Saving and restoring the painter around the drawer means a drawer that throws halfway,
        // or changes pen, font or brush, leaves the painter as the view handed it over.
        p->save();
        try {
            drawer_->paint(p, option, index);
        } catch (...) {
            failed_();
        }
        p->restore();
    }
    QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override
    {
        // Size hints are not guarded: an exception here leaves this method.
        return drawer_->sizeHint(option, index);
    }

private:
    QAbstractItemDelegate* drawer_ = nullptr;
    std::function<void()> failed_;
};

namespace {

// Doctor filter: items 35 high, "Lucida Sans" 15 pt, text at (+5, +5); the
// selected item dark, the others black on light (odd) or the window colour.
class TDoctorDelegate : public QStyledItemDelegate {
public:
    using QStyledItemDelegate::QStyledItemDelegate;
    void paint(QPainter* p, const QStyleOptionViewItem& option, const QModelIndex& index) const override
    {
        // Mouse-over counts as selected, so the item under the pointer in the open popup is
        // painted dark like the current one.
        const bool selected = option.state & (QStyle::State_Selected | QStyle::State_MouseOver);
        p->fillRect(option.rect, selected ? kDark
                                          : (index.row() % 2 ? kLight : option.palette.color(QPalette::Window)));
        // The font is built fresh each time rather than taken from the option, so the popup
        // ignores the style sheet's font size for its items.
        QFont f(QStringLiteral("Lucida Sans"));
        f.setPointSize(15);
        p->setFont(f);
        p->setPen(selected ? kLight : QColor(Qt::black));
        p->drawText(option.rect.adjusted(5, 5, -5, 0), Qt::AlignLeft | Qt::AlignTop,
                    index.data(Qt::DisplayRole).toString());
    }
    QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override
    {
        return {QStyledItemDelegate::sizeHint(option, index).width(), 35};
    }
};

// The wait form shown for the length of a long operation, when it exists.
class TWaitScope {
public:
    // frmAguarde() may return null, in which case the scope does nothing. repaint() draws the form
    // at once, before the slow work that follows blocks the event loop.
    TWaitScope() : form_(frmAguarde())
    {
        if (form_) {
            form_->show();
            form_->repaint();
        }
    }
    // QPointer turns null if the form was destroyed while the scope was open, so hide() is then
    // skipped.
    ~TWaitScope()
    {
        if (form_)
            form_->hide();
    }
    // Copies are forbidden so that each scope hides the form exactly once, in the one destructor.
    TWaitScope(const TWaitScope&) = delete;
    TWaitScope& operator=(const TWaitScope&) = delete;

private:
    QPointer<TfrmAguarde> form_;
};

// The "class" property selects the QFrame.card rule of the style sheet; the frame is positioned
// absolutely, with no layout.
QFrame* Card(QWidget* parent, const QRect& geometry)
{
    auto* f = new QFrame(parent);
    f->setProperty("class", QStringLiteral("card"));
    f->setGeometry(geometry);
    return f;
}

// The "class" property selects the QLabel.caption rule.
QLabel* Caption(QWidget* parent, const QString& text, const QRect& geometry)
{
    auto* l = new QLabel(text, parent);
    l->setProperty("class", QStringLiteral("caption"));
    l->setGeometry(geometry);
    return l;
}

} // namespace

// Members are initialised in their declaration order in the class, and handOver_ is given logic_,
// so logic_ must be declared before handOver_.
TfrmExames::TfrmExames(TDMPrincipal& dm, QString iconFolder, QWidget* parent)
    : QDialog(parent), dm_(dm), logic_(dm), handOver_(dm, logic_), iconFolder_(std::move(iconFolder))
{
    setObjectName(QStringLiteral("frmExames"));
    setWindowTitle(QStringLiteral("Exames"));
    setWindowFlag(Qt::FramelessWindowHint);
    setModal(true);
    // Every child is placed with absolute geometry computed for this fixed size, so the size must
    // not change without moving them.
    setFixedSize(1280, 800);
    setStyleSheet(QString::fromUtf8(kStyle) +
                  QStringLiteral("QComboBox#CBMedicos::down-arrow { image: url(%1); width: 16px; height: 16px; }")
                      .arg(QDir(iconFolder_).filePath(QStringLiteral("seta-baixo.svg"))));
    // BuildLayout ends with UpdateExamPanel(false), which touches every button and label; nothing
    // it reaches uses TimerAguarde, which is created only after.
    BuildLayout();

    TimerAguarde = new QTimer(this);
    TimerAguarde->setObjectName(QStringLiteral("TimerAguarde"));
    // Single shot of one second: started by onModuleStarting, it hides the wait form shown just
    // before the module's window appears; btnMapaClick and done stop it when no module opens or
    // the dialog closes.
    TimerAguarde->setSingleShot(true);
    TimerAguarde->setInterval(1000);
    connect(TimerAguarde, &QTimer::timeout, this, [] {
        if (TfrmAguarde* w = frmAguarde())
            w->hide();
    });
    // The module runs modally inside the call; the timer takes the wait form
    // away while its window is up.
    handOver_.onModuleStarting = [this] {
        if (TfrmAguarde* w = frmAguarde()) {
            w->show();
            w->repaint();
        }
        TimerAguarde->start();
    };
}

TfrmExames::~TfrmExames() = default;

// Looks for "<name>.svg" in the icon folder; a missing file gives a null icon, so buttons show
// only their text and pixmaps made from it are null.
QIcon TfrmExames::Picture(const QString& name) const
{
    const QString path = QDir(iconFolder_).filePath(name + QStringLiteral(".svg"));
    return QFileInfo::exists(path) ? QIcon(path) : QIcon();
}

QString TfrmExames::NotAvailableText()
{
    // The \r characters are the line breaks of the alert text, as in the other ShowAlert calls.
    return QStringLiteral("\r\rEsta função ainda não está disponível\rnesta versão do programa.");
}

// Twelve buttons, in the order they stand in the map column; BuildLayout relies on this list to
// connect each of them.
QList<QPushButton*> TfrmExames::MapButtons() const
{
    return {btnAberrometria, btnAxial,      btnDiferencial, btnDuplo,    btnElevacao, btnLenteEscleral,
            btnLenteContato, btnMultiMapas, btnRefrativo,   btnTangencial, btnSimulens, btnDiagObs};
}

void TfrmExames::BuildLayout()
{
    // Top bar.
    pnlTopo = new QWidget(this);
    pnlTopo->setObjectName(QStringLiteral("pnlTopo"));
    // Without this attribute a plain QWidget does not paint the background-color given to #pnlTopo
    // in the style sheet.
    pnlTopo->setAttribute(Qt::WA_StyledBackground);
    pnlTopo->setGeometry(0, 0, 1280, 64);
    auto* logo = new QLabel(pnlTopo);
    logo->setPixmap(Picture(QStringLiteral("marca")).pixmap(40, 40));
    logo->setGeometry(20, 12, 40, 40);
    auto* titulo = new QLabel(QStringLiteral("Exames"), pnlTopo);
    titulo->setObjectName(QStringLiteral("lblTitulo"));
    titulo->setGeometry(72, 6, 300, 32);
    auto* sub = new QLabel(QStringLiteral("Pacientes, exames e mapas"), pnlTopo);
    sub->setObjectName(QStringLiteral("lblSubtitulo"));
    sub->setGeometry(73, 36, 400, 20);
    btnSair = new QPushButton(Picture(QStringLiteral("sair")), QStringLiteral("  Sair"), pnlTopo);
    btnSair->setObjectName(QStringLiteral("btnSair"));
    btnSair->setIconSize(QSize(24, 24));
    btnSair->setGeometry(1140, 12, 120, 40);
    connect(btnSair, &QPushButton::clicked, this, &TfrmExames::btnSairClick);

    // Left column: doctor filter, search, patients.
    auto* left = Card(this, QRect(16, 80, 372, 704));
    Caption(left, QStringLiteral("MÉDICO RESPONSÁVEL"), QRect(16, 12, 300, 18));
    CBMedicos = new QComboBox(left);
    CBMedicos->setObjectName(QStringLiteral("CBMedicos"));
    CBMedicos->setGeometry(16, 34, 340, 40);
    // Up to 70 doctors show before the popup scrolls.
    CBMedicos->setMaxVisibleItems(70);
    CBMedicos->setItemDelegate(new TDoctorDelegate(CBMedicos));
    // activated is emitted only for a choice made by the user, not for setCurrentIndex from code,
    // so ListDoctors and ShowDoctorAndPatient do not call back into CBMedicosChange.
    connect(CBMedicos, &QComboBox::activated, this, &TfrmExames::CBMedicosChange);

    Caption(left, QStringLiteral("PACIENTES"), QRect(16, 88, 300, 18));
    edtBuscaPac = new QLineEdit(left);
    edtBuscaPac->setObjectName(QStringLiteral("edtBuscaPac"));
    edtBuscaPac->setPlaceholderText(QStringLiteral("Pesquisar"));
    edtBuscaPac->setToolTip(QStringLiteral("Pesquisar"));
    edtBuscaPac->setValidator(new TUpperCaseValidator(edtBuscaPac));
    edtBuscaPac->addAction(Picture(QStringLiteral("pesquisar")), QLineEdit::LeadingPosition);
    edtBuscaPac->setGeometry(16, 110, 296, 40);
    // Fires on every keystroke and also when btnDoctorClick or sButton3Click put a saved patient's
    // name here, which is how that patient is found and selected.
    connect(edtBuscaPac, &QLineEdit::textChanged, this, &TfrmExames::edtBuscaPacChange);
    btnLimpar = new QToolButton(left);
    btnLimpar->setObjectName(QStringLiteral("btnLimpar"));
    btnLimpar->setToolTip(QStringLiteral("LIMPAR"));
    btnLimpar->setIcon(Picture(QStringLiteral("limpar")));
    btnLimpar->setIconSize(QSize(22, 22));
    btnLimpar->setGeometry(318, 112, 38, 36);
    connect(btnLimpar, &QToolButton::clicked, this, &TfrmExames::btnLimparClick);

    DBGridPacientes = new QTableView(left);
    DBGridPacientes->setObjectName(QStringLiteral("DBGridPacientes"));
    DBGridPacientes->setGeometry(2, 160, 368, 400);
    // The grid's rows are the query's records, so a row number is directly a RecNo value, as
    // SyncGrid, PatientClicked and SaveMemo assume.
    DBGridPacientes->setModel(&dm_.IBQueryPacientes);
    DBGridPacientes->setItemDelegate(new TPatientDelegate(dragRow_, DBGridPacientes));
    // The filter on the viewport lets eventFilter turn wheel steps into arrow keys and handle
    // left-button drags.
    DBGridPacientes->viewport()->installEventFilter(this);
    DBGridPacientes->setSelectionBehavior(QAbstractItemView::SelectRows);
    DBGridPacientes->setSelectionMode(QAbstractItemView::SingleSelection);
    DBGridPacientes->setEditTriggers(QAbstractItemView::NoEditTriggers);
    DBGridPacientes->horizontalHeader()->setVisible(false);
    DBGridPacientes->horizontalHeader()->setStretchLastSection(true);
    DBGridPacientes->verticalHeader()->setVisible(false);
    // Matches TPatientDelegate's 38-pixel size hint.
    DBGridPacientes->verticalHeader()->setDefaultSectionSize(38);
    DBGridPacientes->setShowGrid(false);
    DBGridPacientes->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    connect(DBGridPacientes, &QTableView::clicked, this, [this] { PatientClicked(); });
    // A double click opens the edit dialog; the clicked signal of the same click has already
    // selected the patient.
    connect(DBGridPacientes, &QTableView::doubleClicked, this, &TfrmExames::sButton3Click);
    // Keys (and the wheel, turned into keys) move the grid: the patient follows.
    connect(DBGridPacientes->selectionModel(), &QItemSelectionModel::currentRowChanged, this,
            [this](const QModelIndex& current) {
                // Ignores moves made by SyncGrid and SaveMemo (syncing_), invalid indexes, and
                // rows the query is already on, so a code-driven selection does not refresh the
                // patient a second time.
                if (syncing_ || !current.isValid() || current.row() == dm_.IBQueryPacientes.RecNo())
                    return;
                Guarded([&] {
                    dm_.IBQueryPacientes.SetRecNo(current.row());
                    PatientChanged();
                });
            });
    connect(&dm_.IBQueryPacientes, &QAbstractItemModel::modelReset, this, [this] {
        // Only the name is shown, whatever the query's columns.
        const int nome = dm_.IBQueryPacientes.FieldNames().indexOf(QStringLiteral("NOME"));
        for (int c = 0; c < dm_.IBQueryPacientes.columnCount(); ++c)
            DBGridPacientes->setColumnHidden(c, c != nome);
    });

    // Sits over the patient grid and the navigator (y 160 to 602); btnExemploClick shows one or
    // the other.
    slistExemp = new QListWidget(left);
    slistExemp->setObjectName(QStringLiteral("slistExemp"));
    slistExemp->setGeometry(2, 160, 368, 442);
    slistExemp->setItemDelegate(new TExamDelegate(slistExemp));
    slistExemp->addItems(ExampleCategories());
    slistExemp->setVisible(false);
    connect(slistExemp, &QListWidget::itemSelectionChanged, this, &TfrmExames::slistExempSelect);

    pnlNavegador = new QWidget(left);
    pnlNavegador->setGeometry(16, 566, 340, 40);
    // Buttons 76 pixels wide placed every 88 pixels: x = 0, 88, 176, 264, the last ending at 340,
    // the panel's width.
    auto navButton = [this](const QString& icon, const QString& tip, int x) {
        auto* b = new QToolButton(pnlNavegador);
        b->setIcon(Picture(icon));
        b->setIconSize(QSize(22, 22));
        b->setToolTip(tip);
        b->setGeometry(x, 2, 76, 36);
        return b;
    };
    btnPrimeiro = navButton(QStringLiteral("nav-primeiro"), QStringLiteral("Primeiro"), 0);
    btnAnterior = navButton(QStringLiteral("nav-anterior"), QStringLiteral("Anterior"), 88);
    btnProximo = navButton(QStringLiteral("nav-proximo"), QStringLiteral("Próximo"), 176);
    btnUltimo = navButton(QStringLiteral("nav-ultimo"), QStringLiteral("Último"), 264);
    // step is any callable taking the query; after it moves the record, SyncGrid makes the grid
    // selection, labels and exam list follow.
    auto moveTo = [this](auto step) {
        Guarded([&] {
            step(dm_.IBQueryPacientes);
            SyncGrid();
        });
    };
    connect(btnPrimeiro, &QToolButton::clicked, this, [moveTo] { moveTo([](TIBDataSet& q) { q.First(); }); });
    connect(btnAnterior, &QToolButton::clicked, this, [moveTo] { moveTo([](TIBDataSet& q) { q.Prior(); }); });
    connect(btnProximo, &QToolButton::clicked, this, [moveTo] { moveTo([](TIBDataSet& q) { q.Next(); }); });
    connect(btnUltimo, &QToolButton::clicked, this, [moveTo] { moveTo([](TIBDataSet& q) { q.Last(); }); });

    auto patientButton = [left](const QString& name, const QString& text, const QIcon& icon, const QString& tip,
                                int x, int y) {
        auto* b = new QPushButton(icon, text, left);
        b->setObjectName(name);
        b->setToolTip(tip);
        b->setIconSize(QSize(20, 20));
        b->setGeometry(x, y, 166, 38);
        return b;
    };
    btnDoctor = patientButton(QStringLiteral("btnDoctor"), QStringLiteral("Adicionar"),
                              Picture(QStringLiteral("paciente-novo")), QStringLiteral("NOVO PACIENTE"), 16, 612);
    sButton3 = patientButton(QStringLiteral("sButton3"), QStringLiteral("Editar"),
                             Picture(QStringLiteral("paciente-editar")), QStringLiteral("EDITAR PACIENTE"), 190, 612);
    sButton4 = patientButton(QStringLiteral("sButton4"), QStringLiteral("Excluir"), Picture(QStringLiteral("excluir")),
                             QStringLiteral("DELETAR PACIENTE"), 16, 654);
    btnExemplo = patientButton(QStringLiteral("btnExemplo"), QStringLiteral("Exemplos"),
                               Picture(QStringLiteral("exemplos")), QStringLiteral("EXEMPLOS"), 190, 654);
    btnExemplo->setCheckable(true);
    // Overrides the 20-pixel icon size patientButton gave these four buttons with 18 pixels.
    for (QPushButton* b : {btnDoctor, sButton3, sButton4, btnExemplo}) {
        b->setIconSize(QSize(18, 18));
    }
    connect(btnDoctor, &QPushButton::clicked, this, &TfrmExames::btnDoctorClick);
    connect(sButton3, &QPushButton::clicked, this, &TfrmExames::sButton3Click);
    connect(sButton4, &QPushButton::clicked, this, &TfrmExames::sButton4Click);
    // toggled fires for programmatic setChecked as well as clicks, so any change of the check
    // state runs btnExemploClick.
    connect(btnExemplo, &QPushButton::toggled, this, &TfrmExames::btnExemploClick);

    // Middle column: exams.
    auto* mid = Card(this, QRect(400, 80, 320, 704));
    Caption(mid, QStringLiteral("EXAMES"), QRect(16, 12, 280, 18));
    lswPrincipal = new QListWidget(mid);
    lswPrincipal->setObjectName(QStringLiteral("lswPrincipal"));
    lswPrincipal->setGeometry(2, 36, 316, 434);
    // The exam delegate is created without a parent and handed to the guard, whose SetDrawer
    // reparents and owns it; SetExamRowDrawer can swap it later.
    examDrawer_ = new TGuardedRowDrawer(new TExamDelegate, [this] { DrawingFailed(); }, lswPrincipal);
    lswPrincipal->setItemDelegate(examDrawer_);
    lswPrincipal->setSelectionMode(QAbstractItemView::SingleSelection);
    connect(lswPrincipal, &QListWidget::itemSelectionChanged, this, &TfrmExames::lswPrincipalSelect);

    btnNovoExame = new QPushButton(Picture(QStringLiteral("exam")), QStringLiteral("  NOVO EXAME"), mid);
    btnNovoExame->setObjectName(QStringLiteral("btnNovoExame"));
    btnNovoExame->setIconSize(QSize(34, 34));
    btnNovoExame->setGeometry(16, 484, 288, 58);
    btnExcluirExame = new QPushButton(Picture(QStringLiteral("excluir")), QStringLiteral(" EXCLUIR EXAME"), mid);
    btnExcluirExame->setObjectName(QStringLiteral("btnExcluirExame"));
    btnExcluirExame->setGeometry(16, 608, 288, 44);
    btnLaudo = new QPushButton(Picture(QStringLiteral("laudo")), QStringLiteral(" LAUDO"), mid);
    btnLaudo->setObjectName(QStringLiteral("btnLaudo"));
    btnLaudo->setIconSize(QSize(22, 22));
    btnLaudo->setGeometry(16, 554, 288, 44);
    connect(btnNovoExame, &QPushButton::clicked, this, &TfrmExames::btnNovoExameClick);
    connect(btnExcluirExame, &QPushButton::clicked, this, &TfrmExames::btnExcluirExameClick);
    connect(btnLaudo, &QPushButton::clicked, this, &TfrmExames::btnLaudoClick);
    auto* dica = new QLabel(QStringLiteral("Escolha um exame para ver os dados e abrir os mapas."), mid);
    dica->setWordWrap(true);
    dica->setStyleSheet(QStringLiteral("color: #6b7682; font-size: 9pt;"));
    dica->setGeometry(16, 658, 288, 36);

    // Information panel.
    pnlInfoExame = Card(this, QRect(732, 80, 346, 704));
    pnlInfoExame->setObjectName(QStringLiteral("pnlInfoExame"));
    Caption(pnlInfoExame, QStringLiteral("EXAME SELECIONADO"), QRect(16, 12, 300, 18));
    // Each field takes 46 pixels: a 16-pixel title and a 24-pixel value. The eight fields start at
    // y = 40, 86, …, 362, so the last value ends at 402, above the preview at 420.
    int y = 40;
    auto field = [this, &y](const QString& title) {
        auto* t = new QLabel(title, pnlInfoExame);
        t->setProperty("class", QStringLiteral("field"));
        t->setGeometry(16, y, 314, 16);
        auto* v = new QLabel(QStringLiteral("-"), pnlInfoExame);
        v->setProperty("class", QStringLiteral("value"));
        v->setGeometry(16, y + 16, 314, 24);
        y += 46;
        return v;
    };
    lblProntuario = field(QStringLiteral("Prontuário: "));
    lblPaciente = field(QStringLiteral("Paciente:"));
    lblOlho = field(QStringLiteral("Olho:"));
    lblDataHora = field(QStringLiteral("Data - Hora:"));
    lblIndice = field(QStringLiteral("Índice de Confiabilidade:"));
    lblUltimoExame = field(QStringLiteral("Último Exame:"));
    lblTotalExames = field(QStringLiteral("Total de exames:"));
    lblResponsavel = field(QStringLiteral("Responsável pelo Exame:"));
    imgPreview = new QLabel(pnlInfoExame);
    imgPreview->setObjectName(QStringLiteral("imgPreview"));
    imgPreview->setToolTip(QStringLiteral("Mapa Axial"));
    imgPreview->setAlignment(Qt::AlignCenter);
    imgPreview->setGeometry(36, 420, 273, 209);

    // Diagnosis and observations, in place of the information panel.
    pnlDiag = Card(this, QRect(732, 80, 346, 704));
    pnlDiag->setObjectName(QStringLiteral("pnlDiag"));
    pgcDiag = new QTabWidget(pnlDiag);
    auto* diagLayout = new QVBoxLayout(pnlDiag);
    diagLayout->setContentsMargins(12, 12, 12, 12);
    diagLayout->addWidget(pgcDiag);
    // memo, edit and save are references to the dialog's pointer members, so each call fills the
    // members for its tab. Memo and both buttons start disabled; ApplyButtons enables Edit, and
    // Edit enables the memo and Save.
    auto tab = [this](const QString& title, QPlainTextEdit*& memo, QPushButton*& edit, QPushButton*& save,
                      const QString& editTip, const QString& saveTip) {
        auto* page = new QWidget;
        auto* pageLayout = new QVBoxLayout(page);
        pageLayout->setContentsMargins(0, 10, 0, 0);
        pageLayout->setSpacing(12);
        memo = new QPlainTextEdit(page);
        memo->setEnabled(false);
        pageLayout->addWidget(memo, 1);
        auto* row = new QHBoxLayout;
        row->setSpacing(10);
        edit = new QPushButton(Picture(QStringLiteral("paciente-editar")), QStringLiteral(" Editar"), page);
        edit->setToolTip(editTip);
        edit->setFixedHeight(44);
        save = new QPushButton(Picture(QStringLiteral("gravar")), QStringLiteral(" Gravar"), page);
        save->setToolTip(saveTip);
        save->setFixedHeight(44);
        save->setEnabled(false);
        edit->setEnabled(false);
        row->addWidget(edit);
        row->addWidget(save);
        pageLayout->addLayout(row);
        pgcDiag->addTab(page, title);
    };
    tab(QStringLiteral("Diagnóstico"), memDiag, btnEditDiag, btnGravaDiag, QStringLiteral("Editar diagnóstico"),
        QStringLiteral("Gravar diagnóstico"));
    tab(QStringLiteral("Observações"), memObs, btnEditObs, btnGravaObs, QStringLiteral("Informar observações"),
        QStringLiteral("Gravar observações"));
    connect(btnEditDiag, &QPushButton::clicked, this, &TfrmExames::btnEditDiagClick);
    connect(btnEditObs, &QPushButton::clicked, this, &TfrmExames::btnEditObsClick);
    connect(btnGravaDiag, &QPushButton::clicked, this, &TfrmExames::btnGravaDiagClick);
    connect(btnGravaObs, &QPushButton::clicked, this, &TfrmExames::btnGravaObsClick);
    pnlDiag->setVisible(false);

    // Right column: the map buttons.
    auto* right = Card(this, QRect(1090, 80, 174, 704));
    Caption(right, QStringLiteral("MAPAS"), QRect(16, 12, 140, 18));
    const std::pair<QPushButton**, QString> maps[] = {
        {&btnAberrometria, QStringLiteral("Aberrometria")}, {&btnAxial, QStringLiteral("Axial")},
        {&btnDiferencial, QStringLiteral("Diferencial")},   {&btnDuplo, QStringLiteral("Duplo")},
        {&btnElevacao, QStringLiteral("Elevação")},         {&btnLenteEscleral, QStringLiteral("Lente Escleral")},
        {&btnLenteContato, QStringLiteral("Lente Contato")}, {&btnMultiMapas, QStringLiteral("Multi Mapas")},
        {&btnRefrativo, QStringLiteral("Refrativo")},       {&btnTangencial, QStringLiteral("Tangencial")},
        {&btnSimulens, QStringLiteral("Simulens")},         {&btnDiagObs, QStringLiteral("Diag | Obs")},
    };
    // Buttons 48 high every 55 pixels: the twelfth starts at 38 + 11 × 55 = 643 and ends at 691,
    // inside the 704-pixel card.
    int my = 38;
    for (const auto& [slot, text] : maps) {
        auto* b = new QPushButton(text, right);
        b->setProperty("class", QStringLiteral("map"));
        // Spaces and '|' are removed from the caption, so "Lente Escleral" gives btnLenteEscleral
        // and "Diag | Obs" gives btnDiagObs.
        b->setObjectName(QStringLiteral("btn") + QString(text).remove(QLatin1Char(' ')).remove(QLatin1Char('|')));
        b->setGeometry(12, my, 150, 48);
        b->setEnabled(false);
        my += 55;
        *slot = b;
    }
    // Aberrometria and Lente Contato have no module yet.
    const std::pair<QPushButton*, QString> modules[] = {
        {btnAxial, kModuloAxial},
        {btnTangencial, kModuloTangencial},
        {btnRefrativo, kModuloRefrativo},
        {btnElevacao, kModuloElevacao},
    };
    // Of the twelve buttons, the four found in modules open their module file through
    // btnMapaClick, btnDiagObs is left for its own connection below, and the remaining seven show
    // the not-available alert.
    for (QPushButton* b : MapButtons()) {
        const auto* m = std::find_if(std::begin(modules), std::end(modules), [b](const auto& e) { return e.first == b; });
        if (m != std::end(modules))
            connect(b, &QPushButton::clicked, this, [this, file = m->second] { btnMapaClick(file); });
        else if (b != btnDiagObs)
            connect(b, &QPushButton::clicked, this, &TfrmExames::btnNotAvailableClick);
    }
    btnDiagObs->setObjectName(QStringLiteral("btnDiagObs"));
    // Checkable so its checked state tells whether the diagnosis panel is up; PatientClicked,
    // ApplyButtons and btnExemploClick uncheck it when that panel has to go.
    btnDiagObs->setCheckable(true);
    connect(btnDiagObs, &QPushButton::clicked, this, &TfrmExames::btnDiagObsClick);

    // Sets the empty-panel texts and the initial button states now that every widget exists.
    UpdateExamPanel(false);
}

bool TfrmExames::eventFilter(QObject* watched, QEvent* event)
{
    // Every event of the grid's viewport passes through here: wheel events go to GridWheel and all
    // others to GridDrag, which returns false, letting them through, for anything but mouse moves
    // and releases.
    if (watched == DBGridPacientes->viewport()) {
        if (event->type() == QEvent::Wheel)
            return GridWheel(static_cast<QWheelEvent*>(event)->angleDelta().y());
        return GridDrag(event);
    }
    return QDialog::eventFilter(watched, event);
}

// One row per notch while the grid has the focus: each notch is an arrow key.
bool TfrmExames::GridWheel(int angleDelta)
{
    // Without focus the wheel event is not consumed, so the grid scrolls its view as usual without
    // moving the patient.
    if (!DBGridPacientes->hasFocus())
        return false;
    wheelRest_ += angleDelta;
    // Integer division truncates toward zero, so the remainder keeps its sign: two events of +60
    // give one Up key on the second, and -180 gives one Down key with -60 kept for the next event.
    const int notches = wheelRest_ / QWheelEvent::DefaultDeltasPerStep;
    wheelRest_ -= notches * QWheelEvent::DefaultDeltasPerStep;
    // A positive delta, wheel turned away from the user, moves up the list; a negative one moves
    // down.
    const Qt::Key key = notches < 0 ? Qt::Key_Down : Qt::Key_Up;
    for (int n = 0; n < std::abs(notches); ++n) {
        QKeyEvent press(QEvent::KeyPress, key, Qt::NoModifier);
        // The keys go through the grid's own key handling, which moves the current row and so
        // triggers the currentRowChanged handler that moves the query.
        QCoreApplication::sendEvent(DBGridPacientes, &press);
        QKeyEvent release(QEvent::KeyRelease, key, Qt::NoModifier);
        QCoreApplication::sendEvent(DBGridPacientes, &release);
    }
    // The wheel event is consumed even when less than a notch has built up, so the view does not
    // scroll on its own.
    return true;
}

// Dragging with the left button marks the row under the pointer; the release
// chooses that row as a click there would.
bool TfrmExames::GridDrag(QEvent* event)
{
    const auto type = event->type();
    if (type != QEvent::MouseMove && type != QEvent::MouseButtonRelease)
        return false;
    auto* mouse = static_cast<QMouseEvent*>(event);
    // rowAt gives -1 below the last row, so a drag there highlights nothing and a release there
    // selects nothing.
    const int row = DBGridPacientes->rowAt(mouse->position().toPoint().y());
    if (type == QEvent::MouseMove) {
        // A move without the left button held, such as plain hovering, is passed on.
        if (!(mouse->buttons() & Qt::LeftButton))
            return false;
        dragging_ = true;
        if (row != dragRow_) {
            dragRow_ = row;
            DBGridPacientes->viewport()->update();
        }
        // Moves with the button held are consumed, so the table's own drag-selection does not run.
        return true;
    }
    // Only a release that ends a drag is taken; a plain click's release passes through so the grid
    // emits clicked as usual.
    if (!dragging_ || mouse->button() != Qt::LeftButton)
        return false;
    dragging_ = false;
    dragRow_ = -1;
    DBGridPacientes->viewport()->update();
    if (row >= 0) {
        // Keeps the current column and selects the whole row; this emits currentRowChanged, and
        // PatientClicked then reads this same current index.
        DBGridPacientes->selectionModel()->setCurrentIndex(DBGridPacientes->model()->index(row, DBGridPacientes->currentIndex().column()),
                                                           QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
        PatientClicked();
    }
    return true;
}

// Swapping the drawer does not repaint by itself, so the viewport is asked to update.
void TfrmExames::SetExamRowDrawer(QAbstractItemDelegate* drawer)
{
    examDrawer_->SetDrawer(drawer);
    lswPrincipal->viewport()->update();
}

// Called while the list paints: the alert waits until the painting is over.
void TfrmExames::DrawingFailed()
{
    // One alert per filling of the list: ListExams and slistExempSelect clear the flag, so a
    // drawer that fails on every row does not stack alerts.
    if (drawErrorShown_)
        return;
    drawErrorShown_ = true;
    // Queued, so the modal alert opens from the event loop after paint returns instead of inside
    // the paint event.
    QMetaObject::invokeMethod(
        this, [] { ShowAlert(QStringLiteral("\r\rErro ao desenhar Canvas!"), QStringLiteral("S")); },
        Qt::QueuedConnection);
}

// The doctor filter is the combo's visible text, which may be kTodos, kSemExames or empty when no
// item is current.
QString TfrmExames::FilterText() const { return CBMedicos->currentText(); }

void TfrmExames::showEvent(QShowEvent* event)
{
    QDialog::showEvent(event);
    // Spontaneous shows come from the window system, for example on restore after minimising, and
    // must not reload the lists; only a show started by the program does.
    if (event->spontaneous())
        return;
    Guarded([&] {
        // The wait form is created with this dialog and hidden at once, so later frmAguarde()
        // calls find it.
        CreateFrmAguarde(this)->hide();
        examplesMode_ = false;
        // The stored doctor and patient are read before listing because ListDoctors selects
        // activeDoctor_ and ListPatients positions on activePatient_.
        activeDoctor_ = ActiveDoctor();
        activePatient_ = ActivePatient();
        ListDoctors();
        ListPatients();
        DBGridPacientes->setFocus();
        // patientCode_ is 0 when PatientChanged found no current record, so the last-exam and
        // total labels show a dash.
        if (patientCode_ == 0) {
            lblUltimoExame->setText(QStringLiteral("-"));
            lblTotalExames->setText(QStringLiteral("-"));
        }
    });
}

void TfrmExames::done(int result)
{
    // saved_ makes the save and clean-up run once even if done is reached more than once, for
    // example by close and then reject.
    if (!saved_) {
        saved_ = true;
        // The doctor stored is the current filter text, not activeDoctor_, so a filter chosen
        // during the session is remembered.
        Guarded([&] { SaveActiveDoctorAndPatient(FilterText(), activePatient_); });
        // The query is closed after the save, which reads nothing from it.
        dm_.IBQueryPacientes.Close();
        TimerAguarde->stop();
        if (TfrmAguarde* w = frmAguarde())
            w->close();
    }
    QDialog::done(result);
}

// close() makes a visible QDialog reject, which comes through done above.
void TfrmExames::btnSairClick() { close(); }

// ---- lists ----

void TfrmExames::ListDoctors()
{
    const TBExames::TDoctorFilter f = logic_.ListDoctors(activeDoctor_);
    // Blocks the combo's signals while it is cleared and refilled; f.selected is the index logic_
    // chose for activeDoctor_.
    const QSignalBlocker block(CBMedicos);
    CBMedicos->clear();
    CBMedicos->addItems(f.items);
    CBMedicos->setCurrentIndex(f.selected);
}

void TfrmExames::ListPatients()
{
    const TWaitScope wait;
    // When logic_ reports false the exam list is emptied here; SyncGrid runs in both cases so the
    // grid and labels match the query.
    if (!logic_.ListPatients(FilterText(), activeDoctor_, activePatient_))
        lswPrincipal->clear();
    SyncGrid();
}

void TfrmExames::ShowDoctorAndPatient(const QString& patientName, const QString& doctorText)
{
    const TWaitScope wait;
    // findText gives -1 for a text not in the combo, leaving no current item, so FilterText() is
    // then empty. setCurrentIndex does not emit activated, so this does not recurse into
    // CBMedicosChange.
    CBMedicos->setCurrentIndex(CBMedicos->findText(doctorText, Qt::MatchExactly));
    if (!logic_.ShowDoctorAndPatient(patientName, FilterText()))
        lswPrincipal->clear();
    SyncGrid();
}

void TfrmExames::CBMedicosChange(int)
{
    // Passes the name of the patient last shown, so logic_ can look for the same patient under the
    // newly chosen doctor.
    Guarded([&] { ShowDoctorAndPatient(patientName_, FilterText()); });
}

void TfrmExames::edtBuscaPacChange(const QString& text)
{
    Guarded([&] {
        // Runs on every change of the search text, including the clear done by btnLimparClick and
        // the names set after saving a patient.
        logic_.Search(text);
        SyncGrid();
    });
}

// Clearing emits textChanged with an empty text, which runs the search again.
void TfrmExames::btnLimparClick() { edtBuscaPac->clear(); }

// The grid follows the patient query's current row, then the screen follows the patient.
void TfrmExames::SyncGrid()
{
    TIBDataSet& q = dm_.IBQueryPacientes;
    syncing_ = true;
    // An inactive query or one with no current record gives -1, and the grid selection is cleared.
    const int row = q.Active() ? q.RecNo() : -1;
    if (row >= 0) {
        // The current index is put on the NOME column, or column 0 when there is none (indexOf
        // gives -1, std::max raises it to 0).
        DBGridPacientes->selectionModel()->setCurrentIndex(
            q.index(row, std::max(qsizetype(0), q.FieldNames().indexOf(QStringLiteral("NOME")))),
            QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
        DBGridPacientes->scrollTo(DBGridPacientes->currentIndex());
    } else {
        DBGridPacientes->clearSelection();
    }
    // The flag is down again before PatientChanged, which always runs, whether or not a row was
    // selected.
    syncing_ = false;
    PatientChanged();
}

void TfrmExames::PatientChanged()
{
    TIBDataSet& q = dm_.IBQueryPacientes;
    // any is false for a closed query or RecNo below zero; every label then shows a dash and the
    // patient fields are empty.
    const bool any = q.Active() && q.RecNo() >= 0;
    patientCode_ = any ? q.FieldAsInteger(QStringLiteral("Codigo")) : 0;
    patientName_ = any ? q.FieldAsString(QStringLiteral("Nome")) : QString();
    lblProntuario->setText(any ? q.FieldAsString(QStringLiteral("RG")) : QStringLiteral("-"));
    lblPaciente->setText(any ? patientName_ : QStringLiteral("-"));
    lblPaciente->setToolTip(any ? QStringLiteral("Data de criação: ") +
                                      q.FieldAsDate(QStringLiteral("DtCadastro")).toString(QStringLiteral("dd/MM/yyyy"))
                                : QString());
    const QString ultimo = any ? q.FieldAsString(QStringLiteral("UltimoExame")) : QString();
    // A blank date text shows as a dash; the raw UltimoExame value stays available as the tooltip.
    lblUltimoExame->setText(LastExamDate(ultimo).trimmed().isEmpty() ? QStringLiteral("-") : LastExamDate(ultimo));
    lblUltimoExame->setToolTip(ultimo);
    lblTotalExames->setText(any ? QString::number(q.FieldAsInteger(QStringLiteral("TotalExames"))) : QStringLiteral("-"));
    // The exam panel is emptied before the list changes, since the selected exam belongs to the
    // previous patient.
    UpdateExamPanel(false);
    // In examples mode the exam list holds example items, so patient changes do not replace it.
    if (examplesMode_)
        return;
    if (any)
        ListExams(patientCode_);
    else
        lswPrincipal->clear();
}

void TfrmExames::PatientClicked()
{
    Guarded([&] {
        const int row = DBGridPacientes->currentIndex().row();
        // -1 when the grid has no current index; nothing changes then.
        if (row < 0)
            return;
        dm_.IBQueryPacientes.SetRecNo(row);
        // The diagnosis panel describes the previous exam, so it is closed and the information
        // panel comes back before the patient changes.
        if (btnDiagObs->isChecked()) {
            btnDiagObs->setChecked(false);
            ShowInfoPanel();
        }
        PatientChanged();
        // Remembered so done can store it and the next showEvent can return to this patient.
        activePatient_ = patientName_;
    });
}

void TfrmExames::ListExams(int patientCode)
{
    // Signals are blocked so clearing and refilling do not run lswPrincipalSelect with half-built
    // items.
    const QSignalBlocker block(lswPrincipal);
    lswPrincipal->clear();
    drawErrorShown_ = false;
    for (const TExamItem& e : logic_.ListExams(patientCode)) {
        auto* item = new QListWidgetItem(e.text, lswPrincipal);
        // The kind stored under Qt::UserRole is what TExamDelegate reads to draw the tag.
        item->setData(Qt::UserRole, e.kind);
    }
    // No exam is selected after relisting; SaveMemo checks examIndex_ against the list's count
    // before reselecting.
    examIndex_ = -1;
    examText_.clear();
}

// The exam is identified by the text shown in the list, within the current patient.
bool TfrmExames::SelectExamByCaption(const QString& examText) { return logic_.SelectExamByCaption(patientCode_, examText); }

// ---- the selected exam ----

void TfrmExames::lswPrincipalSelect()
{
    QListWidgetItem* item = lswPrincipal->currentItem();
    // Runs also when the selection is cleared; with no selected item the panel is emptied.
    if (!item || !item->isSelected()) {
        UpdateExamPanel(false);
        return;
    }
    try {
        examText_ = item->text();
        examIndex_ = lswPrincipal->row(item);
        // Example items have no stored exam, so the panel takes the example branch of
        // UpdateExamPanel: placeholder preview and button states only.
        if (examplesMode_) {
            UpdateExamPanel(true);
            return;
        }
        if (!SelectExamByCaption(examText_)) {
            ShowAlert(QStringLiteral("\r\rErro ao selecionar o exame!"), QStringLiteral("S"));
            return;
        }
        exam_ = logic_.CurrentExam();
        // A code of 0 means no exam came back; UpdateExamPanel(true) then fills nothing but still
        // updates the buttons.
        examFound_ = exam_.codigo != 0;
        UpdateExamPanel(true);
    } catch (...) {
        ShowAlert(QStringLiteral("\r\rErro ao clicar no item!"), QStringLiteral("S"));
    }
}

void TfrmExames::UpdateExamPanel(bool filled)
{
    // Three cases: false empties the panel and memos; true with a real exam fills it and loads the
    // preview; true in examples mode or without a found exam only resets the preview and buttons.
    if (!filled) {
        examFound_ = false;
        doctorIsFilter_ = false;
        exam_ = {};
        memDiag->clear();
        memObs->clear();
        memDiag->setEnabled(false);
        memObs->setEnabled(false);
        btnGravaDiag->setEnabled(false);
        btnGravaObs->setEnabled(false);
        lblOlho->setText(QStringLiteral("-"));
        lblDataHora->setText(QStringLiteral("-"));
        lblIndice->setText(QStringLiteral("-"));
        lblResponsavel->setText(QStringLiteral("-"));
        lblResponsavel->setStyleSheet(QString());
    } else if (!examplesMode_ && examFound_) {
        const QString doctor = logic_.DoctorName(exam_.codResp);
        // True when the exam's responsible doctor is the one selected in the filter; ButtonStates
        // reads it through ApplyButtons.
        doctorIsFilter_ = doctor == FilterText();
        lblOlho->setText(EyeWords(exam_.olho));
        lblDataHora->setText(exam_.data.toString(QStringLiteral("dd/MM/yyyy")) + QStringLiteral(" - ") +
                             exam_.hora.toString(QStringLiteral("HH:mm:ss")));
        lblResponsavel->setText(doctor);
        lblIndice->setText(ReliabilityText(exam_.indConf));
        memDiag->setPlainText(exam_.diag);
        memObs->setPlainText(exam_.observacao);
        // Buttons are applied before the preview, so a slow or failing preview leaves them already
        // set.
        ApplyButtons();
        ShowPreview();
        return;
    }
    imgPreview->setPixmap(Picture(QStringLiteral("mapa-vazio")).pixmap(96, 96));
    ApplyButtons();
}

void TfrmExames::ShowPreview()
{
    // The placeholder is shown first, so an empty or unreadable bitmap leaves it in place.
    imgPreview->setPixmap(Picture(QStringLiteral("mapa-vazio")).pixmap(96, 96));
    const QByteArray bitmap = handOver_.Preview(this);
    if (bitmap.isEmpty())
        return;
    QPixmap picture;
    // The hand-over returns BMP bytes; anything that does not decode as BMP raises the alert and
    // keeps the placeholder.
    if (!picture.loadFromData(bitmap, "BMP")) {
        ShowAlert(QStringLiteral("\r\rErro ao processar o mapa(abrir dll)!\rImpossível detectar os anéis."),
                  QStringLiteral("S"));
        return;
    }
    // Scaled to the label's 273×209 box keeping the aspect ratio, so a square map is shown
    // 209×209.
    imgPreview->setPixmap(picture.scaled(imgPreview->size(), Qt::KeepAspectRatio, Qt::SmoothTransformation));
}

void TfrmExames::btnMapaClick(const QString& moduleFile)
{
    QListWidgetItem* item = lswPrincipal->currentItem();
    // Without a selected item an empty text is passed; the module call decides what that means.
    const QString text = item && item->isSelected() ? item->text() : QString();
    if (handOver_.OpenSingleExamModule(moduleFile, {examplesMode_, patientCode_, text}, this) !=
        TBMapHandOver::TResult::Opened) {
        // onModuleStarting may already have shown the wait form and started the timer, so both are
        // undone when no module opened.
        TimerAguarde->stop();
        if (TfrmAguarde* w = frmAguarde())
            w->hide();
    }
}

void TfrmExames::ApplyButtons()
{
    TBrowserState s;
    // Collects the screen's state; ButtonStates alone decides which buttons are enabled.
    s.itemSelected = lswPrincipal->currentItem() && lswPrincipal->currentItem()->isSelected();
    s.examplesMode = examplesMode_;
    s.examCount = lswPrincipal->count();
    s.examFound = examFound_;
    s.doctorIsFilter = doctorIsFilter_;
    const TButtonStates b = ButtonStates(s);
    btnNovoExame->setEnabled(b.novoExame);
    btnExcluirExame->setEnabled(b.excluirExame);
    btnLaudo->setEnabled(b.laudo);
    btnAberrometria->setEnabled(b.aberrometria);
    btnAxial->setEnabled(b.axial);
    btnDiferencial->setEnabled(b.diferencial);
    btnDuplo->setEnabled(b.duplo);
    btnElevacao->setEnabled(b.elevacao);
    btnLenteEscleral->setEnabled(b.lenteEscleral);
    btnLenteContato->setEnabled(b.lenteContato);
    btnMultiMapas->setEnabled(b.multiMapas);
    btnRefrativo->setEnabled(b.refrativo);
    btnTangencial->setEnabled(b.tangencial);
    btnSimulens->setEnabled(b.simulens);
    btnDiagObs->setEnabled(b.diagObs);
    btnEditDiag->setEnabled(b.editDiagObs);
    btnEditObs->setEnabled(b.editDiagObs);
    // The doctor's colour is set only for a real selected exam; otherwise UpdateExamPanel(false)
    // has already cleared the style.
    if (s.itemSelected && !examplesMode_ && examFound_)
        lblResponsavel->setStyleSheet(b.doctorRed ? QStringLiteral("color: rgb(255, 0, 0);")
                                                  : QStringLiteral("color: rgb(0, 0, 128);"));
    // If the new state disables Diag | Obs while its panel is open, the panel is closed and the
    // information panel returns, so it is not left up for an exam it no longer describes.
    if (!b.diagObs && btnDiagObs->isChecked()) {
        btnDiagObs->setChecked(false);
        ShowInfoPanel();
    }
}

// ---- examples ----

void TfrmExames::btnExemploClick(bool pressed)
{
    // The exam list belongs to the mode being left, so it is emptied either way.
    lswPrincipal->clear();
    examplesMode_ = pressed;
    slistExemp->setVisible(pressed);
    DBGridPacientes->setVisible(!pressed);
    pnlNavegador->setVisible(!pressed);
    // In examples mode the information panel is hidden and the example list covers the grid and
    // navigator.
    pnlInfoExame->setVisible(!pressed);
    if (pressed) {
        // Entering examples mode closes the diagnosis panel and clears any old category selection,
        // so a click on a category always emits a selection change.
        btnDiagObs->setChecked(false);
        pnlDiag->setVisible(false);
        slistExemp->clearSelection();
    }
    UpdateExamPanel(false);
}

void TfrmExames::slistExempSelect()
{
    const int category = slistExemp->currentRow();
    // currentRow is -1 with no current item, and a current item may be unselected after
    // clearSelection; both are ignored.
    if (category < 0 || !slistExemp->currentItem()->isSelected())
        return;
    examplesMode_ = true;
    const QSignalBlocker block(lswPrincipal);
    lswPrincipal->clear();
    drawErrorShown_ = false;
    for (const QString& text : ExampleExamTexts(category)) {
        auto* item = new QListWidgetItem(text, lswPrincipal);
        // Example items are all marked normal, so none gets the tag.
        item->setData(Qt::UserRole, kExamKindNormal);
    }
    UpdateExamPanel(false);
}

// ---- exam buttons ----

void TfrmExames::btnExcluirExameClick()
{
    QListWidgetItem* item = lswPrincipal->currentItem();
    if (!item || !item->isSelected())
        return;
    Guarded([&] {
        // Text, patient and filter are taken before the delete, since the delete changes the lists
        // they come from.
        const QString text = item->text();
        const int patient = patientCode_;
        const QString filter = FilterText();
        const TBExames::TDeleteExam r = logic_.DeleteExam(patient, text, Paths.EXAMES, Paths.LAUDOS);
        if (r == TBExames::TDeleteExam::Deleted) {
            // Exams remain: the same patient is shown again under the same filter.
            ShowDoctorAndPatient(patientName_, filter);
        } else if (r == TBExames::TDeleteExam::DeletedLast) {
            // The patient's last exam was deleted: the name is read by code, the doctor list is
            // rebuilt keeping the old filter as the active doctor, and the patient is shown under
            // kSemExames.
            const QString name = UDPacientes::GetPatientName(dm_, patient);
            activeDoctor_ = filter;
            ListDoctors();
            ShowDoctorAndPatient(name, kSemExames);
        }
    });
}

void TfrmExames::btnNovoExameClick()
{
    // 0 means no current patient record.
    if (patientCode_ == 0) {
        ShowAlert(QStringLiteral("\r\r\rSelecione um Paciente!"), QStringLiteral("S"));
        return;
    }
    Guarded([&] {
        TfrmNovoExame tela(dm_, patientCode_, FilterText(), this);
        // A stored exam opens in the axial map module, found by its text in the patient's list.
        tela.abreMapaAxial = [this](int patient, int examCode) {
            for (const TExamItem& item : logic_.ListExams(patient)) {
                if (logic_.SelectExamByCaption(patient, item.text) && logic_.CurrentExam().codigo == examCode)
                    return handOver_.OpenSingleExamModule(kModuloAxial, {false, patient, item.text}, this) ==
                           TBMapHandOver::TResult::Opened;
            }
            return false;
        };
        // After the new-exam dialog reports a saved exam, doctors are relisted first, so the
        // doctor text can be found in the combo before the patient is shown.
        connect(&tela, &TfrmNovoExame::Atualizar, this, [this](const QString& patientName, const QString& doctor) {
            ListDoctors();
            ShowDoctorAndPatient(patientName, doctor);
        });
        // The dialog lives on this stack frame, so its connection and callback end with exec().
        tela.exec();
    });
}

void TfrmExames::btnLaudoClick()
{
    // With kTodos as filter no doctor is chosen; the alert is given 2500 for its close interval
    // before it is shown.
    if (FilterText() == kTodos) {
        SetCloseInterval(2500);
        ShowAlert(QStringLiteral("\r\r\rSelecione um Médico\r para laudar o exame !"), QStringLiteral("S"));
        return;
    }
    ShowAlert(NotAvailableText(), QStringLiteral("I"));
}

void TfrmExames::btnNotAvailableClick() { ShowAlert(NotAvailableText(), QStringLiteral("I")); }

// ---- patient buttons ----

void TfrmExames::btnDoctorClick()
{
    Guarded([&] {
        TfrmCadastroPacientes dlg(dm_, this);
        // The add dialog starts from the search text.
        dlg.PrepareAdd(edtBuscaPac->text());
        dlg.exec();
        if (dlg.Cancelled())
            return;
        const QString name = dlg.sEdtName->text();
        // Clearing first makes the next setText a real change, so textChanged fires and the search
        // runs even when the box already held that name.
        edtBuscaPac->clear();
        edtBuscaPac->setText(name);
    });
}

void TfrmExames::sButton3Click()
{
    Guarded([&] {
        TfrmCadastroPacientes dlg(dm_, this);
        // A false result means the update could not be prepared, and no dialog is shown.
        if (!dlg.PrepareUpdate())
            return;
        dlg.exec();
        if (!dlg.Cancelled())
            edtBuscaPac->setText(dlg.sEdtName->text());
    });
}

void TfrmExames::sButton4Click()
{
    Guarded([&] {
        // No current patient, nothing to delete.
        if (patientCode_ == 0)
            return;
        const TBExames::TDeletePatient r = logic_.DeletePatient(patientCode_, patientName_);
        // A patient with exams is not deleted, and a declined confirmation changes nothing;
        // neither shows the final alert.
        if (r == TBExames::TDeletePatient::HasExams || r == TBExames::TDeletePatient::Declined)
            return;
        // When the deletion leaves the filtered doctor without patients, the filter returns to
        // kTodos; otherwise the current filter is kept. An empty name asks for no particular
        // patient.
        if (r == TBExames::TDeletePatient::DeletedLast) {
            activeDoctor_ = kTodos;
            ListDoctors();
            ShowDoctorAndPatient(QString(), kTodos);
        } else {
            ShowDoctorAndPatient(QString(), FilterText());
        }
        ShowAlert(QStringLiteral("\r\r\rPaciente Excluído!"), QStringLiteral("S"));
    });
}

// ---- diagnosis and observations ----

void TfrmExames::ShowInfoPanel()
{
    pnlDiag->setVisible(false);
    // The information panel is never shown in examples mode, where the example list stands beside
    // the exam list.
    pnlInfoExame->setVisible(!examplesMode_);
}

void TfrmExames::btnDiagObsClick(bool pressed)
{
    // Opening the panel needs a chosen doctor: with kTodos the button is unchecked again and an
    // alert with a 2500 close interval is shown.
    if (pressed && FilterText() == kTodos) {
        btnDiagObs->setChecked(false);
        SetCloseInterval(2500);
        ShowAlert(QStringLiteral("\r\r\rSelecione um Médico"), QStringLiteral("S"));
        return;
    }
    if (pressed) {
        // Copying the information panel's geometry undoes any move MoveDiagPanel made during an
        // earlier edit.
        pnlDiag->setGeometry(pnlInfoExame->geometry());
        pnlDiag->setVisible(true);
        pnlInfoExame->setVisible(false);
        pnlDiag->raise();
    } else {
        ShowInfoPanel();
    }
}

// The panel's places while a memo is edited and after it is saved; the
// panel's height follows so that it ends above the screen's bottom edge.
void TfrmExames::MoveDiagPanel(const QPoint& place)
{
    // Width is kept; height is the smaller of the information panel's height and the room left
    // above a 16-pixel bottom margin. At kDiagEditPlace: 800 − 16 − 230 = 554, less than 704, so
    // the panel spans y 230 to 784, the cards' bottom edge.
    pnlDiag->setGeometry(place.x(), place.y(), pnlDiag->width(), std::min(pnlInfoExame->height(), height() - 16 - place.y()));
    pnlDiag->raise();
}

void TfrmExames::btnEditDiagClick()
{
    // The panel moves first so that the memo is in its new place when it takes focus.
    MoveDiagPanel(kDiagEditPlace);
    memDiag->setEnabled(true);
    btnGravaDiag->setEnabled(true);
    memDiag->setFocus();
}

void TfrmExames::btnEditObsClick()
{
    MoveDiagPanel(kDiagEditPlace);
    memObs->setEnabled(true);
    btnGravaObs->setEnabled(true);
    memObs->setFocus();
}

void TfrmExames::btnGravaDiagClick() { SaveMemo(true); }
void TfrmExames::btnGravaObsClick() { SaveMemo(false); }

void TfrmExames::SaveMemo(bool diagnosis)
{
    Guarded([&] {
        // An empty exam (code 0) has nothing to save to.
        if (exam_.codigo == 0)
            return;
        pnlDiag->setGeometry(pnlInfoExame->geometry());
        // The row is kept before saving; the existing comment below says why it is needed.
        const int bookmark = dm_.IBQueryPacientes.RecNo();
        {
            const TWaitScope wait;
            if (diagnosis)
                logic_.SaveDiagnosis(exam_.codigo, memDiag->toPlainText());
            else
                logic_.SaveObservation(exam_.codigo, memObs->toPlainText());
            (diagnosis ? exam_.diag : exam_.observacao) = (diagnosis ? memDiag : memObs)->toPlainText();
            (diagnosis ? memDiag : memObs)->setEnabled(false);
            (diagnosis ? btnGravaDiag : btnGravaObs)->setEnabled(false);
            // The commit reopened the patient query: back to the same patient and exam.
            syncing_ = true;
            // Restored with syncing_ set so the grid's row handler does not run PatientChanged,
            // which would relist the exams and lose the selection.
            dm_.IBQueryPacientes.SetRecNo(bookmark);
            // A negative bookmark only resets the query's position; the grid selection is left as
            // it is.
            if (bookmark >= 0)
                DBGridPacientes->selectionModel()->setCurrentIndex(
                    dm_.IBQueryPacientes.index(bookmark, std::max(qsizetype(0), dm_.IBQueryPacientes.FieldNames().indexOf(QStringLiteral("NOME")))),
                    QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
            // The wait form goes away when this block ends, before focus and selection change
            // below.
            syncing_ = false;
        }
        lswPrincipal->setFocus();
        // The exam row is reselected only if it still exists, with signals blocked so
        // lswPrincipalSelect does not query the exam again and overwrite the text just saved.
        if (examIndex_ >= 0 && examIndex_ < lswPrincipal->count()) {
            const QSignalBlocker block(lswPrincipal);
            lswPrincipal->setCurrentRow(examIndex_, QItemSelectionModel::ClearAndSelect);
        }
    });
}

} // namespace kx
