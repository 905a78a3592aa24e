#pragma once

#include <cstdint>
#include <map>
#include <stdexcept>
#include <string>
#include <vector>

// One option of a sub-command: "--name VALUE", or a flag when valueName is empty.
struct OptionSpec {
    std::string name;
    std::string shortName;
    std::string valueName;
    std::string defaultValue;
    std::string help;
    bool required = false;
};

// What a sub-command accepts; parsing and --help are the same for all of them.
struct CommandSpec {
    std::string name;
    std::string summary;
    std::vector<std::string> positionals;
    std::vector<OptionSpec> options;
};

// A mistake in the command line: the message is shown with a hint to --help.
class UsageError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// The parsed command line of one sub-command. Typed getters throw UsageError on bad values.
class CommandLine {
public:
    // Throws UsageError. helpWanted is set instead when "--help" or "-h" is among the words.
    CommandLine(const CommandSpec& spec, const std::vector<std::string>& words);

    bool IsHelpWanted() const { return helpWanted; }
    const std::string& GetPositional(std::size_t index) const;
    const std::string& GetString(const std::string& option) const;
    // True when the flag was given.
    bool GetFlag(const std::string& option) const;
    int64_t GetInteger(const std::string& option, int64_t minimum, int64_t maximum) const;
    int64_t GetPositionalInteger(std::size_t index, int64_t minimum, int64_t maximum) const;
    // A time in seconds, fractions allowed, as whole milliseconds.
    int GetMilliseconds(const std::string& option) const;

    static std::string Help(const std::string& program, const CommandSpec& spec);

private:
    const OptionSpec* FindOption(const std::string& word) const;

    const CommandSpec& spec;
    std::map<std::string, std::string> values;
    std::vector<std::string> positionals;
    bool helpWanted = false;
};
