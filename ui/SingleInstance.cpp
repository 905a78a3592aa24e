/*
 * Uses one file for two things: its flock decides which start is first, and its content, a decimal
 * process ID, tells a later start whom to signal.
 */
#include "SingleInstance.h"

#include "FileUtilities.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cstring>
#include <stdexcept>

namespace {

// As the server makes the user's folder.
constexpr mode_t FolderMode = 0750;

} // namespace

SingleInstance::SingleInstance(const std::string& folder) {
    Joyvane::MakeFolder(folder, FolderMode);
    const std::string path = folder + "/" + FileName;
    // No O_TRUNC, since a later start opens the file too and must not wipe the first's ID.
    file = open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    if (file < 0) {
        throw std::runtime_error("Could not open file " + path + ": " + std::strerror(errno) + ".");
    }
    first = flock(file, LOCK_EX | LOCK_NB) == 0;
}

SingleInstance::~SingleInstance() {
    if (first) {
        // A later start must not signal a process that no longer holds the lock.
        [[maybe_unused]] const int emptied = ftruncate(file, 0);
    }
    close(file);
}

void SingleInstance::Announce() {
    const std::string id = std::to_string(getpid());
    // Emptied first, or writing 678 over 12345 would leave 67845.
    if (ftruncate(file, 0) == 0) {
        [[maybe_unused]] const ssize_t written = pwrite(file, id.data(), id.size(), 0);
    }
}

bool SingleInstance::BringForward() const {
    char text[16] = {};
    const ssize_t length = pread(file, text, sizeof text - 1, 0);
    pid_t id = 0;
    // An ID of 0 or below must not reach kill, which would take it as a group of processes.
    if (length <= 0 || std::from_chars(text, text + length, id).ec != std::errc() || id <= 0 ||
        id == getpid()) {
        return false;
    }
    return kill(id, SIGUSR1) == 0;
}
