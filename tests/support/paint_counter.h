/*
 * Counts paint events through an event filter on the widget; returning false lets each event
 * through, so the widget still paints.
 */
#pragma once

#include <QEvent>
#include <QObject>
#include <QWidget>

// Counts the paint events of one widget.
class PaintCounter : public QObject {
public:
    explicit PaintCounter(QWidget *widget) { widget->installEventFilter(this); }
    int paints = 0;

protected:
    bool eventFilter(QObject *, QEvent *event) override
    {
        paints += event->type() == QEvent::Paint;
        return false;
    }
};
