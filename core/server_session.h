#pragma once

#include "core/session.h"

namespace db {
class Connection;
}

#include <memory>

// A run's session on a real server: the statements go over `connection`,
// which must outlive it, or which it owns.
class ServerSession : public Session {
public:
    explicit ServerSession(db::Connection &connection) : connection_(connection) {}
    explicit ServerSession(std::unique_ptr<db::Connection> connection);
    ~ServerSession() override;
    ServerSession(ServerSession &&) = default; // the connection owned stays where it is

    Rows rows(const std::string &sql) override;
    Rows namedRows(const std::string &sql) override;
    void execute(const std::string &sql) override;
    void onProgress(ProgressHandler handler) override;
    void abandon() override;
    unsigned long connectionId() const override;

private:
    Rows answer(const std::string &sql, bool names);

    std::unique_ptr<db::Connection> owned_;
    db::Connection &connection_;
};
