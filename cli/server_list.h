#pragma once

#include <string>
#include <vector>

// The servers of a run over several (--server, --servers-file): HOST or
// HOST:PORT each, reached over TCP with the run's other settings.

// The servers a file lists: one a line (ServerAddress), blank lines and `#`
// comments passed over. Throws std::runtime_error, naming the file and the line, for a file
// that cannot be read, that others may write (it chooses where the
// credentials go, as an option file does), or a line that is no address.
std::vector<std::string> readServersFile(const std::string &path);
