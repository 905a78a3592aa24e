#pragma once

#include <sys/types.h>

#include <chrono>
#include <string>
#include <vector>

// What a finished program left behind. finished is false when it overran its time and was
// killed; status is -1 when a signal ended it.
struct ProcessResult {
    bool finished = false;
    int status = -1;
    std::string out;
    std::string err;
};

// A program started with extra environment entries ("NAME=value", replacing inherited ones),
// its standard output and error captured, in a process group of its own. Killed with the
// programs it started by its destructor if still running.
class ChildProcess {
public:
    ChildProcess(const std::vector<std::string>& arguments,
                 const std::vector<std::string>& environment = {});
    ~ChildProcess();
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;

    // Reads its output until it exits or the limit passes (then kills it).
    ProcessResult Wait(std::chrono::milliseconds limit);
    // Reads its output until the standard output holds text; false when it ended or the limit
    // passed first. What was read stays part of Wait's result.
    bool WaitForOutput(const std::string& text, std::chrono::milliseconds limit);
    const std::string& OutputSoFar() const { return out; }
    // What Ctrl-C does in a terminal: SIGINT to the whole group.
    void Interrupt();

private:
    // One round of reading; false when nothing came before the deadline.
    bool ReadSome(std::chrono::steady_clock::time_point deadline);

    pid_t pid = -1;
    int outPipe = -1;
    int errPipe = -1;
    bool outOpen = true;
    bool errOpen = true;
    std::string out;
    std::string err;
};

// Runs a program to its end or the limit.
ProcessResult RunProcess(const std::vector<std::string>& arguments,
                         const std::vector<std::string>& environment = {},
                         std::chrono::milliseconds limit = std::chrono::seconds(20));

// The command-line client of this build.
std::string ClientPath();
