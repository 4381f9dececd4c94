#include "cli/argument_parser.h"

#include <algorithm>

namespace {

// How an option is written where it is named: -u, --user.
std::string spelt(std::string_view name)
{
    return (name.size() == 1 ? "-" : "--") + std::string(name);
}

} // namespace

ArgumentParser::ArgumentParser(std::vector<const Option *> options) : options_(std::move(options)) {}

const Option *ArgumentParser::optionNamed(std::string_view name) const
{
    for (const Option *option : options_)
        if (std::find(option->names.begin(), option->names.end(), name) != option->names.end())
            return option;
    return nullptr;
}

bool ArgumentParser::parse(const std::vector<std::string> &arguments)
{
    given_.clear();
    positional_.clear();
    error_.clear();
    auto fail = [this](std::string message) {
        error_ = std::move(message);
        return false;
    };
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
        if (argument[1] == '-') { // --name, --name=value, --name value
            const std::size_t equals = argument.find('=');
            const std::string name = argument.substr(2, equals == std::string::npos ? std::string::npos : equals - 2);
            const Option *option = optionNamed(name);
            if (!option || name.size() < 2)
                return fail("unknown option '" + argument.substr(0, equals) + "'");
            if (option->valueName.empty()) {
                if (equals != std::string::npos)
                    return fail(spelt(name) + " takes no value");
                given_[option].emplace_back();
            } else if (equals != std::string::npos) {
                given_[option].push_back(argument.substr(equals + 1));
            } else if (i + 1 < arguments.size()) {
                given_[option].push_back(arguments[++i]);
            } else {
                return fail(spelt(name) + " needs a value (" + std::string(option->valueName) + ")");
            }
            continue;
        }
        // Letters: each a switch, up to one that takes a value, which is the
        // rest of the argument or else the next one.
        for (std::size_t at = 1; at < argument.size(); ++at) {
            const std::string letter = argument.substr(at, 1);
            const Option *option = optionNamed(letter);
            if (!option)
                return fail("unknown option '-" + letter + "'");
            if (option->valueName.empty()) {
                given_[option].emplace_back();
                continue;
            }
            if (at + 1 < argument.size())
                given_[option].push_back(argument.substr(at + 1));
            else if (i + 1 < arguments.size())
                given_[option].push_back(arguments[++i]);
            else
                return fail(spelt(letter) + " needs a value (" + std::string(option->valueName) + ")");
            break;
        }
    }
    return true;
}

bool ArgumentParser::isSet(std::string_view name) const
{
    const Option *option = optionNamed(name);
    return option && isSet(*option);
}

std::string ArgumentParser::value(const Option &option) const
{
    const auto given = given_.find(&option);
    return given == given_.end() ? std::string() : given->second.back();
}

std::vector<std::string> ArgumentParser::values(const Option &option) const
{
    const auto given = given_.find(&option);
    return given == given_.end() ? std::vector<std::string>() : given->second;
}

std::string ArgumentParser::optionsHelp() const
{
    std::string help;
    for (const Option *option : options_) {
        std::string names;
        for (std::string_view name : option->names)
            names += (names.empty() ? "" : ", ") + spelt(name);
        if (!option->valueName.empty())
            names += " <" + std::string(option->valueName) + ">";
        help += helpEntry(names, option->description);
    }
    return help;
}

std::string helpEntry(const std::string &names, std::string_view description)
{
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
