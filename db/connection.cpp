#include "db/connection.h"

#include "db/db_error.h"
#include "db/option_files.h"
#include "db/query.h"

#include <errmsg.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>

#include <poll.h>
#include <sys/mman.h>
#include <sys/socket.h>
#include <unistd.h>

namespace db {

namespace {

// Long enough for a slow network, short enough that a wrong address fails in
// seconds. There is deliberately no read timeout: a REPAIR may take hours.
constexpr unsigned int ConnectTimeoutSeconds = 10;

// The only ways of logging in that never hand the password to the server:
// both prove it with a scramble. The clear-text and dialog methods send it as
// typed, and the SHA-2 methods send it encrypted with a public key that the
// client library asks the server for, unchecked, so whoever answers on the
// port can read it.
constexpr const char *PlainConnectionAuth = "mysql_native_password,client_ed25519";
constexpr const char *VerifiedTlsAuth = "mysql_native_password,client_ed25519,caching_sha2_password,sha256_password";

// Under this key the handle knows its Connection, for the progress reports.
constexpr const char *ConnectionKey = "check-database";

void setOption(MYSQL *mysql, mysql_option option, const void *value)
{
    if (mysql_options(mysql, option, value) != 0)
        throw Error(mysql_errno(mysql), mysql_error(mysql));
}

// The client library takes C strings: a NUL would silently cut a setting
// short, and a shortened name or password is not what the user typed.
void refuseNul(const std::string &value, const char *setting)
{
    if (value.find('\0') != std::string::npos)
        throw Error(std::string("The ") + setting + " holds a NUL character, which cannot be sent to the server");
}

// The checked option text, in a file of memory that only this process can
// reach and that vanishes with it: it may hold a password.
class OptionTextFile {
public:
    explicit OptionTextFile(const std::optional<std::string> &text)
    {
        if (!text)
            return;
        fd_ = memfd_create("check-database-options", MFD_CLOEXEC);
        if (fd_ < 0)
            throw Error(std::string("Cannot hand the option files to the client library: ") + std::strerror(errno));
        for (std::size_t done = 0; done < text->size();) {
            const ssize_t written = ::write(fd_, text->data() + done, text->size() - done);
            if (written < 0 && errno == EINTR)
                continue;
            if (written <= 0)
                throw Error("Cannot hand the option files to the client library");
            done += static_cast<std::size_t>(written);
        }
        path_ = "/proc/self/fd/" + std::to_string(fd_);
    }
    ~OptionTextFile()
    {
        if (fd_ >= 0)
            ::close(fd_);
    }
    OptionTextFile(const OptionTextFile &) = delete;
    OptionTextFile &operator=(const OptionTextFile &) = delete;
    const std::string &path() const { return path_; } // empty: no option text

private:
    int fd_ = -1;
    std::string path_;
};

// Whether the handle was told to use TLS, by us or by an option file.
bool asksForTls(MYSQL *mysql)
{
    my_bool flag = 0;
    for (mysql_option option : {MYSQL_OPT_SSL_ENFORCE, MYSQL_OPT_SSL_VERIFY_SERVER_CERT})
        if (mysql_get_optionv(mysql, option, &flag) == 0 && flag)
            return true;
    for (mysql_option option : {MYSQL_OPT_SSL_CA, MYSQL_OPT_SSL_CAPATH, MYSQL_OPT_SSL_CERT, MYSQL_OPT_SSL_KEY}) {
        const char *value = nullptr;
        if (mysql_get_optionv(mysql, option, &value) == 0 && value && *value)
            return true;
    }
    return false;
}

// Option files and TLS, on a handle not yet connected. `optionFile` holds
// the option text, open until the connect is over.
void setTransport(MYSQL *mysql, const ConnectionSettings &settings, const std::string &optionFile)
{
    if (!optionFile.empty()) {
        setOption(mysql, MYSQL_READ_DEFAULT_FILE, optionFile.c_str());
        // Besides its own group, the library reads [client], [client-server]
        // and [client-mariadb].
        setOption(mysql, MYSQL_READ_DEFAULT_GROUP, OwnOptionGroup);
    }
    const ConnectionSettings::Tls &tls = settings.tls;
    bool wanted = tls.enabled || tls.verifyServerCert;
    for (const TlsText &text : TlsTexts) {
        const std::string &value = tls.*text.member;
        if (value.empty())
            continue;
        setOption(mysql, text.libraryOption, value.c_str());
        wanted = true;
    }
    const my_bool yes = 1;
    if (wanted)
        setOption(mysql, MYSQL_OPT_SSL_ENFORCE, &yes);
    if (tls.verifyServerCert) {
        setOption(mysql, MYSQL_OPT_SSL_VERIFY_SERVER_CERT, &yes);
        // Over TLS to a verified server, the SHA-2 methods can only reach
        // the server that holds the certificate: they may be used too.
        setOption(mysql, MARIADB_OPT_RESTRICTED_AUTH, VerifiedTlsAuth);
    }
}

} // namespace

std::string StatementProgress::stageText() const
{
    return "Stage " + std::to_string(stage) + " of " + std::to_string(stages) + ": " + stageName;
}

// The client library's progress callback, called while it reads an answer.
void Connection::reportProgress(const MYSQL *mysql, unsigned int stage, unsigned int stages, double percent,
                                const char *stageName, unsigned int length)
{
    void *connection = nullptr;
    if (mysql_get_optionv(const_cast<MYSQL *>(mysql), MARIADB_OPT_USERDATA, const_cast<char *>(ConnectionKey), &connection) != 0
        || !connection)
        return;
    const ProgressHandler &handler = static_cast<Connection *>(connection)->progressHandler_;
    if (!handler)
        return;
    try {
        handler({stage, stages, percent, std::string(stageName, length)});
    } catch (...) {
        // Nothing may pass through the client library; a lost report is no loss.
    }
}

Connection::~Connection()
{
    disconnect();
}

void Connection::connect(const ConnectionSettings &settings)
{
    if (connected())
        return;

    // The client library would silently wrap a larger port to another one.
    if (settings.port < 0 || settings.port > 65535)
        throw Error("Port " + std::to_string(settings.port) + " is outside the range 0 to 65535");
    refuseNul(settings.host, "host name");
    refuseNul(settings.user, "user name");
    if (settings.password)
        refuseNul(*settings.password, "password");
    refuseNul(settings.database, "database name");

    MysqlHandle mysql(mysql_init(nullptr));
    if (!mysql)
        throw Error("Out of memory while preparing the connection");

    setOption(mysql.get(), MYSQL_OPT_CONNECT_TIMEOUT, &ConnectTimeoutSeconds);
    if (settings.readTimeoutSeconds) {
        setOption(mysql.get(), MYSQL_OPT_READ_TIMEOUT, &*settings.readTimeoutSeconds);
        setOption(mysql.get(), MYSQL_OPT_WRITE_TIMEOUT, &*settings.readTimeoutSeconds);
    }
    // Calls are made without blocking, so that a wait can be abandoned.
    setOption(mysql.get(), MYSQL_OPT_NONBLOCK, nullptr);
    // Table names may hold any letter; utf8mb4 carries them all.
    setOption(mysql.get(), MYSQL_SET_CHARSET_NAME,
              settings.characterSet.empty() ? "utf8mb4" : settings.characterSet.c_str());
    setOption(mysql.get(), MARIADB_OPT_RESTRICTED_AUTH, PlainConnectionAuth);
    // Asks the server for progress reports of long statements.
    if (mysql_optionsv(mysql.get(), MARIADB_OPT_USERDATA, ConnectionKey, static_cast<void *>(this)) != 0)
        throw Error(mysql_errno(mysql.get()), mysql_error(mysql.get()));
    setOption(mysql.get(), MYSQL_PROGRESS_CALLBACK, reinterpret_cast<const void *>(&Connection::reportProgress));
    // For "localhost" the client library would use its local socket and
    // ignore the port; a port the user typed must be the port we use.
    using Protocol = ConnectionSettings::Protocol;
    if (settings.protocol == Protocol::Tcp || (settings.protocol == Protocol::Default && settings.port != 0)) {
        const unsigned int tcp = MYSQL_PROTOCOL_TCP;
        setOption(mysql.get(), MYSQL_OPT_PROTOCOL, &tcp);
    } else if (settings.protocol == Protocol::Socket) {
        const unsigned int socket = MYSQL_PROTOCOL_SOCKET;
        setOption(mysql.get(), MYSQL_OPT_PROTOCOL, &socket);
    }

    const OptionTextFile optionFile(settings.optionText);
    setTransport(mysql.get(), settings, optionFile.path());

    // The socket given (on the command line, else in the option files: see
    // OptionFiles::fillIn), else MYSQL_UNIX_PORT, as the MariaDB clients
    // order them. The library reads the variable once per process; read it
    // now, so that the socket named at the moment of connecting is the one used.
    const char *socket = settings.socket.empty() ? std::getenv("MYSQL_UNIX_PORT") : settings.socket.c_str();
    MYSQL *opened = nullptr;
    int status = mysql_real_connect_start(&opened, mysql.get(), settings.host.c_str(), settings.user.c_str(),
                                          settings.password ? settings.password->c_str() : nullptr,
                                          settings.database.c_str(), static_cast<unsigned int>(settings.port),
                                          socket && *socket ? socket : nullptr, 0);
    while (status)
        status = mysql_real_connect_cont(&opened, mysql.get(), waitForServer(mysql.get(), status));
    if (!opened)
        throw Error(mysql_errno(mysql.get()), mysql_error(mysql.get()));
    // Where the server does not offer TLS, the client library goes on in
    // plain text unless the certificate is verified as well. Nothing has been
    // sent but the login (which proves the password without revealing it).
    if (asksForTls(mysql.get()) && !mysql_get_ssl_cipher(mysql.get()))
        throw Error(CR_SSL_CONNECTION_ERROR, "TLS was asked for, but the server offers no TLS; the connection was "
                                             "closed before any statement was sent");

    mysql_ = std::move(mysql);
}

void Connection::disconnect()
{
    // Results belong to the connection: release them before it goes.
    for (Query *query : queries_)
        query->close();
    mysql_.reset();
}

unsigned long Connection::id() const
{
    return mysql_ ? mysql_thread_id(mysql_.get()) : 0;
}

MYSQL *Connection::handle() const
{
    if (!mysql_)
        throw Error("Not connected to a database server");
    return mysql_.get();
}

int Connection::waitForServer(MYSQL *mysql, int status) const
{
    using Clock = std::chrono::steady_clock;
    // How often an abandoned wait is noticed.
    constexpr int SliceMs = 100;

    pollfd socket{mysql_get_socket(mysql), 0, 0};
    if (status & MYSQL_WAIT_READ)
        socket.events |= POLLIN;
    if (status & MYSQL_WAIT_WRITE)
        socket.events |= POLLOUT;
    if (status & MYSQL_WAIT_EXCEPT)
        socket.events |= POLLPRI;

    // The library asks for a time limit only where one is set (connecting);
    // a statement may take as long as the server needs.
    const bool limited = status & MYSQL_WAIT_TIMEOUT;
    const auto deadline = Clock::now() + std::chrono::milliseconds(limited ? mysql_get_timeout_value_ms(mysql) : 0);

    for (;;) {
        if (abandoned_) {
            if (limited)
                return MYSQL_WAIT_TIMEOUT;
            // The library's next read or write fails, and it reports the
            // connection lost, its state intact.
            ::shutdown(socket.fd, SHUT_RDWR);
            return status & (MYSQL_WAIT_READ | MYSQL_WAIT_WRITE);
        }
        int waitMs = SliceMs;
        if (limited) {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
            if (left <= 0)
                return MYSQL_WAIT_TIMEOUT;
            waitMs = static_cast<int>(std::min<long long>(left, SliceMs));
        }
        const int ready = poll(&socket, 1, waitMs);
        if (ready > 0) {
            int events = 0;
            if (socket.revents & POLLIN)
                events |= MYSQL_WAIT_READ;
            if (socket.revents & POLLOUT)
                events |= MYSQL_WAIT_WRITE;
            if (socket.revents & POLLPRI)
                events |= MYSQL_WAIT_EXCEPT;
            // A closed or broken socket: let the library read and report it.
            if (socket.revents & (POLLERR | POLLHUP | POLLNVAL))
                events |= status & (MYSQL_WAIT_READ | MYSQL_WAIT_WRITE);
            return events;
        }
        if (ready < 0 && errno != EINTR)
            return status & (MYSQL_WAIT_READ | MYSQL_WAIT_WRITE);
    }
}

void Connection::attach(Query *query)
{
    queries_.push_back(query);
}

void Connection::detach(Query *query)
{
    queries_.erase(std::remove(queries_.begin(), queries_.end(), query), queries_.end());
}

} // namespace db
