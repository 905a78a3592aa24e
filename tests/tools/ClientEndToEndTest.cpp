// The real joyvane-server on the test's Xvfb, driven by joyvane-client as a phone would drive
// it; a second X client watches the keyboard and the pointer.

// Before Xlib, whose None and Bool macros break the test framework's headers.
#include <gtest/gtest.h>

#include "ChildProcess.h"
#include "Files.h"
#include "TempFolder.h"
#include "WaitFor.h"
#include "XObserver.h"

#include <X11/Xlib.h>
#include <X11/keysym.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;
using JoyvaneTest::ReadFile;

constexpr auto deadline = std::chrono::seconds(20);
constexpr const char* builtIn = "16F628FA-215C-49D8-B651-E3DB524E3A3E";

// Polls a condition until it holds or the deadline passes.
bool WaitFor(const std::function<bool()>& condition) {
    return JoyvaneTest::WaitFor(condition, deadline);
}

class ClientEndToEndTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        homeFolder = std::make_unique<JoyvaneTest::TempFolder>("joyvane-e2e");
        home = homeFolder->Path();
        fs::create_directories(home / ".JoyvaneServer" / "Configurations");
        // Button 9 (DS2Key's B) sends "c"; the other buttons keep the gamepad's keys.
        std::ofstream(home / ".JoyvaneServer" / "Configurations" / "DS2Key.config")
            << "16f628fa-215c-49d8-b651-e3db524e3a3e:9:99,-1,-1\n";
        server = std::make_unique<ChildProcess>(
            std::vector<std::string>{JOYVANE_BINARY_DIR "/joyvane-server"},
            std::vector<std::string>{"HOME=" + home.string()});
        // Only this server lists the DS2Key configuration of this HOME, so another program
        // on port 8989 cannot pass for it.
        ready = WaitFor([] {
            return RunProcess({ClientPath(), "configurations", "--timeout", "1"},
                              {"HOME=" + home.string()})
                       .out == "<Default>\nDS2Key\n";
        });
        observer = std::make_unique<JoyvaneTest::XObserver>();
    }

    static void TearDownTestSuite() {
        observer.reset();
        server.reset();
        homeFolder.reset();
    }

    void SetUp() override {
        ASSERT_TRUE(ready) << "the server did not answer, or another program holds port 8989";
        ASSERT_NE(observer->Get(), nullptr);
    }

    static ProcessResult Client(std::vector<std::string> arguments) {
        arguments.insert(arguments.begin(), ClientPath());
        return RunProcess(arguments, {"HOME=" + home.string()});
    }

    static void ExpectSuccess(const std::vector<std::string>& arguments) {
        const ProcessResult result = Client(arguments);
        ASSERT_TRUE(result.finished);
        EXPECT_EQ(result.status, 0) << result.err;
    }

    static bool KeyDown(KeySym keysym) {
        const unsigned char code = observer->Code(keysym);
        return code != 0 && observer->IsDown(code);
    }

    static std::pair<int, int> Pointer() { return observer->PointerPosition(); }

    static inline std::unique_ptr<JoyvaneTest::TempFolder> homeFolder;
    static inline fs::path home;
    static inline std::unique_ptr<ChildProcess> server;
    static inline bool ready = false;
    static inline std::unique_ptr<JoyvaneTest::XObserver> observer;
};

TEST_F(ClientEndToEndTest, DiscoversTheServerOnLoopback) {
    const ProcessResult result = Client({"discover", "--broadcast", "127.0.0.1", "--timeout", "1"});
    ASSERT_TRUE(result.finished);
    EXPECT_EQ(result.status, 0) << result.err;
    // The server's name starts empty.
    EXPECT_EQ(result.out, "127.0.0.1\t\n");
}

TEST_F(ClientEndToEndTest, ListsAndFetchesTheBuiltInGamePad) {
    const ProcessResult list = Client({"gamepads"});
    EXPECT_EQ(list.status, 0) << list.err;
    EXPECT_EQ(list.out, "16f628fa-215c-49d8-b651-e3db524e3a3e\tDefault Gamepad\n"
                        "4fbb50d4-f805-4dba-a2f2-5fce521d5475\tController\n");

    const fs::path copy = home / "fetched.gamepad";
    ExpectSuccess({"fetch", builtIn, "-o", copy.string()});
    EXPECT_EQ(ReadFile(copy), ReadFile(JOYVANE_BUILT_IN_GAMEPAD));

    const fs::path nothing = home / "nothing.gamepad";
    const ProcessResult unknown =
        Client({"fetch", "00000000-0000-0000-0000-000000000001", "-o", nothing.string()});
    EXPECT_EQ(unknown.status, 1);
    EXPECT_EQ(unknown.err, "joyvane-client fetch: Gamepad was not found.\n");
    EXPECT_FALSE(fs::exists(nothing)) << "a failed fetch leaves no file";

    const fs::path nowhere = home / "no-such-folder" / "x.gamepad";
    const ProcessResult unwritable = Client({"fetch", builtIn, "-o", nowhere.string()});
    EXPECT_EQ(unwritable.status, 1);
    EXPECT_EQ(unwritable.err, "joyvane-client fetch: Could not open file " + nowhere.string() +
                                  ": No such file or directory.\n");
}

// A button the session's gamepad does not have is refused before anything is sent: the
// built-in gamepad has 17, 0 to 16.
TEST_F(ClientEndToEndTest, AButtonTheGamepadLacksIsRefused) {
    const std::vector<std::string> calls[] = {
        {"tap", "99"}, {"press", "17"}, {"release", "17"}, {"tap", "2147483647", "--hold", "0"}};
    for (const std::vector<std::string>& call : calls) {
        const ProcessResult result = Client(call);
        EXPECT_EQ(result.status, 1) << call[0];
        EXPECT_EQ(result.err, "joyvane-client " + call[0] +
                                  ": The gamepad \"Default Gamepad\" has no button " + call[1] +
                                  ": its buttons are 0 to 16. Nothing was sent.\n");
        EXPECT_EQ(result.out, "");
    }
    // Its last button is there.
    ExpectSuccess({"tap", "16", "--hold", "0"});
}

// What the guide says of press, tap and release: the key stays down between press and release
// unless a tap of the same button comes between them, whose release lets it go; a press of what
// is held changes nothing.
TEST_F(ClientEndToEndTest, ATapBetweenPressAndReleaseLetsTheKeyGo) {
    ASSERT_FALSE(KeyDown(XK_z));
    ExpectSuccess({"press", "8"});
    ASSERT_TRUE(WaitFor([] { return KeyDown(XK_z); }));
    ExpectSuccess({"press", "8"});
    ExpectSuccess({"tap", "10", "--hold", "0"});
    EXPECT_TRUE(KeyDown(XK_z)) << "another button's tap leaves it down";
    ExpectSuccess({"tap", "8", "--hold", "0"});
    EXPECT_TRUE(WaitFor([] { return !KeyDown(XK_z); }));
    ExpectSuccess({"release", "8"});
    EXPECT_FALSE(KeyDown(XK_z));
}

TEST_F(ClientEndToEndTest, ListsAndSelectsConfigurations) {
    const ProcessResult list = Client({"configurations"});
    EXPECT_EQ(list.status, 0) << list.err;
    EXPECT_EQ(list.out, "<Default>\nDS2Key\n");
    ExpectSuccess({"select", "DS2Key"});
    ExpectSuccess({"select", "<Default>"});
    const ProcessResult missing = Client({"select", "Nowhere"});
    EXPECT_EQ(missing.status, 1);
    EXPECT_EQ(missing.err, "joyvane-client select: Configuration not found.\n");
}

TEST_F(ClientEndToEndTest, KeepsOneDeviceID) {
    ExpectSuccess({"configurations"});
    const fs::path idFile = home / ".JoyvaneServer" / "client-device-id";
    const std::string id = ReadFile(idFile);
    EXPECT_EQ(id.size(), 16u);
    ExpectSuccess({"gamepads"});
    EXPECT_EQ(ReadFile(idFile), id);
}

TEST_F(ClientEndToEndTest, PressAndReleaseDriveTheKeyboard) {
    // Button 8 (A on the built-in gamepad) sends Z by default.
    ASSERT_FALSE(KeyDown(XK_z));
    ExpectSuccess({"press", "8"});
    EXPECT_TRUE(WaitFor([] { return KeyDown(XK_z); }));
    ExpectSuccess({"release", "8"});
    EXPECT_TRUE(WaitFor([] { return !KeyDown(XK_z); }));

    // The configuration's binding replaces the default key.
    ExpectSuccess({"press", "9", "--configuration", "DS2Key"});
    EXPECT_TRUE(WaitFor([] { return KeyDown(XK_c); }));
    EXPECT_FALSE(KeyDown(XK_x));
    ExpectSuccess({"release", "9", "--configuration", "DS2Key"});
    EXPECT_TRUE(WaitFor([] { return !KeyDown(XK_c); }));
}

// The client keeps its session between commands: what one command pressed stays down through
// the next, and a chosen configuration stays chosen.
TEST_F(ClientEndToEndTest, ThePressOfOneCommandOutlivesTheNext) {
    ASSERT_FALSE(KeyDown(XK_z));
    ExpectSuccess({"press", "8"});
    ASSERT_TRUE(WaitFor([] { return KeyDown(XK_z); }));
    ExpectSuccess({"gamepads"});
    ExpectSuccess({"configurations"});
    // A release that a new session would have caused comes before this press on the desktop.
    ExpectSuccess({"press", "10"});
    ASSERT_TRUE(WaitFor([] { return KeyDown(XK_a); }));
    EXPECT_TRUE(KeyDown(XK_z));
    ExpectSuccess({"release", "8"});
    ExpectSuccess({"release", "10"});
    EXPECT_TRUE(WaitFor([] { return !KeyDown(XK_z) && !KeyDown(XK_a); }));
}

TEST_F(ClientEndToEndTest, ASelectedConfigurationStaysChosen) {
    ExpectSuccess({"select", "DS2Key"});
    ExpectSuccess({"press", "9"});
    EXPECT_TRUE(WaitFor([] { return KeyDown(XK_c); }));
    EXPECT_FALSE(KeyDown(XK_x));
    ExpectSuccess({"release", "9"});
    EXPECT_TRUE(WaitFor([] { return !KeyDown(XK_c); }));
    ExpectSuccess({"select", "<Default>"});
    ExpectSuccess({"press", "9"});
    EXPECT_TRUE(WaitFor([] { return KeyDown(XK_x); }));
    ExpectSuccess({"release", "9"});
    EXPECT_TRUE(WaitFor([] { return !KeyDown(XK_x); }));
}

// The kept ID is stored per server; one the server does not know (a restarted server's, or a
// damaged file) gives way to a new session, whose ID is kept instead.
TEST_F(ClientEndToEndTest, AnUnknownKeptSessionIsReplaced) {
    ExpectSuccess({"gamepads"});
    const fs::path kept = home / ".JoyvaneServer" / "client-sessions" / "127.0.0.1:8989";
    const std::string id = ReadFile(kept);
    ASSERT_EQ(id.size(), 4u);
    ExpectSuccess({"configurations", "--host", "localhost"});
    EXPECT_EQ(ReadFile(kept), id) << "the same server, by another name, keeps the session";
    for (const std::string& stored :
         {std::string("\x00\x00\x00\x07", 4), std::string("abc"), std::string("abcde")}) {
        JoyvaneTest::WriteFile(kept, stored);
        const ProcessResult result = Client({"gamepads"});
        EXPECT_EQ(result.status, 0) << result.err;
        EXPECT_EQ(result.out, "16f628fa-215c-49d8-b651-e3db524e3a3e\tDefault Gamepad\n"
                              "4fbb50d4-f805-4dba-a2f2-5fce521d5475\tController\n");
        const std::string replaced = ReadFile(kept);
        EXPECT_EQ(replaced.size(), 4u);
        EXPECT_NE(replaced, stored);
    }
}

TEST_F(ClientEndToEndTest, SaysWhatItDidUnlessQuiet) {
    const std::string copy = (home / "said.gamepad").string();
    const std::vector<std::pair<std::vector<std::string>, std::string>> cases{
        {{"tap", "15", "--hold", "0"}, "Tapped button 15 on 127.0.0.1:8989.\n"},
        {{"press", "15"}, "Pressed button 15 on 127.0.0.1:8989.\n"},
        {{"release", "15", "--port", "8989"}, "Released button 15 on 127.0.0.1:8989.\n"},
        {{"move", "0", "0"}, "Moved the pointer by 0, 0 on 127.0.0.1:8989.\n"},
        {{"select", "<Default>", "--host", "localhost"},
         "Selected configuration <Default> on localhost:8989.\n"},
        {{"fetch", builtIn, "-o", copy},
         "Saved gamepad 16f628fa-215c-49d8-b651-e3db524e3a3e to " + copy + " (" +
             std::to_string(fs::file_size(JOYVANE_BUILT_IN_GAMEPAD)) + " bytes).\n"},
        {{"ds2key", "/be1"}, "Sent /be1 to 127.0.0.1:8989.\n"},
    };
    for (const auto& [arguments, said] : cases) {
        ProcessResult result = Client(arguments);
        EXPECT_EQ(result.status, 0) << arguments[0] << ": " << result.err;
        EXPECT_EQ(result.out, said);
        std::vector<std::string> quiet = arguments;
        quiet.push_back("--quiet");
        result = Client(quiet);
        EXPECT_EQ(result.status, 0) << arguments[0] << ": " << result.err;
        EXPECT_EQ(result.out, "") << arguments[0];
    }
    EXPECT_TRUE(WaitFor([] { return !KeyDown(XK_BackSpace); }));
}

TEST_F(ClientEndToEndTest, TapHoldsTheKeyForItsTime) {
    // Button 14 (Start) sends Return; watched while the client holds it.
    ChildProcess tap({ClientPath(), "tap", "14", "--hold", "3000"}, {"HOME=" + home.string()});
    EXPECT_TRUE(WaitFor([] { return KeyDown(XK_Return); }));
    const ProcessResult result = tap.Wait(deadline);
    ASSERT_TRUE(result.finished);
    EXPECT_EQ(result.status, 0) << result.err;
    EXPECT_TRUE(WaitFor([] { return !KeyDown(XK_Return); }));
}

TEST_F(ClientEndToEndTest, MoveShiftsThePointerWithTheMouseSpeed) {
    observer->Warp(300, 300);
    ASSERT_TRUE(WaitFor([] { return Pointer() == std::make_pair(300, 300); }));
    // At the default speed 5: 10 becomes 45 and -3 becomes -9.
    ExpectSuccess({"move", "10", "-3"});
    EXPECT_TRUE(WaitFor([] { return Pointer() == std::make_pair(345, 291); }))
        << Pointer().first << "," << Pointer().second;
    // After "--" a negative number is an amount, even where it could be taken for an option.
    ExpectSuccess({"move", "--", "-10", "5"});
    EXPECT_TRUE(WaitFor([] { return Pointer() == std::make_pair(300, 311); }))
        << Pointer().first << "," << Pointer().second;
}

TEST_F(ClientEndToEndTest, DS2KeyCommandsUseTheDS2KeyConfiguration) {
    ExpectSuccess({"ds2key", "/bb0"});
    EXPECT_TRUE(WaitFor([] { return KeyDown(XK_c); }));
    ExpectSuccess({"ds2key", "/bb1"});
    EXPECT_TRUE(WaitFor([] { return !KeyDown(XK_c); }));
    // No binding for up in the configuration: the gamepad's own key.
    ExpectSuccess({"ds2key", "/du0"});
    EXPECT_TRUE(WaitFor([] { return KeyDown(XK_Up); }));
    ExpectSuccess({"ds2key", "/du1"});
    EXPECT_TRUE(WaitFor([] { return !KeyDown(XK_Up); }));
}

} // namespace
