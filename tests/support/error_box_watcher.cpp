/*
 * A timer looks every 10 ms for an active modal message box; since a box's own event loop runs
 * timers too, one that blocks its caller is still recorded, then accepted, which lets that caller
 * go on.
 */
#include "support/error_box_watcher.h"

#include <QAbstractButton>
#include <QApplication>
#include <QMessageBox>
#include <QScreen>

ErrorBoxWatcher::ErrorBoxWatcher()
{
    timer_.setInterval(10);
    QObject::connect(&timer_, &QTimer::timeout, [this] {
        auto *box = qobject_cast<QMessageBox *>(QApplication::activeModalWidget());
        if (!box || !box->isVisible())
            return;
        const QAbstractButton *ok = box->button(QMessageBox::Ok);
        boxes_.append({box->windowTitle(), box->text(), box->detailedText(), box->frameGeometry(),
                       ok ? QRect(ok->mapToGlobal(QPoint()), ok->size()) : QRect(),
                       box->screen()->availableGeometry()});
        box->accept();
    });
    timer_.start();
}
