/*
 * Compiles a Turkish UTF-8 locale into a temporary folder by running localedef, then lets a test
 * switch to it. The constructor waits for the program and leaves a failure in error instead of
 * throwing; Use points LOCPATH at the folder and changes the locale of the whole process.
 */
#include "TurkishLocale.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>

#include <cctype>
#include <clocale>
#include <cstdlib>
#include <cstring>
#include <filesystem>

extern char** environ;

namespace JoyvaneTest {

TurkishLocale::TurkishLocale() {
    std::string target = folder.Path() + "/" + name;
    char* argv[] = {const_cast<char*>("localedef"),
                    const_cast<char*>("-i"),
                    const_cast<char*>("tr_TR"),
                    const_cast<char*>("-f"),
                    const_cast<char*>("UTF-8"),
                    target.data(),
                    nullptr};
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // Silences standard output only; what localedef writes to standard error still shows.
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    pid_t pid = 0;
    const int spawned = posix_spawnp(&pid, argv[0], &actions, nullptr, argv, environ);
    posix_spawn_file_actions_destroy(&actions);
    if (spawned != 0) {
        // posix_spawnp returns the error number itself, so errno is not consulted.
        error = std::string("cannot start localedef: ") + std::strerror(spawned);
        return;
    }
    int status = 0;
    waitpid(pid, &status, 0);
    // localedef may end with status 1 for mere warnings; the compiled tables are what count.
    if (!std::filesystem::exists(target + "/LC_CTYPE")) {
        // This is the raw wait status, so an exit code of 1 reads as 256.
        error = "localedef -i tr_TR -f UTF-8 made no locale (status " + std::to_string(status) +
                "); Debian's locales package holds its sources";
    }
}

bool TurkishLocale::Use() const {
    setenv("LOCPATH", folder.Path().c_str(), 1);
    if (std::setlocale(LC_ALL, name) == nullptr) {
        return false;
    }
    return std::tolower('I') != 'i' && std::toupper('i') != 'I';
}

} // namespace JoyvaneTest
