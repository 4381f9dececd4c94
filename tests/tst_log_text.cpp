// The log pane's text model without the widget: wrapping into screen rows,
// offsets into the shown text, and positions that move by whole characters.
#include "gui/log_pane/log_text.h"

#include <QFontMetrics>
#include <QTest>

namespace {

// A log in a monospaced font, wrapped after `columns` characters.
struct Log {
    explicit Log(int columns, const QStringList &lines)
    {
        QFont font(QStringLiteral("DejaVu Sans Mono"));
        font.setStyleHint(QFont::Monospace);
        font.setPixelSize(12);
        text.setFont(font);
        text.setWrapWidth(columns * QFontMetrics(font).horizontalAdvance(QLatin1Char('M')));
        for (const QString &line : lines)
            text.append(line);
        text.showPending();
    }
    LogText text;
};

} // namespace

class TestLogText : public QObject {
    Q_OBJECT
private slots:
    void wrapsIntoScreenRows_data();
    void wrapsIntoScreenRows();
    void offsetsIntoTheShownText();
    void pendingLinesAreShownInBatches();
    void positionsMoveByWholeCharacters_data();
    void positionsMoveByWholeCharacters();
};

void TestLogText::wrapsIntoScreenRows_data()
{
    QTest::addColumn<QString>("line");
    QTest::addColumn<QStringList>("rows"); // at 10 columns
    QTest::newRow("fits") << "Connected" << QStringList{"Connected"};
    QTest::newRow("at the last blank") << "Try Connect To localhost"
                                       << QStringList{"Try ", "Connect ", "To ", "localhost"};
    QTest::newRow("a word longer than a row") << "Melakukan_Cek_Table" << QStringList{"Melakukan_", "Cek_Table"};
    QTest::newRow("empty") << "" << QStringList{""};
}

void TestLogText::wrapsIntoScreenRows()
{
    QFETCH(QString, line);
    QFETCH(QStringList, rows);
    Log log(10, {line, "next"});
    QCOMPARE(log.text.rowTotal(), rows.size() + 1);
    QStringList laidOut;
    for (qsizetype row = 0, from = 0; row < rows.size(); ++row) {
        QCOMPARE(log.text.lineAtRow(row), 0);
        QCOMPARE(log.text.rowStart(0, row), from);
        const qsizetype end = log.text.rowEnd(line, from);
        laidOut << line.mid(from, end - from);
        from = end;
    }
    QCOMPARE(laidOut, rows);
    QCOMPARE(log.text.lineAtRow(rows.size()), 1);
    QCOMPARE(log.text.rowOf({1, 0}), rows.size());
}

void TestLogText::offsetsIntoTheShownText()
{
    // The carriage return that ends an ANALYZE line is not part of the shown text.
    Log log(80, {"Protocol : mysql-4.1", "Result : [OK]\r", "Use rumahmakan"});
    QCOMPARE(log.text.lines()[1], QString("Result : [OK]\r"));
    const QString shown = "Protocol : mysql-4.1\nResult : [OK]\nUse rumahmakan";
    QCOMPARE(log.text.textBetween({}, log.text.endOfText()), shown);
    QCOMPARE(log.text.characterCount(), shown.size());
    for (qsizetype offset = 0; offset <= shown.size(); ++offset)
        QCOMPARE(log.text.offsetOf(log.text.positionOf(offset)), offset);
    QCOMPARE(log.text.positionOf(shown.indexOf("Use")), (LogText::Position{2, 0}));
    QCOMPARE(log.text.textBetween({1, 9}, {2, 3}), QString("[OK]\nUse"));
}

void TestLogText::pendingLinesAreShownInBatches()
{
    Log log(80, {"ab"});
    log.text.append("cd");
    log.text.append("ef");
    QCOMPARE(log.text.shownLineCount(), 1);
    QCOMPARE(log.text.showPending(), 2); // where "\ncd\nef" goes in
    QCOMPARE(log.text.shownLineCount(), 3);
    QCOMPARE(log.text.showPending(), -1);
    log.text.clear();
    QCOMPARE(log.text.characterCount(), 0);
    QCOMPARE(log.text.rowTotal(), 0);
}

void TestLogText::positionsMoveByWholeCharacters_data()
{
    QTest::addColumn<QString>("line");
    QTest::addColumn<int>("column");   // a place inside or at a character
    QTest::addColumn<int>("start");    // the start of the character it is in
    QTest::addColumn<int>("next");     // the start of the next one
    const QString emoji = QString::fromUtf8("a\xF0\x9F\x8D\x9C" "b"); // a, U+1F35C (two units), b
    const QString marks = QString::fromUtf8("xe\xCC\x81\xCC\xA3y");    // x, e with two combining marks, y
    QTest::newRow("inside a surrogate pair") << emoji << 2 << 1 << 3;
    QTest::newRow("at a surrogate pair") << emoji << 1 << 1 << 3;
    QTest::newRow("inside combining marks") << marks << 3 << 1 << 4;
    QTest::newRow("plain letter") << marks << 4 << 4 << 5;
}

void TestLogText::positionsMoveByWholeCharacters()
{
    QFETCH(QString, line);
    QFETCH(int, column);
    QFETCH(int, start);
    QFETCH(int, next);
    Log log(80, {line});
    QCOMPARE(log.text.characterStart(0, column), start);
    QCOMPARE(log.text.nextCharacter(0, start), next);
    QCOMPARE(log.text.previousCharacter(0, next), start);
}

QTEST_MAIN(TestLogText)
#include "tst_log_text.moc"
