// A table's answer as one line of JSON, as --json and the window's export
// write it, held against Qt's own JSON writer (what --json wrote before):
// the same text, byte for byte, whatever the server's texts hold. And the
// window's CSV export of the same answers.
#include "core/answer_json.h"
#include "gui/answer_details.h"

#include <QComboBox>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>
#include <QTest>

#include <sys/stat.h>
#include <unistd.h>

// Test data columns hold their values as QVariant, which needs these types declared before
// addColumn() and QFETCH name them.
Q_DECLARE_METATYPE(TableOutcome)
Q_DECLARE_METATYPE(Tally)

namespace {

QString qs(const std::string &text)
{
    return QString::fromStdString(text);
}

// Builds the expected line. `rowsLost` and `verdict` are handed in by the test's data, whereas
// answerJson() gets neither and has to work them out from the rows and the busy report; a mistake
// there shows up as a difference in the text.
QByteArray byQt(const std::string &database, const TableOutcome &outcome, const std::string &server,
                const std::string &node, qint64 rowsLost, const QString &verdict, const BusyReport *busy)
{
    QJsonArray rows;
    for (const AnswerRow &row : outcome.rows)
        rows.append(QJsonObject{{"Op", qs(row.op)}, {"Msg_type", qs(row.msgType)}, {"Msg_text", qs(row.msgText)}});
    // QJsonObject keeps its keys sorted, so the order of insertion here does not matter, but the
    // order in which answerJson() writes them does: "database" comes before "rows", and in a row
    // "Msg_text" and "Msg_type" come before "Op".
    QJsonObject object{{"database", qs(database)}, {"table", qs(outcome.table)}, {"statement", qs(outcome.statement)},
                       {"rows", rows}, {"seconds", outcome.seconds}, {"verdict", verdict}};
    if (busy) {
        object.insert("holders", qs(busy->holders));
        object.insert("tries", busy->tries);
    }
    // -1 meets neither this test nor the next, so the key is absent; a count of 0 would still be
    // written as a number.
    if (rowsLost >= 0)
        object.insert("rows_lost", rowsLost);
    if (rowsLost == -2)
        object.insert("rows_lost", QJsonValue::Null);
    if (!server.empty())
        object.insert("server", qs(server));
    if (!node.empty())
        object.insert("node", qs(node));
    return QJsonDocument(object).toJson(QJsonDocument::Compact);
}

// The summary line as --json wrote it with Qt's writer.
QByteArray summaryByQt(const Tally &tally, int exitStatus, const std::string &failure, double seconds)
{
    QJsonObject object{{"tables", qint64(tally.tables())},
                       {"ok", qint64(tally.ok)},
                       {"errors", qint64(tally.errors)},
                       {"warnings", qint64(tally.warnings)},
                       {"notes", qint64(tally.notes)},
                       {"tables_that_lost_rows", qint64(tally.tablesThatLostRows)},
                       {"rows_lost", qint64(tally.rowsLost)},
                       {"repaired", qint64(tally.repaired)},
                       {"not_done", qint64(tally.notDone)},
                       {"not_checked", qint64(tally.notChecked)},
                       {"losses_uncounted", qint64(tally.lossesUncounted)},
                       {"seconds", seconds},
                       {"exit_code", exitStatus},
                       {"busy", qint64(tally.busy)},
                       {"left", qint64(tally.left)},
                       {"planned", qint64(tally.planned)}};
    // One key for each reason with its count. The object is inserted even when it is empty, so a
    // run that skipped nothing must still write "skipped":{}.
    QJsonObject skipped;
    for (const auto &[why, count] : tally.notNeeded)
        skipped.insert(qs(why), qint64(count));
    object.insert("skipped", skipped);
    if (!failure.empty())
        object.insert("error", qs(failure));
    // The counts sit one level down, under "summary", which sets this line apart from the lines of
    // the tables.
    return QJsonDocument(QJsonObject{{"summary", object}}).toJson(QJsonDocument::Compact);
}

} // namespace

class TestAnswerJson : public QObject {
    Q_OBJECT
private slots:
    void sameTextAsQtsWriter_data();
    void sameTextAsQtsWriter();
    void summarySameTextAsQtsWriter_data();
    void summarySameTextAsQtsWriter();
    void bytesThatAreNotUtf8AreReplaced();
    void csvQuotesTheFieldsThatNeedIt();
    void detailsCopyKeepsOneRowALineAndFiltersTypesInEitherCase();
    void exportReplacingAnotherUsersFileKeepsItsOwner();
};

// Each row gives an answer together with what the JSON must say of it: the rows lost, the verdict
// and whether the table was given up busy. The times are chosen for the ways in which a number can
// be written.
void TestAnswerJson::sameTextAsQtsWriter_data()
{
    QTest::addColumn<TableOutcome>("outcome");
    QTest::addColumn<QString>("server");
    QTest::addColumn<QString>("node");
    QTest::addColumn<qint64>("rowsLost"); // -1: none, -2: null (not counted)
    QTest::addColumn<QString>("verdict");
    QTest::addColumn<bool>("busy"); // given up busy, the holders below

    const AnswerRow ok{"check", "status", "OK"};
    QTest::newRow("one row") << TableOutcome{"a", "CHECK TABLE `a`", {ok}, 0.000967448} << "" << "" << qint64(-1) << QString("ok") << false;
    QTest::newRow("no row, no time") << TableOutcome{"a", "CHECK TABLE `a`", {}, 0} << "" << "" << qint64(-1) << QString("ok") << false;
    QTest::newRow("several rows, server and node")
        << TableOutcome{"t", "CHECK TABLE `t`",
                        {{"check", "warning", "Table is marked as crashed"}, {"check", "error", "Corrupt"}}, 12.5}
        << "db1:3306" << "10.0.0.2:3306" << qint64(-1) << QString("error") << false;
    QTest::newRow("quotes, backslashes, controls")
        << TableOutcome{"we\"ird\\", "CHECK TABLE `we\"ird\\`", {{"check", "error", "a\tb\nc\rd\be\ff\x01g\x1fh\x7f"}}, 1}
        << "" << "" << qint64(-1) << QString("error") << false;
    // The three characters take two, three and four bytes in UTF-8; the last is a surrogate pair
    // once it is in a QString.
    QTest::newRow("UTF-8 of every length") << TableOutcome{"café_表_😀", "CHECK TABLE `café_表_😀`", {ok}, 0.25}
                                           << "" << "" << qint64(-1) << QString("ok") << false;
    // The exponent form is the shorter one here: 1.5e-05 has 7 characters, 0.000015 has 8.
    QTest::newRow("small and large times") << TableOutcome{"a", "s", {ok}, 1.5e-05} << "" << "" << qint64(-1) << QString("ok") << false;
    QTest::newRow("a ten-thousandth") << TableOutcome{"a", "s", {ok}, 0.0001} << "" << "" << qint64(-1) << QString("ok") << false;
    QTest::newRow("a day") << TableOutcome{"a", "s", {ok}, 86400.123456789} << "" << "" << qint64(-1) << QString("ok") << false;
    // Plain, this takes 8 characters, as many as 1.234e-3 would with an exponent of one digit.
    QTest::newRow("a tie of the two forms") << TableOutcome{"a", "s", {ok}, 0.001234} << "" << "" << qint64(-1) << QString("ok") << false;
    // 1200000 and 1.2e+06 are both 7 characters long, so length alone does not settle the form.
    QTest::newRow("a round large number") << TableOutcome{"a", "s", {ok}, 1200000} << "" << "" << qint64(-1) << QString("ok") << false;
    // The loss is found only in the text of the info row: 20000 - 6255 = 13745 rows. The verdict
    // must be rows_lost although the last row says OK.
    QTest::newRow("a repair that lost rows")
        << TableOutcome{"t", "REPAIR TABLE `t`",
                        {{"repair", "info", "Number of rows changed from 20000 to 6255"}, {"repair", "status", "OK"}},
                        3.25}
        << "" << "" << qint64(20000 - 6255) << QString("rows_lost") << false;
    // Without a count from the server the loss is still reported, as null, so that a reader can
    // tell it from a repair that lost nothing, where the key is absent.
    QTest::newRow("a repair that lost rows it could not count")
        << TableOutcome{"t", "REPAIR TABLE `t`", {{"repair", "status", "OK"}, rowsLostRow({std::nullopt, 20})}, 0.5}
        << "" << "" << qint64(-2) << QString("rows_lost") << false;
    // The rows hold an error, yet the verdict expected is busy: the report passed along with them
    // decides.
    QTest::newRow("a table given up busy")
        << TableOutcome{"t", "OPTIMIZE TABLE `t`",
                        {{"optimize", "note", "Table does not support optimize, doing recreate + analyze instead"},
                         {"optimize", "error", "Lock wait timeout exceeded; try restarting transaction"},
                         {"optimize", "status", "Operation failed"}},
                        0.004}
        << "" << "" << qint64(-1) << QString("busy") << true;
}

void TestAnswerJson::sameTextAsQtsWriter()
{
    QFETCH(TableOutcome, outcome);
    QFETCH(QString, server);
    QFETCH(QString, node);
    QFETCH(qint64, rowsLost);
    QFETCH(QString, verdict);
    QFETCH(bool, busy);
    const BusyReport givenUp{BusyReport::GaveUp, 41, 300.2, 0, "connection 7 (app@10.0.0.5, a transaction open for 2 s)"};
    const BusyReport *report = busy ? &givenUp : nullptr;
    QCOMPARE(QByteArray::fromStdString(answerJson("shop", outcome, server.toStdString(), node.toStdString(), report)),
             byQt("shop", outcome, server.toStdString(), node.toStdString(), rowsLost, verdict, report));
}

void TestAnswerJson::summarySameTextAsQtsWriter_data()
{
    QTest::addColumn<Tally>("tally");
    QTest::addColumn<int>("exitStatus");
    QTest::addColumn<QString>("failure");
    QTest::addColumn<double>("seconds");
    QTest::newRow("nothing run") << Tally{} << 0 << "" << 0.0;
    // These values fill the fields of Tally in the order of their declaration, so a field added or
    // moved in the struct changes what this row tests.
    QTest::newRow("every count, rows lost") << Tally{4000, 3, 2, 1, 2, 13745, 2, 1, 1, 1, 3} << 3 << "" << 412.25;
    // The reasons become the keys of the nested object: {"compact":7,"shared_tablespace":1}.
    QTest::newRow("a plan, tables not needed and left")
        << Tally{.ok = 2, .planned = 4, .left = 2, .notNeeded = {{"compact", 7}, {"shared_tablespace", 1}}} << 0 << ""
        << 1.5;
    // The quotes and the newline in the reason must be escaped, or the summary would not stay one
    // line of valid JSON.
    QTest::newRow("stopped, the reason quoted")
        << Tally{1, 0, 0, 0, 0, 0} << 2 << "Lost connection to server \"db1\"\n" << 0.000125;
}

void TestAnswerJson::summarySameTextAsQtsWriter()
{
    QFETCH(Tally, tally);
    QFETCH(int, exitStatus);
    QFETCH(QString, failure);
    QFETCH(double, seconds);
    QCOMPARE(QByteArray::fromStdString(summaryJson(tally, exitStatus, failure.toStdString(), seconds)),
             summaryByQt(tally, exitStatus, failure.toStdString(), seconds));
}

void TestAnswerJson::bytesThatAreNotUtf8AreReplaced()
{
    // A table name in latin1 from an old server, a message cut mid-character.
    const TableOutcome outcome{"caf\xE9", "CHECK TABLE `caf\xE9`", {{"check", "error", "\xE8\xA1"}}, 0.5};
    const std::string json = answerJson("shop", outcome);
    const QJsonDocument read = QJsonDocument::fromJson(QByteArray::fromStdString(json));
    // Qt's parser refuses a document with invalid UTF-8, so a byte passed through as it came would
    // fail here.
    QVERIFY2(read.isObject(), json.c_str());
    QCOMPARE(read["table"].toString(), QString("caf\uFFFD"));
    // Only the start is compared: the two bytes left of a three-byte character may become one
    // replacement character or two.
    QVERIFY(read["rows"][0]["Msg_text"].toString().startsWith(QChar(0xFFFD)));
}

void TestAnswerJson::csvQuotesTheFieldsThatNeedIt()
{
    const std::vector<RunAnswer> answers{
        {"shop", {"plain", "CHECK TABLE `plain`", {{"check", "status", "OK"}}, 0.1}},
        {"shop", {"a,b", "CHECK TABLE `a,b`",
                  {{"check", "error", "Table 'shop.\"x\"' doesn't exist"}, {"check", "error", "two\r\nlines"}}, 0.2}},
        {"shop", {"no rows", "CHECK TABLE `no rows`", {}, 0.3}},
        // What a spreadsheet would take for a formula, and run.
        {"shop", {"=cmd", "CHECK TABLE `=cmd`", {{"check", "error", "@SUM(1+1)"}, {"check", "note", "-2"}}, 0.4}},
    };
    // A comma, a quote or a line break puts a field in quotes, and quotes inside are doubled. A
    // field starting with =, @ or - gets an apostrophe in front and quotes as well, so "-2"
    // becomes "'-2" in quotes. The table without rows leaves no line, and the line break inside a
    // message is kept.
    QCOMPARE(QByteArray::fromStdString(answersCsv(answers)),
             QByteArray("database,table,Op,Msg_type,Msg_text\r\n"
                        "shop,plain,check,status,OK\r\n"
                        "shop,\"a,b\",check,error,\"Table 'shop.\"\"x\"\"' doesn't exist\"\r\n"
                        "shop,\"a,b\",check,error,\"two\r\nlines\"\r\n"
                        "shop,\"'=cmd\",check,error,\"'@SUM(1+1)\"\r\n"
                        "shop,\"'=cmd\",check,note,\"'-2\"\r\n"));
}

// The copy has tabs between fields and a newline after each row, so a tab or newline inside a
// message must be written as \x09 or \x0a; otherwise one message would spread over several columns
// or lines.
void TestAnswerJson::detailsCopyKeepsOneRowALineAndFiltersTypesInEitherCase()
{
    AnswerDetails details({{"shop", {"t", "CHECK TABLE `t`",
                                     {{"check", "Error", "Lock wait\ttimeout"}, {"check", "error", "two\nlines"},
                                      {"check", "status", "OK"}},
                                     0.1}}});
    auto *filter = details.findChild<QComboBox *>("detailsFilter");
    QVERIFY(filter);
    QCOMPARE(filter->count(), 3); // All, Error (also error), status
    // Entry 1 is "Error". It must keep the row typed "error" too, and leave out the status row.
    filter->setCurrentIndex(1);
    QCOMPARE(details.copiedText(), QString("t\tcheck\tError\tLock wait\\x09timeout\nt\tcheck\terror\ttwo\\x0alines\n"));
}

void TestAnswerJson::exportReplacingAnotherUsersFileKeepsItsOwner()
{
    if (::geteuid() != 0)
        QSKIP("only root replaces another user's file");
    QTemporaryDir folder;
    const QString path = folder.filePath("answers.csv");
    QFile old(path);
    QVERIFY(old.open(QIODevice::WriteOnly));
    old.close();
    const QByteArray name = QFile::encodeName(path);
    // The two ids differ, so an export that mixed up owner and group would be noticed. They are
    // bare numbers and need no account on the machine.
    QCOMPARE(::chown(name.constData(), 12345, 12346), 0);
    // Set explicitly, so that the mode does not depend on the umask the test runs under.
    QCOMPARE(::chmod(name.constData(), 0640), 0);
    AnswerDetails details({{"shop", {"t", "CHECK TABLE `t`", {{"check", "status", "OK"}}, 0.1}}});
    QVERIFY_THROWS_NO_EXCEPTION(details.exportTo(path, AnswerDetails::Format::Csv));
    struct stat after {};
    QCOMPARE(::stat(name.constData(), &after), 0);
    QCOMPARE(int(after.st_uid), 12345);
    QCOMPARE(int(after.st_gid), 12346);
    // The mask drops the file type bits, which st_mode holds as well.
    QCOMPARE(int(after.st_mode & 0777), 0640);
}

// The details pane is made of widgets, which need the application object that this macro creates.
// The .moc file is included below because a class with Q_OBJECT is defined in this source file.
QTEST_MAIN(TestAnswerJson)
#include "tst_answer_json.moc"
