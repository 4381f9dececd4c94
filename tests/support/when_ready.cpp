#include "support/when_ready.h"

#include <QTimer>

void whenReady(const std::function<bool()> &ready, const std::function<void()> &action)
{
    auto *poll = new QTimer;
    poll->setInterval(10);
    QObject::connect(poll, &QTimer::timeout, [poll, ready, action] {
        if (!ready())
            return;
        poll->stop();
        poll->deleteLater();
        action();
    });
    poll->start();
}
