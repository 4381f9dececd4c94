/*
 * Shows a growing text as wrapped rows and turns mouse and keyboard input into a caret and a
 * selection over it. Appended lines wait in text_ until flush lays them out, widens the scroll
 * range and asks for a repaint; the scroll bar counts rows, not pixels or lines. anchor_ and
 * caret_ are places in the shown text and may stand in either order, so painting and copying sort
 * them first. Input handlers set them and then call selectionChanged, which passes the news on.
 */
#include "gui/log_pane/log_pane.h"

#include "gui/log_pane/log_pane_accessible.h"

#include <QAccessible>
#include <QApplication>
#include <QClipboard>
#include <QContextMenuEvent>
#include <QFont>
#include <QKeyEvent>
#include <QMenu>
#include <QPainter>
#include <QScrollBar>

#include <algorithm>
#include <tuple>

namespace {

constexpr int TextMargin = 4;

} // namespace

LogPane::LogPane(QWidget *parent)
    : QAbstractScrollArea(parent)
{
    // The bar stays even when all rows fit: if it came and went, the viewport's width, and with it
    // the wrapping, would change with the number of rows.
    setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setFrameStyle(QFrame::Box | QFrame::Plain);
    setFocusPolicy(Qt::StrongFocus);
    viewport()->setCursor(Qt::IBeamCursor);

    // paintEvent draws only the highlight and the text; the black behind them comes from the
    // viewport filling itself with Base.
    QPalette colours = palette();
    colours.setColor(QPalette::Base, Qt::black);
    colours.setColor(QPalette::Text, Qt::white);
    setPalette(colours);
    viewport()->setBackgroundRole(QPalette::Base);
    viewport()->setAutoFillBackground(true);

    // Without the hint a missing "Lucida Console" falls back to a
    // proportional font.
    QFont font(QStringLiteral("Lucida Console"));
    font.setStyleHint(QFont::Monospace);
    font.setFixedPitch(true);
    font.setPixelSize(13);
    setFont(font); // measured in changeEvent

    sinceFlush_.start();
    pendingFlush_.setSingleShot(true);
    connect(&pendingFlush_, &QTimer::timeout, this, &LogPane::flush);
    dragScroll_.setInterval(50);
    connect(&dragScroll_, &QTimer::timeout, this, &LogPane::autoScroll);

    LogPaneAccessible::install(); // before anything asks for the pane's interface
    setAccessibleName(tr("Log"));
}

// A line that comes 30 ms or more after the last flush is shown at once. One that comes after 12
// ms starts the timer for the remaining 18, and lines that follow meanwhile just join the batch.
void LogPane::appendLine(const QString &line)
{
    text_.append(line);
    if (sinceFlush_.elapsed() >= FlushIntervalMs)
        flush();
    else if (!pendingFlush_.isActive())
        pendingFlush_.start(FlushIntervalMs - int(sinceFlush_.elapsed()));
}

void LogPane::clearLog()
{
    const qsizetype removed = characterCount();
    text_.clear();
    anchor_ = caret_ = {};
    updateScrollRange(true);
    viewport()->update();
    if (removed && QAccessible::isActive()) {
        // The event carries blanks, as many as characters were removed: the length is right
        // without building the old text again.
        QAccessibleTextRemoveEvent event(this, 0, QString(removed, QLatin1Char(' ')));
        QAccessible::updateAccessibility(&event);
    }
    sinceFlush_.restart();
}

void LogPane::flush()
{
    sinceFlush_.restart();
    pendingFlush_.stop();
    QScrollBar *bar = verticalScrollBar();
    // Read before the new rows widen the range: a view scrolled up stays put, one at the tail
    // follows it. While all rows fit, value and maximum are both 0, which counts as the tail.
    const bool atTail = bar->value() == bar->maximum();
    const qsizetype insertedAt = text_.showPending();
    if (insertedAt < 0)
        return;
    updateScrollRange(atTail);
    // Painted with the next pass of the event loop, the scroll bar with it.
    viewport()->update();
    // One announcement a batch, not a line: a long run must not flood the bus.
    if (QAccessible::isActive()) {
        QAccessibleTextInsertEvent event(this, insertedAt, textRange(insertedAt, characterCount()));
        QAccessible::updateAccessibility(&event);
    }
}

void LogPane::changeEvent(QEvent *event)
{
    QAbstractScrollArea::changeEvent(event);
    if (event->type() == QEvent::FontChange) {
        text_.setFont(font());
        updateScrollRange(false);
    }
}

// The bar's value is the topmost row on show. A viewport 208 pixels high with rows of 15 holds
// (208 - 8) / 15 = 13 whole rows; with 100 rows in all, the range is 0 to 87, and at 87 the last
// row is in view.
void LogPane::updateScrollRange(bool followTail)
{
    const int rowHeight = QFontMetrics(font()).lineSpacing();
    const int visibleRows = std::max(1, (viewport()->height() - 2 * TextMargin) / rowHeight);
    QScrollBar *bar = verticalScrollBar();
    bar->setRange(0, static_cast<int>(std::max<qsizetype>(0, text_.rowTotal() - visibleRows)));
    bar->setPageStep(visibleRows);
    bar->setSingleStep(1);
    if (followTail)
        bar->setValue(bar->maximum());
}

void LogPane::resizeEvent(QResizeEvent *event)
{
    QAbstractScrollArea::resizeEvent(event);
    text_.setWrapWidth(std::max(1, viewport()->width() - 2 * TextMargin));
    QScrollBar *bar = verticalScrollBar();
    // The bar still has its range from before the resize, so this asks whether the tail was in
    // view then.
    updateScrollRange(bar->value() == bar->maximum());
}

void LogPane::paintEvent(QPaintEvent *)
{
    QPainter painter(viewport());
    const QFontMetrics metrics(font());
    const int rowHeight = metrics.lineSpacing();
    const qsizetype topRow = verticalScrollBar()->value();
    const Position selectionStart = std::min(anchor_, caret_);
    const Position selectionEnd = std::max(anchor_, caret_);

    qsizetype line = text_.lineAtRow(topRow);
    // The top line may begin above the view. Scrolled to row 12, with a line that starts at row 10
    // and rows of 15 pixels, y starts at 4 - 2 * 15 = -26; the rows at -26 and -11 are passed
    // over, the third is drawn at 4.
    int y = TextMargin - static_cast<int>(topRow - text_.firstRowOf(line)) * rowHeight;
    for (; line < text_.shownLineCount() && y < viewport()->height(); ++line) {
        const QString text = text_.shownText(line);
        qsizetype from = 0;
        // Runs at least once, so that an empty line takes up a row too.
        do {
            const qsizetype end = text_.rowEnd(text, from);
            if (y >= TextMargin) { // rows above the scroll position stay hidden
                const QString row = text.mid(from, end - from);
                // The selected part of this row, in columns of the shown text.
                const Position rowStart{line, from}, rowStop{line, end};
                if (selectionStart < selectionEnd && selectionStart <= rowStop && rowStart < selectionEnd) {
                    // Each end is held to the row. A selection from column 5 to 30, in a line with
                    // rows 0 to 20 and 20 to 40, covers 5 to 20 in the first and 20 to 30 in the
                    // second.
                    const qsizetype left = selectionStart.line == line ? std::max(selectionStart.column, from) : from;
                    const qsizetype right = selectionEnd.line == line ? std::min(selectionEnd.column, end) : end;
                    const int x0 = TextMargin + metrics.horizontalAdvance(row.left(left - from));
                    const int x1 = TextMargin + metrics.horizontalAdvance(row.left(right - from));
                    painter.fillRect(x0, y, std::max(x1 - x0, 0), rowHeight, palette().color(QPalette::Highlight));
                }
                painter.setPen(palette().color(QPalette::Text));
                painter.drawText(TextMargin, y + metrics.ascent(), row);
            }
            y += rowHeight;
            from = end;
        } while (from < text.size());
    }
}

// Finds the row from y, the line from the row, then walks the row's characters up to x. Points
// above the text give its start, points below it its end.
LogPane::Position LogPane::positionAt(const QPoint &point) const
{
    if (text_.shownLineCount() == 0)
        return {};
    const QFontMetrics metrics(font());
    const qsizetype row = std::max<qsizetype>(0, verticalScrollBar()->value()
                                                     + (point.y() - TextMargin) / metrics.lineSpacing());
    if (point.y() < TextMargin && verticalScrollBar()->value() == 0)
        return {};
    if (row >= text_.rowTotal())
        return text_.endOfText();
    const qsizetype line = text_.lineAtRow(row);
    const QString text = text_.shownText(line);
    const qsizetype from = text_.rowStart(line, row);
    const qsizetype end = text_.rowEnd(text, from);
    int x = TextMargin;
    // Whole characters only: never between the two halves of one.
    for (qsizetype column = from; column < end;) {
        const qsizetype next = std::min(text_.nextCharacter(line, column), end);
        const int width = text_.advance(QStringView(text).mid(column, next - column));
        // The nearer side of the character wins: in an unwrapped line with characters 8 pixels
        // wide, x = 7 is left of 4 + 4 and gives column 0, x = 9 gives column 1.
        if (point.x() < x + width / 2)
            return {line, column};
        x += width;
        column = next;
    }
    // Right of the last character. Where the line wraps here, this is also the start of the next
    // row, and rowOf counts it there.
    return {line, end};
}

void LogPane::mousePressEvent(QMouseEvent *event)
{
    if (event->button() != Qt::LeftButton)
        return;
    const Position at = positionAt(event->position().toPoint());
    // Qt reports the second press of a double click as a double-click event, so a press soon after
    // one is the third. Invalidating the clock makes a fourth press an ordinary click again.
    if (sinceDoubleClick_.isValid() && sinceDoubleClick_.elapsed() < QApplication::doubleClickInterval()) {
        // The third click: the whole line.
        sinceDoubleClick_.invalidate();
        anchor_ = {at.line, 0};
        caret_ = {at.line, text_.shownText(at.line).size()};
    } else {
        moveCaret(at, event->modifiers() & Qt::ShiftModifier);
        return;
    }
    selectionChanged();
}

void LogPane::mouseDoubleClickEvent(QMouseEvent *event)
{
    if (event->button() != Qt::LeftButton)
        return;
    selectWordAt(positionAt(event->position().toPoint()));
    sinceDoubleClick_.start();
}

void LogPane::selectWordAt(Position position)
{
    if (text_.shownLineCount() == 0)
        return;
    std::tie(anchor_, caret_) = text_.wordAt(position);
    selectionChanged();
}

void LogPane::mouseMoveEvent(QMouseEvent *event)
{
    if (!(event->buttons() & Qt::LeftButton))
        return;
    dragPoint_ = event->position().toPoint();
    // Past the top or bottom edge the view scrolls on and the selection grows.
    if (dragPoint_.y() < 0 || dragPoint_.y() >= viewport()->height()) {
        // The first step comes at once, the rest from the timer. While it runs, further moves only
        // update dragPoint_, so moving the mouse about does not speed up the scrolling.
        if (!dragScroll_.isActive()) {
            autoScroll();
            dragScroll_.start();
        }
        return;
    }
    dragScroll_.stop();
    caret_ = positionAt(dragPoint_);
    selectionChanged();
}

// Scrolls by one row, then puts the caret in the top or bottom row on show, at the drag's x. The
// order matters, as positionAt works from the scroll position.
void LogPane::autoScroll()
{
    QScrollBar *bar = verticalScrollBar();
    const bool up = dragPoint_.y() < 0;
    bar->setValue(bar->value() + (up ? -1 : 1));
    // At either end of the text the selection reaches that end.
    if (up)
        caret_ = bar->value() == 0 ? Position{} : positionAt(QPoint(dragPoint_.x(), TextMargin));
    else
        caret_ = bar->value() == bar->maximum() ? text_.endOfText()
                                                : positionAt(QPoint(dragPoint_.x(), viewport()->height() - 1));
    selectionChanged();
}

void LogPane::mouseReleaseEvent(QMouseEvent *event)
{
    if (event->button() == Qt::LeftButton)
        dragScroll_.stop();
}

// With `extend` the anchor stays, so repeated Shift moves grow or shrink the selection from one
// fixed end; without it both ends meet and nothing is selected.
void LogPane::moveCaret(Position to, bool extend)
{
    caret_ = to;
    if (!extend)
        anchor_ = to;
    selectionChanged();
}

void LogPane::moveCaretToLine(qsizetype line)
{
    // The check below counts shown lines only, so a line just appended has to be shown first.
    flush();
    if (line < 0 || line >= text_.shownLineCount())
        return;
    moveCaret({line, 0}, false);
    ensureCaretVisible();
}

void LogPane::selectionChanged()
{
    viewport()->update();
    if (QAccessible::isActive()) {
        QAccessibleTextSelectionEvent selection(this, std::min(anchorOffset(), caretOffset()),
                                                std::max(anchorOffset(), caretOffset()));
        // The caret may be at either end of the selection, so it is given on its own.
        selection.setCursorPosition(int(caretOffset()));
        QAccessible::updateAccessibility(&selection);
    }
    // What is selected is what a middle click pastes elsewhere (X11).
    QClipboard *clipboard = QApplication::clipboard();
    if (anchor_ != caret_ && clipboard->supportsSelection())
        clipboard->setText(selectedText(), QClipboard::Selection);
}

// Scrolls no further than needed. With 20 rows to a page and row 10 at the top, rows 10 to 29 are
// on show; a caret in row 35 gives 35 - 20 + 1 = 16, which puts it in the bottom row.
void LogPane::ensureCaretVisible()
{
    QScrollBar *bar = verticalScrollBar();
    const qsizetype row = text_.rowOf(caret_);
    if (row < bar->value())
        bar->setValue(int(row));
    else if (row >= bar->value() + bar->pageStep())
        bar->setValue(int(row - bar->pageStep() + 1));
}

void LogPane::keyPressEvent(QKeyEvent *event)
{
    if (event == QKeySequence::Copy) {
        copy();
        return;
    }
    if (event == QKeySequence::SelectAll) {
        selectAll();
        return;
    }
    const qsizetype lines = text_.shownLineCount();
    if (lines == 0)
        return QAbstractScrollArea::keyPressEvent(event);

    // The caret and the selection, as in any read-only text view: Shift
    // extends the selection, Ctrl+Home and Ctrl+End go to either end.
    const bool extend = event->modifiers() & Qt::ShiftModifier;
    const bool control = event->modifiers() & Qt::ControlModifier;
    const qsizetype lineLength = text_.shownText(caret_.line).size();
    const qsizetype pageLines = std::max(1, verticalScrollBar()->pageStep());
    Position to = caret_;
    switch (event->key()) {
    case Qt::Key_Left:
        to = caret_.column > 0 ? Position{caret_.line, text_.previousCharacter(caret_.line, caret_.column)}
             : caret_.line > 0 ? Position{caret_.line - 1, text_.shownText(caret_.line - 1).size()}
                               : caret_;
        break;
    case Qt::Key_Right:
        to = caret_.column < lineLength ? Position{caret_.line, text_.nextCharacter(caret_.line, caret_.column)}
             : caret_.line + 1 < lines ? Position{caret_.line + 1, 0}
                                        : caret_;
        break;
    case Qt::Key_Up:
    case Qt::Key_Down:
    case Qt::Key_PageUp:
    case Qt::Key_PageDown: {
        const qsizetype step = event->key() == Qt::Key_Up || event->key() == Qt::Key_Down ? 1 : pageLines;
        const bool up = event->key() == Qt::Key_Up || event->key() == Qt::Key_PageUp;
        const qsizetype line = std::clamp<qsizetype>(caret_.line + (up ? -step : step), 0, lines - 1);
        // The same column, or the end of a shorter line; never inside a character.
        to = {line, text_.characterStart(line, std::min(caret_.column, text_.shownText(line).size()))};
        break;
    }
    case Qt::Key_Home:
        to = control ? Position{} : Position{caret_.line, 0};
        break;
    case Qt::Key_End:
        to = control ? text_.endOfText() : Position{caret_.line, lineLength};
        break;
    default:
        return QAbstractScrollArea::keyPressEvent(event);
    }
    // Called even when the caret could not move: without Shift, Left at the start of the text
    // still ends the selection.
    moveCaret(to, extend);
    ensureCaretVisible();
}

void LogPane::contextMenuEvent(QContextMenuEvent *event)
{
    QMenu menu(this);
    QAction *copyAction = menu.addAction(tr("&Copy"), this, &LogPane::copy);
    copyAction->setEnabled(anchor_ != caret_);
    menu.addAction(tr("Select &All"), this, &LogPane::selectAll);
    menu.exec(event->globalPos());
}

void LogPane::selectAll()
{
    anchor_ = {};
    caret_ = text_.endOfText();
    selectionChanged();
}

void LogPane::copy() const
{
    if (anchor_ != caret_)
        QApplication::clipboard()->setText(selectedText());
}

// textBetween needs the earlier position first, and in a selection made backwards that is the
// caret.
QString LogPane::selectedText() const
{
    return text_.textBetween(std::min(anchor_, caret_), std::max(anchor_, caret_));
}

QString LogPane::toPlainText() const
{
    return text_.textBetween({}, text_.endOfText());
}

qsizetype LogPane::characterCount() const
{
    return text_.characterCount();
}

QString LogPane::textRange(qsizetype start, qsizetype end) const
{
    return text_.textBetween(text_.positionOf(start), text_.positionOf(end));
}

qsizetype LogPane::caretOffset() const
{
    return text_.offsetOf(caret_);
}

qsizetype LogPane::anchorOffset() const
{
    return text_.offsetOf(anchor_);
}

void LogPane::setSelection(qsizetype anchor, qsizetype caret)
{
    // Moves an offset that falls inside a character, say between the halves of a surrogate pair,
    // back to that character's start.
    auto whole = [this](qsizetype offset) {
        const Position at = text_.positionOf(offset);
        return Position{at.line, text_.characterStart(at.line, at.column)};
    };
    anchor_ = whole(anchor);
    caret_ = whole(caret);
    selectionChanged();
}

QRect LogPane::characterRect(qsizetype offset) const
{
    if (text_.shownLineCount() == 0)
        return {};
    const Position at = text_.positionOf(offset);
    const QString text = text_.shownText(at.line);
    const QFontMetrics metrics(font());
    const qsizetype row = text_.rowOf(at);
    const qsizetype from = text_.rowStart(at.line, row);
    const int x = TextMargin + metrics.horizontalAdvance(text.mid(from, at.column - from));
    const int y = TextMargin + int(row - verticalScrollBar()->value()) * metrics.lineSpacing();
    const qsizetype next = text_.nextCharacter(at.line, at.column);
    // At the end of a line there is no character to measure; the place still gets a box of average
    // width.
    const int width = next > at.column ? metrics.horizontalAdvance(text.mid(at.column, next - at.column))
                                       : metrics.averageCharWidth();
    const QRect rect(x, y, width, metrics.lineSpacing());
    return rect.intersects(viewport()->rect()) ? rect : QRect();
}

qsizetype LogPane::offsetAt(const QPoint &point) const
{
    return text_.offsetOf(positionAt(point));
}

void LogPane::scrollToOffset(qsizetype offset)
{
    QScrollBar *bar = verticalScrollBar();
    const qsizetype row = text_.rowOf(text_.positionOf(offset));
    // A row already on show stays where it is; otherwise it goes to the top of the view, as far as
    // the range allows.
    if (row < bar->value() || row >= bar->value() + bar->pageStep())
        bar->setValue(int(row));
}
