#pragma once

#include "cli/command_line.h"
#include "gui/maintenance_window.h"

#include <string>

// The window's fields as the command line fills them (the password only
// with -p, as the terminal gave it), and the transport for every connect.
WindowPresets presetsFrom(const CommandLine &line, const std::string &password);
