#include "cli/metrics_file.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <stdexcept>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// A label value as the format requires: backslash, double quote and line feed
// escaped.
std::string labelValue(const std::string &text)
{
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

std::string number(double value)
{
    char text[64];
    std::snprintf(text, sizeof text, "%.17g", value);
    return text;
}

} // namespace

std::string metricsText(const RunMetrics &metrics)
{
    const std::string operation = "operation=" + labelValue(metrics.operation);
    std::string text;
    auto metric = [&text](const char *name, const char *type, const char *help) {
        text += std::string("# HELP ") + name + ' ' + help + "\n# TYPE " + name + ' ' + type + '\n';
    };
    metric("check_database_exit_code", "gauge", "The exit code of the last run (0: every table fine).");
    text += "check_database_exit_code{" + operation + "} " + std::to_string(metrics.exitStatus) + '\n';
    metric("check_database_start_time_seconds", "gauge", "When the last run started, in seconds since the epoch.");
    text += "check_database_start_time_seconds{" + operation + "} " + number(metrics.startTime) + '\n';
    metric("check_database_duration_seconds", "gauge", "How long the last run took.");
    text += "check_database_duration_seconds{" + operation + "} " + number(metrics.seconds) + '\n';
    metric("check_database_tables", "gauge", "The tables of the last run by the worst of their answers.");
    const std::pair<const char *, std::size_t> outcomes[]{{"ok", metrics.tally.ok},
                                                          {"note", metrics.tally.notes},
                                                          {"warning", metrics.tally.warnings},
                                                          {"error", metrics.tally.errors}};
    for (const auto &[outcome, count] : outcomes)
        text += "check_database_tables{" + operation + ",outcome=\"" + outcome + "\"} " + std::to_string(count) + '\n';
    metric("check_database_rows_lost", "gauge", "Rows the last run's repairs dropped because they could not read them.");
    text += "check_database_rows_lost{" + operation + "} " + std::to_string(metrics.tally.rowsLost) + '\n';
    metric("check_database_table_error", "gauge", "A table that answered the last run with an error.");
    for (const auto &[database, table] : metrics.failedTables)
        text += "check_database_table_error{" + operation + ",database=" + labelValue(database)
                + ",table=" + labelValue(table) + "} 1\n";
    return text;
}

void writeMetricsFile(const std::string &path, const RunMetrics &metrics)
{
    const std::string text = metricsText(metrics);
    std::string temporary = path + ".XXXXXX";
    const int fd = mkstemp(temporary.data());
    if (fd < 0)
        throw std::runtime_error("cannot write the metrics file '" + path + "': " + std::strerror(errno));
    bool written = fchmod(fd, 0644) == 0;
    for (std::size_t done = 0; written && done < text.size();) {
        const ssize_t wrote = ::write(fd, text.data() + done, text.size() - done);
        if (wrote < 0 && errno == EINTR)
            continue;
        written = wrote > 0;
        done += written ? static_cast<std::size_t>(wrote) : 0;
    }
    const int reason = errno;
    written = ::close(fd) == 0 && written;
    if (!written || std::rename(temporary.c_str(), path.c_str()) != 0) {
        const std::string why = std::strerror(written ? errno : reason);
        ::unlink(temporary.c_str());
        throw std::runtime_error("cannot write the metrics file '" + path + "': " + why);
    }
}
