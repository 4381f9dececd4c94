#pragma once

#include <stdexcept>
#include <string>

namespace db {

// Every failure of the database layer. code() is the client library's or
// server's error number (0 for errors found by this layer itself).
class Error : public std::runtime_error {
public:
    // A failure reported by the client library or the server.
    Error(unsigned int code, const std::string &serverMessage);
    // A failure found by this layer before or after talking to the server.
    explicit Error(const std::string &message);

    unsigned int code() const { return code_; }
    // Whether the server answered with this error, the connection intact (a
    // privilege missing, a table gone, a lock waited for too long); not
    // whether the client library failed (2000-2999: the connection lost, ...).
    bool refusedByServer() const { return code_ != 0 && (code_ < 2000 || code_ > 2999); }
    // Whether the server refused a name it cannot take as a table's or a
    // database's (empty, too long, a trailing blank, a character it cannot
    // store), before looking for any.
    bool refusedTheName() const;
    const std::string &serverMessage() const { return serverMessage_; }

private:
    unsigned int code_ = 0;
    std::string serverMessage_;
};

} // namespace db
