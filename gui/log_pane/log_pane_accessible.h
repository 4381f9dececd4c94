#pragma once

#include <QAccessibleWidget>

class LogPane;

// What assistive technology (AT-SPI: screen readers such as Orca, automation
// tools) reads of the log pane: a read-only, multi-line text holding the log,
// with its caret, selection and character positions.
class LogPaneAccessible : public QAccessibleWidget, public QAccessibleTextInterface {
public:
    explicit LogPaneAccessible(LogPane *pane);

    // Makes every LogPane answer through this class. Idempotent.
    static void install();

    void *interface_cast(QAccessible::InterfaceType type) override;
    QAccessible::State state() const override;
    QString text(QAccessible::Text kind) const override;

    void selection(int selectionIndex, int *startOffset, int *endOffset) const override;
    int selectionCount() const override;
    void addSelection(int startOffset, int endOffset) override;
    void removeSelection(int selectionIndex) override;
    void setSelection(int selectionIndex, int startOffset, int endOffset) override;
    int cursorPosition() const override;
    void setCursorPosition(int position) override;
    QString text(int startOffset, int endOffset) const override;
    int characterCount() const override;
    QRect characterRect(int offset) const override;
    int offsetAtPoint(const QPoint &point) const override;
    void scrollToSubstring(int startIndex, int endIndex) override;
    QString attributes(int offset, int *startOffset, int *endOffset) const override;

private:
    LogPane *pane() const;
};
