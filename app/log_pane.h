#pragma once

#include <QElapsedTimer>
#include <QPlainTextEdit>
#include <QStringList>

// The console-like log: white monospaced text on black, read-only, one line
// appended at a time.
//
// The routines that append run on the UI thread and block it, so the pane
// paints itself: appended lines wait in a batch that is inserted in one go and
// repainted at once, at most every FlushIntervalMs while lines arrive. Whoever
// ends a routine calls flush() so that nothing stays pending.
class LogPane : public QPlainTextEdit {
    Q_OBJECT
public:
    static constexpr int FlushIntervalMs = 30;

    explicit LogPane(QWidget *parent = nullptr);

    void appendLine(const QString &line);
    void clearLog();
    // Shows every pending line now.
    void flush();

    // The lines exactly as appended, control characters included.
    const QStringList &lines() const { return lines_; }

private:
    QStringList lines_;
    QStringList pending_;
    QElapsedTimer sinceFlush_;
};
