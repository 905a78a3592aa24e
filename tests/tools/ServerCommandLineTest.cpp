// joyvane-server's own arguments: --help and --version answer and exit without a display or a
// server, as do unknown options and a missing display, each with its message; a start without
// XDG_RUNTIME_DIR (root in a plain terminal) gives a private runtime folder instead of Qt's
// warning; a second start of the same user says that the first runs.

#include "ChildProcess.h"
#include "TempFolder.h"
#include "WaitFor.h"

#include <gtest/gtest.h>

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace {

const std::string server = JOYVANE_BINARY_DIR "/joyvane-server";
// No display and no platform: a program that made its QApplication would fail.
const std::vector<std::string> noDisplay{"DISPLAY=", "QT_QPA_PLATFORM=", "WAYLAND_DISPLAY="};

TEST(ServerCommandLine, HelpAndVersionAnswerWithoutADisplay) {
    for (const char* help : {"--help", "-h"}) {
        const ProcessResult result = RunProcess({server, "-platform", "xcb", help}, noDisplay);
        ASSERT_TRUE(result.finished);
        EXPECT_EQ(result.status, 0) << result.err;
        EXPECT_EQ(result.err, "");
        for (const std::string& part :
             {std::string("Usage: joyvane-server [Qt options]\n"), std::string("TCP 8989"),
              std::string("UDP 8989"), std::string("TCP 8988"), std::string("UDP 8990"),
              std::string("~/.JoyvaneServer/"), std::string("JOYVANE_SHARE_DIR"),
              "\n  " + std::string(JOYVANE_BINARY_DIR) + "/share\n"}) {
            EXPECT_NE(result.out.find(part), std::string::npos) << part << " in\n" << result.out;
        }
    }
    const ProcessResult version = RunProcess({server, "--version"}, noDisplay);
    EXPECT_EQ(version.status, 0) << version.err;
    EXPECT_EQ(version.out, "joyvane-server " JOYVANE_VERSION "\n");
}

// Nothing starts: no server, no window, not even the user's folder.
TEST(ServerCommandLine, AnUnknownArgumentGivesTheUsageAndStatusTwo) {
    const JoyvaneTest::TempFolder temp{"joyvane-options"};
    const struct {
        std::vector<std::string> arguments;
        std::string said;
    } cases[] = {
        {{"--verison"}, "unknown option '--verison'."},
        {{"-platform", "offscreen", "--port", "9000"}, "unknown option '--port'."},
        {{"-style=fusion", "-x"}, "unknown option '-x'."},
        {{"-reverse=1"}, "unknown option '-reverse=1'."},
        {{"-platform"}, "option '-platform' needs a value."},
        {{"start"}, "unexpected argument 'start'."},
    };
    for (const auto& [arguments, said] : cases) {
        SCOPED_TRACE(said);
        std::vector<std::string> command{server};
        command.insert(command.end(), arguments.begin(), arguments.end());
        const ProcessResult result =
            RunProcess(command, {"HOME=" + temp.Path(), "QT_QPA_PLATFORM=offscreen"},
                       std::chrono::seconds(20));
        ASSERT_TRUE(result.finished) << "it started";
        EXPECT_EQ(result.status, 2);
        EXPECT_EQ(result.err.rfind("joyvane-server: " + said + "\n\nUsage: joyvane-server", 0), 0u)
            << result.err;
        EXPECT_EQ(result.out, "");
        EXPECT_FALSE(std::filesystem::exists(temp.Path() + "/.JoyvaneServer"));
    }
}

// Before Qt's platform would abort the program, it says what is missing and how to run without
// a screen; Qt's own options and other platforms pass.
TEST(ServerCommandLine, WithoutADisplayItSaysSoAndHowToRunWithoutAScreen) {
    const JoyvaneTest::TempFolder temp{"joyvane-no-display"};
    const std::string way = "To run without a screen, start it as\n"
                            "  JOYVANE_INPUT=uinput QT_QPA_PLATFORM=offscreen joyvane-server\n";
    const struct {
        std::vector<std::string> arguments;
        std::vector<std::string> environment;
        std::string said;
    } cases[] = {
        {{}, noDisplay, "joyvane-server: no display: DISPLAY is not set.\n"},
        {{}, {"DISPLAY=:4095", "QT_QPA_PLATFORM="}, "cannot open the display \":4095\".\n"},
        {{"-display", ":4094"}, noDisplay, "cannot open the display \":4094\".\n"},
        {{"-platform", "xcb"}, {"DISPLAY=", "QT_QPA_PLATFORM=offscreen"}, "DISPLAY is not set"},
        {{}, {"DISPLAY=", "QT_QPA_PLATFORM=xcb:nograb"}, "DISPLAY is not set"},
    };
    for (const auto& [arguments, environment, said] : cases) {
        SCOPED_TRACE(said);
        std::vector<std::string> command{server};
        command.insert(command.end(), arguments.begin(), arguments.end());
        std::vector<std::string> variables = environment;
        variables.push_back("HOME=" + temp.Path());
        const ProcessResult result = RunProcess(command, variables, std::chrono::seconds(20));
        ASSERT_TRUE(result.finished);
        EXPECT_EQ(result.status, 1);
        EXPECT_NE(result.err.find(said), std::string::npos) << result.err;
        EXPECT_NE(result.err.find(way), std::string::npos) << result.err;
        EXPECT_FALSE(std::filesystem::exists(temp.Path() + "/.JoyvaneServer"));
    }
}

// The running server's ID in its lock file, once it can be brought forward; empty until then.
std::string AnnouncedID(const std::string& home) {
    std::ifstream file(home + "/.JoyvaneServer/server.lock");
    std::ostringstream text;
    text << file.rdbuf();
    return text.str();
}

// The second start ends at once with the message on the terminal; the first, asked to come
// forward, goes on serving.
TEST(ServerCommandLine, ASecondStartSaysTheFirstIsRunning) {
    const JoyvaneTest::TempFolder temp{"joyvane-second"};
    const std::vector<std::string> environment{"HOME=" + temp.Path(), "QT_QPA_PLATFORM=offscreen"};
    ChildProcess first({server, "-platform", "offscreen"}, environment);
    ASSERT_TRUE(JoyvaneTest::WaitFor([&] { return !AnnouncedID(temp.Path()).empty(); },
                                     std::chrono::seconds(30)))
        << "the first did not start";

    const ProcessResult second = RunProcess({server}, environment, std::chrono::seconds(20));
    ASSERT_TRUE(second.finished) << "a second server started";
    EXPECT_EQ(second.status, 1);
    EXPECT_EQ(second.err, "joyvane-server: Joyvane Server is already running.\n");

    const ProcessResult gamepads =
        RunProcess({ClientPath(), "gamepads", "--timeout", "2"}, {"HOME=" + temp.Path()});
    EXPECT_EQ(gamepads.status, 0) << "the first stopped: " << gamepads.err;
    first.Interrupt();
    const ProcessResult result = first.Wait(std::chrono::seconds(20));
    EXPECT_TRUE(result.finished);
    EXPECT_EQ(result.status, 0) << result.err;
}

TEST(ServerCommandLine, WithoutARuntimeFolderItMakesAPrivateOneQuietly) {
    const JoyvaneTest::TempFolder temp{"joyvane-runtime"};
    ChildProcess run({server}, {"HOME=" + temp.Path(), "TMPDIR=" + temp.Path(),
                                "XDG_RUNTIME_DIR=", "QT_QPA_PLATFORM=offscreen"});
    // Serving means Qt has started and looked its folders up.
    ProcessResult gamepads;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    do {
        gamepads =
            RunProcess({ClientPath(), "gamepads", "--timeout", "1"}, {"HOME=" + temp.Path()});
    } while (gamepads.status != 0 && std::chrono::steady_clock::now() < deadline);
    ASSERT_EQ(gamepads.status, 0) << gamepads.err;
    run.Interrupt();
    const ProcessResult result = run.Wait(std::chrono::seconds(20));
    EXPECT_EQ(result.err.find("XDG_RUNTIME_DIR"), std::string::npos) << result.err;

    const std::string folder = temp.Path() + "/runtime-" + getpwuid(geteuid())->pw_name;
    struct stat status {};
    ASSERT_EQ(lstat(folder.c_str(), &status), 0) << folder;
    EXPECT_TRUE(S_ISDIR(status.st_mode));
    EXPECT_EQ(status.st_mode & 0777, 0700u);
    EXPECT_EQ(status.st_uid, geteuid());
}

} // namespace
