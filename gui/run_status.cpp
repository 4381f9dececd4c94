/*
 * Shows a run from start to result in a column of widgets that are created once and afterwards
 * only filled, shown or hidden. runStarted() empties the column and starts the clock,
 * tableStarted() and statementProgress() feed it, and runFinished() swaps the live parts for the
 * totals. These calls share running_, stopping_ and the latest position, so they need that order.
 * The buttons do not act on the run themselves: they end in signals for the owner.
 */
#include "gui/run_status.h"

#include "core/run_text.h"

#include <QAccessible>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QVBoxLayout>

namespace {

QLabel *makeLabel(const char *name, QWidget *parent, bool wrapped = false)
{
    auto *label = new QLabel(parent);
    label->setObjectName(QString::fromLatin1(name));
    label->setWordWrap(wrapped);
    label->setTextFormat(Qt::PlainText); // a table's name is no markup
    return label;
}

QPushButton *makeButton(const char *name, const QString &text, const QString &toolTip, QWidget *parent)
{
    auto *button = new QPushButton(text, parent);
    button->setObjectName(QString::fromLatin1(name));
    button->setToolTip(toolTip);
    return button;
}

QProgressBar *makeBar(const char *name, const QString &accessibleName, QWidget *parent)
{
    auto *bar = new QProgressBar(parent);
    bar->setObjectName(QString::fromLatin1(name));
    bar->setAccessibleName(accessibleName);
    bar->setFixedHeight(16);
    bar->setTextVisible(true);
    return bar;
}

} // namespace

// Each part is a direct child, the kind clear() finds and hides. errorsButton and repairButton
// start without text, as theirs carries a count.
RunStatus::RunStatus(QWidget *parent)
    : QWidget(parent)
{
    operationLabel = makeLabel("runOperation", this);
    QFont bold = operationLabel->font();
    bold.setBold(true);
    operationLabel->setFont(bold);
    scopeLabel = makeLabel("runScope", this, true);
    countLabel = makeLabel("runCount", this, true);
    tableLabel = makeLabel("runTable", this);
    elapsedLabel = makeLabel("runElapsed", this);
    runBar = makeBar("runProgress", QStringLiteral("Tables done"), this);
    stageLabel = makeLabel("statementStage", this, true);
    statementBar = makeBar("statementProgress", QStringLiteral("Statement progress"), this);
    // Tenths of a percent, as the bar takes whole numbers: 42.5 % is value 425.
    statementBar->setRange(0, 1000);
    okLabel = makeLabel("runOk", this);
    warningsLabel = makeLabel("runWarnings", this);
    notesLabel = makeLabel("runNotes", this);
    notCheckedLabel = makeLabel("runNotChecked", this);
    busyLabel = makeLabel("runBusy", this, true);
    errorsButton = makeButton("runErrors", {}, QStringLiteral("Show the next table that answered an error (F8)"), this);
    rowsLostLabel = makeLabel("runRowsLost", this, true);
    stopButton = makeButton("runStop", QStringLiteral("Stop"),
                            QStringLiteral("Stop the run after the statement in progress (Esc)"), this);
    repairButton = makeButton("runRepairFound", {},
                              QStringLiteral("REPAIR the tables this CHECK found damaged, then CHECK them again"), this);
    tablesButton = makeButton("runTables", QStringLiteral("Tables..."),
                              QStringLiteral("Pick the tables of the runs to come, and their options"), this);
    choiceLabel = makeLabel("runChoice", this, true);
    detailsButton = makeButton("runDetails", QStringLiteral("Details..."),
                               QStringLiteral("Every row of every answer of the run"), this);

    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(3);
    for (QWidget *part : std::initializer_list<QWidget *>{operationLabel, scopeLabel, countLabel, tableLabel, elapsedLabel,
                                                           runBar, stageLabel, statementBar, stopButton, okLabel, warningsLabel,
                                                           notesLabel, notCheckedLabel, busyLabel, errorsButton, rowsLostLabel, repairButton, detailsButton,
                                                           tablesButton, choiceLabel})
        layout->addWidget(part);
    layout->addStretch();

    connect(errorsButton, &QPushButton::clicked, this, &RunStatus::nextError);
    connect(stopButton, &QPushButton::clicked, this, &RunStatus::stop);
    connect(detailsButton, &QPushButton::clicked, this, &RunStatus::detailsRequested);
    connect(tablesButton, &QPushButton::clicked, this, &RunStatus::tablesRequested);
    connect(repairButton, &QPushButton::clicked, this, &RunStatus::repairRequested);
    clock_.setInterval(1000);
    connect(&clock_, &QTimer::timeout, this, &RunStatus::showElapsed);
    positionDue_.setSingleShot(true);
    positionDue_.setInterval(100);
    connect(&positionDue_, &QTimer::timeout, this, &RunStatus::showPosition);
    clear();
}

// Leaves running_, the choice and pickingAllowed_ as they are, so that showIdleParts() can bring
// back the idle parts after everything was hidden.
void RunStatus::clear()
{
    clock_.stop();
    positionDue_.stop();
    // Direct children only: a widget hidden inside a part would stay hidden when the part is shown
    // again.
    for (QWidget *part : findChildren<QWidget *>(Qt::FindDirectChildrenOnly))
        part->hide();
    stage_.clear();
    stopping_ = false;
    errorLines_.clear();
    nextError_ = 0;
    showIdleParts();
}

QList<QWidget *> RunStatus::tabStops() const
{
    return {stopButton, errorsButton, repairButton, detailsButton, tablesButton};
}

void RunStatus::setPickingAllowed(bool allowed)
{
    pickingAllowed_ = allowed;
    showIdleParts();
}

void RunStatus::setChoice(const QString &choice)
{
    choiceLabel->setText(choice);
    showIdleParts();
}

// Zero hides the button. So does clear(), and with it runStarted(), so the offer must come after
// the start of the run it belongs to.
void RunStatus::offerRepair(qsizetype tables)
{
    repairButton->setText(tables == 1 ? QStringLiteral("Repair 1 table...")
                                      : QStringLiteral("Repair %1 tables...").arg(tables));
    repairButton->setVisible(tables > 0);
}

void RunStatus::showIdleParts()
{
    tablesButton->setVisible(pickingAllowed_ && !running_);
    choiceLabel->setVisible(pickingAllowed_ && !running_ && !choiceLabel->text().isEmpty());
}

void RunStatus::runStarted(const QString &operation, const QString &scope)
{
    // Set before clear(), whose showIdleParts() would otherwise leave Tables... on show during the
    // run.
    running_ = true;
    clear();
    operationLabel->setText(operation);
    scopeLabel->setText(scope);
    scopeLabel->setVisible(!scope.isEmpty());
    done_ = total_ = busy_ = 0;
    table_.clear();
    countLabel->clear();
    tableLabel->clear();
    // The total comes only with tableStarted(). A range of 0 to 0 would make this Qt's busy
    // indicator, so 0 of 1 stands for an empty bar.
    runBar->setRange(0, 1);
    runBar->setValue(0);
    for (QWidget *part : std::initializer_list<QWidget *>{operationLabel, countLabel, tableLabel, elapsedLabel, runBar,
                                                           stopButton})
        part->show();
    stopButton->setEnabled(true);
    elapsed_.start();
    showElapsed();
    clock_.start();
}

// Keeps every position but limits the drawing. With the timer idle, a position shows at once and
// starts the 100 ms wait; calls 10, 40 and 90 ms later only overwrite the fields, and the tick
// then shows the one from 90 ms.
void RunStatus::tableStarted(qsizetype done, qsizetype total, const QString &table, qsizetype busy)
{
    done_ = done;
    total_ = total;
    table_ = table;
    busy_ = busy;
    // The statement before has ended; its stage with it.
    if (!stage_.isEmpty()) {
        // Also makes the next table's first stage count as new, so it is announced even if its
        // text is the same.
        stage_.clear();
        stageLabel->hide();
        statementBar->hide();
    }
    if (!positionDue_.isActive()) {
        showPosition();
        positionDue_.start();
    }
}

// Only asks: the parts of a live run stay until runFinished(). stopping_ lets a second request
// pass without another signal.
void RunStatus::stop()
{
    if (!stopButton->isVisible() || stopping_)
        return;
    stopping_ = true;
    stopButton->setEnabled(false);
    countLabel->setText(table_.isEmpty() ? QStringLiteral("stopping ...")
                                         : QStringLiteral("stopping after %1 ...").arg(table_));
    announce(countLabel);
    emit stopRequested();
}

void RunStatus::showPosition()
{
    // done_ counts finished tables, so 2 of 120 done reads "table 3 of 120". After Stop the label
    // keeps its "stopping" text, while the name and the bar below still follow new positions.
    if (!stopping_)
        countLabel->setText(QStringLiteral("table %1 of %2").arg(done_ + 1).arg(total_)
                            + (busy_ ? QStringLiteral(", %1 busy, tried again later").arg(busy_) : QString()));
    tableLabel->setText(tableLabel->fontMetrics().elidedText(table_, Qt::ElideMiddle, width()));
    tableLabel->setToolTip(table_);
    tableLabel->setAccessibleName(table_);
    runBar->setRange(0, int(total_));
    runBar->setValue(int(done_));
}

void RunStatus::statementProgress(const db::StatementProgress &progress)
{
    const QString stage = QString::fromStdString(progress.stageText());
    statementBar->setValue(int(progress.percent * 10));
    statementBar->setFormat(QString::number(progress.percent, 'f', 1) + QStringLiteral(" %"));
    stageLabel->show();
    statementBar->show();
    // Same stage, new percent: the bar has already moved, and the label and the alert wait for a
    // change of stage.
    if (stage == stage_)
        return;
    stage_ = stage;
    stageLabel->setText(stage);
    announce(stageLabel);
}

void RunStatus::runFinished(const Tally &tally, const QList<qsizetype> &errorLines, bool stopped)
{
    running_ = false;
    showIdleParts();
    clock_.stop();
    // A pending tick would write "table n of N" over the result, since stopping_ is cleared below.
    positionDue_.stop();
    showElapsed();
    const qsizetype tables = qsizetype(tally.tables());
    std::size_t skipped = 0; // "only what needs it"
    // Summed over the reasons: 3 for one and 4 for another read ", 7 not needed".
    for (const auto &[why, count] : tally.notNeeded)
        skipped += count;
    // The noun follows the total in a stopped run and the tally otherwise: "stopped after 1 of 10
    // tables", but "1 table".
    countLabel->setText((stopped ? QStringLiteral("stopped after %1 of %2 %3")
                                       .arg(tables)
                                       .arg(total_)
                                       .arg(total_ == 1 ? QStringLiteral("table") : QStringLiteral("tables"))
                                 : (tables == 1 ? QStringLiteral("1 table") : QStringLiteral("%1 tables").arg(tables)))
                        + (skipped ? QStringLiteral(", %1 not needed").arg(skipped) : QString()));
    // At least 1, as a run over no tables would otherwise give the busy indicator. A run that was
    // not stopped fills the bar, whatever the tally counts.
    runBar->setRange(0, int(std::max<qsizetype>(total_, 1)));
    runBar->setValue(stopped ? int(tables) : runBar->maximum());
    tableLabel->hide();
    stageLabel->hide();
    statementBar->hide();
    stopButton->hide();
    stage_.clear();
    stopping_ = false;

    okLabel->setText(QStringLiteral("OK: %1").arg(tally.ok));
    warningsLabel->setText(QStringLiteral("Warnings: %1").arg(tally.warnings));
    notesLabel->setText(QStringLiteral("Notes: %1").arg(tally.notes));
    okLabel->show();
    warningsLabel->show();
    notesLabel->setVisible(tally.notes > 0);
    errorLines_ = errorLines;
    nextError_ = 0;
    errorsButton->setText(QStringLiteral("Errors: %1").arg(tally.errors));
    // The count is the tally's, the places to jump to are `errorLines`; without any, the button
    // shows its number but cannot be clicked.
    errorsButton->setEnabled(!errorLines_.isEmpty());
    errorsButton->show();
    detailsButton->show();
    // Repaired, then stopped: the check after the repair never came.
    notCheckedLabel->setText(QStringLiteral("Repaired, not checked: %1").arg(tally.notChecked));
    notCheckedLabel->setVisible(tally.notChecked > 0);
    // Held by another session the whole time the run gave them: not done.
    busyLabel->setText(QStringLiteral("Busy, not done: %1").arg(tally.busy));
    busyLabel->setVisible(tally.busy > 0);
    // 12 counted rows from 2 tables, with some losses uncounted, read "12 or more rows lost in the
    // repair of 2 tables". Without losses the label stays hidden, as clear() left it.
    if (tally.tablesThatLostRows) {
        rowsLostLabel->setText(QStringLiteral("%1 rows lost in the repair of %2 %3")
                                   .arg(tally.lossesUncounted ? QStringLiteral("%1 or more").arg(tally.rowsLost)
                                                              : QString::number(tally.rowsLost))
                                   .arg(tally.tablesThatLostRows)
                                   .arg(tally.tablesThatLostRows == 1 ? QStringLiteral("table") : QStringLiteral("tables")));
        rowsLostLabel->show();
    }
    announce(countLabel);
}

void RunStatus::nextError()
{
    if (errorLines_.isEmpty())
        return;
    const qsizetype line = errorLines_[nextError_];
    nextError_ = (nextError_ + 1) % errorLines_.size();
    emit showLogLine(line);
}

// runFinished() calls this once more after stopping the clock, so the time left on show is the
// run's whole length, not that of the last tick.
void RunStatus::showElapsed()
{
    elapsedLabel->setText(QString::fromStdString(clockText(double(elapsed_.elapsed()) / 1000, false)) + QStringLiteral(" elapsed"));
}

// Call it after the new text is set, so that assistive technology finds that text when the alert
// sends it to `source`.
void RunStatus::announce(QWidget *source)
{
    QAccessibleEvent alert(source, QAccessible::Alert);
    QAccessible::updateAccessibility(&alert);
}
