#pragma once

#include "core/session.h"

namespace db {
class Connection;
}

// A run's session on a real server: the statements go over `connection`,
// which must outlive it.
class ServerSession : public Session {
public:
    explicit ServerSession(db::Connection &connection) : connection_(connection) {}

    Rows rows(const std::string &sql) override;
    void execute(const std::string &sql) override;
    void onProgress(ProgressHandler handler) override;

private:
    db::Connection &connection_;
};
