#include "table_lock.h"

#include "sandbox_server.h"

#include <chrono>
#include <stdexcept>

namespace {

std::string quoted(QString name)
{
    return ("`" + name.replace("`", "``") + "`").toStdString();
}

} // namespace

TableLock::TableLock(const SandboxServer &server, const QString &database, const QString &table, int holdMs,
                     std::function<void(const std::string &)> whenReached)
{
    mysql_ = mysql_init(nullptr);
    if (!mysql_real_connect(mysql_, "localhost", "root", "", database.toUtf8().constData(), 0,
                            server.socketPath().toLocal8Bit().constData(), 0)) {
        const std::string error = mysql_error(mysql_);
        mysql_close(mysql_);
        throw std::runtime_error(error);
    }
    if (mysql_query(mysql_, ("LOCK TABLES " + quoted(table) + " WRITE").c_str()) != 0) {
        const std::string error = mysql_error(mysql_);
        mysql_close(mysql_);
        throw std::runtime_error(error);
    }
    const std::string waiting = "SELECT id FROM information_schema.processlist WHERE user <> 'root' AND info LIKE '% TABLE "
                                + quoted(table) + "'";
    thread_ = std::thread([this, &server, waiting, holdMs, whenReached] {
        QElapsedTimer clock;
        clock.start();
        SandboxServer::Rows session;
        while (session.empty() && clock.elapsed() < 20000) {
            session = server.sql(waiting);
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        reached = !session.empty();
        std::this_thread::sleep_for(std::chrono::milliseconds(holdMs));
        if (reached && whenReached)
            whenReached(session[0][0]);
        released.start();
        mysql_query(mysql_, "UNLOCK TABLES");
    });
}

TableLock::~TableLock()
{
    thread_.join();
    mysql_close(mysql_);
}
