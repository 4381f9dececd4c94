/*
 * Runs the work on a second thread while a timer in a local event loop watches a flag and polls.
 */
#include "gui/background_call.h"

#include <QEventLoop>
#include <QTimer>

#include <atomic>
#include <exception>
#include <thread>

void callInBackground(const std::function<void()> &work, const std::function<void()> &poll)
{
    std::atomic<bool> done{false};
    std::exception_ptr failure;
    std::thread worker([&] {
        try {
            work();
        } catch (...) {
            failure = std::current_exception();
        }
        done = true;
    });

    QEventLoop loop;
    QTimer ticks;
    QObject::connect(&ticks, &QTimer::timeout, &loop, [&] {
        if (done)
            loop.quit();
        else
            poll();
    });
    ticks.start(PollIntervalMs);
    loop.exec();
    // Joining first lets the last poll see all that the work left, and `failure` be read without a
    // race.
    worker.join();
    poll();
    if (failure)
        std::rethrow_exception(failure);
}
