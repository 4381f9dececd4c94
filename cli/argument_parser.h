#pragma once

#include <map>
#include <string>
#include <string_view>
#include <vector>

// The command's options as a data table, and a reader of the arguments by
// it. Not QCommandLineParser: the command links no Qt library at all, so that
// a run on a server starts as fast as the MariaDB clients do and its package
// brings no Qt along. It reads the arguments as the MariaDB clients do:
// --name, --name=value, --name value, a unique prefix of a name (--datab),
// letters run together (-Fq), a letter's value attached (-uroot) or following
// (-u root), `--` ending the options, and options and other arguments in any
// order. An on/off option is turned off by --skip-NAME, --disable-NAME or
// --NAME=0 and on by --enable-NAME or --NAME=1, and an option with a value
// has its default again after --skip-NAME; --loose-NAME is NAME where it
// exists and a warning where it does not. Arguments stay bytes: a path or a
// name need not be UTF-8.
struct Option {
    std::vector<std::string_view> names; // letters, then long names
    std::string_view description;
    std::string_view valueName = {}; // empty: an on/off option, which takes no value
    // What to run, which option files to read, the help: never from an
    // option file.
    bool commandLineOnly = false;
    // Not taken: giving it is a usage error saying this (why, and what to
    // use instead). Known all the same, so that a prefix and --loose- find
    // it; --help does not list it.
    std::string_view refused = {};
    bool valueOptional = false; // --name alone gives "" (never the next argument)

    // As messages name it: --name, by its last name.
    std::string longForm() const { return "--" + std::string(names.back()); }
};

class ArgumentParser {
public:
    // `preferred`: long names that settle an ambiguous prefix where exactly
    // one of the candidates has one (the names of the client this program
    // stands in for, so that its scripts' prefixes mean what they meant
    // there); a note says so.
    explicit ArgumentParser(std::vector<const Option *> options, std::vector<std::string_view> preferred = {});

    // An option of the program's group in an option file, as an argument
    // ("--name" or "--name=value"), and where it stands (file and line).
    struct FileOption {
        std::string argument;
        std::string where;
    };

    // Reads `fromFiles`, then `arguments` (without the program's name), so
    // that the command line wins. False, and error() says why, at an unknown
    // option, a value missing or not wanted, or an option that belongs on the
    // command line in a file.
    bool parse(const std::vector<FileOption> &fromFiles, const std::vector<std::string> &arguments);
    bool parse(const std::vector<std::string> &arguments) { return parse({}, arguments); }
    const std::string &error() const { return error_; }
    // The unknown --loose- options passed over, and the prefixes settled by
    // a preferred name, a sentence each.
    const std::vector<std::string> &warnings() const { return warnings_; }
    // Whether `name` is a long name of an option (or a prefix of one).
    bool knows(std::string_view name);

    // An on/off option: whether it is on at the end. Another: whether it was given.
    bool isSet(const Option &option) const;
    bool isSet(std::string_view name) const; // by any of its names
    bool givenOnCommandLine(const Option &option) const;
    // Where the value in force came from: an option file's line, or "" for
    // the command line (and for an option not given).
    std::string whereGiven(const Option &option) const;
    // The value given last; "" when none was.
    std::string value(const Option &option) const;
    // Every value given, in order, the option files' first.
    std::vector<std::string> values(const Option &option) const;
    const std::vector<std::string> &positionalArguments() const { return positional_; }

    // The options' part of --help: each one's names and value, and its
    // description wrapped beside them.
    std::string optionsHelp() const;

private:
    // The option a long name stands for, exactly or as a unique prefix;
    // null, and error_ set where the prefix is ambiguous.
    const Option *optionNamed(std::string_view name);
    // One --name[=value] argument; `next` is the following argument, which a
    // value may be, or null.
    bool readLong(const std::string &argument, const std::string *next, bool &tookNext);
    bool readLetters(const std::string &argument, const std::string *next, bool &tookNext);
    bool fail(std::string message);

    struct Given {
        std::string value; // an on/off option: "1" or "0"
        std::string where; // empty: on the command line
    };
    std::vector<const Option *> options_;
    std::vector<std::string_view> preferred_;
    std::map<const Option *, std::vector<Given>> given_;
    std::vector<std::string> positional_;
    std::vector<std::string> warnings_;
    std::string error_;
    std::string readingFile_; // the option file's line being read, if any
};

// One entry of --help: `names` (an option's, an argument's) with
// `description` wrapped to 79 columns beside them, or below them where they
// are too long.
std::string helpEntry(const std::string &names, std::string_view description);
