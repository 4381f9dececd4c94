/*
 * Answers Qt's accessibility queries for a log pane by passing them on to the pane. A factory,
 * registered once through install, creates the object when Qt first asks for a pane's interface.
 * No text or selection is kept here: each answer is worked out from the pane at the time of the
 * call, in offsets into its shown text.
 */
#include "gui/log_pane/log_pane_accessible.h"

#include "gui/log_pane/log_pane.h"

#include <QAbstractScrollArea>

namespace {

// Qt offers the class names of an object to the installed factories; a null result lets it go on
// looking, so other widgets keep their own interfaces.
QAccessibleInterface *createForLogPane(const QString &className, QObject *object)
{
    if (className == QLatin1String("LogPane"))
        if (auto *pane = qobject_cast<LogPane *>(object))
            return new LogPaneAccessible(pane);
    return nullptr;
}

} // namespace

LogPaneAccessible::LogPaneAccessible(LogPane *pane)
    : QAccessibleWidget(pane, QAccessible::EditableText)
{
}

void LogPaneAccessible::install()
{
    // A static local is initialised once, so repeated calls register one factory. The comma gives
    // the void call a value to store.
    static const bool installed = (QAccessible::installFactory(createForLogPane), true);
    Q_UNUSED(installed);
}

LogPane *LogPaneAccessible::pane() const
{
    // The constructor takes nothing but a LogPane, so the cast holds.
    return static_cast<LogPane *>(widget());
}

void *LogPaneAccessible::interface_cast(QAccessible::InterfaceType type)
{
    // Qt finds the text interface through this call. The cast matters: the result is a void
    // pointer, and the second base does not lie at the address of `this`.
    if (type == QAccessible::TextInterface)
        return static_cast<QAccessibleTextInterface *>(this);
    return QAccessibleWidget::interface_cast(type);
}

QAccessible::State LogPaneAccessible::state() const
{
    QAccessible::State state = QAccessibleWidget::state();
    state.readOnly = true;
    state.multiLine = true;
    state.selectableText = true;
    state.editable = false;
    return state;
}

QString LogPaneAccessible::text(QAccessible::Text kind) const
{
    if (kind == QAccessible::Value)
        return pane()->toPlainText();
    return QAccessibleWidget::text(kind);
}

void LogPaneAccessible::selection(int selectionIndex, int *startOffset, int *endOffset) const
{
    *startOffset = *endOffset = 0;
    if (selectionIndex != 0 || selectionCount() == 0)
        return;
    *startOffset = int(std::min(pane()->anchorOffset(), pane()->caretOffset()));
    *endOffset = int(std::max(pane()->anchorOffset(), pane()->caretOffset()));
}

int LogPaneAccessible::selectionCount() const
{
    return pane()->anchorOffset() != pane()->caretOffset() ? 1 : 0;
}

// The pane has a single selection, so adding one replaces it.
void LogPaneAccessible::addSelection(int startOffset, int endOffset)
{
    setSelection(0, startOffset, endOffset);
}

void LogPaneAccessible::removeSelection(int selectionIndex)
{
    // Collapses the selection onto the caret, which stays where it is.
    if (selectionIndex == 0)
        pane()->setSelection(pane()->caretOffset(), pane()->caretOffset());
}

void LogPaneAccessible::setSelection(int selectionIndex, int startOffset, int endOffset)
{
    // The start becomes the anchor and the end the caret.
    if (selectionIndex == 0)
        pane()->setSelection(startOffset, endOffset);
}

int LogPaneAccessible::cursorPosition() const
{
    return int(pane()->caretOffset());
}

void LogPaneAccessible::setCursorPosition(int position)
{
    pane()->setSelection(position, position);
}

QString LogPaneAccessible::text(int startOffset, int endOffset) const
{
    return pane()->textRange(startOffset, endOffset);
}

int LogPaneAccessible::characterCount() const
{
    return int(pane()->characterCount());
}

QRect LogPaneAccessible::characterRect(int offset) const
{
    const QRect rect = pane()->characterRect(offset);
    if (rect.isEmpty())
        return {};
    // The pane works in viewport coordinates, assistive technology in those of the screen;
    // offsetAtPoint converts the other way.
    return QRect(pane()->viewport()->mapToGlobal(rect.topLeft()), rect.size());
}

int LogPaneAccessible::offsetAtPoint(const QPoint &point) const
{
    return int(pane()->offsetAt(pane()->viewport()->mapFromGlobal(point)));
}

void LogPaneAccessible::scrollToSubstring(int startIndex, int endIndex)
{
    Q_UNUSED(endIndex);
    pane()->scrollToOffset(startIndex);
}

QString LogPaneAccessible::attributes(int offset, int *startOffset, int *endOffset) const
{
    // One look throughout: no runs of differing attributes.
    Q_UNUSED(offset);
    *startOffset = 0;
    *endOffset = characterCount();
    return {};
}
