#pragma once

#include <string>

// --history-show: what the run history in `path` holds of each table (of
// `database`, of its `table`, where not ""), printed on standard output, one
// line a statement; nothing written to the file. Returns the exit status:
// 2 where the file cannot be read.
int showHistory(const std::string &path, const std::string &database, const std::string &table);
