#include "RunProgram.h"
#include "Server.h"

#include "FileUtilities.h"

#include <QApplication>

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <iostream>
#include <memory>
#include <string>
#include <string_view>

namespace {

void PrintUsage() {
    std::cout
        << "Usage: joyvane-server [Qt options]\n"
           "Lets a phone or tablet (its gamepad app, or just its web browser) or a Nintendo DS\n"
           "running DS2Key act as a gamepad for this desktop over the local network: its\n"
           "buttons become key presses, mouse buttons and pointer motion. The window shows who\n"
           "plays and edits the key bindings; close it, or press Ctrl-C, to stop the server.\n"
           "\n"
           "Ports:\n"
           "  TCP 8989  the gamepad apps' control connections\n"
           "  UDP 8989  button presses, discovery probes and DS2Key commands\n"
           "  TCP 8988  the web gamepad page for a phone's browser\n"
           "  UDP 8990  on the clients: where discovery answers go\n"
           "\n"
           "Files:\n"
           "  ~/.JoyvaneServer/  installed gamepads (Gamepads/), key configurations\n"
           "                     (Configurations/), the web page's secret (web-secret) and who\n"
           "                     may play\n"
           "  "
        << Joyvane::ShareFolderPath()
        << "\n"
           "                     the built-in Default.gamepad and Controller.gamepad and the\n"
           "                     web page (web/): the JOYVANE_SHARE_DIR this program was built\n"
           "                     with\n"
           "\n"
           "Options:\n"
           "  -h, --help         Show this help.\n"
           "  --version          Print the version.\n"
           "Any other argument goes to Qt, such as -platform offscreen or -display DISPLAY.\n";
}

// Without XDG_RUNTIME_DIR (root in a plain terminal) Qt falls back to TMPDIR/runtime-USER and
// warns at every start. Naming that folder, made private beforehand, silences the warning yet
// keeps Qt's own complaint about a folder of the wrong owner or mode.
void PrepareRuntimeFolder() {
    if (const char* set = std::getenv("XDG_RUNTIME_DIR"); set != nullptr && *set != '\0') {
        return;
    }
    const char* temp = std::getenv("TMPDIR");
    const passwd* user = getpwuid(geteuid());
    const std::string folder = std::string(temp != nullptr && *temp != '\0' ? temp : "/tmp") +
                               "/runtime-" +
                               (user != nullptr ? user->pw_name : std::to_string(geteuid()));
    mkdir(folder.c_str(), 0700);
    setenv("XDG_RUNTIME_DIR", folder.c_str(), 1);
}

} // namespace

int main(int argc, char* argv[]) {
    for (int i = 1; i < argc; ++i) {
        const std::string_view argument = argv[i];
        if (argument == "--help" || argument == "-h") {
            PrintUsage();
            return 0;
        }
        if (argument == "--version") {
            std::cout << "joyvane-server " << JOYVANE_VERSION << "\n";
            return 0;
        }
    }
    PrepareRuntimeFolder();
    QApplication application(argc, argv);
    return RunProgram([] { return std::make_unique<Server>("0.0.0.0", 8989); });
}
