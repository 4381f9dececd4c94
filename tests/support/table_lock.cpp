/*
 * Takes a write lock on one table over a root session of its own, then starts a thread that asks
 * the server every 5 ms whether another user's statement on that table has arrived. Once it has,
 * or after 20 s without one, the thread holds the lock for `holdMs` or until release(), then
 * unlocks. The thread keeps a reference to `server`, which must therefore outlive this object.
 */
#include "support/table_lock.h"

#include "db/identifier.h"
#include "support/sandbox_server.h"

#include <chrono>
#include <stdexcept>

TableLock::TableLock(const SandboxServer &server, const QString &database, const QString &table, int holdMs,
                     std::function<void(const std::string &)> whenReached)
    : session_(server.connectAsRoot(database.toStdString()))
{
    const std::string name = db::quoteIdentifier(table.toStdString());
    if (mysql_query(session_.get(), ("LOCK TABLES " + name + " WRITE").c_str()) != 0)
        throw std::runtime_error(mysql_error(session_.get()));
    // Reached: the statement waits (a session that waits for locks), or it
    // was sent and refused at once (the table busy), as the general log says.
    const std::string waiting =
        "SELECT id FROM information_schema.processlist WHERE user <> 'root' AND info LIKE '% TABLE " + name + "'";
    const std::string sent = "SELECT thread_id FROM mysql.general_log WHERE command_type = 'Query' AND user_host "
                             "NOT LIKE 'root[%' AND argument LIKE '% TABLE " + name + "'";
    server.sql("SET GLOBAL general_log = 1");
    // Earlier runs may have logged the same statement: with 2 such rows counted here, only a third
    // one means an arrival.
    const std::size_t sentBefore = server.sql(sent).size();
    thread_ = std::thread([this, &server, waiting, sent, sentBefore, holdMs, whenReached] {
        QElapsedTimer clock;
        clock.start();
        SandboxServer::Rows session;
        while (session.empty() && clock.elapsed() < 20000) {
            session = server.sql(waiting);
            if (SandboxServer::Rows sessions = server.sql(sent); session.empty() && sessions.size() > sentBefore)
                session = {sessions.back()};
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        reached = !session.empty();
        clock.restart();
        while (clock.elapsed() < holdMs && !releaseNow_)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        if (reached && whenReached)
            whenReached(session[0][0]);
        // Started before `letGo` is set, so whoever has seen `letGo` true may read the timer.
        released.start();
        mysql_query(session_.get(), "UNLOCK TABLES");
        letGo = true;
    });
}

TableLock::~TableLock()
{
    thread_.join();
}
