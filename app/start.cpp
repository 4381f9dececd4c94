/*
 * Takes a program from its first instruction to the point where real work can begin. The standard
 * descriptors come first, because the later steps write their messages to them; the arguments are
 * then parsed into the CommandLine that passwordIfAsked() reads. An empty optional means opposite
 * things here: from readArguments() it tells the caller to go on, from passwordIfAsked() to stop.
 * Complaints and warnings go to standard error, which keeps the help, version and defaults on
 * standard output clear of them.
 */
#include "app/start.h"

#include "cli/history_show.h"
#include "cli/password_prompt.h"
#include "core/visible_text.h"
#include "core/exit_status.h"
#include "history/run_history.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>

#include <fcntl.h>
#include <unistd.h>

void openStandardDescriptors()
{
    // open() takes the lowest free number. Going upwards, the numbers below `fd` are already in
    // use, so it gets `fd` itself; another result means that it failed.
    for (int fd = STDIN_FILENO; fd <= STDERR_FILENO; ++fd)
        if (fcntl(fd, F_GETFD) == -1 && errno == EBADF && open("/dev/null", O_RDWR) != fd)
            _exit(ExitUsage); // nowhere to say it
}

std::optional<int> readArguments(int argc, char *argv[], CommandLine &line)
{
    line = CommandLine::parse(std::vector<std::string>(argv + 1, argv + argc));

    switch (line.mode) {
    case CommandLine::UsageError:
        std::fprintf(stderr, "check-database: %s\nTry 'check-database --help'.\n", visibleText(line.error).c_str());
        return ExitUsage;
    case CommandLine::Help:
        std::fputs(CommandLine::helpText().c_str(), stdout);
        return 0;
    case CommandLine::Version:
        std::printf("check-database %s\n", CHECKDB_VERSION);
        return 0;
    case CommandLine::PrintDefaults:
    case CommandLine::ShowHistory:
    case CommandLine::Run:
    case CommandLine::Window:
        break;
    }
    // Usage errors, help and version have returned by now, so they print no warnings.
    for (const std::string &warning : line.warnings)
        std::fprintf(stderr, "check-database: warning: %s\n", visibleText(warning).c_str());
    if (line.mode == CommandLine::PrintDefaults) {
        // As the MariaDB clients show them: the arguments the option files
        // amount to, the first line saying so.
        std::string arguments;
        for (const std::string &argument : line.options ? line.options->arguments : std::vector<std::string>())
            arguments += (arguments.empty() ? "" : " ") + argument;
        std::printf("check-database would have been started with the following arguments:\n%s\n",
                    visibleText(arguments).c_str());
        return 0;
    }
    if (line.mode == CommandLine::ShowHistory) {
        try {
            return showHistory(line.historyFile.value_or(RunHistory::defaultPath()), line.shownDatabase,
                               line.shownTable);
        } catch (const HistoryError &error) {
            std::fprintf(stderr, "check-database: the run history %s\n", visibleText(error.what()).c_str());
            return ExitRefused;
        }
    }
    // Run and Window are left for the caller to carry out.
    return std::nullopt;
}

bool windowCanShow()
{
    // A variable set to an empty string counts as not set.
    for (const char *variable : {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM"})
        if (const char *value = std::getenv(variable); value && *value)
            return true;
    std::fputs("check-database: no display to open the window on (DISPLAY is not set); log in with 'ssh -X', "
               "or give a run option such as --check to work without a window\n",
               stderr);
    return false;
}

std::optional<std::string> passwordIfAsked(const CommandLine &line)
{
    // An empty password is still an answer; returning nothing would make the caller give up.
    if (!line.askPassword)
        return std::string();
    std::optional<std::string> typed = askPassword("Enter password: ");
    if (!typed)
        std::fputs("check-database: -p needs a terminal to ask for the password on; without one, put it in "
                   "an option file (password=... in the [client] or [check-database] group of ~/.my.cnf)\n",
                   stderr);
    return typed;
}
