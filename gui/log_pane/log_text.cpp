#include "gui/log_pane/log_text.h"

#include <QFontMetrics>
#include <QTextBoundaryFinder>

#include <algorithm>

void LogText::clear()
{
    lines_.clear();
    shown_ = 0;
    firstRow_.assign(1, 0);
    firstOffset_.assign(1, 0);
}

qsizetype LogText::showPending()
{
    if (shown_ == lines_.size())
        return -1;
    const qsizetype from = shown_;
    // Taken before the layout moves the total. With "ab" shown the total is 3, its line feed
    // included, so new text goes in at 2 and begins with that line feed.
    const qsizetype insertedAt = from == 0 ? 0 : firstOffset_.back() - 1;
    shown_ = lines_.size();
    layOutFrom(from);
    return insertedAt;
}

// Columns and offsets count this text, not the stored line: "ab\r" has 2 columns here.
QString LogText::shownText(qsizetype line) const
{
    const QString &text = lines_[line];
    // A carriage return would mean nothing on screen; it is not drawn.
    if (!text.contains(QLatin1Char('\r')))
        return text;
    return QString(text).remove(QLatin1Char('\r'));
}

void LogText::setFont(const QFont &font)
{
    font_ = font;
    const QFontMetrics metrics(font_);
    // Measured rather than trusted: some monospaced fonts do not say so, and a
    // fallback font may not be monospaced at all.
    const int m = metrics.horizontalAdvance(QLatin1Char('M'));
    fixedAdvance_ = metrics.horizontalAdvance(QLatin1Char('i')) == m && metrics.horizontalAdvance(QLatin1Char(' ')) == m
                        ? m
                        : 0;
    layOutFrom(0);
}

void LogText::setWrapWidth(int width)
{
    if (width == wrapWidth_)
        return;
    wrapWidth_ = width;
    layOutFrom(0);
}

int LogText::advance(QStringView character) const
{
    const char16_t c = character.front().unicode();
    if (fixedAdvance_ && c >= 0x20 && c < 0x7f)
        return fixedAdvance_;
    return QFontMetrics(font_).horizontalAdvance(character.toString());
}

// With room for 6 equal characters, "one two three" breaks at 4, 8 and 13: the blank stays at the
// end of its row. A word too long for a row is cut where it overflows. The test `end > from` lets
// a row take one character even if it is too wide; without it the callers' loops would not
// advance.
qsizetype LogText::rowEnd(QStringView text, qsizetype from) const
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

qsizetype LogText::rowCount(const QString &text) const
{
    qsizetype rows = 1;
    for (qsizetype from = 0; (from = rowEnd(text, from)) < text.size(); ++rows) {
    }
    return rows;
}

void LogText::layOutFrom(qsizetype line)
{
    // Keeps the entries up to the start of `line` and drops the later ones, so earlier lines must
    // already be laid out.
    firstRow_.resize(line + 1);
    firstOffset_.resize(line + 1);
    for (qsizetype i = line; i < shown_; ++i) {
        const QString text = shownText(i);
        firstRow_.push_back(firstRow_.back() + rowCount(text));
        firstOffset_.push_back(firstOffset_.back() + text.size() + 1); // and its line feed
    }
}

qsizetype LogText::lineAtRow(qsizetype row) const
{
    const auto after = std::upper_bound(firstRow_.begin(), firstRow_.end() - 1, row);
    return std::max<qsizetype>(0, after - firstRow_.begin() - 1);
}

qsizetype LogText::rowOf(Position position) const
{
    if (shown_ == 0)
        return 0;
    const QString text = shownText(position.line);
    qsizetype row = firstRow_[position.line];
    for (qsizetype from = 0;; ++row) {
        const qsizetype end = rowEnd(text, from);
        // A column at a wrap belongs to the row that begins there; only the end of the text stays
        // in the row before it.
        if (position.column < end || end >= text.size())
            return row;
        from = end;
    }
}

qsizetype LogText::rowStart(qsizetype line, qsizetype row) const
{
    const QString text = shownText(line);
    qsizetype from = 0;
    for (qsizetype r = firstRow_[line]; r < row; ++r)
        from = rowEnd(text, from);
    return from;
}

qsizetype LogText::nextCharacter(qsizetype line, qsizetype column) const
{
    const QString text = shownText(line);
    if (column >= text.size())
        return text.size();
    QTextBoundaryFinder characters(QTextBoundaryFinder::Grapheme, text);
    characters.setPosition(column);
    const qsizetype next = characters.toNextBoundary();
    return next < 0 ? text.size() : next;
}

qsizetype LogText::previousCharacter(qsizetype line, qsizetype column) const
{
    if (column <= 0)
        return 0;
    QTextBoundaryFinder characters(QTextBoundaryFinder::Grapheme, shownText(line));
    characters.setPosition(column);
    const qsizetype previous = characters.toPreviousBoundary();
    return previous < 0 ? 0 : previous;
}

qsizetype LogText::characterStart(qsizetype line, qsizetype column) const
{
    QTextBoundaryFinder characters(QTextBoundaryFinder::Grapheme, shownText(line));
    characters.setPosition(column);
    return characters.isAtBoundary() ? column : previousCharacter(line, column);
}

std::pair<LogText::Position, LogText::Position> LogText::wordAt(Position position) const
{
    const QString text = shownText(position.line);
    QTextBoundaryFinder words(QTextBoundaryFinder::Word, text);
    words.setPosition(position.column);
    const qsizetype start = words.isAtBoundary() ? position.column : words.toPreviousBoundary();
    // Set again, as the search for the start may have moved the finder.
    words.setPosition(position.column);
    const qsizetype end = words.toNextBoundary();
    return {{position.line, std::max<qsizetype>(0, start)}, {position.line, end < 0 ? text.size() : end}};
}

LogText::Position LogText::endOfText() const
{
    return shown_ == 0 ? Position{} : Position{shown_ - 1, shownText(shown_ - 1).size()};
}

qsizetype LogText::characterCount() const
{
    return shown_ == 0 ? 0 : firstOffset_.back() - 1;
}

qsizetype LogText::offsetOf(Position position) const
{
    return shown_ == 0 ? 0 : firstOffset_[position.line] + position.column;
}

LogText::Position LogText::positionOf(qsizetype offset) const
{
    if (shown_ == 0 || offset <= 0)
        return {};
    if (offset >= characterCount())
        return endOfText();
    const auto after = std::upper_bound(firstOffset_.begin(), firstOffset_.end() - 1, offset);
    const qsizetype line = after - firstOffset_.begin() - 1;
    return {line, offset - firstOffset_[line]};
}

// `from` must not come after `to`. The line feed goes before each line but the first, so none
// trails at the end.
QString LogText::textBetween(Position from, Position to) const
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
