// The command: reads the command line, then runs unattended, or starts the
// window program (check-database-window) in its place. It links no window
// library, so that a run on a server without a display loads none.
#include "app/start.h"
#include "cli/command_line.h"
#include "cli/unattended_run.h"
#include "core/exit_status.h"

#include <climits>
#include <csignal>
#include <cstdio>
#include <string>

#include <unistd.h>

namespace {

void onInterrupt(int)
{
    UnattendedRun::interrupt();
}

int runUnattended(const CommandLine &line, const std::string &password)
{
    struct sigaction action{};
    action.sa_handler = onInterrupt;
    // The run works on this thread: a write to a slow reader goes on after
    // the handler (a wait on the server notices the stop by itself).
    action.sa_flags = SA_RESTART;
    sigemptyset(&action.sa_mask);
    sigaction(SIGINT, &action, nullptr);
    sigaction(SIGTERM, &action, nullptr);
    sigaction(SIGHUP, &action, nullptr); // a terminal that went away
    // A reader that has gone is noticed as a failed write, and the run stops.
    signal(SIGPIPE, SIG_IGN);
    return UnattendedRun(line, password).exec();
}

// The window program: beside this one (a build tree), else where the
// installation keeps it (CHECKDB_WINDOW_FROM_BINDIR, relative to this
// program's folder).
std::string windowProgram()
{
    char buffer[PATH_MAX];
    const ssize_t length = readlink("/proc/self/exe", buffer, sizeof buffer);
    if (length <= 0)
        return {};
    const std::string self(buffer, std::size_t(length));
    const std::string folder = self.substr(0, self.rfind('/'));
    for (const std::string &candidate : {folder + "/check-database-window", folder + "/" CHECKDB_WINDOW_FROM_BINDIR})
        if (access(candidate.c_str(), X_OK) == 0)
            return candidate;
    return {};
}

} // namespace

int main(int argc, char *argv[])
{
    openStandardDescriptors();
    CommandLine line;
    if (const std::optional<int> done = readArguments(argc, argv, line))
        return *done;

    if (line.mode == CommandLine::Window) {
        if (!windowCanShow())
            return ExitUsage;
        const std::string window = windowProgram();
        if (window.empty()) {
            std::fputs("check-database: the window is not installed (install the check-database-gui package), "
                       "or give a run option such as --check to work without it\n",
                       stderr);
            return ExitUsage;
        }
        // The same arguments: it reads them again, and asks for -p's password.
        execv(window.c_str(), argv);
        std::perror("check-database: cannot start the window");
        return ExitUsage;
    }
    const std::optional<std::string> password = passwordIfAsked(line);
    if (!password)
        return ExitUsage;
    return runUnattended(line, *password);
}
