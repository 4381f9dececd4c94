#pragma once

#include "app/button_states.h"
#include "app/line_queue.h"
#include "db/connection.h"
#include "db/query.h"

#include <QWidget>

#include <functional>
#include <string>

class LogPane;
class QGroupBox;
class QLabel;
class QLineEdit;
class QPushButton;
class SkinButton;
struct CommandLine;
struct MaintenanceCommand;

// The program's one window. Its event handlers are the program's routines:
// the connect routine (FormShow), the four table maintenance runs and the
// three ways out. One routine runs at a time, to its end. Its waits on the
// server happen on a thread of their own, so the window stays alive: it
// paints, shows the log as it grows, and can be closed, but input aimed at
// the settings and the command buttons is dropped until the routine is over.
class Tf_cek_database : public QWidget {
    Q_OBJECT
public:
    explicit Tf_cek_database(QWidget *parent = nullptr);

    // Before the window is shown: the fields filled from the command line's
    // host, user, port and database and the password it asked for, and its
    // transport (socket, option files, TLS) for every connect.
    void useCommandLine(const CommandLine &line, const std::string &password);

protected:
    void showEvent(QShowEvent *event) override;
    void closeEvent(QCloseEvent *event) override;
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    // The connect routine and its helpers.
    void FormShow();
    void FormCreate();
    void Edit5Change();

    // The table maintenance runs.
    void suiButton1Click(); // ANALYZE
    void suiButton4Click(); // CHECK
    void suiButton3Click(); // OPTIMIZE
    void suiButton2Click(); // REPAIR
    void runMaintenance(const MaintenanceCommand &command);

    // The ways out.
    void suiButton5Click(); // KELUAR
    void suiButton6Click(); // CLOSE
    void FormClose(QCloseEvent *event);

    void buildControls();
    void wireEvents();
    void applyButtonStates(const ButtonStates &states);
    // Runs one routine unless one is running already; whatever it throws ends
    // at the error report.
    void runRoutine(void (Tf_cek_database::*routine)());
    // Runs `work`, which talks to the server, off the UI thread (see
    // callInBackground), showing the lines it puts in fromServer_ as they
    // come; input to the locked-out controls is dropped meanwhile.
    void awaitServer(const std::function<void()> &work);
    // Whether `event` is input aimed at a control that a routine locks out.
    bool isLockedOut(QObject *target, QEvent *event) const;

    QGroupBox *GroupBox1 = nullptr; // "Koneksi Database": the settings and Connect
    QLabel *Label1 = nullptr;       // "Hostname "
    QLabel *Label2 = nullptr;       // "Username"
    QLabel *Label3 = nullptr;       // "Password"
    QLabel *Label4 = nullptr;       // "Port"
    QLabel *Label5 = nullptr;       // "Database"
    QLineEdit *Edit1 = nullptr;     // host name
    QLineEdit *Edit2 = nullptr;     // user name
    QLineEdit *Edit3 = nullptr;     // password, masked
    QLineEdit *Edit4 = nullptr;     // port
    QLineEdit *Edit5 = nullptr;     // database name
    QPushButton *Button1 = nullptr; // Connect
    LogPane *Memo1 = nullptr;       // the log pane
    SkinButton *suiButton1 = nullptr; // ANALYZE
    SkinButton *suiButton4 = nullptr; // CHECK
    SkinButton *suiButton3 = nullptr; // OPTIMIZE
    SkinButton *suiButton2 = nullptr; // REPAIR
    SkinButton *suiButton6 = nullptr; // CLOSE
    SkinButton *suiButton5 = nullptr; // KELUAR

    db::Connection ZConnection1;     // the connection and its settings
    db::Query ZQuery1{ZConnection1}; // the table list
    db::Query ZQuery2{ZConnection1}; // the statement for one table

    LineQueue fromServer_; // log lines from the thread that awaits the server
    bool shownBefore_ = false;
    bool routineRunning_ = false;
    bool awaitingServer_ = false;
    bool closeRequested_ = false; // while the server was awaited
};
