#pragma once

#include <QTimer>

#include <functional>

// Runs `action` on the UI thread once `ready` holds, checking every 10 ms,
// from inside whatever event loop is running then (the window's, while it
// awaits the server). The check stops when the action has run, and when this
// object goes, whichever comes first: `ready` and `action` may use what lives
// no longer than it.
class WhenReady {
public:
    WhenReady(std::function<bool()> ready, std::function<void()> action);
    WhenReady(const WhenReady &) = delete;
    WhenReady &operator=(const WhenReady &) = delete;

private:
    QTimer poll_;
};
