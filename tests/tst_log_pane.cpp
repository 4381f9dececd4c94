// The log pane as a read-only text view of this desktop: what assistive
// technology reads of it and of the fields, and selecting with the mouse and
// the keyboard, never splitting a character.
#include "gui/log_pane/log_pane.h"
#include "support/window_driver.h"

#include <QAbstractButton>
#include <QAccessible>
#include <QApplication>
#include <QClipboard>
#include <QLabel>
#include <QLineEdit>
#include <QScrollBar>
#include <QTest>

namespace {

// Drives a real LogPane with mouse and keyboard events and compares what it selects with what the
// accessibility interface and the clipboard report. PaneFixture shows a pane filled with these
// lines and turns rows and columns into pixels, and most tests begin with one; the test of fields
// and buttons opens the whole window through WindowDriver. The sample lines are picked for their
// edge cases: a trailing carriage return, wide ideographs, emoji of two UTF-16 units and letters
// with combining marks. Rows, columns and expected texts in the tests depend on their order and
// wording.
const QStringList Lines{
    "Protocol : mysql-4.1",
    "Sedang Menganalisa Table menu_makan",
    "Result : [OK]\r",
    "Melakukan Cek Table 菜单 表格",
    "emoji 😀😀 end",
    "e\u0301te\u0301 combining",
};

// A pane on its own, holding `lines`.
struct PaneFixture {
    // The pane is shown and exposed before it is filled, so that layout and hit testing work on a
    // real view. The flush at the end puts the appended lines into the text before a test reads
    // it.
    explicit PaneFixture(const QStringList &lines = Lines)
    {
        pane.resize(393, 301);
        pane.show();
        (void)QTest::qWaitForWindowExposed(&pane);
        for (const QString &line : lines)
            pane.appendLine(line);
        pane.flush();
    }
    // A point on screen row `row` (from the top of the view) just inside the
    // left half of column `column` of a line of ASCII text.
    QPoint at(int row, int column = 0) const
    {
        const QFontMetrics metrics(pane.font());
        return {4 + column * metrics.horizontalAdvance('M') + metrics.horizontalAdvance('M') / 4,
                4 + row * metrics.lineSpacing() + metrics.lineSpacing() / 2};
    }
    // Mouse events go to the viewport, whose coordinates at() uses; key events go to the pane
    // itself.
    QWidget *view() { return pane.viewport(); }
    void drag(QPoint from, QPoint to)
    {
        QTest::mousePress(view(), Qt::LeftButton, {}, from);
        // The move is built by hand so that it says the left button is held, which makes it a
        // drag. As in every move event, the button that caused it is NoButton.
        QMouseEvent move(QEvent::MouseMove, to, view()->mapToGlobal(to), Qt::NoButton, Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(view(), &move);
        QTest::mouseRelease(view(), Qt::LeftButton, {}, to);
    }
    LogPane pane;
};

// Gives nullptr if the widget has no accessible interface or that interface has no text. Qt owns
// the interface, so callers must not delete it.
QAccessibleTextInterface *textOf(QWidget *widget)
{
    QAccessibleInterface *accessible = QAccessible::queryAccessibleInterface(widget);
    return accessible ? accessible->textInterface() : nullptr;
}

// No lone half of a character made of two UTF-16 units, no mark without its letter.
bool wholeCharacters(const QString &text)
{
    // isValidUtf16 finds half an emoji at either end, and the category test finds a selection that
    // begins with a mark such as U+0301. An empty selection passes, and it has to be tested first
    // because front() needs a character.
    return text.isValidUtf16() && (text.isEmpty() || text.front().category() != QChar::Mark_NonSpacing);
}

} // namespace

class TestLogPane : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();

    void accessibleTextIsTheLog();
    void mouseSelectionIsTheAccessibleSelection();
    void fieldsAndButtonsAreNamed();
    void selectionCases_data();
    void selectionCases();
    void dragAcrossAnEmojiSelectsWholeCharacters();
    void keyboardMovesTheCaretAndExtendsTheSelection();
    void dragPastTheBottomEdgeScrollsAndExtends();
    void primarySelectionFollowsTheSelection();
};

void TestLogPane::initTestCase()
{
    qputenv("MYSQL_UNIX_PORT", "/nonexistent/mysqld.sock"); // the window's connect fails quietly
}

void TestLogPane::accessibleTextIsTheLog()
{
    PaneFixture fixture;
    QAccessibleInterface *accessible = QAccessible::queryAccessibleInterface(&fixture.pane);
    QVERIFY(accessible);
    QCOMPARE(accessible->role(), QAccessible::EditableText);
    QVERIFY(accessible->state().readOnly && accessible->state().multiLine);
    QCOMPARE(accessible->text(QAccessible::Name), QString("Log"));
    QAccessibleTextInterface *text = accessible->textInterface();
    QVERIFY(text);
    const QString plain = fixture.pane.toPlainText();
    // The carriage return of the third line must not reach the text. The list is copied first
    // because replaceInStrings changes the list it is called on.
    QCOMPARE(plain, QStringList(Lines).replaceInStrings("\r", "").join('\n'));
    // Offsets count UTF-16 units, as QString does, so each emoji takes two of them.
    QCOMPARE(text->characterCount(), plain.size());
    QCOMPARE(text->text(0, text->characterCount()), plain);
    QCOMPARE(accessible->text(QAccessible::Value), plain);

    // By line, word and character, at any offset.
    const int third = int(plain.indexOf("Result"));
    int start = 0, end = 0;
    // The offset lies inside the line, not at its start. The result is trimmed because a line may
    // be reported with its line break.
    QCOMPARE(text->textAtOffset(third + 3, QAccessible::LineBoundary, &start, &end).trimmed(), QString("Result : [OK]"));
    QCOMPARE(text->textAtOffset(third + 1, QAccessible::WordBoundary, &start, &end), QString("Result"));
    const int emoji = int(plain.indexOf("😀"));
    // One character at this offset is two units long; half of it would be unreadable to a screen
    // reader.
    QCOMPARE(text->textAtOffset(emoji, QAccessible::CharBoundary, &start, &end), QString("😀"));

    // Where a character is drawn, so that a screen reader can follow.
    const QRect first = text->characterRect(0);
    QVERIFY(!first.isEmpty());
    // characterRect answers in screen coordinates, so the viewport is mapped to the screen before
    // the two are compared. offsetAtPoint takes screen coordinates too and must lead back to the
    // same character.
    QVERIFY(QRect(fixture.view()->mapToGlobal(QPoint()), fixture.view()->size()).contains(first));
    QCOMPARE(text->offsetAtPoint(first.center()), 0);

    // Appended lines are in it at once after the flush.
    fixture.pane.appendLine("Melakukan Cek Table baru");
    fixture.pane.flush();
    QVERIFY(text->text(0, text->characterCount()).endsWith("combining\nMelakukan Cek Table baru"));
}

void TestLogPane::mouseSelectionIsTheAccessibleSelection()
{
    PaneFixture fixture;
    fixture.drag(fixture.at(0, 2), fixture.at(1, 5));
    QAccessibleTextInterface *text = textOf(&fixture.pane);
    QCOMPARE(text->selectionCount(), 1);
    int start = 0, end = 0;
    text->selection(0, &start, &end);
    QCOMPARE(text->text(start, end), fixture.pane.selectedText());
    // From column 2 of the first line to column 5 of the second. Lines are joined by a plain
    // newline, not by the paragraph separator that Qt uses inside a text cursor's selection.
    QCOMPARE(fixture.pane.selectedText(), QString("otocol : mysql-4.1\nSedan"));

    // And the other way round: what assistive technology selects is selected.
    text->setSelection(0, 0, 8);
    // The end offset is exclusive: 0 to 8 covers the eight letters at offsets 0 to 7.
    QCOMPARE(fixture.pane.selectedText(), QString("Protocol"));
}

void TestLogPane::fieldsAndButtonsAreNamed()
{
    WindowDriver driver;
    const std::pair<const char *, const char *> fields[]{
        {"Edit1", "Label1"}, {"Edit2", "Label2"}, {"Edit3", "Label3"}, {"Edit4", "Label4"}, {"Edit5", "Label5"}};
    for (const auto &[field, label] : fields) {
        QAccessibleInterface *accessible = QAccessible::queryAccessibleInterface(driver.field(field));
        const QString labelText = driver.window()->findChild<QLabel *>(label)->text();
        // The accessible name comes from the label beside the field, without the spaces around its
        // text.
        QCOMPARE(accessible->text(QAccessible::Name), labelText.trimmed());
        QVERIFY(!labelText.contains('&')); // no mnemonic on screen
    }
    for (const char *name : {"suiButton1", "suiButton5"}) {
        QAbstractButton *button = driver.button(name);
        QAccessibleInterface *accessible = QAccessible::queryAccessibleInterface(button);
        QCOMPARE(accessible->text(QAccessible::Name), button->text());
        // The state is a one-bit field, and the cast gives QCOMPARE two values of the same type.
        QCOMPARE(bool(accessible->state().disabled), !button->isEnabled());
    }
}

void TestLogPane::selectionCases_data()
{
    QTest::addColumn<QString>("gesture");
    QTest::addColumn<int>("row");
    QTest::addColumn<int>("column");
    QTest::addColumn<QString>("selected");
    // Column 28 is the u of menu_makan, which starts at column 25. The underscore does not split
    // the word.
    QTest::newRow("double-click a word") << "double" << 1 << 28 << "menu_makan";
    // Without a dictionary, each ideograph is a word of its own.
    QTest::newRow("double-click a CJK word") << "double" << 3 << 20 << "菜";
    // The line break is not part of the selected line.
    QTest::newRow("triple-click a line") << "triple" << 1 << 3 << "Sedang Menganalisa Table menu_makan";
    QTest::newRow("triple-click the emoji line") << "triple" << 4 << 1 << "emoji 😀😀 end";
    // Seven presses: six for "emoji " and one for the whole emoji, although that is two units
    // long.
    QTest::newRow("Shift+Right over an emoji") << "shift-right" << 4 << 0 << "emoji 😀";
    // Seven presses again: each accented letter takes one, then t, the space and c, o, m make up
    // the rest.
    QTest::newRow("Shift+Right over a combining mark") << "shift-right" << 5 << 0 << "e\u0301te\u0301 com";
}

void TestLogPane::selectionCases()
{
    QFETCH(QString, gesture);
    QFETCH(int, row);
    QFETCH(int, column);
    QFETCH(QString, selected);
    PaneFixture fixture;
    const QPoint point = fixture.at(row, column);
    if (gesture == "double" || gesture == "triple") {
        QTest::mouseDClick(fixture.view(), Qt::LeftButton, {}, point);
        // A click at the same point straight after the double click counts as the third one, so
        // nothing may come between them.
        if (gesture == "triple")
            QTest::mouseClick(fixture.view(), Qt::LeftButton, {}, point);
    } else {
        // The click sets the caret, and with it the fixed end of the selection that the
        // Shift+Right presses extend.
        QTest::mouseClick(fixture.view(), Qt::LeftButton, {}, point);
        fixture.pane.setFocus();
        for (int i = 0; i < 7; ++i)
            QTest::keyClick(&fixture.pane, Qt::Key_Right, Qt::ShiftModifier);
    }
    QCOMPARE(fixture.pane.selectedText(), selected);
}

void TestLogPane::dragAcrossAnEmojiSelectsWholeCharacters()
{
    PaneFixture fixture;
    const QFontMetrics metrics(fixture.pane.font());
    // The extra 8 pixels make up for the margin of 4 on the left and carry the drag a little past
    // the end of the line.
    const int row = 4, width = metrics.horizontalAdvance("emoji 😀😀 end") + 8;
    // Every pixel is tried because an emoji can be split only at certain points inside it. The
    // failure message names the pixel.
    for (int x = 0; x < width; ++x) {
        QPoint to = fixture.at(row);
        to.setX(x);
        fixture.drag(fixture.at(row), to);
        const QString selected = fixture.pane.selectedText();
        QVERIFY2(wholeCharacters(selected), qPrintable(QString::number(x)));
        // The drag starts at column 0, so whatever is selected must be a beginning of the line; an
        // empty selection is one too.
        QVERIFY(QString("emoji 😀😀 end").startsWith(selected));
        // Now the press itself may land inside an emoji, so the fixed end of the selection is
        // tested as well as the moving one.
        fixture.drag(to, fixture.at(row)); // and backwards
        QVERIFY2(wholeCharacters(fixture.pane.selectedText()), qPrintable(QString::number(x)));
    }
}

void TestLogPane::keyboardMovesTheCaretAndExtendsTheSelection()
{
    PaneFixture fixture;
    fixture.pane.setFocus();
    QTest::keyClick(&fixture.pane, Qt::Key_End, Qt::ControlModifier);
    QTest::keyClick(&fixture.pane, Qt::Key_Home, Qt::ShiftModifier);
    QCOMPARE(fixture.pane.selectedText(), QString("e\u0301te\u0301 combining"));
    // The fixed end stays at the end of the log while the caret moves up from column 0, so the
    // line above is taken in whole.
    QTest::keyClick(&fixture.pane, Qt::Key_Up, Qt::ShiftModifier);
    QCOMPARE(fixture.pane.selectedText(), QString("emoji 😀😀 end\ne\u0301te\u0301 combining"));
    // Without Shift the move drops the selection and leaves the caret at the start for the next
    // steps.
    QTest::keyClick(&fixture.pane, Qt::Key_Home, Qt::ControlModifier);
    QCOMPARE(fixture.pane.selectedText(), QString());
    QTest::keyClick(&fixture.pane, Qt::Key_Down, Qt::ShiftModifier);
    QTest::keyClick(&fixture.pane, Qt::Key_End, Qt::ShiftModifier);
    QCOMPARE(fixture.pane.selectedText(), QString("Protocol : mysql-4.1\nSedang Menganalisa Table menu_makan"));
    QTest::keyClick(&fixture.pane, Qt::Key_PageDown, Qt::ShiftModifier);
    // The caret was at column 35 of the second line, beyond the 13 letters of the last one, so
    // Page Down has to reach the very end. Comparing with the start of the whole text shows that
    // nothing in between is missing.
    QCOMPARE(fixture.pane.selectedText(), fixture.pane.toPlainText().left(fixture.pane.selectedText().size()));
    QVERIFY(fixture.pane.selectedText().endsWith("combining"));

    // The caret stays in view as it goes down a long log.
    PaneFixture longLog(QStringList(300, "Melakukan Cek Table pesanan"));
    // Start at the top: had filling the log scrolled it down, the check at the end would pass
    // without a key being pressed.
    longLog.pane.verticalScrollBar()->setValue(0);
    longLog.pane.setFocus();
    QTest::mouseClick(longLog.view(), Qt::LeftButton, {}, longLog.at(0));
    for (int i = 0; i < 5; ++i)
        QTest::keyClick(&longLog.pane, Qt::Key_PageDown);
    QVERIFY(longLog.pane.verticalScrollBar()->value() > 0);
}

void TestLogPane::dragPastTheBottomEdgeScrollsAndExtends()
{
    PaneFixture fixture(QStringList(300, "Melakukan Cek Table pesanan"));
    QScrollBar *bar = fixture.pane.verticalScrollBar();
    bar->setValue(0);
    QTest::mousePress(fixture.view(), Qt::LeftButton, {}, fixture.at(0));
    // Below the view by 15 pixels, where no line can be hit.
    const QPoint below(20, fixture.view()->height() + 15);
    QMouseEvent move(QEvent::MouseMove, below, fixture.view()->mapToGlobal(below), Qt::NoButton, Qt::LeftButton,
                     Qt::NoModifier);
    QApplication::sendEvent(fixture.view(), &move);
    // The mouse does not move again, so any further scrolling has to come from the pane's own
    // timing, which needs the event loop to run. The button is released only afterwards because
    // that ends the drag.
    QTest::qWait(400);
    QTest::mouseRelease(fixture.view(), Qt::LeftButton, {}, below);
    QVERIFY(bar->value() > 3);
    // More lines than the view holds are selected.
    QVERIFY(fixture.pane.selectedText().count('\n') > bar->pageStep());
}

void TestLogPane::primarySelectionFollowsTheSelection()
{
    // Only some platforms, such as X11, have a selection clipboard apart from the ordinary one.
    if (!QApplication::clipboard()->supportsSelection())
        QSKIP("this platform has no primary selection");
    PaneFixture fixture;
    // The drag alone must fill that clipboard; no copy command is given.
    fixture.drag(fixture.at(0, 0), fixture.at(0, 8));
    QCOMPARE(QApplication::clipboard()->text(QClipboard::Selection), QString("Protocol"));
}

QTEST_MAIN(TestLogPane)
#include "tst_log_pane.moc"
