#include "app/u_cek_database.h"

#include "app/background_call.h"
#include "app/command_line.h"
#include "app/error_report.h"
#include "app/log_pane.h"
#include "app/maintenance_run.h"
#include "app/skin_button.h"
#include "app/str_to_int.h"

#include <QApplication>
#include <QCloseEvent>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QScreen>
#include <QStyle>
#include <QThread>
#include <QWindow>

#include <stdexcept>

namespace {

constexpr int ClientWidth = 507;
constexpr int ClientHeight = 493;
constexpr int Margin = 5;

QLineEdit *makeField(const QString &name, const QString &text, int top, QWidget *parent)
{
    auto *field = new QLineEdit(text, parent);
    field->setObjectName(name);
    field->setGeometry(88, top, 201, 21);
    return field;
}

QLabel *makeLabel(const QString &name, const QString &text, int top, QWidget *parent)
{
    auto *label = new QLabel(text, parent);
    label->setObjectName(name);
    label->move(8, top);
    label->adjustSize();
    return label;
}

SkinButton *makeButton(const QString &name, const QString &caption, const QRect &place, QWidget *parent)
{
    auto *button = new SkinButton(caption, place, parent);
    button->setObjectName(name);
    return button;
}

std::string utf8(const QLineEdit *field)
{
    return field->text().toStdString();
}

// A connection setting as typed into `field`. The client library cuts texts at
// a NUL character, so a pasted one is refused here, naming the field by its
// label, rather than letting a shortened name or password be used.
std::string setting(const QLineEdit *field, const QLabel *label)
{
    if (field->text().contains(QChar(u'\0')))
        throw std::runtime_error("The field " + label->text().trimmed().toStdString()
                                 + " holds a NUL character, which no connection setting can contain");
    return utf8(field);
}

} // namespace

Tf_cek_database::Tf_cek_database(QWidget *parent)
    : QWidget(parent, Qt::Window | Qt::MSWindowsFixedSizeDialogHint | Qt::CustomizeWindowHint
                          | Qt::WindowTitleHint | Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint)
{
    setObjectName(QStringLiteral("f_cek_database"));
    setWindowTitle(QStringLiteral("Check Database"));
    // Closing destroys the window, and with it the connection.
    setAttribute(Qt::WA_DeleteOnClose);
    setBackgroundRole(QPalette::Button);
    setAutoFillBackground(true);

    QFont font(QStringLiteral("MS Sans Serif"));
    font.setStyleHint(QFont::SansSerif);
    font.setPixelSize(11);
    setFont(font);

    setFixedSize(ClientWidth + 2 * Margin, ClientHeight + 2 * Margin);
    buildControls();
    wireEvents();

    // Centred on the desktop: the inner area, whatever frame the window
    // manager draws around it.
    if (const QScreen *desktop = screen())
        setGeometry(QStyle::alignedRect(Qt::LeftToRight, Qt::AlignCenter, size(), desktop->availableGeometry()));
}

void Tf_cek_database::useCommandLine(const CommandLine &line, const std::string &password)
{
    const std::pair<QLineEdit *, std::optional<QString>> given[]{
        {Edit1, line.host}, {Edit2, line.user}, {Edit4, line.port},
        {Edit5, line.databases.isEmpty() ? std::nullopt : std::optional(line.databases.first())}};
    for (const auto &[field, text] : given)
        if (text)
            field->setText(*text);
    if (line.askPassword)
        Edit3->setText(QString::fromStdString(password));
    line.applyTo(ZConnection1);
}

void Tf_cek_database::buildControls()
{
    auto *client = new QWidget(this);
    client->setGeometry(Margin, Margin, ClientWidth, ClientHeight);

    GroupBox1 = new QGroupBox(QStringLiteral("Koneksi Database"), client);
    GroupBox1->setObjectName(QStringLiteral("GroupBox1"));
    GroupBox1->setGeometry(0, 0, 393, 185);

    Label1 = makeLabel(QStringLiteral("Label1"), QStringLiteral("Hostname "), 24, GroupBox1);
    Label2 = makeLabel(QStringLiteral("Label2"), QStringLiteral("Username"), 48, GroupBox1);
    Label3 = makeLabel(QStringLiteral("Label3"), QStringLiteral("Password"), 72, GroupBox1);
    Label4 = makeLabel(QStringLiteral("Label4"), QStringLiteral("Port"), 96, GroupBox1);
    Label5 = makeLabel(QStringLiteral("Label5"), QStringLiteral("Database"), 120, GroupBox1);

    Edit1 = makeField(QStringLiteral("Edit1"), QStringLiteral("localhost"), 24, GroupBox1);
    Edit2 = makeField(QStringLiteral("Edit2"), QStringLiteral("root"), 48, GroupBox1);
    Edit3 = makeField(QStringLiteral("Edit3"), QString(), 72, GroupBox1);
    Edit3->setEchoMode(QLineEdit::Password);
    Edit4 = makeField(QStringLiteral("Edit4"), QStringLiteral("0"), 96, GroupBox1);
    Edit5 = makeField(QStringLiteral("Edit5"), QStringLiteral("rumahmakan"), 120, GroupBox1);

    // Assistive technology names each field by its label. No mnemonic is
    // added to the texts, so nothing changes on screen.
    for (const auto &[label, field] : {std::pair{Label1, Edit1}, std::pair{Label2, Edit2}, std::pair{Label3, Edit3},
                                       std::pair{Label4, Edit4}, std::pair{Label5, Edit5}}) {
        label->setBuddy(field);
        field->setAccessibleName(label->text().trimmed()); // without the blank after "Hostname"
    }

    Button1 = new QPushButton(QStringLiteral("Connect"), GroupBox1);
    Button1->setObjectName(QStringLiteral("Button1"));
    Button1->setGeometry(88, 146, 75, 25);

    Memo1 = new LogPane(client);
    Memo1->setObjectName(QStringLiteral("Memo1"));
    Memo1->setGeometry(0, 192, 393, 301);

    suiButton1 = makeButton(QStringLiteral("suiButton1"), QStringLiteral("ANALYZE"), {400, 0, 105, 33}, client);
    suiButton4 = makeButton(QStringLiteral("suiButton4"), QStringLiteral("CHECK"), {400, 38, 105, 33}, client);
    suiButton3 = makeButton(QStringLiteral("suiButton3"), QStringLiteral("OPTIMIZE"), {400, 78, 105, 33}, client);
    suiButton2 = makeButton(QStringLiteral("suiButton2"), QStringLiteral("REPAIR"), {400, 118, 105, 33}, client);
    suiButton6 = makeButton(QStringLiteral("suiButton6"), QStringLiteral("CLOSE"), {400, 158, 105, 33}, client);
    suiButton5 = makeButton(QStringLiteral("suiButton5"), QStringLiteral("KELUAR"), {400, 467, 105, 25}, client);

    const QList<QWidget *> tabOrder{Memo1, suiButton2, suiButton4, suiButton3, suiButton1, suiButton5,
                                    suiButton6, Edit1, Edit2, Edit3, Edit4, Edit5, Button1};
    for (qsizetype i = 1; i < tabOrder.size(); ++i)
        setTabOrder(tabOrder[i - 1], tabOrder[i]);
    Memo1->setFocus(); // the first in the tab order has the focus at start
}

void Tf_cek_database::wireEvents()
{
    auto wire = [this](QAbstractButton *button, void (Tf_cek_database::*routine)()) {
        connect(button, &QAbstractButton::clicked, this, [this, routine] { runRoutine(routine); });
    };
    wire(Button1, &Tf_cek_database::FormShow);
    wire(suiButton1, &Tf_cek_database::suiButton1Click);
    wire(suiButton4, &Tf_cek_database::suiButton4Click);
    wire(suiButton3, &Tf_cek_database::suiButton3Click);
    wire(suiButton2, &Tf_cek_database::suiButton2Click);
    wire(suiButton5, &Tf_cek_database::suiButton5Click);
    // CLOSE only asks the window to close, which it may do during a routine.
    connect(suiButton6, &QAbstractButton::clicked, this, &Tf_cek_database::suiButton6Click);
    for (QLineEdit *field : {Edit1, Edit2, Edit3, Edit4, Edit5})
        connect(field, &QLineEdit::textChanged, this, [this] { runRoutine(&Tf_cek_database::Edit5Change); });
}

void Tf_cek_database::runRoutine(void (Tf_cek_database::*routine)())
{
    // One routine at a time: nothing that arrives during one starts another.
    if (routineRunning_)
        return;
    routineRunning_ = true;
    try {
        (this->*routine)();
        Memo1->flush();
    } catch (const std::exception &error) {
        Memo1->flush(); // the lines so far are in view behind the box
        // A wait given up because the window is closing is no failure to report.
        if (!closeRequested_)
            showErrorReport(error);
    }
    routineRunning_ = false;
    if (closeRequested_)
        close();
}

void Tf_cek_database::awaitServer(const std::function<void()> &work)
{
    auto showLines = [this] {
        for (const std::string &line : fromServer_.takeAll())
            Memo1->appendLine(QString::fromStdString(line));
    };
    awaitingServer_ = true;
    qApp->installEventFilter(this);
    std::exception_ptr failure;
    try {
        callInBackground(work, showLines);
    } catch (...) {
        failure = std::current_exception();
    }
    qApp->removeEventFilter(this);
    awaitingServer_ = false;
    if (failure)
        std::rethrow_exception(failure);
}

bool Tf_cek_database::isLockedOut(QObject *target, QEvent *event) const
{
    switch (event->type()) {
    case QEvent::MouseButtonPress:
    case QEvent::MouseButtonRelease:
    case QEvent::MouseButtonDblClick:
    case QEvent::KeyPress:
    case QEvent::KeyRelease:
    case QEvent::ShortcutOverride:
    case QEvent::Shortcut:
    case QEvent::InputMethod:
    case QEvent::ContextMenu:
    case QEvent::Wheel:
    case QEvent::DragEnter:
    case QEvent::DragMove:
    case QEvent::Drop:
        break;
    default:
        return false;
    }
    auto *widget = qobject_cast<QWidget *>(target);
    if (!widget)
        return false;
    // The settings, Connect and the buttons that start routines. The log pane
    // stays usable (scroll, select, copy), and so does CLOSE.
    for (const QWidget *locked : std::initializer_list<const QWidget *>{GroupBox1, suiButton1, suiButton4, suiButton3,
                                                                         suiButton2, suiButton5})
        if (widget == locked || locked->isAncestorOf(widget))
            return true;
    return false;
}

void Tf_cek_database::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    if (shownBefore_)
        return;
    shownBefore_ = true;
    // Connect once the window is really on screen, so that a slow server is
    // awaited with "Try Connect To ..." in view rather than with no window.
    windowHandle()->installEventFilter(this);
}

bool Tf_cek_database::eventFilter(QObject *watched, QEvent *event)
{
    if (awaitingServer_ && isLockedOut(watched, event))
        return true; // dropped, never replayed
    if (watched == windowHandle() && event->type() == QEvent::Expose && windowHandle()->isExposed()) {
        windowHandle()->removeEventFilter(this);
        // Queued, so the first paint finishes before the connect starts.
        QMetaObject::invokeMethod(this, [this] { runRoutine(&Tf_cek_database::FormShow); }, Qt::QueuedConnection);
    }
    return QWidget::eventFilter(watched, event);
}

void Tf_cek_database::applyButtonStates(const ButtonStates &states)
{
    auto apply = [](const std::optional<bool> &enabled, std::initializer_list<QWidget *> buttons) {
        if (enabled)
            for (QWidget *button : buttons)
                button->setEnabled(*enabled);
    };
    apply(states.run, {suiButton1, suiButton4, suiButton3, suiButton2});
    apply(states.keluar, {suiButton5});
    apply(states.close, {suiButton6});
    apply(states.connect, {Button1});
}

// --- The connect routine ---------------------------------------------------

void Tf_cek_database::FormShow()
{
    applyButtonStates(ButtonStates::ConnectStarts);
    FormCreate();
    Memo1->clearLog();
    Memo1->appendLine(QStringLiteral("Protocol : ") + QString::fromUtf8(ZConnection1.Protocol));
    try {
        Memo1->appendLine(QStringLiteral("Try Connect To ") + QString::fromStdString(ZConnection1.HostName));
        Memo1->flush(); // in view while the server is awaited
        awaitServer([this] {
            if (ZConnection1.connected())
                ZConnection1.disconnect();
            ZConnection1.connect();
        });
        if (ZConnection1.connected())
            Memo1->appendLine(QStringLiteral("Connected To ") + QString::fromStdString(ZConnection1.HostName));
        Memo1->appendLine(QStringLiteral("Use ") + QString::fromStdString(ZConnection1.Database));
        applyButtonStates(ButtonStates::ConnectSucceeds);
    } catch (const std::exception &) {
        // The reason is deliberately not shown: "Not Connected" says it all.
        Memo1->appendLine(QStringLiteral("Not Connected"));
        applyButtonStates(ButtonStates::ConnectFails);
    }
}

void Tf_cek_database::FormCreate()
{
    // A bad field throws here, leaving the settings after it as they were.
    ZConnection1.HostName = setting(Edit1, Label1);
    ZConnection1.User = setting(Edit2, Label2);
    ZConnection1.Password = setting(Edit3, Label3);
    ZConnection1.Port = strToInt(utf8(Edit4));
    ZConnection1.Database = setting(Edit5, Label5);
}

void Tf_cek_database::Edit5Change()
{
    applyButtonStates(ButtonStates::FieldChanges);
}

// --- The table maintenance runs ---------------------------------------------

void Tf_cek_database::suiButton1Click() { runMaintenance(MaintenanceCommand::Analyze); }
void Tf_cek_database::suiButton4Click() { runMaintenance(MaintenanceCommand::Check); }
void Tf_cek_database::suiButton3Click() { runMaintenance(MaintenanceCommand::Optimize); }
void Tf_cek_database::suiButton2Click() { runMaintenance(MaintenanceCommand::Repair); }

void Tf_cek_database::runMaintenance(const MaintenanceCommand &command)
{
    applyButtonStates(ButtonStates::RunStarts);
    awaitServer([this, &command] {
        MaintenanceRun(ZQuery1, ZQuery2, command).run([this](const LogLine &line) { fromServer_.push(line.text()); });
    });
    applyButtonStates(ButtonStates::RunEnds);
}

// --- The ways out -------------------------------------------------------------

void Tf_cek_database::suiButton5Click()
{
    applyButtonStates(ButtonStates::KeluarClicked);
    Memo1->appendLine(QStringLiteral("Exit To Windows, Please Wait ..."));
    Memo1->flush();
    Memo1->repaint(); // the goodbye is on screen for the whole pause
    QThread::msleep(1000);
    close();
}

void Tf_cek_database::suiButton6Click()
{
    close();
}

void Tf_cek_database::closeEvent(QCloseEvent *event)
{
    if (awaitingServer_) {
        // The wait on the server is given up now; the server finishes the
        // statement in progress on its own, and no further one is sent. The
        // window closes the moment the routine has unwound.
        closeRequested_ = true;
        ZConnection1.abandon();
        event->ignore();
        return;
    }
    FormClose(event);
}

void Tf_cek_database::FormClose(QCloseEvent *event)
{
    // WA_DeleteOnClose frees the window; nothing is asked or saved.
    event->accept();
}
