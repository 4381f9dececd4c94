#pragma once

#include <QFont>
#include <QString>
#include <QStringList>

#include <vector>

// The log's text as the log pane lays it out, without the widget: the lines
// as appended, how many of them are shown, their screen rows when wrapped at
// a width in a font, and offsets into the shown text (the lines joined by
// '\n', without the carriage returns the screen does not show either).
// Positions move by whole characters: a character may be two UTF-16 units,
// or a letter with its marks. Only the shown lines are laid out, and a line
// only once, so appending costs the same however long the log is.
class LogText {
public:
    // A place in the shown text: a line and a column (UTF-16 units) in it.
    struct Position {
        qsizetype line = 0;
        qsizetype column = 0;
        auto operator<=>(const Position &) const = default;
    };

    // --- The lines ---------------------------------------------------------
    void append(const QString &line) { lines_.append(line); }
    void clear();
    // Shows the lines appended since the last call. Returns the offset where
    // the new text starts, or -1 when nothing was pending.
    qsizetype showPending();
    // The lines exactly as appended, control characters included.
    const QStringList &lines() const { return lines_; }
    qsizetype shownLineCount() const { return shown_; }
    // A shown line as it reads on screen.
    QString shownText(qsizetype line) const;

    // --- Screen rows --------------------------------------------------------
    void setFont(const QFont &font);
    // Lays the text out anew when the width changed.
    void setWrapWidth(int width);
    // The width of one character (a whole one) in the font.
    int advance(QStringView character) const;
    qsizetype rowTotal() const { return firstRow_.back(); }
    // The shown line that screen row `row` belongs to.
    qsizetype lineAtRow(qsizetype row) const;
    qsizetype firstRowOf(qsizetype line) const { return firstRow_[line]; }
    // The screen row that `position` is on.
    qsizetype rowOf(Position position) const;
    // The column where screen row `row` of `line` starts.
    qsizetype rowStart(qsizetype line, qsizetype row) const;
    // Where the screen row that starts at `from` in `text` ends: at the last
    // blank that fits, as text wraps, else at the last character that fits.
    qsizetype rowEnd(QStringView text, qsizetype from) const;

    // --- Whole characters ---------------------------------------------------
    // The start of the character after or before `column` of `line`.
    qsizetype nextCharacter(qsizetype line, qsizetype column) const;
    qsizetype previousCharacter(qsizetype line, qsizetype column) const;
    // `column`, or the start of the character it falls inside.
    qsizetype characterStart(qsizetype line, qsizetype column) const;
    // The word at `position`, as a start and an end in its line.
    std::pair<Position, Position> wordAt(Position position) const;
    Position endOfText() const;

    // --- Offsets into the shown text -----------------------------------------
    qsizetype characterCount() const;
    qsizetype offsetOf(Position position) const;
    Position positionOf(qsizetype offset) const;
    QString textBetween(Position from, Position to) const;

private:
    // Works out the screen rows and offsets of the shown lines from `line` on.
    void layOutFrom(qsizetype line);
    qsizetype rowCount(const QString &text) const;

    QStringList lines_;
    qsizetype shown_ = 0;
    std::vector<qsizetype> firstRow_{0};    // screen row where each shown line starts, and the total
    std::vector<qsizetype> firstOffset_{0}; // offset where each shown line starts, and past the end
    QFont font_;
    int wrapWidth_ = 0;
    int fixedAdvance_ = 0; // of every printable ASCII character, when the font is monospaced
};
