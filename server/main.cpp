/*
 * Starts the server program: it answers help and version requests, rejects bad arguments and an
 * unusable display, and only then creates the Qt application and hands control to RunProgram.
 * ReadArguments condenses the command line into an Arguments value, which DisplayProblem combines
 * with the environment to judge whether Qt could open its window. These checks and
 * PrepareRuntimeFolder have to run before QApplication is constructed, because Qt acts on the
 * arguments and the environment at that point. The exit status is 2 for bad arguments, 1 for a
 * display problem, and otherwise 0 or RunProgram's result.
 */
#include "RunProgram.h"
#include "Server.h"

#include "FileUtilities.h"

#include <QApplication>

#include <X11/Xlib.h>

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <iostream>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace {

void PrintUsage(std::ostream& out) {
    out << "Usage: joyvane-server [Qt options]\n"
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
           "Qt's own options, such as -platform offscreen or -display DISPLAY, go to Qt.\n"
           "\n"
           "Without a screen (a computer in a cupboard, a session over SSH), run it as\n"
           "  JOYVANE_INPUT=uinput QT_QPA_PLATFORM=offscreen joyvane-server\n";
}

// Qt's options, with "--" as well as "-" in front; Qt takes them out of the arguments.
constexpr std::string_view QtOptionsWithValue[] = {"platform",
                                                   "platformpluginpath",
                                                   "platformtheme",
                                                   "plugin",
                                                   "qwindowgeometry",
                                                   "qwindowicon",
                                                   "qwindowtitle",
                                                   "display",
                                                   "geometry",
                                                   "title",
                                                   "name",
                                                   "visual",
                                                   "ncols",
                                                   "cmap",
                                                   "im",
                                                   "session",
                                                   "style",
                                                   "stylesheet"};
// These take no value: "-sync" is accepted, while "-sync=1" fails both lookups and is reported as
// an unknown option.
constexpr std::string_view QtFlags[] = {"reverse", "widgetcount", "nograb", "dograb", "sync"};

// What Qt is told, and the first argument that is neither Qt's nor this program's.
struct Arguments {
    // Empty when the command line names no platform; DisplayProblem then turns to QT_QPA_PLATFORM.
    std::string platform;
    // Optional, so that an empty display given on purpose still overrides DISPLAY.
    std::optional<std::string> display;
    // Empty means that every argument was accepted.
    std::string problem;
};

// Stops at the first problem, so the fields then hold only what came before it. When an option is
// repeated, the last value wins.
Arguments ReadArguments(int argc, char* argv[]) {
    Arguments arguments;
    for (int i = 1; i < argc; ++i) {
        const std::string_view argument = argv[i];
        std::string_view name = argument.substr(argument.starts_with("--") ? 2 : 1);
        std::optional<std::string_view> value;
        // "-style=fusion" as well as "-style fusion".
        if (const std::size_t equals = name.find('='); equals != std::string_view::npos) {
            // The value is taken before name is shortened, as it is cut from the same text. Only
            // the first equals sign splits: "-title=a=b" gives the name "title" and the value
            // "a=b".
            value = name.substr(equals + 1);
            name = name.substr(0, equals);
        }
        const auto known = [name](const auto& list) {
            return std::find(std::begin(list), std::end(list), name) != std::end(list);
        };
        if (!argument.starts_with('-')) {
            arguments.problem = "unexpected argument '" + std::string(argument) + "'.";
        } else if (known(QtFlags) && !value) {
            continue;
        } else if (!known(QtOptionsWithValue)) {
            arguments.problem = "unknown option '" + std::string(argument) + "'.";
        } else if (!value && i + 1 >= argc) {
            arguments.problem = "option '" + std::string(argument) + "' needs a value.";
        } else {
            // Without an equals sign the next argument is consumed, even if it starts with a dash.
            // For "-display :1" at index 1, this reads index 2 and the loop goes on at 3.
            const std::string given(value ? *value : std::string_view(argv[++i]));
            // Only these two matter to DisplayProblem; the other values are skipped here and left
            // in argv for Qt.
            if (name == "platform") {
                arguments.platform = given;
            } else if (name == "display") {
                arguments.display = given;
            }
            continue;
        }
        // Reached only from the branches that set a problem, since accepted arguments continue the
        // loop.
        return arguments;
    }
    return arguments;
}

// Qt ends the program (abort, "Reinstalling the application may fix this problem") when its
// platform finds no display; this says what is wrong first. Empty when the display opens, when
// another platform is chosen, or when Qt may find a Wayland desktop.
std::string DisplayProblem(const Arguments& arguments) {
    std::string platform = arguments.platform;
    // The command line wins over the environment, as it does in Qt.
    if (const char* chosen = std::getenv("QT_QPA_PLATFORM"); platform.empty() && chosen) {
        platform = chosen;
    }
    // A platform may carry parameters after a colon, and only the name before it is compared.
    // Without a colon, find gives npos and the whole text stays.
    platform = platform.substr(0, platform.find(':'));
    const char* displayVariable = std::getenv("DISPLAY");
    const std::string display =
        arguments.display ? *arguments.display : (displayVariable ? displayVariable : "");
    const char* wayland = std::getenv("WAYLAND_DISPLAY");
    // An explicit "xcb" is tested even on a Wayland desktop. With no platform chosen, Wayland
    // excuses only a missing display: if DISPLAY is set, it still has to open.
    if ((!platform.empty() && platform != "xcb") ||
        (platform.empty() && display.empty() && wayland != nullptr && *wayland != '\0')) {
        return {};
    }
    if (!display.empty()) {
        // Opening the display is the real test, since DISPLAY may name a server that is gone or
        // refuses this user.
        if (Display* opened = XOpenDisplay(display.c_str())) {
            XCloseDisplay(opened);
            return {};
        }
    }
    return (display.empty() ? std::string("no display: DISPLAY is not set.")
                            : "cannot open the display \"" + display + "\".") +
           "\nThe window needs a desktop's display. To run without a screen, start it as\n"
           "  JOYVANE_INPUT=uinput QT_QPA_PLATFORM=offscreen joyvane-server\n"
           "(players' input then goes through /dev/uinput: see Permissions in the usage guide).";
}

// Without XDG_RUNTIME_DIR (root in a plain terminal) Qt falls back to TMPDIR/runtime-USER and
// warns at every start. Naming that folder, made private beforehand, silences the warning yet
// keeps Qt's own complaint about a folder of the wrong owner or mode.
void PrepareRuntimeFolder() {
    // A variable that is set but empty counts as unset.
    if (const char* set = std::getenv("XDG_RUNTIME_DIR"); set != nullptr && *set != '\0') {
        return;
    }
    const char* temp = std::getenv("TMPDIR");
    const passwd* user = getpwuid(geteuid());
    // Root without TMPDIR gets "/tmp/runtime-root"; a user ID with no password entry is written as
    // a number, such as "/tmp/runtime-1000".
    const std::string folder = std::string(temp != nullptr && *temp != '\0' ? temp : "/tmp") +
                               "/runtime-" +
                               (user != nullptr ? user->pw_name : std::to_string(geteuid()));
    // Fails when the folder exists already, which leaves its owner and mode as they were for Qt to
    // judge.
    mkdir(folder.c_str(), 0700);
    // The final 1 allows overwriting, needed when the variable exists but is empty.
    setenv("XDG_RUNTIME_DIR", folder.c_str(), 1);
}

} // namespace

int main(int argc, char* argv[]) {
    // A separate pass over all arguments, so that help and version win over any mistake: "--bogus
    // --help" prints the help and returns 0. ReadArguments does not know these options and would
    // reject them.
    for (int i = 1; i < argc; ++i) {
        const std::string_view argument = argv[i];
        if (argument == "--help" || argument == "-h") {
            PrintUsage(std::cout);
            return 0;
        }
        if (argument == "--version") {
            std::cout << "joyvane-server " << JOYVANE_VERSION << "\n";
            return 0;
        }
    }
    // Has to read argv before QApplication removes Qt's options from it.
    const Arguments arguments = ReadArguments(argc, argv);
    if (!arguments.problem.empty()) {
        std::cerr << "joyvane-server: " << arguments.problem << "\n\n";
        PrintUsage(std::cerr);
        return 2;
    }
    if (const std::string problem = DisplayProblem(arguments); !problem.empty()) {
        std::cerr << "joyvane-server: " << problem << "\n";
        return 1;
    }
    PrepareRuntimeFolder();
    QApplication application(argc, argv);
    // RunProgram receives a function that makes the server, not a finished one, so construction
    // happens only when that function is called.
    return RunProgram([] { return std::make_unique<Server>("0.0.0.0", 8989); });
}
