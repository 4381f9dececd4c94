#include "gui/maintenance_window.h"

#include "core/replica_check.h"
#include "core/run_result.h"
#include "core/run_text.h"
#include "core/server_session.h"
#include "core/str_to_int.h"
#include "core/table_list.h"
#include "core/walk_observer.h"
#include "history/run_history.h"
#include "db/db_error.h"
#include "gui/answer_details.h"
#include "gui/background_call.h"
#include "gui/error_report.h"
#include "gui/log_pane/log_pane.h"
#include "gui/run_status.h"
#include "gui/shown_text.h"
#include "gui/skin_button.h"
#include "gui/table_picker.h"

#include <QApplication>
#include <QCloseEvent>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QScreen>
#include <QShortcut>
#include <QStyle>
#include <QThread>
#include <QWindow>

#include <cstdio>
#include <stdexcept>

namespace {

constexpr int ClientWidth = 507;
constexpr int ClientHeight = 493;
constexpr int Margin = 5;

// The protocol the connect routine names in the log.
constexpr const char *Protocol = "mysql-4.1";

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

MaintenanceWindow::MaintenanceWindow(QWidget *parent)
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
    try {
        history_ = std::make_unique<RunHistory>(RunHistory::defaultPath());
    } catch (const HistoryError &error) {
        historyFailed(error.what());
    }

    // Centred on the desktop: the inner area, whatever frame the window
    // manager draws around it.
    if (const QScreen *desktop = screen())
        setGeometry(QStyle::alignedRect(Qt::LeftToRight, Qt::AlignCenter, size(), desktop->availableGeometry()));
}

void MaintenanceWindow::usePresets(const WindowPresets &presets)
{
    const std::pair<QLineEdit *, std::optional<QString>> given[]{{hostEdit, presets.host},
                                                                  {userEdit, presets.user},
                                                                  {passwordEdit, presets.password},
                                                                  {portEdit, presets.port},
                                                                  {databaseEdit, presets.database}};
    for (const auto &[field, text] : given)
        if (text)
            field->setText(*text);
    transport_ = presets.transport;
}

void MaintenanceWindow::buildControls()
{
    auto *client = new QWidget(this);
    client->setGeometry(Margin, Margin, ClientWidth, ClientHeight);

    settingsGroup = new QGroupBox(QStringLiteral("Koneksi Database"), client);
    settingsGroup->setObjectName(QStringLiteral("GroupBox1"));
    settingsGroup->setGeometry(0, 0, 393, 185);

    hostLabel = makeLabel(QStringLiteral("Label1"), QStringLiteral("Hostname "), 24, settingsGroup);
    userLabel = makeLabel(QStringLiteral("Label2"), QStringLiteral("Username"), 48, settingsGroup);
    passwordLabel = makeLabel(QStringLiteral("Label3"), QStringLiteral("Password"), 72, settingsGroup);
    portLabel = makeLabel(QStringLiteral("Label4"), QStringLiteral("Port"), 96, settingsGroup);
    databaseLabel = makeLabel(QStringLiteral("Label5"), QStringLiteral("Database"), 120, settingsGroup);

    hostEdit = makeField(QStringLiteral("Edit1"), QStringLiteral("localhost"), 24, settingsGroup);
    userEdit = makeField(QStringLiteral("Edit2"), QStringLiteral("root"), 48, settingsGroup);
    passwordEdit = makeField(QStringLiteral("Edit3"), QString(), 72, settingsGroup);
    passwordEdit->setEchoMode(QLineEdit::Password);
    portEdit = makeField(QStringLiteral("Edit4"), QStringLiteral("0"), 96, settingsGroup);
    databaseEdit = makeField(QStringLiteral("Edit5"), QStringLiteral("rumahmakan"), 120, settingsGroup);

    // Assistive technology names each field by its label. No mnemonic is
    // added to the texts, so nothing changes on screen.
    for (const auto &[label, field] : {std::pair{hostLabel, hostEdit}, std::pair{userLabel, userEdit}, std::pair{passwordLabel, passwordEdit},
                                       std::pair{portLabel, portEdit}, std::pair{databaseLabel, databaseEdit}}) {
        label->setBuddy(field);
        field->setAccessibleName(label->text().trimmed()); // without the blank after "Hostname"
    }

    connectButton = new QPushButton(QStringLiteral("Connect"), settingsGroup);
    connectButton->setObjectName(QStringLiteral("Button1"));
    connectButton->setGeometry(88, 146, 75, 25);

    logPane = new LogPane(client);
    logPane->setObjectName(QStringLiteral("Memo1"));
    logPane->setGeometry(0, 192, 393, 301);

    analyzeButton = makeButton(QStringLiteral("suiButton1"), QStringLiteral("ANALYZE"), {400, 0, 105, 33}, client);
    checkButton = makeButton(QStringLiteral("suiButton4"), QStringLiteral("CHECK"), {400, 38, 105, 33}, client);
    optimizeButton = makeButton(QStringLiteral("suiButton3"), QStringLiteral("OPTIMIZE"), {400, 78, 105, 33}, client);
    repairButton = makeButton(QStringLiteral("suiButton2"), QStringLiteral("REPAIR"), {400, 118, 105, 33}, client);
    closeButton = makeButton(QStringLiteral("suiButton6"), QStringLiteral("CLOSE"), {400, 158, 105, 33}, client);
    exitButton = makeButton(QStringLiteral("suiButton5"), QStringLiteral("KELUAR"), {400, 467, 105, 25}, client);

    // The free space of the button column.
    runStatus = new RunStatus(client);
    runStatus->setObjectName(QStringLiteral("runStatus"));
    runStatus->setGeometry(400, 198, 105, 262);

    // The status area's buttons come last.
    const QList<QWidget *> tabOrder = QList<QWidget *>{logPane,    repairButton, checkButton,  optimizeButton,
                                                       analyzeButton, exitButton, closeButton, hostEdit,
                                                       userEdit,   passwordEdit, portEdit,     databaseEdit,
                                                       connectButton}
                                      + runStatus->tabStops();
    for (qsizetype i = 1; i < tabOrder.size(); ++i)
        setTabOrder(tabOrder[i - 1], tabOrder[i]);
    logPane->setFocus(); // the first in the tab order has the focus at start
}

void MaintenanceWindow::wireEvents()
{
    auto wire = [this](QAbstractButton *button, const std::function<void()> &routine) {
        connect(button, &QAbstractButton::clicked, this, [this, routine] { runRoutine(routine); });
    };
    wire(connectButton, [this] { connectToServer(); });
    for (const auto &[button, command] : {std::pair{analyzeButton, &MaintenanceCommand::Analyze},
                                          std::pair{checkButton, &MaintenanceCommand::Check},
                                          std::pair{optimizeButton, &MaintenanceCommand::Optimize},
                                          std::pair{repairButton, &MaintenanceCommand::Repair}})
        wire(button, [this, command = command] { runMaintenance(*command); });
    wire(exitButton, [this] { exitSlowly(); });
    // CLOSE only asks the window to close, which it may do during a routine.
    connect(closeButton, &QAbstractButton::clicked, this, &QWidget::close);
    for (QLineEdit *field : {hostEdit, userEdit, passwordEdit, portEdit, databaseEdit})
        connect(field, &QLineEdit::textChanged, this, [this] { runRoutine([this] { fieldEdited(); }); });
    // The status area's errors count, or F8: the next table with an error.
    connect(runStatus, &RunStatus::showLogLine, this, [this](qsizetype line) {
        logPane->setFocus();
        logPane->moveCaretToLine(line);
    });
    connect(new QShortcut(Qt::Key_F8, this), &QShortcut::activated, runStatus, &RunStatus::nextError);
    // Stop, or Esc: the run ends after the statement in progress.
    connect(new QShortcut(Qt::Key_Escape, this), &QShortcut::activated, runStatus, &RunStatus::stop);
    connect(runStatus, &RunStatus::tablesRequested, this, [this] { runRoutine([this] { pickTables(); }); });
    connect(runStatus, &RunStatus::repairRequested, this, [this] { runRoutine([this] { repairDamaged(); }); });
    connect(runStatus, &RunStatus::detailsRequested, this, [this] {
        auto *details = new AnswerDetails(lastAnswers_, this);
        details->setAttribute(Qt::WA_DeleteOnClose);
        details->open();
    });
    connect(runStatus, &RunStatus::stopRequested, this, [this] { runStop_.stop(); });
}

void MaintenanceWindow::runRoutine(const std::function<void()> &routine)
{
    // One routine at a time: nothing that arrives during one starts another.
    if (routineRunning_)
        return;
    routineRunning_ = true;
    try {
        routine();
        logPane->flush();
    } catch (const std::exception &error) {
        logPane->flush(); // the lines so far are in view behind the box
        // A wait given up because the window is closing is no failure to report.
        if (!closeRequested_)
            showErrorReport(error);
    }
    routineRunning_ = false;
    if (closeRequested_)
        close();
}

void MaintenanceWindow::awaitServer(const std::function<void()> &work)
{
    auto showLines = [this] {
        for (const std::string &line : linesFromServer_.takeAll())
            logPane->appendLine(QString::fromStdString(line));
        if (const std::optional<RunPosition> position = runPosition_.take()) {
            runStatus->tableStarted(qsizetype(position->done), qsizetype(position->total),
                                    shownText(position->table), qsizetype(position->busy));
            taskbarEntry_.showProgress(double(position->done) / double(position->total));
        }
        if (const std::optional<db::StatementProgress> progress = statementProgress_.take())
            runStatus->statementProgress(*progress);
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

bool MaintenanceWindow::isLockedOut(QObject *target, QEvent *event) const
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
    for (const QWidget *locked : std::initializer_list<const QWidget *>{settingsGroup, analyzeButton, checkButton, optimizeButton,
                                                                         repairButton, exitButton})
        if (widget == locked || locked->isAncestorOf(widget))
            return true;
    return false;
}

void MaintenanceWindow::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    if (shownBefore_)
        return;
    shownBefore_ = true;
    // Connect once the window is really on screen, so that a slow server is
    // awaited with "Try Connect To ..." in view rather than with no window.
    windowHandle()->installEventFilter(this);
}

bool MaintenanceWindow::eventFilter(QObject *watched, QEvent *event)
{
    if (awaitingServer_ && isLockedOut(watched, event))
        return true; // dropped, never replayed
    if (watched == windowHandle() && event->type() == QEvent::Expose && windowHandle()->isExposed()) {
        windowHandle()->removeEventFilter(this);
        // Queued, so the first paint finishes before the connect starts.
        QMetaObject::invokeMethod(this, [this] { runRoutine([this] { connectToServer(); }); }, Qt::QueuedConnection);
    }
    return QWidget::eventFilter(watched, event);
}

void MaintenanceWindow::applyButtonStates(const ButtonStates &states)
{
    auto apply = [](const std::optional<bool> &enabled, std::initializer_list<QWidget *> buttons) {
        if (enabled)
            for (QWidget *button : buttons)
                button->setEnabled(*enabled);
    };
    apply(states.run, {analyzeButton, checkButton, optimizeButton, repairButton});
    apply(states.keluar, {exitButton});
    apply(states.close, {closeButton});
    apply(states.connect, {connectButton});
}

// --- The connect routine ---------------------------------------------------

void MaintenanceWindow::connectToServer()
{
    applyButtonStates(ButtonStates::ConnectStarts);
    const db::ConnectionSettings settings = readSettings();
    logPane->clearLog();
    runStatus->clear(); // its error lines were in the log
    lastAnswers_.clear();
    damagedTables_.clear();
    // New settings, maybe another database: what was picked is forgotten.
    choice_ = {};
    runStatus->setChoice({});
    runStatus->setPickingAllowed(false);
    logPane->appendLine(QStringLiteral("Protocol : ") + QString::fromLatin1(Protocol));
    try {
        logPane->appendLine(QStringLiteral("Try Connect To ") + shownText(settings.host));
        logPane->flush(); // in view while the server is awaited
        awaitServer([this, &settings] {
            if (connection_.connected())
                connection_.disconnect();
            role_ = {};
            server_.reset();
            connection_.connect(settings);
            ServerSession session(connection_);
            // As every run's session: some answers are judged by their
            // English words (a view's "is not BASE TABLE"), and a held table
            // is busy rather than waited for.
            prepareSession(session, RunRequest{});
            // Where the replicated statements take effect (see placeStatements).
            try {
                role_ = serverRole(session, true);
            } catch (const db::Error &) {
                // Not known: taken for a server of its own, as before.
            }
            // How the history names the server: asked once here, not before
            // each run, whose statements are those of its button alone.
            if (history_)
                try {
                    server_ = historyServer(session);
                } catch (const db::Error &) {
                    // The runs of this connection keep no history.
                }
        });
        if (connection_.connected())
            logPane->appendLine(QStringLiteral("Connected To ") + shownText(settings.host));
        database_ = settings.database;
        logPane->appendLine(QString::fromStdString(useLine(database_).shown()));
        applyButtonStates(ButtonStates::ConnectSucceeds);
        runStatus->setPickingAllowed(true);
    } catch (const std::exception &) {
        // The reason is deliberately not shown: "Not Connected" says it all.
        logPane->appendLine(QStringLiteral("Not Connected"));
        applyButtonStates(ButtonStates::ConnectFails);
    }
}

db::ConnectionSettings MaintenanceWindow::readSettings() const
{
    db::ConnectionSettings settings = transport_;
    settings.host = setting(hostEdit, hostLabel);
    settings.user = setting(userEdit, userLabel);
    settings.password = setting(passwordEdit, passwordLabel);
    settings.port = strToInt(utf8(portEdit));
    settings.database = setting(databaseEdit, databaseLabel);
    return settings;
}

void MaintenanceWindow::fieldEdited()
{
    applyButtonStates(ButtonStates::FieldChanges);
}

// --- The table maintenance runs ---------------------------------------------

// What the window shows of a run as it goes, from the run's thread: the log
// lines (through the queue the UI thread empties), how far it is, and which
// lines are those of the tables that answered an error.
// Where its statements go is in the status area; the plan's notes are of
// the command line's options (WalkObserver's defaults ignore them).
class MaintenanceWindow::RunFeed : public WalkObserver {
public:

    explicit RunFeed(MaintenanceWindow &window) : window_(window), nextLine_(window.logPane->lines().size()) {}

    void tableStarted(std::size_t done, std::size_t total, const std::string &table) override
    {
        window_.statementProgress_.reset(); // the table before's
        position_ = {done, total, table, position_.busy};
        window_.runPosition_.set(position_);
    }
    void statementStarted(const std::string &, const MaintenanceCommand &command, const std::string &table) override
    {
        tableLine = nextLine_;
        append(startedLine(command, table));
    }
    void statementAnswered(const std::string &database, const MaintenanceCommand &command, const TableOutcome &answer,
                           Severity worst) override
    {
        answers.push_back({database, answer});
        if (foundDamage(answer)) // the engine's rule: a lock waited for too long is no damage
            damagedTables.push_back(answer.table);
        if (const std::optional<LogLine> line = answerLine(command, answer))
            append(*line);
        if (worst == Severity::Failed)
            errorLines.append(tableLine);
    }
    // The refused answer as it came, then what comes of it ("busy, tried
    // again later"); none of it a verdict on the table.
    void tableBusy(const std::string &database, const MaintenanceCommand &command, const TableOutcome *refused,
                   const BusyReport &report) override
    {
        // A table whose next try Stop cancelled: its refused answer was said
        // as it came, and Stop itself puts no line in the log.
        const bool stopped = report.stage == BusyReport::Stopped;
        if (refused && !stopped) {
            answers.push_back({database, *refused});
            if (const std::optional<LogLine> line = answerLine(command, *refused))
                append(*line);
        }
        if (const std::optional<LogLine> line = busyLine(report); line && !stopped)
            append(*line);
        if (report.stage == BusyReport::TriedAgainLater)
            ++position_.busy;
        else
            --position_.busy;
        window_.runPosition_.set(position_);
    }
    void statementProgress(const std::string &, const db::StatementProgress &progress) override
    {
        window_.statementProgress_.set(progress);
    }

    QList<qsizetype> errorLines;
    qsizetype tableLine = 0; // of the table in progress
    std::vector<RunAnswer> answers; // every one, for Details
    std::vector<std::string> damagedTables; // those a CHECK found damaged, in order

private:
    void append(const LogLine &line)
    {
        ++nextLine_;
        window_.linesFromServer_.push(line.shown());
    }

    MaintenanceWindow &window_;
    qsizetype nextLine_;
    RunPosition position_;
};

void MaintenanceWindow::runMaintenance(const MaintenanceCommand &command)
{
    // The four buttons send their statements alone.
    RunRequest request = runRequest(command);
    request.countSilentRepairs = false;
    run(request);
}

RunRequest MaintenanceWindow::runRequest(const MaintenanceCommand &command) const
{
    RunRequest request;
    request.command = &command;
    request.options = choice_.optionsFor(command);
    // The current database's tables (or those picked), on the window's one
    // connection, in the listed order; with "only what needs it", those
    // that need it, the least recently done first.
    request.listing = RunRequest::Listing::CurrentDatabase;
    request.database = database_;
    request.picked = choice_.tables;
    request.ifNeeded = choice_.onlyNeeded;
    request.orderByHistory = choice_.onlyNeeded;
    // The window asks the server nothing but its statements between tables.
    request.maxLoad = request.criticalLoad = {};
    // Without the server's name for it, the connection's runs keep none.
    request.history = server_ ? history_.get() : nullptr;
    return request;
}

void MaintenanceWindow::run(const RunRequest &request)
{
    const MaintenanceCommand &command = *request.command;
    applyButtonStates(ButtonStates::RunStarts);
    const Placement placement = request.placement(role_);
    QString scope;
    if (placement.scope == Placement::Scope::KeptToNode)
        scope = QStringLiteral("this node only, of a Galera cluster of %1").arg(role_.galera->clusterSize);
    else if (placement.scope == Placement::Scope::KeptOutOfReplicaLog)
        scope = role_.replica->answer == ReplicaCheck::Replica
                    ? QStringLiteral("not in the binary log: the server is a replica")
                    : QStringLiteral("not in the binary log: the server may be a replica");
    runStatus->runStarted(QString::fromStdString(command.verb()), scope);
    taskbarEntry_.showProgress(0);
    RunFeed feed(*this);
    RunResult result; // kept by the run's thread, read here once it is over
    ServerSession session(connection_);
    // A Stop from here on reaches the run, during the listing too.
    runStop_.reset();
    bool stopped = false;
    std::exception_ptr failure;
    std::string historyFailure; // from the run's thread
    RunTarget target{{&session}, role_};
    target.server = server_;
    target.runStart = secondsSinceEpoch();
    target.historyFailed = [&historyFailure](const HistoryError &error) { historyFailure = error.what(); };
    try {
        awaitServer([&] {
            const ServerRunEnd end = runServer(request, target, feed, result, runStop_);
            if (end.failure) {
                if (end.failure->refused)
                    feed.errorLines.append(feed.tableLine);
                std::rethrow_exception(end.failure->error);
            }
            stopped = end.stopped;
        });
    } catch (...) {
        failure = std::current_exception();
    }
    if (!historyFailure.empty())
        historyFailed(historyFailure);
    if (!failure && !stopped)
        taskbarEntry_.showProgress(1);
    taskbarEntry_.hideProgress();
    lastAnswers_ = std::move(feed.answers);
    damagedTables_ = &command == &MaintenanceCommand::Check ? std::move(feed.damagedTables) : std::vector<std::string>();
    runStatus->runFinished(result.tally(), feed.errorLines, stopped || failure);
    runStatus->offerRepair(qsizetype(damagedTables_.size()));
    if (failure)
        std::rethrow_exception(failure);
    applyButtonStates(ButtonStates::RunEnds);
}

// --- Tables and options for the runs to come ----------------------------------

void MaintenanceWindow::pickTables()
{
    std::vector<TableInfo> tables;
    std::vector<TableRecord> records;
    std::string historyFailure;
    ServerSession session(connection_);
    awaitServer([&] {
        tables = describeTables(session);
        // What each table needs, with why, by the rules of --if-needed.
        RunPlan plan{{{database_, tables.size()}}, {}, {}, 0};
        for (const TableInfo &table : tables)
            plan.tables.push_back({database_, table.name, table.view});
        // The free space as the sizes: not where the server would open every
        // table of a large database to tell it.
        const TablesKnown known =
            recallTables(session, tables.size() <= SizesUpTo ? plan : RunPlan{}, true, historyFailure);
        std::vector<std::vector<Need>> needs; // of each command, each table's
        const MaintenanceCommand *const commands[]{&MaintenanceCommand::Analyze, &MaintenanceCommand::Check,
                                                   &MaintenanceCommand::Optimize, &MaintenanceCommand::Repair};
        for (const MaintenanceCommand *command : commands)
            needs.push_back(needsOf(plan, *command, known.facts, known.past, NeedRules{},
                                    known.server.now()));
        for (std::size_t i = 0; i < tables.size(); ++i) {
            TableRecord &record = records.emplace_back();
            // What OPTIMIZE would give back: none for a table in InnoDB's
            // system tablespace, whose DATA_FREE is the tablespace's.
            if (const auto facts = known.facts.find({database_, tables[i].name});
                facts != known.facts.end() && !facts->second.sharedTablespace)
                record.freeBytes = facts->second.reclaimable();
            // Its times by this machine's clock, as the dialog tells ages.
            if (const auto past = known.past.find({database_, tables[i].name}); past != known.past.end()) {
                record.history = past->second;
                for (auto &[command, last] : record.history) {
                    last.started -= known.server.clockOffset;
                    last.runStart -= known.server.clockOffset;
                    if (last.lastOk)
                        *last.lastOk -= known.server.clockOffset;
                }
            }
            QStringList needed;
            for (std::size_t c = 0; c < std::size(commands); ++c)
                if (needs[c][i].needed)
                    needed.append(QString::fromStdString(commands[c]->verb() + ": " + needs[c][i].reason));
            record.needs = needed.join(QStringLiteral("; "));
        }
    });
    if (!historyFailure.empty())
        historyFailed(historyFailure);
    TablePicker picker(std::move(tables), std::move(records), historyNote_, choice_, this);
    if (picker.exec() != QDialog::Accepted)
        return;
    choice_ = picker.choice();
    runStatus->setChoice(choice_.summary());
}

TablesKnown MaintenanceWindow::recallTables(Session &session, const RunPlan &plan, bool innodb,
                                           std::string &failure)
{
    return ::recallTables(session, plan, server_ ? history_.get() : nullptr, innodb,
                          [&failure](const HistoryError &error) { failure = error.what(); }, NeedRules{}.freeBytes,
                          server_ ? &*server_ : nullptr);
}

void MaintenanceWindow::historyFailed(const std::string &failure)
{
    history_.reset();
    historyNote_ = QStringLiteral("No run history: %1").arg(QString::fromStdString(failure));
    std::fprintf(stderr, "check-database: the run history %s; the window's runs are not kept\n", failure.c_str());
}

void MaintenanceWindow::repairDamaged()
{
    // Which of them REPAIR can mend, asked now: the CHECK run itself sends
    // nothing but its statements.
    std::vector<TableInfo> tables;
    ServerSession session(connection_);
    awaitServer([&] { tables = describeTables(session, 0); }); // engines alone
    // The names as the server gave them, for the statements; as text, for
    // the user.
    std::vector<std::string> repairable;
    QStringList repairableNames, notRepairable;
    for (const std::string &name : damagedTables_) {
        const TableInfo *table = tableNamed(tables, name);
        if (table && engineRepairs(table->engine)) {
            repairable.push_back(name);
            repairableNames.append(quotedName(name));
        } else {
            notRepairable.append(quotedName(name) + QStringLiteral(" (%1)").arg(
                !table        ? QStringLiteral("gone")
                : table->view ? QStringLiteral("a view")
                              : QString::fromStdString(table->engine)));
        }
    }
    // A few names, not a wall of them.
    const auto some = [](const QStringList &names) {
        constexpr qsizetype Shown = 12;
        return names.size() <= Shown ? names.join(QStringLiteral(", "))
                                     : names.first(Shown).join(QStringLiteral(", "))
                                           + QStringLiteral(" and %1 more").arg(names.size() - Shown);
    };
    QString text = repairable.empty()
                       ? QStringLiteral("REPAIR TABLE cannot mend any of them.")
                       : QStringLiteral("REPAIR TABLE %1, then CHECK TABLE each of them again.").arg(some(repairableNames));
    if (!notRepairable.isEmpty())
        text += QStringLiteral("\n\nNot repaired, as their storage engine cannot: %1. Rebuild such a table with "
                               "ALTER TABLE ... FORCE, or restore it from a backup.")
                    .arg(some(notRepairable));
    QMessageBox box(repairable.empty() ? QMessageBox::Information : QMessageBox::Question,
                    QStringLiteral("Repair the damaged tables"), text,
                    repairable.empty() ? QMessageBox::Close : QMessageBox::Yes | QMessageBox::Cancel, this);
    box.setObjectName(QStringLiteral("repairDamaged"));
    box.setTextFormat(Qt::PlainText); // table names, not markup
    if (box.exec() != QMessageBox::Yes)
        return;
    RunRequest request = runRequest(MaintenanceCommand::Repair);
    request.checkAfter = true;
    request.picked = repairable;
    run(request);
}

// --- The ways out -------------------------------------------------------------

void MaintenanceWindow::exitSlowly()
{
    applyButtonStates(ButtonStates::KeluarClicked);
    logPane->appendLine(QStringLiteral("Exit To Windows, Please Wait ..."));
    logPane->flush();
    logPane->repaint(); // the goodbye is on screen for the whole pause
    QThread::msleep(1000);
    close();
}

void MaintenanceWindow::closeEvent(QCloseEvent *event)
{
    if (awaitingServer_) {
        // The wait on the server is given up now; the server finishes the
        // statement in progress on its own, and no further one is sent. The
        // window closes the moment the routine has unwound.
        closeRequested_ = true;
        connection_.abandon();
        runStop_.stop(); // a busy table's next try may be awaited: it never comes
        event->ignore();
        return;
    }
    // WA_DeleteOnClose frees the window; nothing is asked or saved.
    event->accept();
}
