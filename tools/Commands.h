#pragma once

#include "CommandLine.h"

#include <vector>

// One sub-command of joyvane-client: what it accepts and what runs it. The function returns
// the exit status; failures throw std::runtime_error (status 1) or UsageError (status 2).
struct Command {
    CommandSpec spec;
    int (*run)(const CommandLine& line);
};

const std::vector<Command>& Commands();
