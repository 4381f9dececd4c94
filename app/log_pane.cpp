/*
 * Keeps a log as lines and draws them as wrapped screen rows. A line goes into lines_ at once, but
 * is shown only after flush() has raised shown_ and layOutFrom() has counted its rows. The
 * resulting table, firstRow_, holds shown_ + 1 entries, the last being the total of rows;
 * scrolling, painting and mouse hits go through it. Painting and hit testing break lines again
 * with the same rowEnd() that counted them, so a new font or width must lay out everything anew.
 * The selection is kept as text positions and so survives rewrapping.
 */
#include "log_pane.h"

#include <QApplication>
#include <QClipboard>
#include <QContextMenuEvent>
#include <QFont>
#include <QKeyEvent>
#include <QMenu>
#include <QPainter>
#include <QScrollBar>

#include <algorithm>

namespace {

constexpr int TextMargin = 4;

} // namespace

LogPane::LogPane(QWidget *parent)
    : QAbstractScrollArea(parent)
{
    // Kept on so that the viewport's width, and with it the wrapping, does not change once the
    // text outgrows the pane.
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
}

void LogPane::appendLine(const QString &line)
{
    lines_.append(line);
    // A line arriving 12 ms after the last flush starts the timer for the remaining 18 ms; those
    // after it find the timer running and do not push it back.
    if (sinceFlush_.elapsed() >= FlushIntervalMs)
        flush();
    else if (!pendingFlush_.isActive())
        pendingFlush_.start(FlushIntervalMs - int(sinceFlush_.elapsed()));
}

void LogPane::clearLog()
{
    lines_.clear();
    shown_ = 0;
    // The single entry is the total of no rows: updateScrollRange() and lineAtRow() need a table
    // that is not empty.
    firstRow_.assign(1, 0);
    anchor_ = caret_ = {};
    updateScrollRange(true);
    viewport()->update();
    sinceFlush_.restart();
}

void LogPane::flush()
{
    sinceFlush_.restart();
    pendingFlush_.stop();
    if (shown_ == lines_.size())
        return;
    QScrollBar *bar = verticalScrollBar();
    // Read before the range grows; afterwards a view at the old bottom would seem scrolled up and
    // stop following.
    const bool atTail = bar->value() == bar->maximum();
    const qsizetype from = shown_;
    shown_ = lines_.size();
    layOutFrom(from);
    updateScrollRange(atTail);
    // Painted with the next pass of the event loop, the scroll bar with it.
    viewport()->update();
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
    // In a monospaced font, printable ASCII skips the measuring, which would otherwise be done for
    // each character laid out.
    if (fixedAdvance_ && c >= 0x20 && c < 0x7f)
        return fixedAdvance_;
    return QFontMetrics(font()).horizontalAdvance(character.toString());
}

// Adds up character widths until the next one would pass wrapWidth_, then goes back to just after
// the last blank, if the row has one. With room for 10 characters, "hello brave world" breaks at 6
// and 12, giving "hello ", "brave " and "world".
qsizetype LogPane::rowEnd(QStringView text, qsizetype from) const
{
    int width = 0;
    qsizetype end = from;
    qsizetype lastBlank = -1;
    while (end < text.size()) {
        const qsizetype length = text[end].isHighSurrogate() && end + 1 < text.size() ? 2 : 1;
        const int charWidth = advance(text.mid(end, length));
        // A row takes at least one character, however narrow the pane; otherwise the callers'
        // loops would stay at the same `from` forever.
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
    // Starts at one because an empty line takes up a row too, as it does in paintEvent().
    qsizetype rows = 1;
    for (qsizetype from = 0; (from = rowEnd(text, from)) < text.size(); ++rows) {
    }
    return rows;
}

// Needs valid entries up to `line`: it cuts the table after that line's first row, then adds the
// end of each line as the start of the next. Two lines of 3 and 1 rows in an empty log give {0, 3,
// 4}.
void LogPane::layOutFrom(qsizetype line)
{
    firstRow_.resize(line + 1);
    for (qsizetype i = line; i < shown_; ++i)
        firstRow_.push_back(firstRow_.back() + rowCount(shownText(i)));
}

void LogPane::updateScrollRange(bool followTail)
{
    const int rowHeight = QFontMetrics(font()).lineSpacing();
    const int visibleRows = std::max(1, (viewport()->height() - 2 * TextMargin) / rowHeight);
    QScrollBar *bar = verticalScrollBar();
    // With 50 rows in all and 20 visible the range is 0 to 30, so the last page ends at the last
    // row; a log that fits gives 0 to 0.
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
    // The bar still has its old range here, so this tells whether the view was at the bottom
    // before the resize.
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
    // Starts above the viewport when the top row lies inside a wrapped line: two rows into it,
    // with rows 15 pixels high, y is 4 - 30 = -26 and the third row lands at 4.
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
    if (row >= firstRow_.back())
        return endOfText();
    const qsizetype line = lineAtRow(row);
    const QString text = shownText(line);
    qsizetype from = 0;
    // The table keeps only where lines start, so the line is broken again up to the wanted row.
    for (qsizetype r = firstRow_[line]; r < row; ++r)
        from = rowEnd(text, from);
    const qsizetype end = rowEnd(text, from);
    int x = TextMargin;
    for (qsizetype column = from; column < end; ++column) {
        const int width = advance(QStringView(text).mid(column, 1));
        // Left of a character's middle the caret goes before it, otherwise after it.
        if (point.x() < x + width / 2)
            return {line, column};
        x += width;
    }
    return {line, end};
}

void LogPane::mousePressEvent(QMouseEvent *event)
{
    if (event->button() == Qt::LeftButton) {
        anchor_ = caret_ = positionAt(event->position().toPoint());
        viewport()->update();
    }
}

void LogPane::mouseMoveEvent(QMouseEvent *event)
{
    if (event->buttons() & Qt::LeftButton) {
        caret_ = positionAt(event->position().toPoint());
        viewport()->update();
    }
}

void LogPane::keyPressEvent(QKeyEvent *event)
{
    if (event == QKeySequence::Copy)
        copy();
    else if (event == QKeySequence::SelectAll)
        selectAll();
    else
        QAbstractScrollArea::keyPressEvent(event);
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
    // A fixed end: lines shown later do not join the selection.
    caret_ = endOfText();
    viewport()->update();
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

// Puts '\n' between lines, but nothing where a line merely wraps. From {0, 2} to {2, 1} over
// "abcd", "ef" and "ghi" it gives "cd\nef\ng".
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
