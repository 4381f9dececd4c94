#pragma once

#include "db/connection_settings.h"
#include "db/db_error.h"

#include <string>
#include <vector>

#include <sys/stat.h>

namespace db {

// The option files (my.cnf and the like) as the program hands them to the
// client library: read and judged here first, so that a file the library sees
// can neither run code of a stranger's choosing nor crash it.
//
// - A file that others may write (world-writable, or group-writable and owned
//   by neither the user nor root) is skipped with a warning: its plugin-dir
//   and default-auth would load a shared object of the writer's choosing.
// - !include and !includedir are followed here, and a loop is cut with a
//   warning; the library gets one text without includes.
// - A file that is no option file (an option before any [group], a line that
//   is neither a group, an option, a comment nor an include) is refused with
//   its name and line.
// - The options of the program's own group that the client library does not
//   know are the program's (quick, parallel, ...): they are handed to its
//   command line, which refuses a misspelt one.
// - mariadb-check's groups ([mysqlcheck], [mariadb-check]) are read as the
//   program's own: the library's options there count in the files' order,
//   and the program's come before those of [check-database], which win; one
//   the command line does not take is passed over with a warning.
// - restricted-auth and local-infile are the program's own choice and are
//   dropped, with a warning.
// - The socket, protocol, character set and TLS settings are taken out of the text and
//   applied by the program: the client library would let them win over the
//   command line, and would take a misspelt protocol for the default one.
struct OptionFiles {
    std::string text;                  // every other accepted line, includes expanded
    std::vector<std::string> warnings; // one sentence each, naming the file
    // The files' socket, protocol, character set and TLS settings, the last
    // one given of each.
    std::string socket;
    std::string characterSet;
    ConnectionSettings::Protocol protocol = ConnectionSettings::Protocol::Default;
    ConnectionSettings::Tls tls;
    // The options of [check-database] that are the program's own, as
    // arguments ("--quick", "--parallel=4"), and where each stands; those
    // of mariadb-check's groups first, as --loose- ones.
    struct ProgramOption {
        std::string argument;
        std::string where;
    };
    std::vector<ProgramOption> programOptions;
    // The options of the other groups that the client library does not know
    // (another client's, the program's own put in the wrong group, a loose-
    // one that nothing may know), as written, and where each stands.
    std::vector<ProgramOption> unknownToLibrary;
    // Every option of the groups read, in order, as --print-defaults shows
    // them: "--name=value", a password as *****.
    std::vector<std::string> arguments;

    // Gives `settings` what the user left open there (as the MariaDB clients
    // do: the command line first, then the option files, then the
    // environment), and the rest of the files' text.
    void fillIn(ConnectionSettings &settings) const;
};

// A file that cannot be used as an option file; what() names it and the line.
class OptionFileError : public Error {
public:
    using Error::Error;
};

// Whether users other than the one running us (and root) may write the file
// `status` describes: world-writable, or group-writable and owned by neither.
bool othersMayWrite(const struct stat &status);

// The group of the option files that belongs to this program alone.
inline constexpr const char *OwnOptionGroup = "check-database";

// The option files the client library reads on this system, in its order:
// /etc/my.cnf, /etc/mysql/my.cnf, $MARIADB_HOME/my.cnf (else $MYSQL_HOME's),
// ~/.my.cnf. Missing ones are listed too.
std::vector<std::string> standardOptionFiles();

// Reads `files` in order. A listed file that does not exist is passed over
// (the standard ones mostly do not); one that cannot be read, or is not an
// option file, throws OptionFileError. With a `groupSuffix` ("_backup"), the
// groups [client_backup], [client-server_backup], [client-mariadb_backup] and
// [check-database_backup] are read as well, as if they were the groups without
// it (what comes later in the files wins, as always); so are
// [mysqlcheck_backup] and [mariadb-check_backup].
OptionFiles readOptionFiles(const std::vector<std::string> &files, const std::string &groupSuffix = {});

} // namespace db
