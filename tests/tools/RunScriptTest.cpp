// The README's first step on a machine without a display: ./scripts/run builds both programs,
// says where they are, starts the server on a private Xvfb, and the client it names reaches
// that server. Ctrl-C stops it.

#include "ChildProcess.h"
#include "TempFolder.h"
#include "WaitFor.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <string>
#include <utility>

namespace {

// The path after prefix on the line of the script's output that starts with it.
std::string PathAfter(const std::string& output, const std::string& prefix) {
    const std::size_t start = output.find(prefix);
    if (start == std::string::npos) {
        return "";
    }
    const std::size_t from = start + prefix.size();
    return output.substr(from, output.find_first_of(" \n", from) - from);
}

bool IsProgram(const std::string& path) {
    return std::filesystem::is_regular_file(path) && access(path.c_str(), X_OK) == 0;
}

TEST(RunScript, SaysWhereBothProgramsAreAndTheClientReachesTheServer) {
    const JoyvaneTest::TempFolder home{"joyvane-run-script"};
    ChildProcess run({JOYVANE_SOURCE_DIR "/scripts/run"},
                     {"HOME=" + home.Path(), "DISPLAY=", "QT_QPA_PLATFORM=xcb"});
    // The script configures and builds first, which is quick once the build is up to date.
    ASSERT_TRUE(run.WaitForOutput("run: starting", std::chrono::minutes(4))) << run.OutputSoFar();
    const std::string& output = run.OutputSoFar();
    EXPECT_NE(output.find("run: no DISPLAY was set"), std::string::npos) << output;

    const std::string server = PathAfter(output, "run: the server is ");
    const std::string client = PathAfter(output, "run: the command-line client is ");
    EXPECT_TRUE(IsProgram(server)) << output;
    EXPECT_EQ(std::filesystem::path(server).filename(), "joyvane-server");
    ASSERT_TRUE(IsProgram(client)) << output;
    EXPECT_EQ(std::filesystem::path(client).filename(), "joyvane-client");

    // A program the hints name is there, or the hint says which package brings it.
    for (const auto& [program, package] :
         {std::pair<std::string, std::string>{"convert", "imagemagick"},
          {"xdotool", "xdotool"},
          {"xwd", "x11-apps"}}) {
        SCOPED_TRACE(program);
        if (output.find(program) == std::string::npos) {
            continue;
        }
        const ProcessResult installed =
            RunProcess({"/usr/bin/dpkg-query", "-W", "-f=${Status}", package}, {});
        EXPECT_TRUE(installed.out == "install ok installed" ||
                    output.find("apt-get install " + package) != std::string::npos)
            << output;
    }

    ProcessResult gamepads;
    EXPECT_TRUE(JoyvaneTest::WaitFor(
        [&] {
            gamepads = RunProcess({client, "gamepads", "--timeout", "1"}, {"HOME=" + home.Path()});
            return gamepads.status == 0;
        },
        std::chrono::seconds(30)))
        << gamepads.err;
    EXPECT_EQ(gamepads.out, "16f628fa-215c-49d8-b651-e3db524e3a3e\tDefault Gamepad\n"
                            "4fbb50d4-f805-4dba-a2f2-5fce521d5475\tController\n");

    run.Interrupt();
    EXPECT_TRUE(run.Wait(std::chrono::seconds(20)).finished);
}

} // namespace
