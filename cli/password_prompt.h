#pragma once

#include <optional>
#include <string>

// Asks for a password on the controlling terminal, without echoing what is
// typed. Nothing when there is no terminal to ask on (cron, a pipe).
std::optional<std::string> askPassword(const char *prompt);
