#include "cli/server_list.h"

#include "core/server_address.h"
#include "db/option_files.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <stdexcept>
#include <unistd.h>

namespace {

constexpr off_t MaxFileSize = 1 << 20;

std::string trimmed(const std::string &text)
{
    const std::size_t first = text.find_first_not_of(" \t\r");
    if (first == std::string::npos)
        return {};
    return text.substr(first, text.find_last_not_of(" \t\r") - first + 1);
}

} // namespace

std::vector<std::string> readServersFile(const std::string &path)
{
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
    if (fd < 0)
        throw std::runtime_error("cannot read the servers file '" + path + "': " + std::strerror(errno));
    struct stat status {};
    std::string text;
    const bool usable = ::fstat(fd, &status) == 0 && S_ISREG(status.st_mode) && status.st_size <= MaxFileSize;
    if (usable && !db::othersMayWrite(status)) {
        text.resize(std::size_t(status.st_size));
        std::size_t done = 0;
        while (done < text.size()) {
            const ssize_t got = ::read(fd, text.data() + done, text.size() - done);
            if (got < 0 && errno == EINTR)
                continue;
            if (got < 0) {
                const int error = errno;
                ::close(fd);
                throw std::runtime_error("cannot read the servers file '" + path + "': " + std::strerror(error));
            }
            if (got == 0)
                break;
            done += std::size_t(got);
        }
        text.resize(done);
    }
    ::close(fd);
    if (!usable)
        throw std::runtime_error("the servers file '" + path + "' is not a regular file of at most 1 MiB");
    if (db::othersMayWrite(status))
        throw std::runtime_error("the servers file '" + path + "' is refused: other users may write to it");

    std::vector<std::string> servers;
    std::size_t lineNumber = 0;
    for (std::size_t at = 0; at < text.size();) {
        const std::size_t end = std::min(text.find('\n', at), text.size());
        // A comment may follow the address.
        const std::string line = trimmed(text.substr(at, std::min(text.find('#', at), end) - at));
        at = end + 1;
        ++lineNumber;
        if (line.empty())
            continue;
        try {
            servers.push_back(ServerAddress::parse(line).text());
        } catch (const std::invalid_argument &problem) {
            throw std::runtime_error(path + ":" + std::to_string(lineNumber) + ": " + problem.what()
                                     + "; the line is not shown, as it may hold a password");
        }
    }
    if (servers.empty())
        throw std::runtime_error("the servers file '" + path + "' lists no server");
    return servers;
}
