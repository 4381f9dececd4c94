#include "cli/line_printer.h"

#include <cerrno>
#include <cstring>
#include <utility>

#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Back to the start of the line, and the line erased.
const char *const EraseLine = "\r\033[K";

} // namespace

LinePrinter::LinePrinter(bool progressWanted, std::function<void()> onFailure)
    : progressWanted_(progressWanted), onFailure_(std::move(onFailure))
{
    struct stat output {};
    if (fstat(STDOUT_FILENO, &output) != 0 || !(S_ISFIFO(output.st_mode) || S_ISSOCK(output.st_mode)))
        return;
    if (pipe2(wake_, O_CLOEXEC) != 0)
        return; // noticed at the next line, as on a file
    try {
        watcher_ = std::thread([this] { watchReader(); });
    } catch (const std::exception &) {
        // likewise
    }
}

LinePrinter::~LinePrinter()
{
    flushHeld();
    if (watcher_.joinable()) {
        (void)!::write(wake_[1], "", 1);
        watcher_.join();
    }
    for (int fd : wake_)
        if (fd >= 0)
            ::close(fd);
}

void LinePrinter::watchReader()
{
    // Asked for no event, a pipe's or socket's writing end still reports an
    // error or a hang-up: the other end was closed.
    pollfd watched[2]{{STDOUT_FILENO, 0, 0}, {wake_[0], POLLIN, 0}};
    while (poll(watched, 2, -1) < 0 && errno == EINTR) {
    }
    if (!(watched[0].revents & (POLLERR | POLLHUP)) || watched[1].revents)
        return;
    const bool first = !failed();
    readerGone_ = true;
    if (first && onFailure_)
        onFailure_();
}

void LinePrinter::reportGoneReader()
{
    if (readerGone_ && !outFailed_.exchange(true))
        write(stderr, "check-database: cannot write to standard output: its reader has gone; the run stops\n");
}

void LinePrinter::out(const std::string &text, Visible visible)
{
    reportGoneReader();
    eraseProgress();
    write(stdout, text, visible == Visible::Now);
}

void LinePrinter::err(const std::string &text)
{
    reportGoneReader();
    flushHeld(); // what came before it on a terminal showing both
    eraseProgress();
    write(stderr, text);
}

void LinePrinter::progress(const std::string &text)
{
    if (!progressWanted_)
        return;
    flushHeld();
    write(stderr, EraseLine + text);
    progressShown_ = true;
}

void LinePrinter::flushHeld()
{
    if (outHeld_)
        write(stdout, {});
}

void LinePrinter::eraseProgress()
{
    if (!progressShown_)
        return;
    progressShown_ = false;
    write(stderr, EraseLine);
}

void LinePrinter::write(std::FILE *stream, const std::string &text, bool flush)
{
    std::atomic<bool> &failed = stream == stdout ? outFailed_ : errFailed_;
    if (failed)
        return;
    if (stream == stdout)
        outHeld_ = !flush;
    // Flushed at once, also into a pipe, so that what is under way is seen
    // and a reader that has gone is noticed at the next line.
    if (std::fputs(text.c_str(), stream) != EOF && (!flush || std::fflush(stream) == 0))
        return;
    const int reason = errno;
    const bool first = !this->failed();
    failed = true;
    std::clearerr(stream);
    if (stream == stdout)
        err(std::string("check-database: cannot write to standard output: ") + std::strerror(reason)
            + "; the run stops\n");
    if (first && onFailure_)
        onFailure_();
}
