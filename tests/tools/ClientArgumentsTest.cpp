// Bad command lines and silent hosts: each gives a clear message on stderr and a non-zero
// status, and a host that does not answer is given up on within the time-out.

#include "ChildProcess.h"
#include "TempFolder.h"

#include "Socket.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <thread>
#include <string>
#include <vector>

namespace {

// The client's two kinds of failure: 2 when the command line itself is rejected, 1 when a
// well-formed command could not be carried out.
constexpr int UsageStatus = 2;
constexpr int FailureStatus = 1;

// One row of the table: message need only occur somewhere in standard error, so a row can give
// just the telling part of it.
struct BadCall {
    std::vector<std::string> arguments;
    int status;
    std::string message;
};

// Runs the built client as a separate process, with HOME in a temporary folder so that results do
// not depend on the user's own home.
class ClientArgumentsTest : public ::testing::Test {
protected:
    ProcessResult Run(std::vector<std::string> arguments,
                      std::chrono::milliseconds limit = std::chrono::seconds(20)) {
        // The program's path goes in front, as argv[0]. The vector is taken by value so the
        // caller's list stays as it was, which ExpectFailures relies on when it prints and runs
        // the same row.
        arguments.insert(arguments.begin(), ClientPath());
        return RunProcess(arguments, {"HOME=" + home.string()}, limit);
    }

    // Checks each row for its status, its message and an empty standard output. A client that
    // overruns its limit ends the whole helper through ASSERT_TRUE, so later rows are not run; a
    // wrong status or message lets them go on.
    void ExpectFailures(const std::vector<BadCall>& calls) {
        for (const BadCall& call : calls) {
            std::string words;
            for (const std::string& argument : call.arguments) {
                words += " '" + argument + "'";
            }
            // Names the row in a failure's report, with quotes showing where each argument begins
            // and ends.
            SCOPED_TRACE(words);
            const ProcessResult result = Run(call.arguments);
            ASSERT_TRUE(result.finished);
            EXPECT_EQ(result.status, call.status);
            EXPECT_NE(result.err.find(call.message), std::string::npos) << result.err;
            EXPECT_EQ(result.out, "");
        }
    }

    // Must stay declared before home, which is initialised from its path.
    JoyvaneTest::TempFolder temp{"joyvane-client-args"};
    const std::filesystem::path home = temp.Path();
};

// A loopback port with nothing listening on it.
int ClosedPort() {
    Socket socket;
    // Port 0 lets the kernel pick a free port, which GetLocalPort then reports. Listen is not
    // called, so a TCP connection to it is refused.
    socket.Bind("127.0.0.1", 0, false);
    return socket.GetLocalPort();
}

// Usage rows fail on the words alone and need no server; failure rows get past them and stop at a
// file, a host name or a connection. Some rows mark a boundary: "press -1" is refused for its
// range and not as an unknown option, 3000000000 lies above the limit of 2147483647, and "89x"
// shows that digits followed by other characters are no number.
TEST_F(ClientArgumentsTest, RejectsBadCommandLines) {
    ExpectFailures({
        {{}, UsageStatus, "Usage: joyvane-client COMMAND"},
        {{"launch"}, UsageStatus, "joyvane-client: unknown command 'launch'."},
        {{"--port", "1"}, UsageStatus, "unknown command '--port'"},
        {{"fetch"}, UsageStatus, "joyvane-client fetch: missing UUID."},
        {{"fetch", "16F628FA-215C-49D8-B651-E3DB524E3A3E"},
         UsageStatus,
         "option '--output' is required."},
        {{"fetch", "not-a-uuid", "-o", "x"}, UsageStatus, "UUID must be a UUID such as"},
        {{"fetch", "16F628FA-215C-49D8-B651-E3DB524E3A3E", "-o"},
         UsageStatus,
         "option '--output' needs a value (FILE)."},
        {{"gamepads", "--port"}, UsageStatus, "option '--port' needs a value (PORT)."},
        {{"gamepads", "--port", "0"}, UsageStatus, "--port must be a whole number from 1 to 65535"},
        {{"gamepads", "--port", "89x"}, UsageStatus, "not '89x'"},
        {{"gamepads", "--timeout", "0"}, UsageStatus, "--timeout must be a number of seconds"},
        {{"gamepads", "--timeout", "soon"}, UsageStatus, "not 'soon'"},
        {{"gamepads", "--colour", "red"}, UsageStatus, "unknown option '--colour'."},
        {{"gamepads", "extra"}, UsageStatus, "unexpected argument 'extra'."},
        {{"select"}, UsageStatus, "missing NAME."},
        {{"press"}, UsageStatus, "missing INDEX."},
        {{"press", "-1"}, UsageStatus, "INDEX must be a whole number from 0 to 2147483647"},
        {{"press", "1", "--gamepad", "pad"}, UsageStatus, "--gamepad must be a UUID"},
        {{"tap", "1", "--hold", "-5"}, UsageStatus, "--hold must be a whole number from 0"},
        {{"move", "5"}, UsageStatus, "missing DY."},
        {{"move", "5", "3000000000"}, UsageStatus, "DY must be a whole number"},
        {{"ds2key", "/xx0"}, UsageStatus, "'/xx0' is not a DS2Key command"},
        {{"ds2key", "/du0extra"}, UsageStatus, "is not a DS2Key command"},
        {{"discover", "--broadcast"}, UsageStatus, "needs a value (ADDRESS)"},
        {{"validate"}, UsageStatus, "missing FILE."},
        {{"validate", "a", "b"}, UsageStatus, "unexpected argument 'b'."},
        // "--" ends the options: what follows is an argument, whatever it looks like.
        {{"gamepads", "--", "--port"}, UsageStatus, "unexpected argument '--port'."},
        {{"move", "--", "-10"}, UsageStatus, "missing DY."},
        {{"move", "--", "-x", "5"}, UsageStatus, "DX must be a whole number"},
        {{"validate", "--", "--help"},
         FailureStatus,
         "joyvane-client validate: Could not open file --help: No such file or directory."},
        // A file that cannot be read says why, in the system's words.
        {{"validate", "/no/such/folder/pad.gamepad"},
         FailureStatus,
         "Could not open file /no/such/folder/pad.gamepad: No such file or directory."},
        {{"gamepads", "--host", "no-such-host.invalid"},
         FailureStatus,
         "joyvane-client gamepads: Failed to resolve hostname."},
        {{"gamepads", "--port", std::to_string(ClosedPort())},
         FailureStatus,
         "joyvane-client gamepads: Could not connect to host: Connection refused."},
    });
}

// The overview must list each command, and each command must explain itself with status 0 and a
// silent standard error. A new command has to be added to this list by hand to be covered.
TEST_F(ClientArgumentsTest, HelpGoesToStandardOutputForEveryCommand) {
    const ProcessResult overview = Run({"--help"});
    ASSERT_TRUE(overview.finished);
    EXPECT_EQ(overview.status, 0);
    for (const std::string command : {"discover", "gamepads", "fetch", "configurations", "select",
                                      "press", "release", "tap", "move", "ds2key", "validate"}) {
        SCOPED_TRACE(command);
        // The line break and two spaces in front tie the match to the start of a list entry, so a
        // mention of "press" in running text does not count.
        EXPECT_NE(overview.out.find("\n  " + command + " "), std::string::npos);
        const ProcessResult help = Run({command, "--help"});
        ASSERT_TRUE(help.finished);
        EXPECT_EQ(help.status, 0);
        // rfind with position 0 can match only at the start, so this demands that the help begins
        // with the usage line.
        EXPECT_EQ(help.out.rfind("Usage: joyvane-client " + command, 0), 0u) << help.out;
        EXPECT_NE(help.out.find("--help"), std::string::npos);
        EXPECT_EQ(help.err, "");
    }
}

// The usage line has to show -o outside the bracketed options, and the option's own line has to
// end in "(required)". Both are compared with their exact spacing, so a change to the help's
// column layout needs a change here.
TEST_F(ClientArgumentsTest, FetchHelpSaysTheOutputIsRequired) {
    const ProcessResult help = Run({"fetch", "--help"});
    ASSERT_TRUE(help.finished);
    EXPECT_EQ(help.out.rfind("Usage: joyvane-client fetch UUID -o FILE [options]\n", 0), 0u)
        << help.out;
    EXPECT_NE(help.out.find("  -o, --output FILE         Where to write the package. (required)\n"),
              std::string::npos)
        << help.out;
}

// Something else listens on the address, a web server or proxy for instance: the client says
// so, and quotes the answer's first line when it is text.
TEST_F(ClientArgumentsTest, PeerThatIsNoJoyvaneServerIsNamed) {
    // Text is quoted up to its line end and at most 64 characters, hence 100 x's in and 64 out.
    // Other bytes are shown as two big-endian 32-bit numbers: in the last case 00 00 00 08 is type
    // 8, and "GET ", 47 45 54 20 in hex, is length 1195725856. That case passes its size of 16
    // explicitly, because a plain literal would end at the first zero byte.
    const struct {
        std::string answer;
        std::string said;
    } cases[] = {
        {"HTTP/1.1 400 Bad Request\r\nContent-Length: 0\r\n\r\n",
         "(it answered \"HTTP/1.1 400 Bad Request\")."},
        {"SSH-2.0-OpenSSH_9.2p1 Debian-2+deb12u3\r\n",
         "(it answered \"SSH-2.0-OpenSSH_9.2p1 Debian-2+deb12u3\")."},
        {std::string(100, 'x'), "(it answered \"" + std::string(64, 'x') + "\")."},
        {std::string(16, '\xff'), "(it answered type 4294967295, length 4294967295)."},
        {std::string("\0\0\0\x08GET /x\r\n\0\0\0\0", 16),
         "(it answered type 8, length 1195725856)."},
    };
    for (const auto& [answer, said] : cases) {
        SCOPED_TRACE(said);
        Socket listener;
        listener.Bind("127.0.0.1", 0, false);
        // Listening starts before the client does, so its connection is queued even if the peer
        // thread has not reached Accept yet.
        listener.Listen(1);
        const std::string port = std::to_string(listener.GetLocalPort());
        std::thread peer([&listener, &answer] {
            Socket connection;
            listener.Accept(&connection);
            char request[64];
            // Takes the request before answering, as a real server would. The second Recv then
            // keeps the connection open until the client sends more or hangs up, so the client
            // judges the answer and not a sudden close.
            connection.Recv(request, sizeof request);
            connection.SendAll(answer.data(), static_cast<int>(answer.size()));
            connection.Recv(request, sizeof request);
        });
        const ProcessResult result = Run({"gamepads", "--port", port, "--timeout", "2"});
        // Joined before the first ASSERT, which may leave the test: destroying a thread that is
        // still joinable would end the whole process.
        peer.join();
        ASSERT_TRUE(result.finished);
        EXPECT_EQ(result.status, FailureStatus);
        EXPECT_EQ(result.err, "joyvane-client gamepads: 127.0.0.1:" + port +
                                  ": this is not a Joyvane Server " + said + "\n");
    }
}

// A listener that accepts at the kernel's level but never answers a request.
TEST_F(ClientArgumentsTest, SilentServerIsGivenUpWithinTheTimeOut) {
    Socket silent;
    silent.Bind("127.0.0.1", 0, false);
    // Accept is never called, so the connections stay in the queue. The backlog of 4 has room for
    // the three clients run below; with a full queue they would fail at connecting instead of
    // waiting for an answer.
    silent.Listen(4);
    const std::string port = std::to_string(silent.GetLocalPort());
    for (const std::string command : {"gamepads", "configurations", "press"}) {
        SCOPED_TRACE(command);
        std::vector<std::string> arguments{command, "--port", port, "--timeout", "0.5"};
        if (command == "press") {
            // press needs an INDEX, without which it would fail as a usage error before it
            // connects.
            arguments.push_back("3");
        }
        // The 10 seconds are far above the client's own 0.5, so a slow machine passes while a
        // client that ignores its time-out is killed and reported.
        const ProcessResult result = Run(arguments, std::chrono::seconds(10));
        ASSERT_TRUE(result.finished) << "still waiting after 10 s";
        EXPECT_EQ(result.status, FailureStatus);
        EXPECT_EQ(result.err, "joyvane-client " + command +
                                  ": The server did not answer within the time-out.\n");
    }
}

// With the listen queue full, the kernel drops further connection attempts unanswered.
TEST_F(ClientArgumentsTest, UnansweredConnectIsGivenUpWithinTheTimeOut) {
    Socket full;
    full.Bind("127.0.0.1", 0, false);
    // Even a backlog of 0 lets Linux queue a connection, so the loop below fills the queue until
    // an attempt fails.
    full.Listen(0);
    const int port = full.GetLocalPort();
    // Keeps the connected sockets alive to the end of the test, so that their places in the queue
    // stay taken while the client tries.
    std::vector<std::unique_ptr<Socket>> queued;
    for (int i = 0; i < 4; ++i) {
        queued.push_back(std::make_unique<Socket>());
        try {
            queued.back()->Connect("127.0.0.1", port, 200);
        } catch (const std::runtime_error&) {
            // A failed attempt shows that the queue takes no more, which is the state the client
            // is meant to meet.
            break;
        }
    }
    const ProcessResult result = Run(
        {"gamepads", "--port", std::to_string(port), "--timeout", "0.5"}, std::chrono::seconds(10));
    ASSERT_TRUE(result.finished) << "still waiting after 10 s";
    EXPECT_EQ(result.status, FailureStatus);
    // The message speaks of connecting, unlike the silent server's, so the two ways of running out
    // of time stay distinguishable.
    EXPECT_EQ(result.err, "joyvane-client gamepads: Could not connect to host: Connection timed "
                          "out.\n");
}

TEST_F(ClientArgumentsTest, DiscoveryWithoutAnswerFails) {
    // A port nobody serves: the probe goes out and no reply comes back.
    const ProcessResult result = Run({"discover", "--broadcast", "127.0.0.1", "--port",
                                      std::to_string(ClosedPort()), "--timeout", "0.3"},
                                     std::chrono::seconds(10));
    ASSERT_TRUE(result.finished);
    EXPECT_EQ(result.status, FailureStatus);
    // The time is repeated as it was given, 0.3, without rounding or added digits.
    EXPECT_EQ(result.err, "joyvane-client discover: No server answered within 0.3 seconds.\n");
    EXPECT_EQ(result.out, "");
}

TEST_F(ClientArgumentsTest, AProbeThatCannotGoOutSaysWhyAndHowToAskOneServer) {
    // A network namespace of its own has no route at all, like a machine with only loopback.
    const ProcessResult result =
        RunProcess({"/usr/bin/unshare", "--net", ClientPath(), "discover", "--timeout", "0.3"},
                   {"HOME=" + home.string()}, std::chrono::seconds(10));
    // This prefix marks unshare's own complaint, for example when the user may not create a
    // namespace. The client did not run then, so the test is skipped instead of failed.
    if (result.err.starts_with("unshare:")) {
        GTEST_SKIP() << "cannot make a network namespace here: " << result.err;
    }
    ASSERT_TRUE(result.finished);
    EXPECT_EQ(result.status, FailureStatus);
    EXPECT_EQ(result.err, "joyvane-client discover: Could not send the discovery probe to "
                          "255.255.255.255: Network is unreachable. To ask one server, give its "
                          "address with --broadcast (127.0.0.1 for this computer's).\n");
    EXPECT_EQ(result.out, "");
}

} // namespace
