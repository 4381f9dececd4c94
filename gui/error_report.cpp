#include "gui/error_report.h"

#include <QApplication>
#include <QMessageBox>

namespace {

// Enough for any message a person reads in full; a longer one (a pasted
// 12,000-character port, a server message quoting a long statement) would
// make a box taller than the screen, with its OK button out of reach.
constexpr qsizetype MaxShownCharacters = 400;
constexpr qsizetype MaxShownLines = 12;
// A label wraps only between words: a longer run of letters would be cut off
// at the box's edge. A zero-width space after every this many lets it wrap.
constexpr qsizetype MaxUnbrokenRun = 40;

QString wrappable(const QString &text)
{
    QString result;
    qsizetype run = 0;
    for (qsizetype i = 0; i < text.size(); ++i) {
        run = text[i].isSpace() ? 0 : run + 1;
        result += text[i];
        if (run >= MaxUnbrokenRun && !text[i].isHighSurrogate() && i + 1 < text.size()) {
            result += QChar(0x200b);
            run = 0;
        }
    }
    return result;
}

// `message`, or its beginning and end around an ellipsis when it is too long
// to be shown whole.
QString shortened(const QString &message)
{
    QStringList lines = message.split(QLatin1Char('\n'));
    if (lines.size() > MaxShownLines) {
        lines = lines.mid(0, MaxShownLines / 2) + QStringList{QStringLiteral("\u2026")}
                + lines.mid(lines.size() - MaxShownLines / 2 + 1);
    }
    QString shown = lines.join(QLatin1Char('\n'));
    if (shown.size() > MaxShownCharacters) {
        qsizetype head = MaxShownCharacters / 2, tail = head;
        // Never half of a character made of two UTF-16 units.
        if (shown[head - 1].isHighSurrogate())
            --head;
        if (shown[shown.size() - tail].isLowSurrogate())
            --tail;
        shown = shown.left(head) + QStringLiteral(" \u2026 ") + shown.right(tail);
    }
    return wrappable(shown);
}

} // namespace

void showErrorReport(const std::exception &error)
{
    const QString message = QString::fromUtf8(error.what());
    QMessageBox box(QMessageBox::Critical, QStringLiteral("Check Database"), shortened(message), QMessageBox::Ok,
                    QApplication::activeWindow());
    box.setObjectName(QStringLiteral("errorReport"));
    // The whole text, exactly, stays at hand (scrollable, copyable) under "Show Details".
    if (box.text() != message)
        box.setDetailedText(message);
    box.exec();
}
