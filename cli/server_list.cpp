/*
 * Reads server addresses from a file and returns them in the file's order, in the form
 * ServerAddress gives them. What db::GuardedFile refuses becomes a message naming the file. The
 * first line that is no address ends the reading with an exception, so a caller gets the whole
 * list or nothing.
 */
#include "cli/server_list.h"

#include "core/server_address.h"
#include "db/guarded_file.h"

#include <algorithm>
#include <stdexcept>

std::vector<std::string> readServersFile(const std::string &path)
{
    std::string text;
    try {
        text = db::GuardedFile::read(path).text;
    } catch (const db::GuardedFile::Error &refused) {
        using Refusal = db::GuardedFile::Refusal;
        switch (refused.refusal) {
        case Refusal::CannotOpen:
        case Refusal::CannotRead:
            throw std::runtime_error("cannot read the servers file '" + path + "': " + refused.what());
        case Refusal::OthersMayWrite:
            throw std::runtime_error("the servers file '" + path + "' is refused: other users may write to it");
        case Refusal::NotRegular:
        case Refusal::TooLarge:
            throw std::runtime_error("the servers file '" + path + "' is not a regular file of at most 1 MiB");
        }
    }

    std::vector<std::string> servers;
    std::size_t lineNumber = 0;
    for (std::size_t at = 0; at < text.size();) {
        // The last line may lack its newline: npos is cut down to the end of the text.
        const std::size_t end = std::min(text.find('\n', at), text.size());
        // A comment may follow the address.
        const std::string line = db::trimmed(text.substr(at, std::min(text.find('#', at), end) - at));
        at = end + 1;
        // Blank and comment lines count too, so the number in an error matches the file.
        ++lineNumber;
        if (line.empty())
            continue;
        try {
            // An address listed twice is kept twice.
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
