/*
 * Drives an XTestInjector against a live X server and looks at the outcome through a separate
 * observer, which reports the keys and buttons that are down and the pointer's place. The two are
 * not in step, so a change is awaited by polling, and the absence of one is checked after a marker
 * key has gone through. The fixture releases keys and buttons after its tests, since the server
 * keeps their state when a client leaves. The tests outside the fixture change DISPLAY to take the
 * server away, and put it back before they observe.
 */
#include "WaitFor.h"
#include "XObserver.h"

#include "XTestInjector.h"

#include <gtest/gtest.h>
#include <X11/Xlib.h>
#include <X11/keysym.h>
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>

// POSIX leaves the declaration of environ to the program; it hands this process's environment to
// the X server spawned below.
extern char** environ;

namespace {

// Polls an X condition until it holds or two seconds pass.
bool Eventually(const std::function<bool()>& condition) {
    return JoyvaneTest::WaitFor(condition, std::chrono::seconds(2));
}

class XTestInjectorTest : public ::testing::Test {
protected:
    // A fatal failure here keeps the test body from running, so no body works with an observer
    // that has no display.
    void SetUp() override { ASSERT_NE(observer.Get(), nullptr) << "needs an X display"; }
    // A key left down would still be down for the next test, whose DownCount would then be wrong.
    // Releasing one that is already up does no harm, so the keys are released whether or not the
    // test pressed them.
    void TearDown() override {
        for (KeySym keysym : {XK_Shift_L, XK_Control_L, XK_a}) {
            injector.SendKeyEvent(static_cast<int32_t>(keysym), 0);
        }
        for (int button = 0; button < 3; ++button) {
            injector.SendMouseEvent(button, 0, 0, 0);
        }
        injector.Flush();
        // Waiting here keeps a late release from falling into the next test.
        EXPECT_TRUE(Eventually([&] { return observer.DownCount() == 0 && !observer.Buttons(); }));
    }
    // Requests of one connection are handled in order: once this press shows, everything
    // sent before it has been handled too.
    bool Settled() {
        // The release is sent even when the press was never seen, so the marker key does not stay
        // down. Its release is awaited as well, because callers read DownCount next and Control
        // must not be part of it.
        Key(XK_Control_L, 1);
        bool seen = Eventually([&] { return observer.IsDown(observer.Code(XK_Control_L)); });
        Key(XK_Control_L, 0);
        return seen && Eventually([&] { return !observer.IsDown(observer.Code(XK_Control_L)); });
    }

    // Flushes at once, so that a poll that follows is not waiting for a request still held in the
    // buffer.
    void Key(int32_t keysym, int32_t value) {
        injector.SendKeyEvent(keysym, value);
        injector.Flush();
    }
    void Mouse(int32_t button, int32_t value, int32_t dx, int32_t dy) {
        injector.SendMouseEvent(button, value, dx, dy);
        injector.Flush();
    }

    JoyvaneTest::XObserver observer;
    XTestInjector injector;
};

TEST_F(XTestInjectorTest, PressesWhenPositiveAndReleasesOtherwise) {
    KeyCode shift = observer.Code(XK_Shift_L);
    // Keycode 0 means that no key carries the keysym, and then there would be nothing to watch.
    ASSERT_NE(shift, 0);
    struct Step {
        int32_t value;
        bool down;
    };
    // The expected states alternate, so each step has to bring a change and cannot pass on what
    // the step before left. The values sit at both ends of the range: 65535 is a press, while -1
    // and INT_MIN are releases like 0.
    const Step steps[] = {{1, true},   {0, false},      {65535, true},
                          {-1, false}, {INT_MAX, true}, {INT_MIN, false}};
    for (const Step& step : steps) {
        Key(XK_Shift_L, step.value);
        EXPECT_TRUE(Eventually([&] { return observer.IsDown(shift) == step.down; }))
            << "value " << step.value;
    }
}

TEST_F(XTestInjectorTest, KeysymsWithoutKeyInjectNothing) {
    for (int32_t keysym : {-1, 0, INT_MIN, 0x7FFFFF00}) {
        Key(keysym, 1);
    }
    // Nothing is expected to happen, so there is no change to poll for. Once the marker has gone
    // through, the presses before it have been handled and a count of 0 means something.
    ASSERT_TRUE(Settled());
    EXPECT_EQ(observer.DownCount(), 0);
}

TEST_F(XTestInjectorTest, UpperCaseLetterPressesItsKeyAlone) {
    // XK_A sits on the same key as XK_a, one shift level up. A count of 1 shows that no Shift is
    // pressed along with it. TearDown lets the key go through XK_a.
    Key(XK_A, 1);
    EXPECT_TRUE(Eventually([&] { return observer.IsDown(observer.Code(XK_a)); }));
    EXPECT_EQ(observer.DownCount(), 1);
}

TEST_F(XTestInjectorTest, MouseButtonsMapToLeftRightMiddle) {
    struct Case {
        int32_t button;
        unsigned int mask;
    };
    // X numbers the buttons left, middle, right as 1, 2, 3, so the injector's 1 (right) becomes
    // Button3 and its 2 (middle) becomes Button2.
    const Case cases[] = {{0, Button1Mask}, {1, Button3Mask}, {2, Button2Mask}};
    for (const Case& c : cases) {
        // For buttons -1 is a press too, unlike for keys, where it releases.
        for (int32_t press : {1, -1, 65535}) {
            Mouse(c.button, press, 0, 0);
            EXPECT_TRUE(Eventually([&] { return observer.Buttons() == c.mask; }))
                << c.button << " " << press;
            Mouse(c.button, 0, 0, 0);
            EXPECT_TRUE(Eventually([&] { return observer.Buttons() == 0; })) << c.button;
        }
    }
}

TEST_F(XTestInjectorTest, MotionIsRelativeAndPressesNothing) {
    // Starts from a known place far enough from the screen's edges that the small moves are not
    // cut short: 200 + 5 = 205 and 200 - 3 = 197.
    observer.Warp(200, 200);
    ASSERT_TRUE(Eventually([&] { return observer.PointerAt(200, 200); }));
    Mouse(-1, 0, 5, -3);
    EXPECT_TRUE(Eventually([&] { return observer.PointerAt(205, 197); }));
    // Button 3 is one past the last that is mapped. Its motion still counts and brings the pointer
    // back to 200, 200, but its press must not show.
    Mouse(3, 1, -5, 3);
    EXPECT_TRUE(Eventually([&] { return observer.PointerAt(200, 200); }));
    EXPECT_EQ(observer.Buttons(), 0u);
}

TEST_F(XTestInjectorTest, FollowsKeyboardMapChanges) {
    const KeySym added = XK_Greek_alpha;
    ASSERT_EQ(observer.Code(added), 0) << "the keysym must start unmapped";
    // A first press without a key must do nothing, and must not keep the injector from finding the
    // key once the keysym is mapped.
    Key(static_cast<int32_t>(added), 1);
    ASSERT_TRUE(Settled());
    EXPECT_EQ(observer.DownCount(), 0);

    KeyCode freeCode = observer.UnusedCode();
    ASSERT_NE(freeCode, 0);
    observer.MapKey(freeCode, added);

    // The change reaches the injector's connection as an event; try until it has arrived.
    EXPECT_TRUE(Eventually([&] {
        // The press is sent anew on each poll, as one sent before the new map is known does
        // nothing. The first that takes effect ends the loop.
        Key(static_cast<int32_t>(added), 1);
        return observer.IsDown(static_cast<KeyCode>(freeCode));
    }));
    Key(static_cast<int32_t>(added), 0);
    EXPECT_TRUE(Eventually([&] { return !observer.IsDown(static_cast<KeyCode>(freeCode)); }));
    // The keyboard map belongs to the server and outlives this test, so the key is emptied again,
    // after its release has been seen. Another run needs the keysym unmapped at its start.
    observer.MapKey(freeCode, NoSymbol);
}

TEST(XTestInjectorWithoutDisplayTest, DoesNothing) {
    // The value is copied because the pointer from getenv need not stay valid once the environment
    // changes.
    std::string saved = getenv("DISPLAY") ? getenv("DISPLAY") : "";
    unsetenv("DISPLAY");
    {
        XTestInjector injector;
        injector.SendKeyEvent(XK_a, 1);
        injector.SendMouseEvent(0, 1, 5, 5);
        injector.SendKeyEvent(XK_a, 0);
        injector.Flush();
    }
    // Now there is a name to connect to, but no server is expected behind it, so a failed
    // connection is tried as well as a missing name.
    setenv("DISPLAY", ":65000", 1);
    {
        XTestInjector injector;
        injector.SendKeyEvent(XK_a, 1);
        injector.SendMouseEvent(0, 1, 5, 5);
        injector.Flush();
    }
    setenv("DISPLAY", saved.c_str(), 1);
    // Made after DISPLAY is back, so it looks at the real server. The second round never released
    // its key and button, so a press that had slipped through would still be down here.
    JoyvaneTest::XObserver observer;
    ASSERT_NE(observer.Get(), nullptr);
    EXPECT_EQ(observer.DownCount(), 0);
    EXPECT_EQ(observer.Buttons(), 0u);
}

// A private X server that can be killed under the injector.
class PrivateXServer {
public:
    // Starts Xvfb and waits until it has told its display number. With -displayfd the server picks
    // a free number and writes it to the descriptor once it is ready, so no number is fixed here
    // and a client can connect as soon as the constructor returns. On failure the name stays
    // empty, which the test checks.
    PrivateXServer() {
        int fds[2];
        if (pipe(fds) != 0) {
            return;
        }
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        // The child finds the pipe's write end as descriptor 3, the number given after -displayfd.
        posix_spawn_file_actions_adddup2(&actions, fds[1], 3);
        posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
        posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
        const char* argv[] = {"Xvfb", "-displayfd", "3", "-noreset", "-nolisten", "tcp", nullptr};
        if (posix_spawnp(&pid, "Xvfb", &actions, nullptr, const_cast<char**>(argv), environ) != 0) {
            // The pid is not defined after a failed spawn, and Kill must not signal a process that
            // is not ours.
            pid = -1;
        }
        posix_spawn_file_actions_destroy(&actions);
        // The parent's write end has to be closed before the read. Otherwise a server that dies
        // early would leave the read waiting for good, since the pipe would never reach its end.
        close(fds[1]);
        char number[16] = {};
        ssize_t got = read(fds[0], number, sizeof number - 1);
        close(fds[0]);
        if (got > 0) {
            // The zeroed buffer keeps one spare byte, so the number is terminated. "99\n" has
            // length 3, loses its line end and becomes ":99".
            name = ":" + std::string(number, std::strlen(number) - (number[got - 1] == '\n'));
        }
    }
    ~PrivateXServer() { Kill(); }

    const std::string& GetName() const { return name; }
    // Waits for the process to end, so the server is gone when this returns. Setting pid to -1
    // makes a second call, such as the destructor's, do nothing rather than signal a number that
    // may be in use again.
    void Kill() {
        if (pid > 0) {
            kill(pid, SIGTERM);
            waitpid(pid, nullptr, 0);
            pid = -1;
        }
    }

private:
    pid_t pid = -1;
    std::string name;
};

TEST(XTestInjectorVanishingDisplayTest, SurvivesAndReconnects) {
    std::string saved = getenv("DISPLAY") ? getenv("DISPLAY") : "";
    // Made outside the block so that one and the same injector sees the private server come, die
    // and be replaced by the real one.
    XTestInjector injector;
    {
        PrivateXServer first;
        // Stops while DISPLAY is still unchanged, so there is nothing to put back.
        ASSERT_FALSE(first.GetName().empty());
        setenv("DISPLAY", first.GetName().c_str(), 1);
        injector.SendKeyEvent(XK_a, 1);
        injector.SendKeyEvent(XK_a, 0);
        injector.Flush();
        first.Kill();
        // Reading finds the connection's end rather than nothing to read.
        injector.ReadEvents();
        // The dead server's display number is free again and may go to the X server of a test
        // running beside this one; the attempts to reconnect must not reach it.
        unsetenv("DISPLAY");
        // Several rounds, so that sending is tried again after an attempt has already failed. None
        // of this may end the test program.
        for (int i = 0; i < 5; ++i) {
            injector.SendKeyEvent(XK_a, 1);
            injector.SendMouseEvent(0, 1, 1, 1);
            injector.Flush();
        }
    }
    setenv("DISPLAY", saved.c_str(), 1);
    JoyvaneTest::XObserver observer;
    ASSERT_NE(observer.Get(), nullptr);
    KeyCode a = observer.Code(XK_a);
    // The press is repeated because one sent before the injector has a connection again has no
    // effect.
    EXPECT_TRUE(Eventually([&] {
        injector.SendKeyEvent(XK_a, 1);
        injector.Flush();
        return observer.IsDown(a);
    }));
    // No fixture cleans up after this test, so it releases the key itself and waits for that.
    injector.SendKeyEvent(XK_a, 0);
    injector.Flush();
    EXPECT_TRUE(Eventually([&] { return !observer.IsDown(a); }));
}

} // namespace
