// The window program, which check-database starts when it is to show the
// window: the one executable that loads the window's libraries.
#include "app/start.h"
#include "app/window_presets.h"
#include "cli/command_line.h"
#include "core/exit_status.h"
#include "gui/application.h"
#include "gui/maintenance_window.h"

#include <cstdio>

int main(int argc, char *argv[])
{
    openStandardDescriptors();
    CommandLine line;
    if (const std::optional<int> done = readArguments(argc, argv, line))
        return *done;
    if (line.mode != CommandLine::Window) {
        std::fputs("check-database-window: shows the window only; a run option goes to check-database\n", stderr);
        return ExitUsage;
    }
    if (!windowCanShow())
        return ExitUsage;
    const std::optional<std::string> password = passwordIfAsked(line);
    if (!password)
        return ExitUsage;

    Application application(argc, argv);
    auto *window = new MaintenanceWindow; // deletes itself when closed
    window->usePresets(presetsFrom(line, *password));
    window->show();
    return application.exec();
}
