// Runs the real joyvane-server on the private Xvfb and plays the user with a second X client:
// it finds the program's windows by their titles and answers them through XTest.

// Before Xlib, whose None and Bool macros break the test framework's headers.
#include <gtest/gtest.h>

#include "TempFolder.h"
#include "TestClient.h"
#include "TurkishLocale.h"
#include "WaitFor.h"
#include "XObserver.h"

#include "Datagrams.h"
#include "Messages.h"
#include "Uuid.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <optional>
#include <string>
#include <thread>
#include <vector>

// Checks what only the running program can show: its windows, exit status, folders, port and
// injected keys. Program owns the child process and XConnection the test's own link to the
// display; the BinaryTest fixture joins them by polling for a window, acting on it and then
// reading the exit status. The child inherits DISPLAY from the test, so both meet on the same X
// server. Three of the tests need port 8989 for themselves, so they cannot run side by side on one
// machine.
extern char** environ;

namespace {

using Clock = std::chrono::steady_clock;
// The limit of each single wait, not of a whole test. The waits poll and return as soon as they
// have their answer, so a long limit costs time only when something fails.
constexpr auto deadline = std::chrono::seconds(30);

// Owns the connection, which is null when the display cannot be opened; the fixture's SetUp checks
// that before a test uses it. Xlib keeps one error handler for the whole process, so the one set
// here covers other connections too and stays after the destructor.
class XConnection {
public:
    XConnection() : display(XOpenDisplay(nullptr)) {
        // The program's windows may vanish between two requests (a box closes on the first
        // Return); a request on a window that is gone is no failure of this test.
        XSetErrorHandler([](::Display*, XErrorEvent*) { return 0; });
    }
    ~XConnection() {
        if (display != nullptr) {
            XCloseDisplay(display);
        }
    }
    XConnection(const XConnection&) = delete;
    XConnection& operator=(const XConnection&) = delete;

    ::Display* Get() const { return display; }

    // The first mapped window below the root whose name is title.
    std::optional<Window> FindWindow(const std::string& title) const {
        return Find(DefaultRootWindow(display), title);
    }

private:
    // Searches depth first, each child before its own subtree. Looking only at the root's children
    // would miss a window that a window manager has put into a frame.
    std::optional<Window> Find(Window parent, const std::string& title) const {
        Window root = 0;
        Window parentOut = 0;
        Window* children = nullptr;
        unsigned int count = 0;
        // Fails when the window vanished after its parent listed it; the search then goes on with
        // the next sibling.
        if (XQueryTree(display, parent, &root, &parentOut, &children, &count) == 0) {
            return std::nullopt;
        }
        std::optional<Window> found;
        for (unsigned int i = 0; i < count && !found; ++i) {
            char* name = nullptr;
            XWindowAttributes attributes{};
            if (XFetchName(display, children[i], &name) != 0 && name != nullptr) {
                // A window can carry its title before it is shown. IsViewable also demands that
                // all its ancestors are mapped, so the window found can take the focus.
                if (title == name && XGetWindowAttributes(display, children[i], &attributes) &&
                    attributes.map_state == IsViewable) {
                    found = children[i];
                }
                // Both the name and the list of children are allocated by Xlib and belong to the
                // caller.
                XFree(name);
            }
            if (!found) {
                found = Find(children[i], title);
            }
        }
        if (children != nullptr) {
            XFree(children);
        }
        return found;
    }

    ::Display* display;
};

// Owns one server process from spawn to reaping. Once status is set the process has been reaped
// and its pid may be given to another, so no method waits for it or kills it after that.
class Program {
public:
    // Starts the server with the given environment changes; an empty value unsets a name.
    explicit Program(const std::vector<std::pair<std::string, std::string>>& changes) {
        std::vector<std::string> entries;
        for (char** entry = environ; *entry != nullptr; ++entry) {
            const std::string text = *entry;
            const std::string name = text.substr(0, text.find('='));
            bool changed = false;
            // Names to be changed are first left out and then added with their new value, so none
            // appears twice. With HOME set to "" the child has no HOME at all, rather than an
            // empty one.
            for (const auto& change : changes) {
                changed = changed || change.first == name;
            }
            if (!changed) {
                entries.push_back(text);
            }
        }
        for (const auto& [name, value] : changes) {
            if (!value.empty()) {
                entries.push_back(name + "=" + value);
            }
        }
        // The pointers are taken only now that entries is complete: adding another string could
        // move the earlier ones and leave the pointers dangling.
        std::vector<char*> environment;
        for (std::string& entry : entries) {
            environment.push_back(entry.data());
        }
        environment.push_back(nullptr);
        std::string binary = std::string(JOYVANE_BINARY_DIR) + "/joyvane-server";
        char* argv[] = {binary.data(), nullptr};
        started =
            posix_spawn(&pid, binary.c_str(), nullptr, nullptr, argv, environment.data()) == 0;
    }
    ~Program() {
        // A test that fails early leaves the server running. Killing and reaping it here frees the
        // port for the next test and leaves no zombie.
        if (started && !status) {
            kill(pid, SIGKILL);
            waitpid(pid, nullptr, 0);
        }
    }
    Program(const Program&) = delete;
    Program& operator=(const Program&) = delete;

    bool Started() const { return started; }

    // The exit status once the process ended, nothing when the deadline passed first.
    std::optional<int> Wait() {
        const auto end = Clock::now() + deadline;
        while (!status && Clock::now() < end) {
            int raw = 0;
            if (waitpid(pid, &raw, WNOHANG) == pid) {
                // Death by a signal is put above the exit statuses, which end at 255: signal 11
                // gives 1011 and cannot pass for an expected status.
                status = WIFEXITED(raw) ? WEXITSTATUS(raw) : 1000 + WTERMSIG(raw);
            } else {
                std::this_thread::sleep_for(std::chrono::milliseconds(20));
            }
        }
        return status;
    }

    // Asks without blocking. When the process has just ended this call reaps it, so the status
    // must be kept here: a later waitpid in Wait would no longer find the child.
    bool Running() {
        int raw = 0;
        if (!status && waitpid(pid, &raw, WNOHANG) == pid) {
            status = WIFEXITED(raw) ? WEXITSTATUS(raw) : 1000 + WTERMSIG(raw);
        }
        return !status;
    }

private:
    pid_t pid = 0;
    bool started = false;
    std::optional<int> status;
};

// Each test gets its own connection and an empty home. Program is a local of the test body, so the
// server is gone before temp is destroyed.
class BinaryTest : public ::testing::Test {
protected:
    // A fatal failure here keeps the test body from running with a null display.
    void SetUp() override { ASSERT_NE(display.Get(), nullptr) << "needs the test's Xvfb"; }

    // Gives up as soon as the program ends, so a server that exits at start fails the test at once
    // rather than after the deadline.
    std::optional<Window> WaitForWindow(Program& program, const std::string& title) {
        const auto end = Clock::now() + deadline;
        while (Clock::now() < end && program.Running()) {
            if (auto window = display.FindWindow(title)) {
                return window;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        return std::nullopt;
    }

    // Gives the box the keyboard focus and presses Return on it, as a user would.
    void PressReturn(Window window) {
        XSetInputFocus(display.Get(), window, RevertToParent, CurrentTime);
        // Makes the X server handle the focus change before the keys come; XTest keys go to
        // whichever window has the focus.
        XSync(display.Get(), False);
        const KeyCode code = XKeysymToKeycode(display.Get(), XK_Return);
        XTestFakeKeyEvent(display.Get(), code, True, CurrentTime);
        // Without the release the key would stay down on the display, for later tests as well.
        XTestFakeKeyEvent(display.Get(), code, False, CurrentTime);
        XSync(display.Get(), False);
    }

    // What a window manager sends when the user closes a window.
    void Close(Window window) {
        XEvent event{};
        event.xclient.type = ClientMessage;
        event.xclient.window = window;
        event.xclient.message_type = XInternAtom(display.Get(), "WM_PROTOCOLS", False);
        event.xclient.format = 32;
        // Asks the program to close the window itself, so it can shut down in order and return its
        // own exit status; destroying the window from outside would not give it that chance.
        event.xclient.data.l[0] =
            static_cast<long>(XInternAtom(display.Get(), "WM_DELETE_WINDOW", False));
        event.xclient.data.l[1] = CurrentTime;
        // With an empty event mask the event goes to the client that created the window.
        XSendEvent(display.Get(), window, False, NoEventMask, &event);
        XSync(display.Get(), False);
    }

    // Answers the "Error" box with Return and gives the program's exit status.
    std::optional<int> AnswerErrorBox(Program& program) {
        const auto box = WaitForWindow(program, "Error");
        EXPECT_TRUE(box.has_value()) << "no window titled Error";
        // The box may not have taken the first key press while it was still being mapped.
        for (int attempt = 0; attempt < 50 && box && program.Running(); ++attempt) {
            PressReturn(*box);
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
        return program.Wait();
    }

    XConnection display;
    JoyvaneTest::TempFolder temp{"joyvane-binary-test"};
    // Initialised from temp, so it must be declared after it.
    const std::filesystem::path home = temp.Path();
};

TEST_F(BinaryTest, MissingHomeShowsTheErrorBoxAndExitsWithMinusOne) {
    Program program({{"HOME", ""}, {"QT_QPA_PLATFORM", "xcb"}});
    ASSERT_TRUE(program.Started());
    // An exit status keeps only the low eight bits, so -1 arrives as 255.
    EXPECT_EQ(AnswerErrorBox(program), 255);
}

TEST_F(BinaryTest, TakenPortShowsTheErrorBoxAndExitsWithMinusOne) {
    const int taken = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(8989);
    address.sin_addr.s_addr = htonl(INADDR_ANY);
    // Fails here, before the server starts, if something else already holds the port. The socket
    // stays open until the program has exited, so the server cannot get the port in between.
    ASSERT_EQ(bind(taken, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    ASSERT_EQ(listen(taken, 1), 0);
    Program program({{"HOME", home.string()}, {"QT_QPA_PLATFORM", "xcb"}});
    ASSERT_TRUE(program.Started());
    EXPECT_EQ(AnswerErrorBox(program), 255);
    close(taken);
}

TEST_F(BinaryTest, ServesOnPort8989UntilTheWindowIsClosed) {
    Program program({{"HOME", home.string()}, {"QT_QPA_PLATFORM", "xcb"}});
    ASSERT_TRUE(program.Started());
    const auto window = WaitForWindow(program, "Joyvane Server");
    ASSERT_TRUE(window.has_value()) << "the main window did not appear";
    // Checked as soon as the window is up, so the folders must exist by the time it is shown.
    EXPECT_TRUE(std::filesystem::is_directory(home / ".JoyvaneServer" / "Configurations"));
    EXPECT_TRUE(std::filesystem::is_directory(home / ".JoyvaneServer" / "Gamepads"));

    const int client = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(8989);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    EXPECT_EQ(connect(client, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    close(client);

    Close(*window);
    // Closing the main window must end the process, and with status 0, unlike the error boxes
    // above.
    EXPECT_EQ(program.Wait(), 0);
}

// QApplication takes the locale from the environment before the built-in gamepad is read: on a
// Turkish desktop its RIGHT must still be X's Right.
TEST_F(BinaryTest, TurkishDesktopInjectsRightForButtonTwo) {
    const JoyvaneTest::TurkishLocale turkish;
    ASSERT_EQ(turkish.Error(), "");
    Program program({{"HOME", home.string()},
                     {"QT_QPA_PLATFORM", "xcb"},
                     {"LOCPATH", turkish.Folder()},
                     {"LC_ALL", JoyvaneTest::TurkishLocale::name},
                     {"LANG", JoyvaneTest::TurkishLocale::name}});
    ASSERT_TRUE(program.Started());
    ASSERT_TRUE(WaitForWindow(program, "Joyvane Server").has_value());

    JoyvaneTest::TestClient client(8989);
    ASSERT_TRUE(client.IsConnected());
    Joyvane::DeviceID device{};
    device[0] = 7;
    const uint32_t session = client.OpenSession(device);
    const Joyvane::UUID builtIn = Joyvane::ParseUUID("16F628FA-215C-49D8-B651-E3DB524E3A3E");
    ASSERT_TRUE(client.Send(Joyvane::EncodeGamePadRequest({session, builtIn}, 0)));
    const JoyvaneTest::Reply reply = client.ReadReply();
    ASSERT_EQ(reply.header.type, Joyvane::GamePadDataReplyType);
    // The gamepad's data is read to its end before the first button is sent.
    ASSERT_TRUE(client.Receive(Joyvane::DecodeReplyValue(reply.body)).has_value());

    const int udp = socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(8989);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // The datagram has no connection of its own; the session from the TCP side ties it to the
    // gamepad requested there. State 1 presses button 2 and 0 releases it.
    const auto sendButton = [&](int32_t state) {
        const auto event = Joyvane::EncodeButtonEvent({session, 2, state});
        sendto(udp, event.data(), event.size(), 0, reinterpret_cast<sockaddr*>(&address),
               sizeof address);
    };
    JoyvaneTest::XObserver observer;
    const unsigned char right = observer.Code(XK_Right);
    sendButton(1);
    // A button event gets no reply here, so the key's state is polled. The press must be seen
    // before the release is sent: a key that never went down would pass the second check.
    EXPECT_TRUE(JoyvaneTest::WaitFor([&] { return observer.IsDown(right); }));
    sendButton(0);
    EXPECT_TRUE(JoyvaneTest::WaitFor([&] { return !observer.IsDown(right); }));
    close(udp);
}

} // namespace
