#include "cli/line_printer.h"

#include <cerrno>
#include <cstring>

namespace {

// Back to the start of the line, and the line erased.
const char *const EraseLine = "\r\033[K";

} // namespace

LinePrinter::LinePrinter(bool progressWanted)
    : progressWanted_(progressWanted)
{
}

void LinePrinter::out(const std::string &text)
{
    eraseProgress();
    write(stdout, text);
}

void LinePrinter::err(const std::string &text)
{
    eraseProgress();
    write(stderr, text);
}

void LinePrinter::progress(const std::string &text)
{
    if (!progressWanted_)
        return;
    write(stderr, EraseLine + text);
    progressShown_ = true;
}

void LinePrinter::eraseProgress()
{
    if (!progressShown_)
        return;
    progressShown_ = false;
    write(stderr, EraseLine);
}

void LinePrinter::write(std::FILE *stream, const std::string &text)
{
    std::atomic<bool> &failed = stream == stdout ? outFailed_ : errFailed_;
    if (failed)
        return;
    // Flushed at once, also into a pipe, so that a reader that has gone is
    // noticed at the next line.
    if (std::fputs(text.c_str(), stream) != EOF && std::fflush(stream) == 0)
        return;
    const int reason = errno;
    const bool first = !this->failed();
    failed = true;
    std::clearerr(stream);
    if (stream == stdout)
        err(std::string("check-database: cannot write to standard output: ") + std::strerror(reason)
            + "; the run stops\n");
    if (first && onFailure)
        onFailure();
}
