#pragma once

#include <functional>

// Runs `work` on a thread of its own and returns when it is done, rethrowing
// whatever it threw. Meanwhile the calling (UI) thread goes on with its event
// loop, so the window paints and answers the desktop, and calls `poll` every
// PollIntervalMs and once more at the end: the place to show what `work` has
// produced so far. `work` must not touch widgets.
//
// The two threads share no Qt object: `work` hands over through its own
// locked data, and the end is seen through an atomic flag.
void callInBackground(const std::function<void()> &work, const std::function<void()> &poll);

constexpr int PollIntervalMs = 10;
