/*
 * Turns option-file lines and command arguments into recorded values, looked up through a table of
 * Option pointers. parse() sends file lines through readLong() first, then arguments through
 * readLong() or readLetters(); these append to given_, so an option's last entry is the one in
 * force, and that is what isSet() and value() read. given_ is keyed by the option's address: the
 * Option objects must outlive the parser, and queries must pass the same objects. optionNamed()
 * reports an ambiguous prefix through error_ and an unknown name by null alone, so its callers
 * look at both. optionsHelp() needs the table but no parse.
 */
#include "cli/argument_parser.h"

#include <algorithm>
#include <cctype>
#include <optional>

namespace {

// How an option is written where it is named: -u, --user.
std::string spelt(std::string_view name)
{
    return (name.size() == 1 ? "-" : "--") + std::string(name);
}

bool startsWith(std::string_view text, std::string_view start)
{
    return text.substr(0, start.size()) == start;
}

// An on/off option's value as the MariaDB clients take it; none for another.
std::optional<bool> onOff(std::string value)
{
    for (char &c : value)
        c = char(std::tolower(static_cast<unsigned char>(c)));
    if (value == "1" || value == "on" || value == "true")
        return true;
    if (value == "0" || value == "off" || value == "false")
        return false;
    return std::nullopt;
}

} // namespace

ArgumentParser::ArgumentParser(std::vector<const Option *> options, std::vector<std::string_view> preferred)
    : options_(std::move(options)), preferred_(std::move(preferred))
{
}

bool ArgumentParser::fail(std::string message)
{
    error_ = std::move(message);
    return false;
}

// An exact name returns at once, while prefixes are only collected, so the order of the table does
// not matter: "ssl" is found although "ssl-ca" starts with it too. Null with error_ untouched
// means unknown.
const Option *ArgumentParser::optionNamed(std::string_view name)
{
    std::vector<const Option *> prefixOf;
    for (const Option *option : options_)
        for (std::string_view known : option->names) {
            if (known.size() < 2 || name.size() < 2) // letters are no long names
                continue;
            if (known == name)
                return option;
            // An option with two names that share the prefix is collected once; counted twice, it
            // would be ambiguous with itself.
            if (startsWith(known, name)
                && std::find(prefixOf.begin(), prefixOf.end(), option) == prefixOf.end())
                prefixOf.push_back(option);
        }
    if (prefixOf.size() <= 1)
        return prefixOf.empty() ? nullptr : prefixOf.front();
    std::string candidates;
    for (const Option *option : prefixOf)
        candidates += (candidates.empty() ? "" : ", ") + std::string(option->names.back());
    // The one candidate with a preferred name the prefix starts.
    std::vector<std::pair<const Option *, std::string_view>> preferred;
    // The break keeps an option from entering twice through two preferred names, so a size of 1
    // below means one option, not one name.
    for (const Option *option : prefixOf)
        for (std::string_view known : option->names)
            if (startsWith(known, name) && std::find(preferred_.begin(), preferred_.end(), known) != preferred_.end()) {
                preferred.emplace_back(option, known);
                break;
            }
    // "--me" could be medium-check or metrics-file; with only medium-check preferred, it is taken,
    // with a warning. "--ver" fits verbose and version, both preferred, and stays ambiguous.
    if (preferred.size() == 1) {
        warnings_.push_back("'--" + std::string(name) + "' is taken as --" + std::string(preferred.front().second)
                            + ", as mariadb-check takes it (here it could be " + candidates
                            + "): write the name in full");
        return preferred.front().first;
    }
    error_ = "ambiguous option '--" + std::string(name) + "' (" + candidates + ")";
    return nullptr;
}

// Runs the real lookup and then puts error_ and warnings_ back, so that asking leaves no trace. An
// ambiguous prefix counts as known: it returns null but changes error_.
bool ArgumentParser::knows(std::string_view name)
{
    const std::string error = error_;
    const std::size_t warned = warnings_.size();
    const bool known = optionNamed(name) != nullptr || error_ != error;
    error_ = error;
    warnings_.resize(warned);
    return known;
}

// The name is looked up whole before skip-, disable- or enable- is taken off it. That is how
// "skip-database", an option's own name, is found as itself, while "skip-write-binlog" is not
// found and is then read as write-binlog turned off.
bool ArgumentParser::readLong(const std::string &argument, const std::string *next, bool &tookNext)
{
    // Without "=", substr() takes the whole argument. `name` below is a view into `written`, which
    // therefore has to stay alive to the end of the method.
    const std::size_t equals = argument.find('=');
    const std::string written = argument.substr(0, equals);
    std::string_view name = std::string_view(written).substr(2);
    const bool loose = startsWith(name, "loose-");
    if (loose)
        name.remove_prefix(6);

    const Option *option = optionNamed(name);
    std::optional<bool> turned; // by skip-, disable- or enable-
    for (const auto &[prefix, on] : {std::pair{"skip-", false}, {"disable-", false}, {"enable-", true}})
        if (!option && error_.empty() && startsWith(name, prefix)) {
            option = optionNamed(name.substr(std::string_view(prefix).size()));
            turned = on;
        }
    // parse() clears error_ before it starts, so text here comes from optionNamed(). The loop
    // above also stops at it: an ambiguous name is reported, not tried again without its prefix.
    if (!error_.empty())
        return false;
    if (!option) {
        if (!loose)
            return fail("unknown option '" + written + "'");
        warnings_.push_back("unknown option '" + written + "' passed over");
        return true;
    }
    if (!option->refused.empty()) {
        if (!loose)
            return fail(written + ": " + std::string(option->refused));
        warnings_.push_back("'" + written + "' passed over: " + std::string(option->refused));
        return true;
    }
    if (option->commandLineOnly && !readingFile_.empty())
        return fail(option->longForm() + " is for the command line, not an option file");

    // This creates the entry at once. Each path that returns true below adds a value or erases the
    // entry again, because isSet(), value() and whereGiven() call back() without checking for an
    // empty list.
    std::vector<Given> &given = given_[option];
    if (option->valueName.empty()) {
        if (turned && equals != std::string::npos)
            return fail(written + " takes no value");
        std::optional<bool> on = turned ? turned : std::optional(true);
        // The value is not repeated: it may be a password given to -p's name.
        if (equals != std::string::npos && !(on = onOff(argument.substr(equals + 1))))
            return fail(option->longForm() + " is on or off (1, 0, on, off, true, false)");
        given.push_back({*on ? "1" : "0", readingFile_});
    } else if (turned == false && equals == std::string::npos) {
        // --skip-NAME of an option with a value: its default again, whatever
        // an option file or an earlier argument gave.
        given_.erase(option);
    } else if (turned) {
        return fail(written + ": " + option->longForm() + " takes a value and cannot be turned on or off");
    } else if (equals != std::string::npos) {
        // The first "=" ends the name, so a value may hold more of them:
        // --max-load=Threads_running=25 gives "Threads_running=25".
        given.push_back({argument.substr(equals + 1), readingFile_});
    } else if (option->valueOptional) {
        given.push_back({{}, readingFile_});
    } else if (next) {
        // `next` is null for an option file's line, so a value taken here is from the command line
        // and its place is left empty.
        given.push_back({*next, {}});
        tookNext = true;
    } else {
        return fail(option->longForm() + " needs a value (" + std::string(option->valueName) + ")");
    }
    return true;
}

// Letters: each an on/off option, up to one that takes a value, which is the
// rest of the argument or else the next one.
bool ArgumentParser::readLetters(const std::string &argument, const std::string *next, bool &tookNext)
{
    // "-Fq" records F and then q. In "-uroot" the u takes "root", and the loop ends there, since
    // those letters are the value.
    for (std::size_t at = 1; at < argument.size(); ++at) {
        const std::string letter = argument.substr(at, 1);
        const auto option = std::find_if(options_.begin(), options_.end(), [&letter](const Option *option) {
            return std::find(option->names.begin(), option->names.end(), letter) != option->names.end();
        });
        if (option == options_.end())
            return fail("unknown option '-" + letter + "'");
        if (!(*option)->refused.empty())
            return fail("-" + letter + ": " + std::string((*option)->refused));
        std::vector<Given> &given = given_[*option];
        if ((*option)->valueName.empty()) {
            given.push_back({"1", {}});
            continue;
        }
        if (at + 1 < argument.size()) {
            given.push_back({argument.substr(at + 1), {}});
        } else if (next) {
            given.push_back({*next, {}});
            tookNext = true;
        } else {
            return fail(spelt(letter) + " needs a value (" + std::string((*option)->valueName) + ")");
        }
        break;
    }
    return true;
}

// Starts from nothing each time, so one parser can be used again: CommandLine::parse() first reads
// the arguments alone, then the option files' options and the same arguments.
bool ArgumentParser::parse(const std::vector<FileOption> &fromFiles, const std::vector<std::string> &arguments)
{
    given_.clear();
    positional_.clear();
    warnings_.clear();
    error_.clear();
    bool tookNext = false;
    for (const FileOption &option : fromFiles) {
        const std::size_t warned = warnings_.size();
        readingFile_ = option.where;
        if (!readLong(option.argument, nullptr, tookNext)) {
            error_ = option.where + ": " + error_;
            return false;
        }
        if (warnings_.size() > warned)
            warnings_.back() = option.where + ": " + warnings_.back();
    }
    // An empty readingFile_ marks what follows as the command line's: it is recorded as the place
    // of each value, and it lets commandLineOnly options through.
    readingFile_.clear();
    for (std::size_t i = 0; i < arguments.size(); ++i) {
        const std::string &argument = arguments[i];
        if (argument == "--") {
            positional_.insert(positional_.end(), arguments.begin() + std::ptrdiff_t(i) + 1, arguments.end());
            break;
        }
        if (argument.size() < 2 || argument[0] != '-') {
            positional_.push_back(argument); // "-" too
            continue;
        }
        const std::string *next = i + 1 < arguments.size() ? &arguments[i + 1] : nullptr;
        tookNext = false;
        if (!(argument[1] == '-' ? readLong(argument, next, tookNext) : readLetters(argument, next, tookNext)))
            return false;
        // Adds 1 when the following argument was used as a value: in "-u root db", i moves to
        // "root" and the loop goes on at "db".
        i += tookNext;
    }
    return true;
}

bool ArgumentParser::isSet(const Option &option) const
{
    const auto given = given_.find(&option);
    if (given == given_.end())
        return false;
    return !option.valueName.empty() || given->second.back().value == "1";
}

bool ArgumentParser::isSet(std::string_view name) const
{
    for (const Option *option : options_)
        if (std::find(option->names.begin(), option->names.end(), name) != option->names.end())
            return isSet(*option);
    return false;
}

// Looks at every entry, not just the last, so an option given in a file and on the command line
// counts as given there.
bool ArgumentParser::givenOnCommandLine(const Option &option) const
{
    const auto given = given_.find(&option);
    return given != given_.end()
           && std::any_of(given->second.begin(), given->second.end(), [](const Given &one) { return one.where.empty(); });
}

std::string ArgumentParser::whereGiven(const Option &option) const
{
    const auto given = given_.find(&option);
    return given == given_.end() ? std::string() : given->second.back().where;
}

// For an on/off option "0" means turned off and "" means not given; readRun() tells
// --skip-write-binlog from silence that way.
std::string ArgumentParser::value(const Option &option) const
{
    const auto given = given_.find(&option);
    return given == given_.end() ? std::string() : given->second.back().value;
}

std::vector<std::string> ArgumentParser::values(const Option &option) const
{
    std::vector<std::string> values;
    if (const auto given = given_.find(&option); given != given_.end())
        for (const Given &one : given->second)
            values.push_back(one.value);
    return values;
}

std::string ArgumentParser::optionsHelp() const
{
    std::string help;
    for (const Option *option : options_) {
        if (!option->refused.empty())
            continue;
        std::string names;
        for (std::string_view name : option->names)
            names += (names.empty() ? "" : ", ") + spelt(name);
        if (!option->valueName.empty())
            names += (option->valueOptional ? "[=" : " <") + std::string(option->valueName)
                     + (option->valueOptional ? "]" : ">");
        help += helpEntry(names, option->description);
    }
    return help;
}

std::string helpEntry(const std::string &names, std::string_view description)
{
    // "-f, --force" with its indent takes 13 columns and is padded by 23 to column 36. Names that
    // end past column 34 put the description on a line of its own, so that at least two spaces
    // part them.
    constexpr std::size_t Indent = 2, Column = 36, Width = 79; // the names, the descriptions, the end of a line
    std::string wrapped = std::string(Indent, ' ') + names;
    wrapped += wrapped.size() + 2 <= Column ? std::string(Column - wrapped.size(), ' ')
                                            : "\n" + std::string(Column, ' ');
    std::string_view text = description;
    std::size_t column = Column;
    while (!text.empty()) {
        const std::size_t space = text.find(' ');
        const std::string_view word = text.substr(0, space);
        text.remove_prefix(space == std::string_view::npos ? text.size() : space + 1);
        // Breaks only after a word has been written on the line; a word longer than the 43 columns
        // left for text thus stays whole and causes no empty line.
        if (column > Column && column + 1 + word.size() > Width) {
            wrapped += '\n' + std::string(Column, ' ');
            column = Column;
        } else if (column > Column) {
            wrapped += ' ';
            ++column;
        }
        wrapped += word;
        column += word.size();
    }
    return wrapped + '\n';
}
