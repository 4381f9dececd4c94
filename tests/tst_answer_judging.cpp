// How the run engine judges a table's answer, without a server: every row's
// severity, a table's worst, and the tally of a run.
#include "core/answer_judging.h"

#include <QTest>

// Lets a Severity travel through the data table's columns and QFETCH.
Q_DECLARE_METATYPE(Severity)

class TestAnswerJudging : public QObject {
    Q_OBJECT
private slots:
    void rowSeverity_data();
    void rowSeverity();
    void tableCountsAsItsWorstRow();
    void onlyACheckVerdictIsDamage_data();
    void onlyACheckVerdictIsDamage();
    void tallyCountsTablesByOutcome();
};

void TestAnswerJudging::rowSeverity_data()
{
    QTest::addColumn<QString>("type");
    QTest::addColumn<QString>("text");
    QTest::addColumn<Severity>("severity");
    QTest::newRow("status OK") << "status" << "OK" << Severity::Clean;
    QTest::newRow("up to date") << "status" << "Table is already up to date" << Severity::Clean;
    // The type decides, not the wording: an info row counts as clean even when its text speaks of
    // a wrong record.
    QTest::newRow("info") << "info" << "Key 1 - Found wrong stored record" << Severity::Clean;
    QTest::newRow("note") << "note" << "The storage engine for the table doesn't support check" << Severity::Note;
    QTest::newRow("Warning, as MyISAM writes it") << "warning" << "1 client is using or hasn't closed the table properly"
                                                  << Severity::Warning;
    QTest::newRow("error") << "error" << "Size of indexfile is: 1024 Should be: 2048" << Severity::Failed;
    QTest::newRow("Error, capitalised") << "Error" << "View 'bengkel.v' references invalid table(s)" << Severity::Failed;
    // Being a view is no failure, so this error is lowered to a note. The next row has the same
    // phrase followed by more text and must stay a failure, so finding the phrase somewhere in the
    // message is not enough.
    QTest::newRow("a view under ANALYZE") << "Error" << "'db.v' is not of type 'BASE TABLE'" << Severity::Note;
    QTest::newRow("a view's name is no excuse") << "error" << "is not of type 'BASE TABLE' (corrupt)" << Severity::Failed;
}

void TestAnswerJudging::rowSeverity()
{
    QFETCH(QString, type);
    QFETCH(QString, text);
    QFETCH(Severity, severity);
    // The leading :: is needed because the fetched variable of the same name hides the function.
    QCOMPARE(::severity(AnswerRow{"check", type.toStdString(), text.toStdString()}), severity);
}

void TestAnswerJudging::tableCountsAsItsWorstRow()
{
    // A REPAIR that dropped rows says so only after its first row.
    TableOutcome repaired{"orders", "REPAIR TABLE `orders`",
                          {{"repair", "info", "Found block that points outside data file"},
                           {"repair", "warning", "Number of rows changed from 20000 to 6255"},
                           {"repair", "status", "OK"}},
                          1.5};
    QCOMPARE(worstOf(repaired), Severity::Warning);
    // A later, worse row raises the result, though the row before it says OK.
    repaired.rows.push_back({"repair", "error", "Corrupt"});
    QCOMPARE(worstOf(repaired), Severity::Failed);
    // An answer without rows has nothing to complain of and counts as clean.
    QCOMPARE(worstOf(TableOutcome{}), Severity::Clean);
}

// Separates errors that CHECK found in a table from errors that kept the statement from doing its
// work. Only the former are damage, whatever severity the rows have.
void TestAnswerJudging::onlyACheckVerdictIsDamage_data()
{
    QTest::addColumn<QList<QStringList>>("rows"); // type, text
    QTest::addColumn<bool>("damage");
    QTest::newRow("a crashed MyISAM table")
        << QList<QStringList>{{"warning", "Table is marked as crashed"}, {"error", "Corrupt"}} << true;
    QTest::newRow("an index file cut short") << QList<QStringList>{{"error", "Size of indexfile is: 1024 Should be: 2048"}}
                                             << true;
    QTest::newRow("a lock waited for too long")
        << QList<QStringList>{{"Error", "Lock wait timeout exceeded; try restarting transaction"},
                              {"status", "Operation failed"}}
        << false;
    QTest::newRow("a table that is not there") << QList<QStringList>{{"Error", "Table 'db.x' doesn't exist"},
                                                                     {"status", "Operation failed"}}
                                               << false;
    // Here the lock error is typed "error" in lower case, like the real damage above, so the case
    // of the type cannot decide alone. The refused statement further down has no "Operation
    // failed" row, so that row cannot decide alone either.
    QTest::newRow("InnoDB's rebuild waited for a lock too long")
        << QList<QStringList>{{"note", "Table does not support optimize, doing recreate + analyze instead"},
                              {"error", "Lock wait timeout exceeded; try restarting transaction"},
                              {"status", "Operation failed"}}
        << false;
    QTest::newRow("refused, under --force") << QList<QStringList>{{"Error", "CHECK command denied to user 'u'@'h' "
                                                                            "for table `d`.`t`"}}
                                            << false;
    QTest::newRow("healthy") << QList<QStringList>{{"status", "OK"}} << false;
}

void TestAnswerJudging::onlyACheckVerdictIsDamage()
{
    QFETCH(QList<QStringList>, rows);
    QFETCH(bool, damage);
    TableOutcome outcome{"t", "CHECK TABLE `t`", {}, 0};
    // The op is "check" for every case, the one with OPTIMIZE's messages included; what differs
    // between the cases is type and text.
    for (const QStringList &row : rows)
        outcome.rows.push_back({"check", row[0].toStdString(), row[1].toStdString()});
    QCOMPARE(foundDamage(outcome), damage);
}

void TestAnswerJudging::tallyCountsTablesByOutcome()
{
    Tally tally;
    // Each call adds one table under its worst severity. Clean comes twice, so ok must be 2 and
    // the other three counts 1 each, and tables() must give their sum, 2 + 1 + 1 + 1 = 5.
    for (Severity worst : {Severity::Clean, Severity::Failed, Severity::Clean, Severity::Note, Severity::Warning})
        tally.add(worst);
    QCOMPARE(tally.ok, std::size_t(2));
    QCOMPARE(tally.errors, std::size_t(1));
    QCOMPARE(tally.notes, std::size_t(1));
    QCOMPARE(tally.warnings, std::size_t(1));
    QCOMPARE(tally.tables(), std::size_t(5));
}

// Runs without an application object: these tests call plain functions and need neither an event
// loop nor widgets.
QTEST_APPLESS_MAIN(TestAnswerJudging)
#include "tst_answer_judging.moc"
