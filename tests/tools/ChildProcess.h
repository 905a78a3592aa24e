#pragma once

#include <sys/types.h>

#include <chrono>
#include <string>
#include <vector>

// What a finished program left behind. finished is false when it overran its time and was
// killed.
struct ProcessResult {
    bool finished = false;
    int status = -1;
    std::string out;
    std::string err;
};

// A program started with extra environment entries ("NAME=value", replacing inherited ones),
// its standard output and error captured. Killed by its destructor if still running.
class ChildProcess {
public:
    ChildProcess(const std::vector<std::string>& arguments,
                 const std::vector<std::string>& environment = {});
    ~ChildProcess();
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;

    // Reads its output until it exits or the limit passes (then kills it).
    ProcessResult Wait(std::chrono::milliseconds limit);

private:
    pid_t pid = -1;
    int outPipe = -1;
    int errPipe = -1;
};

// Runs a program to its end or the limit.
ProcessResult RunProcess(const std::vector<std::string>& arguments,
                         const std::vector<std::string>& environment = {},
                         std::chrono::milliseconds limit = std::chrono::seconds(20));

// The command-line client of this build.
std::string ClientPath();
