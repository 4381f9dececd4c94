/*
 * Reads a small file whole through one descriptor: opens it, judges its type, writers and size,
 * then fills a buffer of exactly that size. A refusal at any step is thrown as a
 * GuardedFile::Error, and the descriptor closes on every way out.
 */
#include "db/guarded_file.h"

#include "db/option_files.h"

#include <cerrno>
#include <cstring>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace db {

namespace {

// An open file descriptor, closed when it goes.
struct FileDescriptor {
    int fd;
    ~FileDescriptor()
    {
        if (fd >= 0)
            ::close(fd);
    }
};

bool isBlank(char c)
{
    return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\v' || c == '\f';
}

} // namespace

GuardedFile GuardedFile::read(const std::string &path)
{
    // O_NOCTTY keeps a terminal given as the path from becoming the controlling one before it is
    // refused below.
    const FileDescriptor file{::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK)};
    if (file.fd < 0) {
        // Saved first, since building the exception's strings may change errno.
        const int error = errno;
        throw Error(Refusal::CannotOpen, std::strerror(error), error == ENOENT);
    }
    struct stat status {};
    if (::fstat(file.fd, &status) != 0 || !S_ISREG(status.st_mode))
        throw Error(Refusal::NotRegular, "not a regular file");
    if (othersMayWrite(status))
        throw Error(Refusal::OthersMayWrite, "other users may write to it");
    if (status.st_size > MaxSize)
        throw Error(Refusal::TooLarge, "larger than 1 MiB");

    GuardedFile read;
    read.device = status.st_dev;
    read.inode = status.st_ino;
    read.text.resize(static_cast<std::size_t>(status.st_size));
    // One read may return less than asked: of 5000 bytes, a first read of 4096 leaves 904 to
    // fetch. An empty file skips the loop.
    for (std::size_t done = 0; done < read.text.size();) {
        const ssize_t got = ::read(file.fd, read.text.data() + done, read.text.size() - done);
        if (got < 0 && errno == EINTR)
            continue;
        if (got < 0)
            throw Error(Refusal::CannotRead, std::strerror(errno));
        if (got == 0)
            throw Error(Refusal::CannotRead, "it ended before its size while being read");
        done += static_cast<std::size_t>(got);
    }
    return read;
}

std::string trimmed(std::string_view text)
{
    while (!text.empty() && isBlank(text.front()))
        text.remove_prefix(1);
    while (!text.empty() && isBlank(text.back()))
        text.remove_suffix(1);
    return std::string(text);
}

} // namespace db
