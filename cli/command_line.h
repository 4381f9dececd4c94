#pragma once

#include "db/connection.h"
#include "db/option_files.h"

#include <QString>
#include <QStringList>

#include <optional>

struct MaintenanceCommand;

// What the program's arguments ask for. Without arguments: the window, as it
// always was.
struct CommandLine {
    enum Mode {
        Window,     // the window, its fields filled from the options given
        Run,        // a maintenance run without any window
        Help,       // --help
        Version,    // --version
        UsageError, // `error` says what is wrong
    };
    Mode mode = Window;
    QString error;

    // The connection. What is not given is left to the window's fields (the
    // window) or to the option files and the client library (a run).
    std::optional<QString> host, user, port, socket;
    bool askPassword = false; // -p: read it from the terminal
    // The option files read and judged (none with --no-defaults); their
    // warnings are for standard error.
    std::optional<db::OptionFiles> options;
    db::ConnectionSettings::Tls tls;

    // A run.
    const MaintenanceCommand *command = nullptr;
    QStringList databases; // the window: at most one
    bool allDatabases = false;
    bool autoRepair = false;
    bool json = false;
    bool quiet = false;

    // Reads the arguments (without the program's name), and the option files
    // they name. Never reads a password from the arguments: one given with -p
    // or --password is a usage error.
    static CommandLine parse(const QStringList &arguments);
    // The text of --help.
    static QString helpText();

    // The connection settings the options give: host, user and port (for a
    // run; the window has its fields), and the socket, option files and TLS.
    // No database and no password.
    db::ConnectionSettings connectionSettings() const;
};
