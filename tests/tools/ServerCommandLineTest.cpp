// joyvane-server's own arguments: --help and --version answer and exit without a display or a
// server; a start without XDG_RUNTIME_DIR (root in a plain terminal) gives a private runtime
// folder instead of Qt's warning.

#include "ChildProcess.h"
#include "TempFolder.h"

#include <gtest/gtest.h>

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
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
