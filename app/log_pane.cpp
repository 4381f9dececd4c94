#include "log_pane.h"

#include <QFont>
#include <QPalette>
#include <QScrollBar>

LogPane::LogPane(QWidget *parent)
    : QPlainTextEdit(parent)
{
    setReadOnly(true);
    // Read-only, but the text can still be selected and copied.
    setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    setLineWrapMode(QPlainTextEdit::WidgetWidth);
    setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setFrameStyle(QFrame::Box | QFrame::Plain);
    setUndoRedoEnabled(false);

    QPalette colours = palette();
    colours.setColor(QPalette::Base, Qt::black);
    colours.setColor(QPalette::Text, Qt::white);
    setPalette(colours);

    // Without the hint a missing "Lucida Console" falls back to a
    // proportional font.
    QFont font(QStringLiteral("Lucida Console"));
    font.setStyleHint(QFont::Monospace);
    font.setFixedPitch(true);
    font.setPixelSize(13);
    setFont(font);

    sinceFlush_.start();
}

void LogPane::appendLine(const QString &line)
{
    lines_.append(line);
    pending_.append(line);
    if (sinceFlush_.elapsed() >= FlushIntervalMs)
        flush();
}

void LogPane::clearLog()
{
    lines_.clear();
    pending_.clear();
    clear();
    repaint();
    sinceFlush_.restart();
}

void LogPane::flush()
{
    sinceFlush_.restart();
    if (pending_.isEmpty())
        return;
    // A carriage return would start another block in the document; the line
    // keeps it (see lines()), the screen does not show it.
    QString block = pending_.join(QLatin1Char('\n'));
    block.remove(QLatin1Char('\r'));
    pending_.clear();
    appendPlainText(block);
    repaint();
}
