/*
 * Polls a condition by a repeating timer, stopped before the action so that a nested event loop
 * cannot repeat it.
 */
#include "support/when_ready.h"

WhenReady::WhenReady(std::function<bool()> ready, std::function<void()> action)
{
    poll_.setInterval(10);
    QObject::connect(&poll_, &QTimer::timeout, [this, ready = std::move(ready), action = std::move(action)] {
        if (!ready())
            return;
        poll_.stop();
        action();
    });
    poll_.start();
}
