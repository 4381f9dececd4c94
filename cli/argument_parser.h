#pragma once

#include <map>
#include <string>
#include <string_view>
#include <vector>

// The command's options as a data table, and a reader of the arguments by
// it. Not QCommandLineParser: the command links no Qt library at all, so that
// a run on a server starts as fast as the MariaDB clients do and its package
// brings no Qt along. It reads what that parser read: --name, --name=value,
// --name value, letters run together (-Fq), a letter's value attached
// (-uroot) or following (-u root), `--` ending the options, and options and
// other arguments in any order. Arguments stay bytes: a path or a name need
// not be UTF-8.
struct Option {
    std::vector<std::string_view> names; // letters, then long names
    std::string_view description;
    std::string_view valueName = {}; // empty: a switch, which takes no value

    // As messages name it: --name, by its last name.
    std::string longForm() const { return "--" + std::string(names.back()); }
};

class ArgumentParser {
public:
    explicit ArgumentParser(std::vector<const Option *> options);

    // Reads `arguments` (without the program's name). False, and error()
    // says why, at an unknown option or a value missing or not wanted.
    bool parse(const std::vector<std::string> &arguments);
    const std::string &error() const { return error_; }

    bool isSet(const Option &option) const { return given_.count(&option) != 0; }
    bool isSet(std::string_view name) const; // by any of its names
    // The value given last; "" when none was.
    std::string value(const Option &option) const;
    // Every value given, in order.
    std::vector<std::string> values(const Option &option) const;
    const std::vector<std::string> &positionalArguments() const { return positional_; }

    // The options' part of --help: each one's names and value, and its
    // description wrapped beside them.
    std::string optionsHelp() const;

private:
    const Option *optionNamed(std::string_view name) const;

    std::vector<const Option *> options_;
    std::map<const Option *, std::vector<std::string>> given_; // a switch: one "" each time
    std::vector<std::string> positional_;
    std::string error_;
};

// One entry of --help: `names` (an option's, an argument's) with
// `description` wrapped to 79 columns beside them, or below them where they
// are too long.
std::string helpEntry(const std::string &names, std::string_view description);
