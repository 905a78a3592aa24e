/*
 * Turns the first word of the command line into a call of the matching entry of Commands() and its
 * outcome into the exit status. The remaining words become a CommandLine built from that entry's
 * spec, which the entry's run function then receives. Help that was asked for and the version go
 * to standard output with status 0. Usage mistakes give 2 and other exceptions give 1, both
 * reported on standard error; otherwise the status is whatever run returns.
 */
#include "Commands.h"

#include <iostream>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

constexpr const char* program = "joyvane-client";

// Pads left to 16 characters so that the texts line up: "-h, --help" has 10 and gets 6 spaces. A
// name of 16 or more still gets one space, so the two never run together.
void Row(std::ostream& out, const std::string& left, const std::string& text) {
    out << "  " << left << std::string(left.size() < 16 ? 16 - left.size() : 1, ' ') << text
        << "\n";
}

void PrintOverview(std::ostream& out) {
    out << "Usage: " << program << " COMMAND [arguments] [options]\n"
        << "Talks to a Joyvane Server like a phone would.\n\nCommands:\n";
    for (const Command& command : Commands()) {
        Row(out, command.spec.name, command.spec.summary);
    }
    out << "\nOptions:\n";
    Row(out, "-h, --help", "Show this help.");
    Row(out, "--version", "Print the version.");
    out << "\nRun '" << program << " COMMAND --help' for the arguments of a command.\n";
}

// Messages of the libraries may already end in a line feed.
void PrintError(const std::string& prefix, const std::string& message) {
    std::cerr << prefix << message;
    if (message.empty() || message.back() != '\n') {
        std::cerr << "\n";
    }
}

} // namespace

int main(int argc, char* argv[]) {
    const std::vector<std::string> words(argv + 1, argv + argc);
    if (words.empty()) {
        PrintOverview(std::cerr);
        return 2;
    }
    if (words[0] == "--help" || words[0] == "-h" || words[0] == "help") {
        PrintOverview(std::cout);
        return 0;
    }
    if (words[0] == "--version") {
        std::cout << program << " " << JOYVANE_VERSION << "\n";
        return 0;
    }
    for (const Command& command : Commands()) {
        if (command.spec.name != words[0]) {
            continue;
        }
        const std::string prefix = std::string(program) + " " + command.spec.name + ": ";
        try {
            // Built inside the try, so that a mistake found while reading the arguments is
            // reported in the same way as one thrown by run.
            const CommandLine line(command.spec, {words.begin() + 1, words.end()});
            if (line.IsHelpWanted()) {
                std::cout << CommandLine::Help(program, command.spec);
                return 0;
            }
            return command.run(line);
        } catch (const UsageError& error) {
            PrintError(prefix, error.what());
            std::cerr << "Try '" << program << " " << command.spec.name << " --help'.\n";
            return 2;
        } catch (const std::exception& error) {
            PrintError(prefix, error.what());
            return 1;
        }
    }
    PrintError(std::string(program) + ": ", "unknown command '" + words[0] + "'.");
    std::cerr << "Try '" << program << " --help'.\n";
    return 2;
}
