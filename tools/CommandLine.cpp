/*
 * Reads one command's words against its CommandSpec and hands out the results as text, flags or
 * checked numbers. The constructor fills in the defaults, lets the words override them, and then
 * checks the positionals and the required options. Values stay text until a getter is asked for a
 * number with its bounds, so a bad number is reported only then. Mistakes in the words throw
 * UsageError.
 */
#include "CommandLine.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <sstream>

namespace {

// "-5" is a number to "move", not an option.
bool IsNegativeNumber(const std::string& word) {
    // Only digits may follow the dash: "-5" is a number, while "-1.5" is looked up as an option.
    return word.size() > 1 && word[0] == '-' &&
           word.find_first_not_of("0123456789", 1) == std::string::npos;
}

int64_t ParseInteger(const std::string& what, const std::string& text, int64_t minimum,
                     int64_t maximum) {
    int64_t value = 0;
    const char* end = text.data() + text.size();
    // from_chars skips no spaces and takes no plus sign, and it stops at the first character that
    // does not fit. Comparing next with end therefore refuses "12x", and a number too large for 64
    // bits comes back as an error.
    auto [next, error] = std::from_chars(text.data(), end, value);
    if (text.empty() || error != std::errc() || next != end || value < minimum || value > maximum) {
        throw UsageError(what + " must be a whole number from " + std::to_string(minimum) + " to " +
                         std::to_string(maximum) + ", not '" + text + "'.");
    }
    return value;
}

} // namespace

CommandLine::CommandLine(const CommandSpec& spec, const std::vector<std::string>& words)
    : spec(spec) {
    for (const OptionSpec& option : spec.options) {
        // Every option gets an entry, even when its default is empty, so the getters' at() finds
        // each option of the spec.
        values[option.name] = option.defaultValue;
    }
    bool optionsEnded = false;
    for (std::size_t i = 0; i < words.size(); ++i) {
        const std::string& word = words[i];
        // As in other programs, "--" ends the options: "move -- -10 5".
        if (optionsEnded || word == "--") {
            // Only the first "--" is dropped: "-- a -- b" leaves the positionals "a", "--" and
            // "b".
            if (optionsEnded) {
                positionals.push_back(word);
            }
            optionsEnded = true;
            continue;
        }
        if (word == "--help" || word == "-h") {
            helpWanted = true;
            // Returning here skips the checks at the end, so help can be asked for without the
            // required arguments. The positionals may then be incomplete.
            return;
        }
        if (word.empty() || word[0] != '-' || IsNegativeNumber(word)) {
            positionals.push_back(word);
            continue;
        }
        std::string name = word;
        std::string value;
        bool inlineValue = false;
        // Only the first "=" splits, so "--name=a=b" has the value "a=b". A short option is not
        // split: "-n=5" is looked up whole.
        if (const std::size_t equals = word.find('=');
            word.starts_with("--") && equals != std::string::npos) {
            name = word.substr(0, equals);
            value = word.substr(equals + 1);
            inlineValue = true;
        }
        const OptionSpec* option = FindOption(name);
        if (option == nullptr) {
            throw UsageError("unknown option '" + name + "'.");
        }
        // An option without a value name is a flag.
        if (option->valueName.empty()) {
            if (inlineValue) {
                throw UsageError("option '--" + option->name + "' takes no value.");
            }
            // Any text that is not empty would do, since GetFlag tests only for that.
            values[option->name] = "1";
            continue;
        }
        if (!inlineValue) {
            if (i + 1 >= words.size()) {
                throw UsageError("option '--" + option->name + "' needs a value (" +
                                 option->valueName + ").");
            }
            // The next word is taken whatever it looks like, so a value may begin with a dash.
            // Advancing i keeps the loop from reading it again.
            value = words[++i];
        }
        // When an option is repeated, the last value wins.
        values[option->name] = value;
    }
    if (positionals.size() < spec.positionals.size()) {
        // The count of positionals given is also the index of the first one missing: with one of
        // two given, this names the second.
        throw UsageError("missing " + spec.positionals[positionals.size()] + ".");
    }
    if (positionals.size() > spec.positionals.size()) {
        throw UsageError("unexpected argument '" + positionals[spec.positionals.size()] + "'.");
    }
    for (const OptionSpec& option : spec.options) {
        // Empty counts as not given, so "--name=" does not satisfy a required option, whereas a
        // default does.
        if (option.required && values[option.name].empty()) {
            throw UsageError("option '--" + option.name + "' is required.");
        }
    }
}

const OptionSpec* CommandLine::FindOption(const std::string& word) const {
    for (const OptionSpec& option : spec.options) {
        // The spec holds the long name without its dashes but the short name with its dash, so the
        // latter is compared as it stands.
        if (word == "--" + option.name || (!option.shortName.empty() && word == option.shortName)) {
            return &option;
        }
    }
    return nullptr;
}

const std::string& CommandLine::GetPositional(std::size_t index) const {
    return positionals.at(index);
}

const std::string& CommandLine::GetString(const std::string& option) const {
    // A name that is not in the spec throws std::out_of_range, not UsageError: it is the caller's
    // mistake, not the user's.
    return values.at(option);
}

bool CommandLine::GetFlag(const std::string& option) const {
    return !GetString(option).empty();
}

int64_t CommandLine::GetInteger(const std::string& option, int64_t minimum, int64_t maximum) const {
    // An option left out without a default is empty text here, which ParseInteger refuses.
    return ParseInteger("--" + option, GetString(option), minimum, maximum);
}

int64_t CommandLine::GetPositionalInteger(std::size_t index, int64_t minimum,
                                          int64_t maximum) const {
    return ParseInteger(spec.positionals.at(index), GetPositional(index), minimum, maximum);
}

int CommandLine::GetMilliseconds(const std::string& option) const {
    const std::string& text = GetString(option);
    constexpr double MaximumSeconds = 3600;
    double seconds = 0;
    const char* end = text.data() + text.size();
    auto [next, error] = std::from_chars(text.data(), end, seconds);
    // from_chars also accepts "inf" and "nan". A NaN would pass both range comparisons, as each is
    // false for it, so isfinite has to catch it.
    if (text.empty() || error != std::errc() || next != end || !std::isfinite(seconds) ||
        seconds <= 0 || seconds > MaximumSeconds) {
        throw UsageError("--" + option + " must be a number of seconds above 0 and at most " +
                         std::to_string(static_cast<int>(MaximumSeconds)) + ", not '" + text +
                         "'.");
    }
    // 0.25 gives 250. 0.0001 rounds to 0 and is raised to 1, so a time above zero never turns into
    // none. The upper limit gives 3600000, which fits an int.
    return std::max(1, static_cast<int>(std::lround(seconds * 1000)));
}

std::string CommandLine::Help(const std::string& program, const CommandSpec& spec) {
    std::ostringstream help;
    help << "Usage: " << program << " " << spec.name;
    for (const std::string& positional : spec.positionals) {
        help << " " << positional;
    }
    for (const OptionSpec& option : spec.options) {
        // Required options are spelled out in the usage line, by their short name if they have
        // one.
        if (option.required) {
            help << " " << (option.shortName.empty() ? "--" + option.name : option.shortName) << " "
                 << option.valueName;
        }
    }
    if (!spec.options.empty()) {
        help << " [options]";
    }
    help << "\n" << spec.summary << "\n";
    help << "\nOptions:\n";
    const auto line = [&help](const std::string& left, const std::string& text) {
        // The text starts at column 28: a left part of 20 characters gets 8 spaces, and one of 28
        // or more gets a single space.
        help << left << std::string(left.size() < 28 ? 28 - left.size() : 1, ' ') << text << "\n";
    };
    for (const OptionSpec& option : spec.options) {
        std::string left = "  ";
        if (!option.shortName.empty()) {
            left += option.shortName + ", ";
        }
        left += "--" + option.name;
        if (!option.valueName.empty()) {
            left += " " + option.valueName;
        }
        line(left,
             option.help + (option.required ? " (required)" : "") +
                 (option.defaultValue.empty() ? "" : " (default " + option.defaultValue + ")"));
    }
    line("  -h, --help", "Show this help.");
    return help.str();
}
