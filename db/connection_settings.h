#pragma once

#include <optional>
#include <string>

#include <mysql.h>

namespace db {

// Everything that says where and how a connection is opened, passed in one
// piece to Connection::connect(). (Every member has an initializer, so that
// designated initializers may leave any out.)
struct ConnectionSettings {
    std::string host = {};
    std::string user = {};
    std::optional<std::string> password = {}; // none: the option files' (or $MYSQL_PWD)
    int port = 0; // 0: the default (3306, or the local socket for "localhost")
    std::string database = {};

    std::string socket = {}; // the local socket; empty: $MYSQL_UNIX_PORT, else the library's
    // How to get there. Default: TCP when a port is given (also to
    // "localhost"), else the local socket for "localhost" and TCP elsewhere.
    enum class Protocol { Default, Tcp, Socket };
    Protocol protocol = Protocol::Default;
    // The connection's character set; empty: utf8mb4, which carries every
    // name a table may have.
    std::string characterSet = {};
    // The rest of the option files, as db::readOptionFiles() judged it (their
    // socket, protocol and TLS settings are taken out and given above, so
    // that what the user typed wins over them); none: no option file is read.
    // Its groups [client], [client-server], [client-mariadb] and
    // [check-database] supply an empty host, user or database, and port 0.
    std::optional<std::string> optionText = {};
    // Any of these asks for TLS: without it no statement is sent.
    struct Tls {
        bool enabled = false; // encrypt, and fail where the server does not
        std::string ca, capath, cert, key, crl, crlpath, cipher, version;
        bool verifyServerCert = false;
    };
    Tls tls = {};
    // A wait for the server longer than this fails the connection (a
    // server that stopped answering); none: a statement may take as long as
    // the server needs (a REPAIR may take hours).
    std::optional<unsigned int> readTimeoutSeconds = {};
};

// The TLS settings that are texts, once: the option that gives each (on the
// command line and in the option files), where it is kept, the client
// library's option that takes it, and what --help says of it.
struct TlsText {
    const char *option;
    std::string ConnectionSettings::Tls::*member;
    mysql_option libraryOption;
    const char *valueName;
    const char *help;
};
inline const TlsText TlsTexts[]{
    {"ssl-ca", &ConnectionSettings::Tls::ca, MYSQL_OPT_SSL_CA, "file", "The certificate authority file for TLS."},
    {"ssl-capath", &ConnectionSettings::Tls::capath, MYSQL_OPT_SSL_CAPATH, "folder",
     "A folder of certificate authority files for TLS."},
    {"ssl-cert", &ConnectionSettings::Tls::cert, MYSQL_OPT_SSL_CERT, "file", "The client certificate for TLS."},
    {"ssl-key", &ConnectionSettings::Tls::key, MYSQL_OPT_SSL_KEY, "file", "The client key for TLS."},
    {"ssl-crl", &ConnectionSettings::Tls::crl, MYSQL_OPT_SSL_CRL, "file", "A certificate revocation list for TLS."},
    {"ssl-crlpath", &ConnectionSettings::Tls::crlpath, MYSQL_OPT_SSL_CRLPATH, "folder",
     "A folder of certificate revocation lists for TLS."},
    {"ssl-cipher", &ConnectionSettings::Tls::cipher, MYSQL_OPT_SSL_CIPHER, "list", "The TLS ciphers allowed."},
    {"tls-version", &ConnectionSettings::Tls::version, MARIADB_OPT_TLS_VERSION, "list",
     "The TLS versions allowed (TLSv1.2,TLSv1.3)."},
};

// The transport a --protocol or protocol= value names, as the MariaDB clients
// spell it ("tcp", "SOCKET", or their numbers 0 to 2); none for any other,
// also for "pipe" and "memory", which exist on Windows only.
std::optional<ConnectionSettings::Protocol> protocolNamed(const std::string &name);

// Whether the client library knows the character set `name` ("utf8mb4",
// "latin1"), as a connection would be asked to use it.
bool knownCharacterSet(const std::string &name);

} // namespace db
