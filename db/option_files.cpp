#include "db/option_files.h"

#include "db/guarded_file.h"
#include "db/identifier.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <set>
#include <utility>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace db {

namespace {

// The library reads a line in pieces of 4 KiB and would take the rest of a
// longer one for a line of its own.
constexpr std::size_t MaxLineLength = 4000;
// Deep enough for any real setup of included files and folders.
constexpr std::size_t MaxIncludeDepth = 16;

// Every option that the client library takes from the option files, '_' as '-'.
const std::set<std::string> LibraryOptions{
    "bind-address", "character-sets-dir", "compress", "connect-timeout", "database", "debug",
    "default-auth", "default-character-set", "disable-local-infile", "host", "interactive-timeout",
    "init-command", "local-infile", "max-allowed-packet", "multi-queries", "multi-results",
    "multi-statements", "net-buffer-length", "password", "pipe", "plugin-dir", "port", "protocol",
    "reconnect", "report-data-truncation", "restricted-auth", "return-found-rows", "secure-auth",
    "server-public-key", "shared-memory-base-name", "socket", "ssl-ca", "ssl-capath", "ssl-cert",
    "ssl-cipher", "ssl-crl", "ssl-crlpath", "ssl-enforce", "ssl-fp", "ssl-fp-list", "ssl-fplist",
    "ssl-key", "ssl-passphrase", "ssl-verify-server-cert", "timeout", "tls-version", "user",
};
// Settings the program makes itself, which an option file must not undo: the
// login methods that never give the password away, and no local file sent to
// a server that asks for one.
const std::set<std::string> ProgramsOwnOptions{"restricted-auth", "local-infile"};
// The settings of the library's groups that the program applies itself (so
// that the command line wins over them): texts, the protocol, and switches (`skip-` or `disable-` before a switch
// turns it off).
struct TransportOption {
    const char *name;
    std::string *(*text)(OptionFiles &files); // a text's place
    bool *(*onOff)(OptionFiles &files);       // a switch's place
};
const TransportOption TransportOptions[]{
    {"socket", [](OptionFiles &files) { return &files.socket; }, nullptr},
    {"protocol", nullptr, nullptr},
    {"ssl", nullptr, [](OptionFiles &files) { return &files.tls.enabled; }},
    {"ssl-enforce", nullptr, [](OptionFiles &files) { return &files.tls.enabled; }},
    {"ssl-verify-server-cert", nullptr, [](OptionFiles &files) { return &files.tls.verifyServerCert; }},
    {"default-character-set", [](OptionFiles &files) { return &files.characterSet; }, nullptr},
};
// The library's numbers: it reads them with atoi, so a word would be 0 (port
// 3306), "3711x" 3711 and 69248 another port; and it takes no size suffix
// (16M would be 16 bytes). Each is checked here and handed on as the number
// it is; sizes take the clients' suffixes K, M and G.
struct NumberOption {
    const char *name;
    long long low, high;
    bool size;
};
const NumberOption NumberOptions[]{
    {"port", 0, 65535, false},
    {"connect-timeout", 0, 31536000, false},
    {"timeout", 0, 31536000, false},
    {"max-allowed-packet", 1024, 1LL << 30, true},
    {"net-buffer-length", 1024, 1LL << 20, true},
};

// `text` as a whole number from `option.low` to `option.high`; none
// otherwise.
std::optional<long long> numberValue(const NumberOption &option, const std::string &text)
{
    std::size_t digits = 0;
    while (digits < text.size() && digits < 12 && text[digits] >= '0' && text[digits] <= '9')
        ++digits;
    if (digits == 0)
        return std::nullopt;
    long long value = std::stoll(text.substr(0, digits));
    const std::string rest = text.substr(digits);
    if (!rest.empty()) {
        static const std::string Suffixes = "KMG";
        const std::size_t power = rest.size() == 1 && option.size
                                      ? Suffixes.find(char(std::toupper(static_cast<unsigned char>(rest[0]))))
                                      : std::string::npos;
        if (power == std::string::npos)
            return std::nullopt;
        value <<= 10 * (power + 1);
    }
    if (value < option.low || value > option.high)
        return std::nullopt;
    return value;
}

// The groups the library reads.
const std::set<std::string> LibraryGroups{"client", "client-server", "client-mariadb", OwnOptionGroup};
// mariadb-check's groups, read as the program's own (as MariaDB's clients
// read each other's): its host, user and options count here too, and the
// program's own group wins over them.
const std::set<std::string> PeerGroups{"mysqlcheck", "mariadb-check"};

bool isOptionName(const std::string &name)
{
    return !name.empty() && std::all_of(name.begin(), name.end(), [](unsigned char c) {
        return std::isalnum(c) || c == '-' || c == '_' || c == '.';
    });
}

std::string canonicalOption(std::string name)
{
    std::replace(name.begin(), name.end(), '_', '-');
    return name;
}

std::string quoted(const std::string &path)
{
    return "'" + path + "'";
}

class Reader {
public:
    explicit Reader(std::string groupSuffix)
        : groupSuffix_(std::move(groupSuffix))
    {
    }

    OptionFiles result;

    void readListed(const std::string &path) { read(path, {}); }
    // The program's options of mariadb-check's groups, before those of its
    // own group, which win over them.
    void finish()
    {
        result.programOptions.insert(result.programOptions.begin(), peerProgramOptions_.begin(),
                                     peerProgramOptions_.end());
    }

private:
    // `includedBy` is empty for a listed file, else the file and line that
    // named it.
    void read(const std::string &path, const std::string &includedBy);
    void readFolder(const std::string &folder, const std::string &includedBy);
    void parse(const std::string &path, const std::string &text);
    void warn(const std::string &text) { result.warnings.push_back(text); }

    // The group a [name] stands for: a library group with the suffix stands
    // for the group without it.
    std::string groupOf(const std::string &name) const;

    // Takes a socket, protocol or TLS setting out of the text; false for
    // any other option. `where` names the file and line.
    bool takeTransport(const std::string &option, const std::string &line, const std::string &where);

    std::string groupSuffix_;
    std::vector<std::pair<dev_t, ino_t>> reading_; // the files open now, outermost first
    std::vector<OptionFiles::ProgramOption> peerProgramOptions_;
};

// An option's value as the library reads it: blanks around it and one pair of
// quotes taken off.
std::string optionValue(const std::string &line)
{
    const std::size_t equals = line.find('=');
    if (equals == std::string::npos)
        return {};
    std::string value = trimmed(line.substr(equals + 1));
    if (value.size() >= 2 && (value.front() == '"' || value.front() == '\'') && value.back() == value.front())
        value = value.substr(1, value.size() - 2);
    return value;
}

bool Reader::takeTransport(const std::string &option, const std::string &line, const std::string &where)
{
    std::string name = option.rfind("loose-", 0) == 0 ? option.substr(6) : option;
    bool negated = false;
    for (const char *prefix : {"skip-", "disable-"})
        if (name.rfind(prefix, 0) == 0) {
            name = name.substr(std::strlen(prefix));
            negated = true;
        }
    const std::string value = optionValue(line);
    for (const TlsText &text : TlsTexts)
        if (!negated && name == text.option) {
            result.tls.*text.member = value;
            return true;
        }
    const auto known = std::find_if(std::begin(TransportOptions), std::end(TransportOptions),
                                    [&name](const TransportOption &transport) { return name == transport.name; });
    if (known == std::end(TransportOptions) || (negated && !known->onOff))
        return false;
    if (known->text) {
        *known->text(result) = value;
    } else if (known->onOff) {
        const std::string lower = asciiLowercase(value);
        const bool on = lower.empty() || lower == "1" || lower == "on" || lower == "true";
        if (!on && lower != "0" && lower != "off" && lower != "false")
            throw OptionFileError(where + ": " + name + " is on or off, not '" + value.substr(0, 40) + "'");
        *known->onOff(result) = on != negated;
    } else {
        const std::optional<ConnectionSettings::Protocol> protocol = protocolNamed(value);
        if (!protocol)
            throw OptionFileError(where + ": protocol '" + value.substr(0, 40)
                                  + "' is not one this program speaks (TCP or SOCKET)");
        result.protocol = *protocol;
    }
    return true;
}

// An option as --print-defaults shows it: --name=value, a password hidden.
std::string shownArgument(const std::string &option, const std::string &line)
{
    std::string bare = option.rfind("loose-", 0) == 0 ? option.substr(6) : option;
    std::string shown = "--" + option;
    if (line.find('=') != std::string::npos)
        shown += "=" + (bare == "password" || bare == "ssl-passphrase" ? std::string("*****") : optionValue(line));
    return shown;
}

std::string Reader::groupOf(const std::string &name) const
{
    const std::size_t base = name.size() - groupSuffix_.size();
    if (!groupSuffix_.empty() && name.size() > groupSuffix_.size() && name.compare(base, std::string::npos, groupSuffix_) == 0
        && (LibraryGroups.count(name.substr(0, base)) || PeerGroups.count(name.substr(0, base))))
        return name.substr(0, base);
    return name;
}

void Reader::read(const std::string &path, const std::string &includedBy)
{
    const bool listed = includedBy.empty();
    GuardedFile file;
    try {
        file = GuardedFile::read(path);
    } catch (const GuardedFile::Error &refused) {
        using Refusal = GuardedFile::Refusal;
        switch (refused.refusal) {
        case Refusal::CannotOpen:
            if (listed && refused.missing)
                return; // the standard ones mostly are not there
            if (!listed) {
                warn(includedBy + ": cannot read the included option file " + quoted(path) + ": " + refused.what()
                     + "; passed over");
                return;
            }
            [[fallthrough]];
        case Refusal::CannotRead:
            throw OptionFileError("cannot read the option file " + quoted(path) + ": " + refused.what());
        case Refusal::OthersMayWrite:
            warn("the option file " + quoted(path) + " is ignored: other users may write to it");
            return;
        case Refusal::NotRegular:
        case Refusal::TooLarge:
            throw OptionFileError(quoted(path) + " is not an option file: " + refused.what());
        }
    }
    const auto self = std::pair{file.device, file.inode};
    if (std::find(reading_.begin(), reading_.end(), self) != reading_.end()) {
        warn(includedBy + ": " + quoted(path) + " includes itself; the include is not followed");
        return;
    }
    if (reading_.size() >= MaxIncludeDepth) {
        warn(includedBy + ": includes nested more than " + std::to_string(MaxIncludeDepth)
             + " deep; " + quoted(path) + " is not read");
        return;
    }
    reading_.push_back(self);
    try {
        parse(path, file.text);
    } catch (...) {
        reading_.pop_back();
        throw;
    }
    reading_.pop_back();
}

void Reader::readFolder(const std::string &folder, const std::string &includedBy)
{
    DIR *directory = ::opendir(folder.c_str());
    if (!directory) {
        warn(includedBy + ": cannot read the included folder " + quoted(folder) + ": " + std::strerror(errno)
             + "; passed over");
        return;
    }
    // The *.cnf files of the folder, in the order of their names.
    std::vector<std::string> files;
    while (const dirent *entry = ::readdir(directory)) {
        const std::string name = entry->d_name;
        if (name.size() > 4 && name.compare(name.size() - 4, 4, ".cnf") == 0)
            files.push_back(folder + "/" + name);
    }
    ::closedir(directory);
    std::sort(files.begin(), files.end());
    for (const std::string &file : files)
        read(file, includedBy);
}

void Reader::parse(const std::string &path, const std::string &text)
{
    std::string group; // empty before the first [group]; a group of mariadb-check's is the program's
    bool peerGroup = false;
    std::size_t lineNumber = 0;
    for (std::size_t start = 0; start < text.size();) {
        std::size_t end = text.find('\n', start);
        if (end == std::string::npos)
            end = text.size();
        const std::string_view raw(text.data() + start, end - start);
        start = end + 1;
        ++lineNumber;

        const std::string where = quoted(path) + " line " + std::to_string(lineNumber);
        auto refuse = [&where](const std::string &why) {
            throw OptionFileError(where + " is not an option file line: " + why);
        };
        if (raw.find('\0') != std::string_view::npos)
            refuse("it holds a NUL byte");
        if (raw.size() > MaxLineLength)
            refuse("longer than " + std::to_string(MaxLineLength) + " characters");
        const std::string line = trimmed(raw);

        if (line.empty() || line[0] == '#' || line[0] == ';')
            continue;
        if (line[0] == '!') {
            const std::size_t space = line.find_first_of(" \t");
            const std::string directive = line.substr(0, space);
            const std::string target = space == std::string::npos ? std::string() : trimmed(line.substr(space));
            if ((directive != "!include" && directive != "!includedir") || target.empty())
                refuse("expected '!include FILE' or '!includedir FOLDER'");
            const std::size_t textBefore = result.text.size();
            if (directive == "!include")
                read(target, where);
            else
                readFolder(target, where);
            // The included text may have ended in another group.
            if (!group.empty() && result.text.size() != textBefore)
                result.text += "[" + group + "]\n";
            continue;
        }
        if (line[0] == '[') {
            const std::size_t close = line.find(']');
            if (close == std::string::npos || trimmed(line.substr(1, close - 1)).empty())
                refuse("a group needs a name and a closing ']'");
            group = groupOf(trimmed(line.substr(1, close - 1)));
            peerGroup = PeerGroups.count(group) > 0;
            if (peerGroup)
                group = OwnOptionGroup;
            result.text += "[" + group + "]\n";
            continue;
        }
        if (group.empty())
            refuse("an option before any [group]");
        const std::string name = trimmed(line.substr(0, line.find('=')));
        if (!isOptionName(name))
            refuse("'" + name.substr(0, 40) + "' is not an option name");
        const std::string option = canonicalOption(name);
        if (LibraryGroups.count(group) && ProgramsOwnOptions.count(option)) {
            warn(where + ": " + name + " is ignored: the program sets it itself");
            continue;
        }
        if (LibraryGroups.count(group))
            result.arguments.push_back(shownArgument(option, line));
        if (LibraryGroups.count(group) && takeTransport(option, line, where))
            continue;
        const std::string bare = option.rfind("loose-", 0) == 0 ? option.substr(6) : option;
        if (const auto number = std::find_if(std::begin(NumberOptions), std::end(NumberOptions),
                                             [&bare](const NumberOption &known) { return bare == known.name; });
            LibraryGroups.count(group) && number != std::end(NumberOptions)) {
            const std::string value = optionValue(line);
            const std::optional<long long> checked = numberValue(*number, value);
            if (!checked)
                throw OptionFileError(where + ": " + name + ": '" + value.substr(0, 40) + "' is not a number from "
                                      + std::to_string(number->low) + " to " + std::to_string(number->high)
                                      + (number->size ? " (K, M or G after it: 16M)" : ""));
            result.text += std::string(number->name) + "=" + std::to_string(*checked) + "\n";
            continue;
        }
        if (group == OwnOptionGroup && !LibraryOptions.count(bare)) {
            const std::size_t equals = line.find('=');
            // mariadb-check's options this program lacks or refuses are
            // passed over with a warning (--loose-), not an error.
            (peerGroup ? peerProgramOptions_ : result.programOptions)
                .push_back({"--" + std::string(peerGroup && bare == option ? "loose-" : "") + option
                                + (equals == std::string::npos ? "" : "=" + optionValue(line)),
                            where});
            continue;
        }
        // Another client's option, or the program's own in the wrong group, or
        // a loose- one no one may know: the program judges which.
        if (LibraryGroups.count(group) && !LibraryOptions.count(bare))
            result.unknownToLibrary.push_back({"--" + option, where + " [" + group + "]"});
        result.text += line + "\n";
    }
}

} // namespace

void OptionFiles::fillIn(ConnectionSettings &settings) const
{
    if (settings.socket.empty())
        settings.socket = socket;
    if (settings.protocol == ConnectionSettings::Protocol::Default)
        settings.protocol = protocol;
    if (settings.characterSet.empty())
        settings.characterSet = characterSet;
    ConnectionSettings::Tls &given = settings.tls;
    given.enabled = given.enabled || tls.enabled;
    given.verifyServerCert = given.verifyServerCert || tls.verifyServerCert;
    for (const TlsText &text : TlsTexts)
        if ((given.*text.member).empty())
            given.*text.member = tls.*text.member;
    settings.optionText = text;
}

bool othersMayWrite(const struct stat &status)
{
    return (status.st_mode & S_IWOTH)
           || ((status.st_mode & S_IWGRP) && status.st_uid != ::getuid() && status.st_uid != 0);
}

std::vector<std::string> standardOptionFiles()
{
    std::vector<std::string> files{"/etc/my.cnf", "/etc/mysql/my.cnf"};
    const char *home = std::getenv("MARIADB_HOME");
    if (!home)
        home = std::getenv("MYSQL_HOME");
    if (home)
        files.push_back(std::string(home) + "/my.cnf");
    if (const char *user = std::getenv("HOME"))
        files.push_back(std::string(user) + "/.my.cnf");
    return files;
}

OptionFiles readOptionFiles(const std::vector<std::string> &files, const std::string &groupSuffix)
{
    Reader reader(groupSuffix);
    for (const std::string &file : files)
        reader.readListed(file);
    reader.finish();
    return std::move(reader.result);
}

} // namespace db
