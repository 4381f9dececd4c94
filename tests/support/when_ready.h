#pragma once

#include <functional>

// Runs `action` on the UI thread once `ready` holds, checking every 10 ms,
// from inside whatever event loop is running then (the window's, while it
// awaits the server).
void whenReady(const std::function<bool()> &ready, const std::function<void()> &action);
