// The entry: reads the command line, then opens either the window or an
// unattended run.
#include "app/window_presets.h"
#include "cli/command_line.h"
#include "cli/password_prompt.h"
#include "cli/unattended_run.h"
#include "cli/utf8.h"
#include "cli/visible_text.h"
#include "core/exit_status.h"
#include "gui/application.h"
#include "gui/maintenance_window.h"

#include <QCoreApplication>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>

#include <fcntl.h>
#include <unistd.h>

namespace {

// Whether a window can be shown at all: a display to show it on, or a Qt
// platform chosen explicitly (offscreen, for instance).
bool hasDisplay()
{
    for (const char *variable : {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM"})
        if (const char *value = std::getenv(variable); value && *value)
            return true;
    return false;
}

// A program started with standard input, output or error closed would hand
// out those numbers to the next files it opens, and then write its summary
// into the server connection. They are opened on /dev/null first.
void openStandardDescriptors()
{
    for (int fd = STDIN_FILENO; fd <= STDERR_FILENO; ++fd)
        if (fcntl(fd, F_GETFD) == -1 && errno == EBADF && open("/dev/null", O_RDWR) != fd)
            _exit(ExitUsage); // nowhere to say it
}

void onInterrupt(int)
{
    UnattendedRun::interrupt();
}

int runUnattended(int argc, char *argv[], const CommandLine &line, const std::string &password)
{
    QCoreApplication application(argc, argv); // no GUI platform: no display needed
    struct sigaction action{};
    action.sa_handler = onInterrupt;
    sigemptyset(&action.sa_mask);
    sigaction(SIGINT, &action, nullptr);
    sigaction(SIGTERM, &action, nullptr);
    sigaction(SIGHUP, &action, nullptr); // a terminal that went away
    // A reader that has gone is noticed as a failed write, and the run stops.
    signal(SIGPIPE, SIG_IGN);
    return UnattendedRun(line, password).exec();
}

} // namespace

int main(int argc, char *argv[])
{
    openStandardDescriptors();
    QStringList arguments;
    for (int i = 1; i < argc; ++i)
        arguments << argumentText(argv[i]);
    const CommandLine line = CommandLine::parse(arguments);

    switch (line.mode) {
    case CommandLine::UsageError:
        std::fprintf(stderr, "check-database: %s\nTry 'check-database --help'.\n", qPrintable(line.error));
        return ExitUsage;
    case CommandLine::Help: {
        QCoreApplication application(argc, argv);
        std::fputs(qPrintable(CommandLine::helpText()), stdout);
        return 0;
    }
    case CommandLine::Version:
        std::printf("check-database %s\n", CHECKDB_VERSION);
        return 0;
    case CommandLine::Run:
    case CommandLine::Window:
        break;
    }
    if (line.options)
        for (const std::string &warning : line.options->warnings)
            std::fprintf(stderr, "check-database: warning: %s\n", visibleText(warning).c_str());

    if (line.mode == CommandLine::Window && !hasDisplay()) {
        std::fputs("check-database: no display to open the window on (DISPLAY is not set); log in with 'ssh -X', "
                   "or give a run option such as --check to work without a window\n",
                   stderr);
        return ExitUsage;
    }
    std::string password;
    if (line.askPassword) {
        const std::optional<std::string> typed = askPassword("Enter password: ");
        if (!typed) {
            std::fputs("check-database: -p needs a terminal to ask for the password on; without one, put it in "
                       "an option file (password=... in the [client] or [check-database] group of ~/.my.cnf)\n",
                       stderr);
            return ExitUsage;
        }
        password = *typed;
    }
    if (line.mode == CommandLine::Run)
        return runUnattended(argc, argv, line, password);

    Application application(argc, argv);
    auto *window = new MaintenanceWindow; // deletes itself when closed
    window->usePresets(presetsFrom(line, password));
    window->show();
    return application.exec();
}
