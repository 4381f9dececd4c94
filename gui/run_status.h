#pragma once

#include "core/answer_judging.h"
#include "db/connection.h"

#include <QElapsedTimer>
#include <QList>
#include <QTimer>
#include <QWidget>

class QLabel;
class QProgressBar;
class QPushButton;

// The area under the run buttons. During a run: the operation, "table n of
// N", the table's name, the time so far and a bar for the run; while the
// server reports how far the statement is, its stage and a bar for that.
// During a run, a Stop button: the run ends after the statement in progress.
// After a run: what the tables answered, each judged on every row of its
// answer, with the errors count as a button to the next of their lines in the
// log, and Details, every row of every answer. Empty before the first run.
// While connected and idle: Tables..., and what was picked there. A new stage and a finished run are
// announced to assistive technology (an alert), a percent is not.
class RunStatus : public QWidget {
    Q_OBJECT
public:
    explicit RunStatus(QWidget *parent = nullptr);

    // Empty again, as before the first run.
    void clear();
    // Its controls in the order Tab visits them, after the window's own.
    QList<QWidget *> tabStops() const;
    // Whether Tables... is offered while no run goes (a connection is open).
    void setPickingAllowed(bool allowed);
    // What the Tables dialog picked, in a few words; empty: nothing.
    void setChoice(const QString &choice);
    // After a CHECK whose answers found `tables` damaged: "Repair n tables...".
    void offerRepair(qsizetype tables);
    // `scope`, where not empty: where the run's statements take effect
    // ("this node only").
    void runStarted(const QString &operation, const QString &scope = {});
    // `done` of `total` tables are done; `table` is next. Shown at most
    // ten times a second: a run of small tables starts hundreds a second.
    // `busy`: tables held by another session, to be tried again later.
    void tableStarted(qsizetype done, qsizetype total, const QString &table, qsizetype busy = 0);
    void statementProgress(const db::StatementProgress &progress);
    // `errorLines`: the log line of each table that answered an error, in
    // order. `stopped`: the run ended early.
    void runFinished(const Tally &tally, const QList<qsizetype> &errorLines, bool stopped);

signals:
    // Stop was clicked (or Esc pressed) during a run.
    void stopRequested();
    // Details was clicked after a run.
    void detailsRequested();
    // Tables... was clicked.
    void tablesRequested();
    // "Repair n tables..." was clicked.
    void repairRequested();
    // The log's line `line` is to be shown (the next table with an error).
    void showLogLine(qsizetype line);

public slots:
    // To the next table that answered an error, after the last one shown.
    void nextError();
    // Ends the run after the statement in progress; nothing when no run goes.
    void stop();

private:
    void showPosition();
    void showIdleParts();
    void showElapsed();
    void announce(QWidget *source);

    QLabel *operationLabel = nullptr;  // "CHECK"
    QLabel *scopeLabel = nullptr;      // where the statements take effect, where that needs saying
    QLabel *countLabel = nullptr;      // "table 3 of 120"
    QLabel *tableLabel = nullptr;      // the table's name, elided to fit
    QLabel *elapsedLabel = nullptr;    // "0:42"
    QProgressBar *runBar = nullptr;    // tables done
    QLabel *stageLabel = nullptr;      // "Stage 1 of 2: Repair by sorting"
    QProgressBar *statementBar = nullptr; // percent of the stage
    QLabel *okLabel = nullptr;         // "OK: 117"
    QLabel *warningsLabel = nullptr;   // "Warnings: 1"
    QLabel *notesLabel = nullptr;      // "Notes: 2", where there are any
    QLabel *notCheckedLabel = nullptr; // "Repaired, not checked: 1", where a stop came between the two
    QLabel *busyLabel = nullptr;       // "Busy, not done: 1": tables another session held until the busy timeout
    QPushButton *errorsButton = nullptr; // "Errors: 2"
    QLabel *rowsLostLabel = nullptr;   // tables whose repair lost rows
    QPushButton *stopButton = nullptr; // "Stop", during a run
    QPushButton *detailsButton = nullptr; // "Details...", after a run
    QPushButton *repairButton = nullptr; // "Repair 2 tables...", after a CHECK that found damage
    QPushButton *tablesButton = nullptr; // "Tables...", while idle and connected
    QLabel *choiceLabel = nullptr;      // "3 of 10 tables; CHECK QUICK"

    QElapsedTimer elapsed_;
    QTimer clock_; // the time so far, each second
    QTimer positionDue_; // shows the latest position
    qsizetype done_ = 0, total_ = 0, busy_ = 0;
    QString table_;
    QString stage_; // the one shown, to announce a new one only
    bool stopping_ = false; // Stop was clicked: the count says so
    bool running_ = false;
    bool pickingAllowed_ = false;
    QList<qsizetype> errorLines_;
    qsizetype nextError_ = 0;
};
