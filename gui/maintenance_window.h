#pragma once

#include "core/placement.h"
#include "core/run_request.h"
#include "core/server_run.h"
#include "core/table_needs.h"
#include "db/connection.h"
#include "gui/answer_details.h"
#include "gui/button_states.h"
#include "gui/latest.h"
#include "gui/launcher_entry.h"
#include "gui/line_queue.h"
#include "gui/table_picker.h"

#include <QWidget>

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

class LogPane;
class QGroupBox;
class QLabel;
class QLineEdit;
class QPushButton;
class RunStatus;
class SkinButton;
struct MaintenanceCommand;

// What the program's arguments give the window before it is shown: texts for
// the fields (none: the field keeps its own), and the transport (socket,
// option files, TLS) for every connect.
struct WindowPresets {
    std::optional<QString> host, user, password, port, database;
    db::ConnectionSettings transport;
};

// The program's one window. Its event handlers are the program's routines:
// the connect routine, the four table maintenance runs and the three ways
// out. One routine runs at a time, to its end. Its waits on the server happen
// on a thread of their own, so the window stays alive: it paints, shows the
// log as it grows and how far a run is (the status area, the taskbar entry),
// and can be closed, but input aimed at the settings and the command buttons
// is dropped until the routine is over.
class MaintenanceWindow : public QWidget {
    Q_OBJECT
public:
    explicit MaintenanceWindow(QWidget *parent = nullptr);

    // Before the window is shown.
    void usePresets(const WindowPresets &presets);

protected:
    void showEvent(QShowEvent *event) override;
    void closeEvent(QCloseEvent *event) override;
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    // The connect routine (at start and from Connect) and its helpers.
    void connectToServer();
    // The settings as the fields give them; throws on a bad field.
    db::ConnectionSettings readSettings() const;
    void fieldEdited();

    // A table maintenance run (ANALYZE, CHECK, OPTIMIZE, REPAIR), over the
    // tables picked (none: every table).
    void runMaintenance(const MaintenanceCommand &command);
    // A run of `command` as the window's settings and Tables... ask.
    RunRequest runRequest(const MaintenanceCommand &command) const;
    void run(const RunRequest &request);
    // "Repair n tables...": REPAIR, then CHECK, of the tables the last CHECK
    // found damaged that REPAIR can mend, once the user has read which.
    void repairDamaged();

    // Tables...: the dialog that picks the tables and options of the runs.
    void pickTables();
    // What the server and the run history tell of the tables of `plan` (the
    // free space by tablespace and InnoDB's counts where `innodb`). Off the UI thread: a
    // history that cannot be read is kept in `failure` for historyFailed().
    TablesKnown recallTables(Session &session, const RunPlan &plan, bool tablespaces, std::string &failure);
    // On the UI thread: the history is given up, and the user told once.
    void historyFailed(const std::string &failure);

    // The ways out.
    void exitSlowly(); // KELUAR: a goodbye, a second's pause, then closed

    void buildControls();
    void wireEvents();
    void applyButtonStates(const ButtonStates &states);
    // Runs one routine unless one is running already; whatever it throws ends
    // at the error report.
    void runRoutine(const std::function<void()> &routine);
    // Runs `work`, which talks to the server, off the UI thread (see
    // callInBackground), showing the lines it puts in linesFromServer_ as
    // they come, and how far a run is; input to the locked-out controls is
    // dropped meanwhile.
    void awaitServer(const std::function<void()> &work);
    // Whether `event` is input aimed at a control that a routine locks out.
    bool isLockedOut(QObject *target, QEvent *event) const;

    // Each widget's object name is the one tests and tools find it by.
    QGroupBox *settingsGroup = nullptr;    // GroupBox1, "Koneksi Database"
    QLabel *hostLabel = nullptr;           // Label1
    QLabel *userLabel = nullptr;           // Label2
    QLabel *passwordLabel = nullptr;       // Label3
    QLabel *portLabel = nullptr;           // Label4
    QLabel *databaseLabel = nullptr;       // Label5
    QLineEdit *hostEdit = nullptr;         // Edit1
    QLineEdit *userEdit = nullptr;         // Edit2
    QLineEdit *passwordEdit = nullptr;     // Edit3, masked
    QLineEdit *portEdit = nullptr;         // Edit4
    QLineEdit *databaseEdit = nullptr;     // Edit5
    QPushButton *connectButton = nullptr;  // Button1
    LogPane *logPane = nullptr;            // Memo1
    SkinButton *analyzeButton = nullptr;   // suiButton1
    SkinButton *checkButton = nullptr;     // suiButton4
    SkinButton *optimizeButton = nullptr;  // suiButton3
    SkinButton *repairButton = nullptr;    // suiButton2
    SkinButton *closeButton = nullptr;     // suiButton6, CLOSE
    SkinButton *exitButton = nullptr;      // suiButton5, KELUAR
    RunStatus *runStatus = nullptr;        // between CLOSE and KELUAR

    db::Connection connection_;
    db::ConnectionSettings transport_; // what the fields do not give
    std::string database_;             // the connection's, as the last connect gave it
    ServerRole role_; // what the server is, as the last connect found it
    // How the history names it, as the last connect asked; none: the
    // connection's runs keep no history.
    std::optional<ServerIdentity> server_;

    class RunFeed;

    LineQueue linesFromServer_; // log lines from the thread that awaits the server
    // How far a run is, from that thread.
    struct RunPosition {
        std::size_t done = 0, total = 0;
        std::string table;
        std::size_t busy = 0; // tables held by another session, to be tried again
    };
    Latest<RunPosition> runPosition_;
    Latest<db::StatementProgress> statementProgress_;
    LauncherEntry taskbarEntry_;
    bool shownBefore_ = false;
    bool routineRunning_ = false;
    bool awaitingServer_ = false;
    bool closeRequested_ = false; // while the server was awaited
    RunStop runStop_; // what Stop and closing reach of the run in progress
    std::vector<RunAnswer> lastAnswers_; // of the last run, for Details
    TableChoice choice_; // from Tables..., until the next connect
    // Where the runs are kept; none where it could not be opened or used,
    // and historyNote_ says why.
    std::unique_ptr<RunHistory> history_;
    QString historyNote_;
    std::vector<std::string> damagedTables_; // those the last run, a CHECK, found damaged
};
