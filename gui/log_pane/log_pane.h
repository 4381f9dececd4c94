#pragma once

#include "gui/log_pane/log_text.h"

#include <QAbstractScrollArea>
#include <QElapsedTimer>
#include <QStringList>
#include <QTimer>


// The console-like log: white monospaced text on black, long lines wrapped,
// lines appended one at a time and never edited. It behaves as a read-only
// text view of the desktop: a caret and a selection moved with the mouse
// (a double click selects a word, a third click the line; a drag past an edge
// scrolls) or the keyboard (arrows, Home/End, PgUp/PgDn, Ctrl+Home/End, Shift
// to extend), always by whole characters; copy with Ctrl+C or the context
// menu; the X11 primary selection follows the selection. Assistive
// technology reads it through LogPaneAccessible.
//
// Appended lines are shown in batches, at most every FlushIntervalMs and at
// the latest FlushIntervalMs after they came, so that thousands of lines a
// second cost a few paints. Whoever ends a routine calls flush() so that
// nothing stays pending. The text and its layout are LogText's; this is the
// view: painting, input, the caret and the selection, scrolling.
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
    const QStringList &lines() const { return text_.lines(); }
    // How many of them are on show (the rest are pending).
    qsizetype shownLineCount() const { return text_.shownLineCount(); }
    // The shown text as it reads on screen: lines joined by '\n', without the
    // carriage returns that the screen does not show either.
    QString toPlainText() const;
    QString selectedText() const;

    void selectAll();
    void copy() const;

    // The shown text by offset into toPlainText(), in UTF-16 units, for
    // assistive technology (see LogPaneAccessible).
    qsizetype characterCount() const;
    QString textRange(qsizetype start, qsizetype end) const;
    qsizetype caretOffset() const;
    qsizetype anchorOffset() const;
    // Selects from `anchor` to `caret`, both kept to whole characters.
    void setSelection(qsizetype anchor, qsizetype caret);
    // In viewport coordinates; an empty rectangle for an offset off screen.
    QRect characterRect(qsizetype offset) const;
    qsizetype offsetAt(const QPoint &point) const;
    void scrollToOffset(qsizetype offset);
    // Puts the caret at the start of line `line` (of lines()) and scrolls it
    // into view; shows pending lines first.
    void moveCaretToLine(qsizetype line);

protected:
    void paintEvent(QPaintEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;
    void mousePressEvent(QMouseEvent *event) override;
    void mouseMoveEvent(QMouseEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;
    void mouseDoubleClickEvent(QMouseEvent *event) override;
    void keyPressEvent(QKeyEvent *event) override;
    void contextMenuEvent(QContextMenuEvent *event) override;
    void changeEvent(QEvent *event) override;

private:
    using Position = LogText::Position;

    // Keeps the caret's row in view.
    void ensureCaretVisible();
    // After the selection changed: repaints, tells assistive technology, and
    // hands it to the X11 primary selection where the platform has one.
    void selectionChanged();
    void moveCaret(Position to, bool extend);
    void selectWordAt(Position position);
    // Scrolls while a drag is held past the top or bottom edge.
    void autoScroll();
    void updateScrollRange(bool followTail);
    // The whole character nearest to `point` (viewport coordinates).
    Position positionAt(const QPoint &point) const;

    LogText text_;
    Position anchor_, caret_; // the selection runs between them
    QElapsedTimer sinceFlush_;
    QTimer pendingFlush_; // shows the lines that came after the last flush
    QTimer dragScroll_;   // scrolls while a drag is past an edge
    QPoint dragPoint_;    // where that drag is
    QElapsedTimer sinceDoubleClick_; // a click soon after a double-click selects the line
};
