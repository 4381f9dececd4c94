/*
 * Turns a run's results into the Prometheus text format and puts them in place of the file at the
 * path given. writeMetricsFile checks what is at the path, reads the old content, has metricsText
 * build the new text from both, writes that to a temporary file and renames it over the path. The
 * old content matters because a server whose run failed keeps its last success from there.
 * checkMetricsPath makes the first of these checks alone, without writing.
 */
#include "cli/metrics_file.h"

#include <cerrno>
#include <cmath>
#include <charconv>
#include <cstring>
#include <fstream>
#include <functional>
#include <iterator>
#include <optional>
#include <stdexcept>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// The most of a file before that is read for the last successes it holds.
constexpr off_t MaxPreviousSize = 16 << 20;

// A label value as the format requires: backslash, double quote and line feed
// escaped.
std::string labelValue(const std::string &text)
{
    // For example, a"b comes back as "a\"b", the outer quotes included, so callers add none of
    // their own.
    std::string escaped;
    for (char c : text) {
        if (c == '\\')
            escaped += "\\\\";
        else if (c == '"')
            escaped += "\\\"";
        else if (c == '\n')
            escaped += "\\n";
        else
            escaped += c;
    }
    return '"' + escaped + '"';
}

// The shortest text that reads back as the same number.
std::string number(double value)
{
    char text[64];
    // to_chars ignores the locale, so the decimal sign is a point everywhere. It writes no
    // terminating zero, hence the length taken from end.ptr.
    const std::to_chars_result end = std::to_chars(text, text + sizeof text, value);
    return std::string(text, end.ptr);
}

// Returned, not thrown, so that each caller has its own `throw` and the compiler sees that the
// path ends there.
std::runtime_error cannotWrite(const std::string &path, const std::string &why)
{
    return std::runtime_error("cannot write the metrics file '" + path + "': " + why);
}

// What is at `path` now: none when nothing is. Throws when it is something a
// metrics file must not replace.
std::optional<struct stat> existingFile(const std::string &path)
{
    // lstat looks at a symbolic link itself, not its target. With stat, a link to a regular file
    // would pass, and the rename in writeMetricsFile would replace the link.
    struct stat status {};
    if (::lstat(path.c_str(), &status) != 0) {
        if (errno == ENOENT)
            return std::nullopt;
        throw cannotWrite(path, std::strerror(errno));
    }
    if (!S_ISREG(status.st_mode))
        throw cannotWrite(path, "it exists and is not a regular file (a device, a pipe, a folder or a symbolic "
                                "link), and is left as it is");
    return status;
}

} // namespace

std::string metricsText(const RunMetrics &metrics, const std::string &previous)
{
    const std::string operation = "operation=" + labelValue(metrics.operation);
    std::string text;
    // The help text goes in unescaped, so it must hold no backslash and no line feed.
    auto metric = [&text](const char *name, const char *type, const char *help) {
        text += std::string("# HELP ") + name + ' ' + help + "\n# TYPE " + name + ' ' + type + '\n';
    };
    // The labels of a server's series, and the start of its line of `name`.
    auto labels = [&operation](const RunMetrics::Server &server) {
        // A server with an empty address gets no server label. This text is also what finds a
        // server's line in the file before, so a change to the labels or their order loses the
        // last successes kept there.
        return operation + (server.address.empty() ? "" : ",server=" + labelValue(server.address));
    };
    // The format wants all lines of one metric together under its header, so the servers are
    // looped over inside each metric and not the other way round.
    auto each = [&](const char *name, const std::function<std::string(const RunMetrics::Server &)> &value) {
        for (const RunMetrics::Server &server : metrics.servers)
            text += std::string(name) + "{" + labels(server) + "} " + value(server) + '\n';
    };
    metric("check_database_exit_code", "gauge", "The exit code of the last run (0: every table fine).");
    each("check_database_exit_code", [](const auto &server) { return std::to_string(server.exitStatus); });
    metric("check_database_start_time_seconds", "gauge", "When the last run started, in seconds since the epoch.");
    each("check_database_start_time_seconds", [](const auto &server) { return number(server.startTime); });
    metric("check_database_last_success_timestamp_seconds", "gauge",
           "When the last run without an error started, in seconds since the epoch.");
    for (const RunMetrics::Server &server : metrics.servers) {
        const std::string line = "check_database_last_success_timestamp_seconds{" + labels(server) + "} ";
        // Only exit status 0 counts as a success, and its time is the start of the run, not its
        // end.
        if (server.exitStatus == 0) {
            text += line + number(server.startTime) + '\n';
            continue;
        }
        // Kept from the file before, where it is there.
        const std::string before = '\n' + previous;
        // The line feed put before `previous` lets its first line match like the others, and a
        // match can begin only at the start of a line. `line` ends after the closing brace, so a
        // series with more labels does not match. With a match at 0 and the next line feed at 90,
        // substr(1, 90) takes the whole line with its line feed. A server without an earlier
        // success gets no line.
        const std::size_t at = before.find('\n' + line);
        if (at != std::string::npos)
            text += before.substr(at + 1, before.find('\n', at + 1) - at);
    }
    metric("check_database_duration_seconds", "gauge", "How long the last run took.");
    each("check_database_duration_seconds", [](const auto &server) { return number(server.seconds); });
    metric("check_database_tables", "gauge", "The tables of the last run by the worst of their answers.");
    for (const RunMetrics::Server &server : metrics.servers) {
        const std::pair<const char *, std::size_t> outcomes[]{{"ok", server.tally.ok},
                                                              {"note", server.tally.notes},
                                                              {"warning", server.tally.warnings},
                                                              {"error", server.tally.errors},
                                                              {"not_checked", server.tally.notChecked},
                                                              {"busy", server.tally.busy}};
        // Outcomes with a count of 0 are written too, so these series do not come and go between
        // runs.
        for (const auto &[outcome, count] : outcomes)
            text += "check_database_tables{" + labels(server) + ",outcome=\"" + outcome + "\"} "
                    + std::to_string(count) + '\n';
    }
    metric("check_database_tables_repaired", "gauge",
           "The tables of the last run that --auto-repair mended (counted among them by their check after it).");
    each("check_database_tables_repaired", [](const auto &server) { return std::to_string(server.tally.repaired); });
    metric("check_database_not_done", "gauge",
           "Servers, nodes, databases and tables the last run meant to do and could not.");
    each("check_database_not_done", [](const auto &server) { return std::to_string(server.tally.notDone); });
    metric("check_database_rows_lost", "gauge", "Rows the last run's repairs dropped because they could not read them.");
    each("check_database_rows_lost", [](const auto &server) { return std::to_string(server.tally.rowsLost); });
    metric("check_database_tables_skipped", "gauge", "The tables the last run left out as not needing the "
                                                     "statement (--if-needed), by why.");
    // Here only the reasons that the tally holds get a line; a server with none adds nothing.
    for (const RunMetrics::Server &server : metrics.servers)
        for (const auto &[why, count] : server.tally.notNeeded)
            text += "check_database_tables_skipped{" + labels(server) + ",reason=" + labelValue(why) + "} "
                    + std::to_string(count) + '\n';
    metric("check_database_tables_left", "gauge",
           "The tables the last run left for the next one when its time limit was over.");
    each("check_database_tables_left", [](const auto &server) { return std::to_string(server.tally.left); });
    metric("check_database_oldest_check_age_seconds", "gauge",
           "How long ago the run's table checked OK the longest ago was, by the run history (+Inf: one never was).");
    // A server without a known age gets no line. Infinity is spelled out because to_chars would
    // write "inf".
    for (const RunMetrics::Server &server : metrics.servers)
        if (server.oldestCheckAge)
            text += "check_database_oldest_check_age_seconds{" + labels(server) + "} "
                    + (std::isinf(*server.oldestCheckAge) ? std::string("+Inf") : number(*server.oldestCheckAge))
                    + '\n';
    metric("check_database_table_error", "gauge", "A table that answered the last run with an error.");
    // Each failed table is a series of its own with the value 1. A table that no longer fails has
    // no line in the next file, rather than a 0. The node label is there only where a node is
    // named.
    for (const RunMetrics::Server &server : metrics.servers)
        for (const auto &[node, database, table] : server.failedTables)
            text += "check_database_table_error{" + labels(server) + (node.empty() ? "" : ",node=" + labelValue(node))
                    + ",database=" + labelValue(database) + ",table=" + labelValue(table) + "} 1\n";
    return text;
}

void checkMetricsPath(const std::string &path)
{
    // Only the throw matters here. A path with nothing at it passes.
    existingFile(path);
}

void writeMetricsFile(const std::string &path, const RunMetrics &metrics)
{
    const std::optional<struct stat> existing = existingFile(path);
    std::string previous;
    // A file above 16 MiB is not read. `previous` then stays empty, as with no file at all, and
    // failed servers get no last success line.
    if (existing && existing->st_size <= MaxPreviousSize) {
        std::ifstream file(path, std::ios::binary);
        previous.assign(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
    }
    const std::string text = metricsText(metrics, previous);
    // A short name in the same folder: the path itself may be as long as a
    // name can be.
    const std::size_t slash = path.rfind('/');
    // For "out/run.prom" this gives "out/.metrics.XXXXXX"; a path without a slash gives a name in
    // the current folder. rename cannot cross file systems, which is why the folder must be the
    // same. mkstemp replaces the six X in place, so `temporary` holds the real name afterwards.
    std::string temporary = (slash == std::string::npos ? std::string() : path.substr(0, slash + 1)) + ".metrics.XXXXXX";
    const int fd = mkstemp(temporary.data());
    if (fd < 0)
        throw cannotWrite(path, std::strerror(errno));
    // A file that is there keeps its owner and mode; a new one is 0644.
    bool written = fchmod(fd, existing ? existing->st_mode & 07777 : 0644) == 0;
    // Ownership is changed only where it differs from this process's effective user or group. When
    // that is refused, the temporary file is removed and the old metrics file stays untouched.
    if (written && existing && (existing->st_uid != geteuid() || existing->st_gid != getegid())
        && fchown(fd, existing->st_uid, existing->st_gid) != 0) {
        ::close(fd);
        ::unlink(temporary.c_str());
        throw cannotWrite(path, "it belongs to another user or group, which a file written by this program could "
                                "not keep");
    }
    // write may take less than it was given: of 5000 bytes it may take 4096, and the next turn
    // sends the other 904. A call interrupted by a signal is repeated without moving `done`.
    for (std::size_t done = 0; written && done < text.size();) {
        const ssize_t wrote = ::write(fd, text.data() + done, text.size() - done);
        if (wrote < 0 && errno == EINTR)
            continue;
        written = wrote > 0;
        done += written ? static_cast<std::size_t>(wrote) : 0;
    }
    // Saved before close, which may change errno.
    const int reason = errno;
    // close stands first so that the descriptor is released after a failed write too.
    written = ::close(fd) == 0 && written;
    // The rename is reached only with the text completely written and closed. It replaces the old
    // file in one step, so a reader finds either the old metrics or the new ones, not a part.
    if (!written || std::rename(temporary.c_str(), path.c_str()) != 0) {
        const std::string why = std::strerror(written ? errno : reason);
        ::unlink(temporary.c_str());
        throw cannotWrite(path, why);
    }
}
