#pragma once

#include "cli/command_line.h"

#include <optional>
#include <string>

// What both programs do as they start: the command (check-database) and the
// window it starts (check-database-window). Neither loads a window library.

// A program started with standard input, output or error closed would hand
// out those numbers to the next files it opens, and then write its summary
// into the server connection. They are opened on /dev/null first.
void openStandardDescriptors();

// Reads the arguments, and says what the user must know before anything
// else: a usage error, --help, --version, the option files' warnings. Returns
// the exit code where that is all there is to do.
std::optional<int> readArguments(int argc, char *argv[], CommandLine &line);

// Whether a window can be shown at all: a display to show it on, or a Qt
// platform chosen explicitly (offscreen, for instance). Says so where not.
bool windowCanShow();

// The password -p asks for, from the terminal; "" without -p. Nothing, and
// says why, where there is no terminal to ask on.
std::optional<std::string> passwordIfAsked(const CommandLine &line);
