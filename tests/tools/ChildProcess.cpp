/*
 * Starts a program with posix_spawn and gathers its output through two pipes. WaitForOutput and
 * Wait both read through ReadSome, which appends to out and err, so text consumed while waiting
 * for a phrase still reaches the final result. Wait comes last and once: it reaps the child and
 * resets pid, after which Interrupt and the destructor send no signal.
 */
#include "ChildProcess.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <map>
#include <stdexcept>

extern char** environ;

ChildProcess::ChildProcess(const std::vector<std::string>& arguments,
                           const std::vector<std::string>& environment) {
    // Keyed by name while the value keeps the whole entry, so a given "HOME=/tmp/x" replaces the
    // inherited "HOME=/root" instead of standing beside it.
    std::map<std::string, std::string> variables;
    for (char** entry = environ; *entry != nullptr; ++entry) {
        const std::string text(*entry);
        variables[text.substr(0, text.find('='))] = text;
    }
    for (const std::string& text : environment) {
        variables[text.substr(0, text.find('='))] = text;
    }
    // The pointers lead into the strings of variables and argumentCopies, which must stay alive
    // and unchanged until posix_spawn returns.
    std::vector<char*> envp;
    for (auto& [name, text] : variables) {
        envp.push_back(text.data());
    }
    envp.push_back(nullptr);
    std::vector<std::string> argumentCopies = arguments;
    std::vector<char*> argv;
    for (std::string& argument : argumentCopies) {
        argv.push_back(argument.data());
    }
    argv.push_back(nullptr);

    int out[2];
    int err[2];
    // Close-on-exec keeps the original pipe ends out of the program. The copies that dup2 makes on
    // 1 and 2 do not inherit the flag and stay open.
    if (pipe2(out, O_CLOEXEC) != 0 || pipe2(err, O_CLOEXEC) != 0) {
        throw std::runtime_error("pipe failed");
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    posix_spawn_file_actions_adddup2(&actions, err[1], 2);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    // A group of its own, so that what the program starts ends with it.
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETPGROUP);
    // Zero makes the child's own pid the group's number, which is what lets kill(-pid) reach the
    // whole group.
    posix_spawnattr_setpgroup(&attributes, 0);
    // Does not search PATH, so argv[0] must be a path. Errors come back as the return value, not
    // in errno.
    const int spawned = posix_spawn(&pid, argv[0], &actions, &attributes, argv.data(), envp.data());
    posix_spawnattr_destroy(&attributes);
    posix_spawn_file_actions_destroy(&actions);
    // The parent must drop its write ends, or the pipes would never report their end after the
    // program exits.
    close(out[1]);
    close(err[1]);
    outPipe = out[0];
    errPipe = err[0];
    if (spawned != 0) {
        pid = -1;
        throw std::runtime_error(std::string("cannot start ") + argv[0] + ": " +
                                 std::strerror(spawned));
    }
}

ChildProcess::~ChildProcess() {
    if (pid > 0) {
        kill(-pid, SIGKILL);
        waitpid(pid, nullptr, 0);
    }
    close(outPipe);
    close(errPipe);
}

bool ChildProcess::ReadSome(std::chrono::steady_clock::time_point deadline) {
    // poll skips entries with a negative descriptor, so a pipe that has ended no longer wakes it.
    pollfd pipes[2] = {{outOpen ? outPipe : -1, POLLIN, 0}, {errOpen ? errPipe : -1, POLLIN, 0}};
    bool* open[2] = {&outOpen, &errOpen};
    std::string* texts[2] = {&out, &err};
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0 || poll(pipes, 2, static_cast<int>(left.count())) <= 0) {
        return false;
    }
    for (int i = 0; i < 2; ++i) {
        // Any event leads to a read, including a hang-up without data: the read then gives 0 and
        // marks the pipe as ended.
        if (pipes[i].fd >= 0 && pipes[i].revents != 0) {
            char buffer[4096];
            const ssize_t count = read(pipes[i].fd, buffer, sizeof buffer);
            if (count <= 0) {
                *open[i] = false;
            } else {
                texts[i]->append(buffer, static_cast<std::size_t>(count));
            }
        }
    }
    return true;
}

bool ChildProcess::WaitForOutput(const std::string& text, std::chrono::milliseconds limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (out.find(text) == std::string::npos) {
        // ReadSome drains standard error as well, so a program that writes much there does not
        // block on a full pipe before printing the text.
        if (!outOpen || !ReadSome(deadline)) {
            return false;
        }
    }
    return true;
}

void ChildProcess::Interrupt() {
    if (pid > 0) {
        kill(-pid, SIGINT);
    }
}

ProcessResult ChildProcess::Wait(std::chrono::milliseconds limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while ((outOpen || errOpen) && ReadSome(deadline)) {
    }
    // Completion is judged by both pipes ending, so a started program that still holds one of them
    // counts as running too.
    const bool closed = !outOpen && !errOpen;
    if (!closed) {
        kill(-pid, SIGKILL);
    }
    int status = 0;
    waitpid(pid, &status, 0);
    pid = -1;
    ProcessResult result;
    result.finished = closed;
    result.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    result.out = out;
    result.err = err;
    return result;
}

ProcessResult RunProcess(const std::vector<std::string>& arguments,
                         const std::vector<std::string>& environment,
                         std::chrono::milliseconds limit) {
    // The temporary's destructor finds pid already reset by Wait and just closes the pipes.
    return ChildProcess(arguments, environment).Wait(limit);
}

std::string ClientPath() {
    return JOYVANE_BINARY_DIR "/tools/joyvane-client";
}
