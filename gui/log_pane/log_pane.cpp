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
#include <QTextBoundaryFinder>

#include <algorithm>

namespace {

constexpr int TextMargin = 4;

} // namespace

LogPane::LogPane(QWidget *parent)
    : QAbstractScrollArea(parent)
{
    setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setFrameStyle(QFrame::Box | QFrame::Plain);
    setFocusPolicy(Qt::StrongFocus);
    viewport()->setCursor(Qt::IBeamCursor);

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

void LogPane::appendLine(const QString &line)
{
    lines_.append(line);
    if (sinceFlush_.elapsed() >= FlushIntervalMs)
        flush();
    else if (!pendingFlush_.isActive())
        pendingFlush_.start(FlushIntervalMs - int(sinceFlush_.elapsed()));
}

void LogPane::clearLog()
{
    lines_.clear();
    shown_ = 0;
    const qsizetype removed = characterCount();
    firstRow_.assign(1, 0);
    firstOffset_.assign(1, 0);
    anchor_ = caret_ = {};
    updateScrollRange(true);
    viewport()->update();
    if (removed && QAccessible::isActive()) {
        QAccessibleTextRemoveEvent event(this, 0, QString(removed, QLatin1Char(' ')));
        QAccessible::updateAccessibility(&event);
    }
    sinceFlush_.restart();
}

void LogPane::flush()
{
    sinceFlush_.restart();
    pendingFlush_.stop();
    if (shown_ == lines_.size())
        return;
    QScrollBar *bar = verticalScrollBar();
    const bool atTail = bar->value() == bar->maximum();
    const qsizetype from = shown_;
    const qsizetype insertedAt = from == 0 ? 0 : firstOffset_.back() - 1;
    shown_ = lines_.size();
    layOutFrom(from);
    updateScrollRange(atTail);
    // Painted with the next pass of the event loop, the scroll bar with it.
    viewport()->update();
    // One announcement a batch, not a line: a long run must not flood the bus.
    if (QAccessible::isActive()) {
        QAccessibleTextInsertEvent event(this, insertedAt, textRange(insertedAt, characterCount()));
        QAccessible::updateAccessibility(&event);
    }
}

QString LogPane::shownText(qsizetype line) const
{
    const QString &text = lines_[line];
    // A carriage return would mean nothing on screen; it is not drawn.
    if (!text.contains(QLatin1Char('\r')))
        return text;
    return QString(text).remove(QLatin1Char('\r'));
}

void LogPane::measureFont()
{
    const QFontMetrics metrics(font());
    // Measured rather than trusted: some monospaced fonts do not say so, and a
    // fallback font may not be monospaced at all.
    const int m = metrics.horizontalAdvance(QLatin1Char('M'));
    fixedAdvance_ = metrics.horizontalAdvance(QLatin1Char('i')) == m && metrics.horizontalAdvance(QLatin1Char(' ')) == m
                        ? m
                        : 0;
}

void LogPane::changeEvent(QEvent *event)
{
    QAbstractScrollArea::changeEvent(event);
    if (event->type() == QEvent::FontChange) {
        measureFont();
        layOutFrom(0);
        updateScrollRange(false);
    }
}

int LogPane::advance(QStringView character) const
{
    const char16_t c = character.front().unicode();
    if (fixedAdvance_ && c >= 0x20 && c < 0x7f)
        return fixedAdvance_;
    return QFontMetrics(font()).horizontalAdvance(character.toString());
}

qsizetype LogPane::rowEnd(QStringView text, qsizetype from) const
{
    int width = 0;
    qsizetype end = from;
    qsizetype lastBlank = -1;
    while (end < text.size()) {
        const qsizetype length = text[end].isHighSurrogate() && end + 1 < text.size() ? 2 : 1;
        const int charWidth = advance(text.mid(end, length));
        if (width + charWidth > wrapWidth_ && end > from)
            return lastBlank > from ? lastBlank : end; // wrap at the last blank, as text does
        width += charWidth;
        if (text[end] == QLatin1Char(' '))
            lastBlank = end + 1;
        end += length;
    }
    return end;
}

qsizetype LogPane::rowCount(const QString &text) const
{
    qsizetype rows = 1;
    for (qsizetype from = 0; (from = rowEnd(text, from)) < text.size(); ++rows) {
    }
    return rows;
}

void LogPane::layOutFrom(qsizetype line)
{
    firstRow_.resize(line + 1);
    firstOffset_.resize(line + 1);
    for (qsizetype i = line; i < shown_; ++i) {
        const QString text = shownText(i);
        firstRow_.push_back(firstRow_.back() + rowCount(text));
        firstOffset_.push_back(firstOffset_.back() + text.size() + 1); // and its line feed
    }
}

void LogPane::updateScrollRange(bool followTail)
{
    const int rowHeight = QFontMetrics(font()).lineSpacing();
    const int visibleRows = std::max(1, (viewport()->height() - 2 * TextMargin) / rowHeight);
    QScrollBar *bar = verticalScrollBar();
    bar->setRange(0, static_cast<int>(std::max<qsizetype>(0, firstRow_.back() - visibleRows)));
    bar->setPageStep(visibleRows);
    bar->setSingleStep(1);
    if (followTail)
        bar->setValue(bar->maximum());
}

void LogPane::resizeEvent(QResizeEvent *event)
{
    QAbstractScrollArea::resizeEvent(event);
    const int width = std::max(1, viewport()->width() - 2 * TextMargin);
    if (width != wrapWidth_) {
        wrapWidth_ = width;
        layOutFrom(0);
    }
    QScrollBar *bar = verticalScrollBar();
    updateScrollRange(bar->value() == bar->maximum());
}

qsizetype LogPane::lineAtRow(qsizetype row) const
{
    const auto after = std::upper_bound(firstRow_.begin(), firstRow_.end() - 1, row);
    return std::max<qsizetype>(0, after - firstRow_.begin() - 1);
}

LogPane::Position LogPane::endOfText() const
{
    return shown_ == 0 ? Position{} : Position{shown_ - 1, shownText(shown_ - 1).size()};
}

void LogPane::paintEvent(QPaintEvent *)
{
    QPainter painter(viewport());
    const QFontMetrics metrics(font());
    const int rowHeight = metrics.lineSpacing();
    const qsizetype topRow = verticalScrollBar()->value();
    const Position selectionStart = std::min(anchor_, caret_);
    const Position selectionEnd = std::max(anchor_, caret_);

    qsizetype line = lineAtRow(topRow);
    int y = TextMargin - static_cast<int>(topRow - firstRow_[line]) * rowHeight;
    for (; line < shown_ && y < viewport()->height(); ++line) {
        const QString text = shownText(line);
        qsizetype from = 0;
        do {
            const qsizetype end = rowEnd(text, from);
            if (y >= TextMargin) { // rows above the scroll position stay hidden
                const QString row = text.mid(from, end - from);
                // The selected part of this row, in columns of the shown text.
                const Position rowStart{line, from}, rowStop{line, end};
                if (selectionStart < selectionEnd && selectionStart <= rowStop && rowStart < selectionEnd) {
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

LogPane::Position LogPane::positionAt(const QPoint &point) const
{
    if (shown_ == 0)
        return {};
    const QFontMetrics metrics(font());
    const qsizetype row = std::max<qsizetype>(0, verticalScrollBar()->value()
                                                     + (point.y() - TextMargin) / metrics.lineSpacing());
    if (point.y() < TextMargin && verticalScrollBar()->value() == 0)
        return {};
    if (row >= firstRow_.back())
        return endOfText();
    const qsizetype line = lineAtRow(row);
    const QString text = shownText(line);
    const qsizetype from = rowStart(line, row);
    const qsizetype end = rowEnd(text, from);
    int x = TextMargin;
    // Whole characters only: never between the two halves of one.
    for (qsizetype column = from; column < end;) {
        const qsizetype next = std::min(nextCharacter(line, column), end);
        const int width = advance(QStringView(text).mid(column, next - column));
        if (point.x() < x + width / 2)
            return {line, column};
        x += width;
        column = next;
    }
    return {line, end};
}

qsizetype LogPane::nextCharacter(qsizetype line, qsizetype column) const
{
    const QString text = shownText(line);
    if (column >= text.size())
        return text.size();
    QTextBoundaryFinder characters(QTextBoundaryFinder::Grapheme, text);
    characters.setPosition(column);
    const qsizetype next = characters.toNextBoundary();
    return next < 0 ? text.size() : next;
}

qsizetype LogPane::characterStart(qsizetype line, qsizetype column) const
{
    QTextBoundaryFinder characters(QTextBoundaryFinder::Grapheme, shownText(line));
    characters.setPosition(column);
    return characters.isAtBoundary() ? column : previousCharacter(line, column);
}

qsizetype LogPane::rowStart(qsizetype line, qsizetype row) const
{
    const QString text = shownText(line);
    qsizetype from = 0;
    for (qsizetype r = firstRow_[line]; r < row; ++r)
        from = rowEnd(text, from);
    return from;
}

qsizetype LogPane::previousCharacter(qsizetype line, qsizetype column) const
{
    if (column <= 0)
        return 0;
    QTextBoundaryFinder characters(QTextBoundaryFinder::Grapheme, shownText(line));
    characters.setPosition(column);
    const qsizetype previous = characters.toPreviousBoundary();
    return previous < 0 ? 0 : previous;
}

void LogPane::mousePressEvent(QMouseEvent *event)
{
    if (event->button() != Qt::LeftButton)
        return;
    const Position at = positionAt(event->position().toPoint());
    if (sinceDoubleClick_.isValid() && sinceDoubleClick_.elapsed() < QApplication::doubleClickInterval()) {
        // The third click: the whole line.
        sinceDoubleClick_.invalidate();
        anchor_ = {at.line, 0};
        caret_ = {at.line, shownText(at.line).size()};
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
    if (shown_ == 0)
        return;
    const QString text = shownText(position.line);
    QTextBoundaryFinder words(QTextBoundaryFinder::Word, text);
    words.setPosition(position.column);
    qsizetype start = words.isAtBoundary() ? position.column : words.toPreviousBoundary();
    words.setPosition(position.column);
    qsizetype end = words.toNextBoundary();
    anchor_ = {position.line, std::max<qsizetype>(0, start)};
    caret_ = {position.line, end < 0 ? text.size() : end};
    selectionChanged();
}

void LogPane::mouseMoveEvent(QMouseEvent *event)
{
    if (!(event->buttons() & Qt::LeftButton))
        return;
    dragPoint_ = event->position().toPoint();
    // Past the top or bottom edge the view scrolls on and the selection grows.
    if (dragPoint_.y() < 0 || dragPoint_.y() >= viewport()->height()) {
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

void LogPane::autoScroll()
{
    QScrollBar *bar = verticalScrollBar();
    const bool up = dragPoint_.y() < 0;
    bar->setValue(bar->value() + (up ? -1 : 1));
    // At either end of the text the selection reaches that end.
    if (up)
        caret_ = bar->value() == 0 ? Position{} : positionAt(QPoint(dragPoint_.x(), TextMargin));
    else
        caret_ = bar->value() == bar->maximum() ? endOfText()
                                                : positionAt(QPoint(dragPoint_.x(), viewport()->height() - 1));
    selectionChanged();
}

void LogPane::mouseReleaseEvent(QMouseEvent *event)
{
    if (event->button() == Qt::LeftButton)
        dragScroll_.stop();
}

void LogPane::moveCaret(Position to, bool extend)
{
    caret_ = to;
    if (!extend)
        anchor_ = to;
    selectionChanged();
}

void LogPane::selectionChanged()
{
    viewport()->update();
    if (QAccessible::isActive()) {
        QAccessibleTextSelectionEvent selection(this, std::min(anchorOffset(), caretOffset()),
                                                std::max(anchorOffset(), caretOffset()));
        selection.setCursorPosition(int(caretOffset()));
        QAccessible::updateAccessibility(&selection);
    }
    // What is selected is what a middle click pastes elsewhere (X11).
    QClipboard *clipboard = QApplication::clipboard();
    if (anchor_ != caret_ && clipboard->supportsSelection())
        clipboard->setText(selectedText(), QClipboard::Selection);
}

qsizetype LogPane::rowOf(Position position) const
{
    if (shown_ == 0)
        return 0;
    const QString text = shownText(position.line);
    qsizetype row = firstRow_[position.line];
    for (qsizetype from = 0;; ++row) {
        const qsizetype end = rowEnd(text, from);
        if (position.column < end || end >= text.size())
            return row;
        from = end;
    }
}

void LogPane::ensureCaretVisible()
{
    QScrollBar *bar = verticalScrollBar();
    const qsizetype row = rowOf(caret_);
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
    if (shown_ == 0)
        return QAbstractScrollArea::keyPressEvent(event);

    // The caret and the selection, as in any read-only text view: Shift
    // extends the selection, Ctrl+Home and Ctrl+End go to either end.
    const bool extend = event->modifiers() & Qt::ShiftModifier;
    const bool control = event->modifiers() & Qt::ControlModifier;
    const qsizetype lineLength = shownText(caret_.line).size();
    const qsizetype pageLines = std::max(1, verticalScrollBar()->pageStep());
    Position to = caret_;
    switch (event->key()) {
    case Qt::Key_Left:
        to = caret_.column > 0 ? Position{caret_.line, previousCharacter(caret_.line, caret_.column)}
             : caret_.line > 0 ? Position{caret_.line - 1, shownText(caret_.line - 1).size()}
                               : caret_;
        break;
    case Qt::Key_Right:
        to = caret_.column < lineLength ? Position{caret_.line, nextCharacter(caret_.line, caret_.column)}
             : caret_.line + 1 < shown_ ? Position{caret_.line + 1, 0}
                                        : caret_;
        break;
    case Qt::Key_Up:
    case Qt::Key_Down:
    case Qt::Key_PageUp:
    case Qt::Key_PageDown: {
        const qsizetype step = event->key() == Qt::Key_Up || event->key() == Qt::Key_Down ? 1 : pageLines;
        const bool up = event->key() == Qt::Key_Up || event->key() == Qt::Key_PageUp;
        const qsizetype line = std::clamp<qsizetype>(caret_.line + (up ? -step : step), 0, shown_ - 1);
        // The same column, or the end of a shorter line; never inside a character.
        to = {line, characterStart(line, std::min(caret_.column, shownText(line).size()))};
        break;
    }
    case Qt::Key_Home:
        to = control ? Position{} : Position{caret_.line, 0};
        break;
    case Qt::Key_End:
        to = control ? endOfText() : Position{caret_.line, lineLength};
        break;
    default:
        return QAbstractScrollArea::keyPressEvent(event);
    }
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
    caret_ = endOfText();
    selectionChanged();
}

void LogPane::copy() const
{
    if (anchor_ != caret_)
        QApplication::clipboard()->setText(selectedText());
}

QString LogPane::selectedText() const
{
    return textBetween(std::min(anchor_, caret_), std::max(anchor_, caret_));
}

QString LogPane::toPlainText() const
{
    return textBetween({}, endOfText());
}

QString LogPane::textBetween(Position from, Position to) const
{
    QString text;
    for (qsizetype line = from.line; line <= to.line && line < shown_; ++line) {
        const QString shown = shownText(line);
        const qsizetype start = line == from.line ? from.column : 0;
        const qsizetype end = line == to.line ? to.column : shown.size();
        if (line > from.line)
            text += QLatin1Char('\n');
        text += shown.mid(start, end - start);
    }
    return text;
}

qsizetype LogPane::characterCount() const
{
    return shown_ == 0 ? 0 : firstOffset_.back() - 1;
}

qsizetype LogPane::offsetOf(Position position) const
{
    return shown_ == 0 ? 0 : firstOffset_[position.line] + position.column;
}

LogPane::Position LogPane::positionOf(qsizetype offset) const
{
    if (shown_ == 0 || offset <= 0)
        return {};
    if (offset >= characterCount())
        return endOfText();
    const auto after = std::upper_bound(firstOffset_.begin(), firstOffset_.end() - 1, offset);
    const qsizetype line = after - firstOffset_.begin() - 1;
    return {line, offset - firstOffset_[line]};
}

QString LogPane::textRange(qsizetype start, qsizetype end) const
{
    return textBetween(positionOf(start), positionOf(end));
}

qsizetype LogPane::caretOffset() const
{
    return offsetOf(caret_);
}

qsizetype LogPane::anchorOffset() const
{
    return offsetOf(anchor_);
}

void LogPane::setSelection(qsizetype anchor, qsizetype caret)
{
    auto whole = [this](qsizetype offset) {
        const Position at = positionOf(offset);
        return Position{at.line, characterStart(at.line, at.column)};
    };
    anchor_ = whole(anchor);
    caret_ = whole(caret);
    selectionChanged();
}

QRect LogPane::characterRect(qsizetype offset) const
{
    if (shown_ == 0)
        return {};
    const Position at = positionOf(offset);
    const QString text = shownText(at.line);
    const QFontMetrics metrics(font());
    const qsizetype row = rowOf(at);
    const qsizetype from = rowStart(at.line, row);
    const int x = TextMargin + metrics.horizontalAdvance(text.mid(from, at.column - from));
    const int y = TextMargin + int(row - verticalScrollBar()->value()) * metrics.lineSpacing();
    const qsizetype next = nextCharacter(at.line, at.column);
    const int width = next > at.column ? metrics.horizontalAdvance(text.mid(at.column, next - at.column))
                                       : metrics.averageCharWidth();
    const QRect rect(x, y, width, metrics.lineSpacing());
    return rect.intersects(viewport()->rect()) ? rect : QRect();
}

qsizetype LogPane::offsetAt(const QPoint &point) const
{
    return offsetOf(positionAt(point));
}

void LogPane::scrollToOffset(qsizetype offset)
{
    QScrollBar *bar = verticalScrollBar();
    const qsizetype row = rowOf(positionOf(offset));
    if (row < bar->value() || row >= bar->value() + bar->pageStep())
        bar->setValue(int(row));
}
