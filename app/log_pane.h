#pragma once

#include <QAbstractScrollArea>
#include <QElapsedTimer>
#include <QStringList>
#include <QTimer>

#include <vector>

// The console-like log: white monospaced text on black, long lines wrapped,
// lines appended one at a time and never edited. The user can select text
// with the mouse or Ctrl+A and copy it with Ctrl+C or the context menu.
//
// Appended lines are shown in batches, at most every FlushIntervalMs and at
// the latest FlushIntervalMs after they came, so that thousands of lines a
// second cost a few paints. Whoever ends a routine calls flush() so that
// nothing stays pending. Appending costs the same however long the log is:
// only the rows on screen are ever laid out.
class LogPane : public QAbstractScrollArea {
    Q_OBJECT
public:
    static constexpr int FlushIntervalMs = 30;

    explicit LogPane(QWidget *parent = nullptr);

    void appendLine(const QString &line);
    void clearLog();
    // Shows every pending line with the next paint.
    void flush();

    // The lines exactly as appended, control characters included.
    const QStringList &lines() const { return lines_; }
    // How many of them are on show (the rest are pending).
    qsizetype shownLineCount() const { return shown_; }
    // The shown text as it reads on screen: lines joined by '\n', without the
    // carriage returns that the screen does not show either.
    QString toPlainText() const;
    QString selectedText() const;

    void selectAll();
    void copy() const;

protected:
    void paintEvent(QPaintEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;
    void mousePressEvent(QMouseEvent *event) override;
    void mouseMoveEvent(QMouseEvent *event) override;
    void keyPressEvent(QKeyEvent *event) override;
    void contextMenuEvent(QContextMenuEvent *event) override;
    void changeEvent(QEvent *event) override;

private:
    // A place in the text: a line and a character in it.
    struct Position {
        qsizetype line = 0;
        qsizetype column = 0;
        auto operator<=>(const Position &) const = default;
    };

    void measureFont();
    int advance(QStringView character) const;
    QString shownText(qsizetype line) const;
    // Where the screen row that starts at `from` in `text` ends.
    qsizetype rowEnd(QStringView text, qsizetype from) const;
    qsizetype rowCount(const QString &text) const;
    // Works out the screen rows of the shown lines from `line` on.
    void layOutFrom(qsizetype line);
    void updateScrollRange(bool followTail);
    // The shown line that the screen row `row` belongs to.
    qsizetype lineAtRow(qsizetype row) const;
    Position endOfText() const;
    Position positionAt(const QPoint &point) const;
    QString textBetween(Position from, Position to) const;

    QStringList lines_;
    qsizetype shown_ = 0;
    std::vector<qsizetype> firstRow_{0}; // screen row where each shown line starts, and the total
    int wrapWidth_ = 0;
    int fixedAdvance_ = 0; // of every printable ASCII character, when the font is monospaced
    Position anchor_, caret_; // the selection runs between them
    QElapsedTimer sinceFlush_;
    QTimer pendingFlush_; // shows the lines that came after the last flush
};
