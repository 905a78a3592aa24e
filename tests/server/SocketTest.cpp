/*
 * Runs the Socket wrapper over real loopback sockets and checks what its calls return or throw
 * when set-up fails, when the peer or the socket itself is closed, and when another thread shuts
 * it down. The stream tests with a peer start from a Connection, which joins a client and a server
 * end through a listener; the datagram tests bind sockets of their own. Ports are bound as 0 and
 * read back with GetLocalPort, so the tests need no fixed port.
 */
#include "Socket.h"
#include "ExpectError.h"
#include "ProcessCounts.h"
#include "Watchdog.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <functional>
#include <future>
#include <stdexcept>
#include <string>
#include <thread>

namespace {

using namespace std::chrono_literals;
using JoyvaneTest::CountOpenDescriptors;
using JoyvaneTest::ExpectError;
using JoyvaneTest::Watchdog;

// In network byte order, as sin_addr needs it and as RecvFrom reports a sender; ports are passed
// to Socket in host order.
const uint32_t Loopback = htonl(INADDR_LOOPBACK);

// A connected pair: a listener, the server's end and the client's end.
struct Connection {
    // One thread is enough: the kernel completes the handshake from the listen queue, so connect
    // returns before Accept is called. The client is bound first because Bind gives it the
    // descriptor that connect uses.
    Connection() {
        listener.Bind("127.0.0.1", 0, false);
        listener.Listen(4);
        client.Bind("127.0.0.1", 0, false);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(static_cast<uint16_t>(listener.GetLocalPort()));
        address.sin_addr.s_addr = Loopback;
        EXPECT_EQ(
            connect(client.GetDescriptor(), reinterpret_cast<sockaddr*>(&address), sizeof address),
            0);
        listener.Accept(&server);
    }

    Socket listener;
    Socket server;
    Socket client;
};

TEST(Socket, SetUpFailuresThrowTheirTexts) {
    Socket socket;
    ExpectError([&] { socket.Bind("", 0, false); }, "Failed to resolve hostname.");
    // TEST-NET-1: an address that no interface of this machine has.
    ExpectError([&] { socket.Bind("192.0.2.1", 0, false); }, "Could not bind to host.");
    Socket datagram;
    datagram.Bind("127.0.0.1", 0, true);
    // Datagram sockets have no listen operation, so the failure comes from the system call and not
    // from the address.
    ExpectError([&] { datagram.Listen(4); }, "Could not listen on host.");
    Socket notListening;
    notListening.Bind("127.0.0.1", 0, false);
    Socket target;
    ExpectError([&] { notListening.Accept(&target); }, "Accept() failed.");
    // A failed Accept leaves the target without a descriptor.
    EXPECT_EQ(target.GetDescriptor(), -1);
}

TEST(Socket, CloseIsHarmlessWithoutDescriptorAndTwice) {
    // Counts are compared with a starting value because the test process already has other
    // descriptors open.
    const int before = CountOpenDescriptors();
    Socket socket;
    socket.Close();
    socket.Bind("127.0.0.1", 0, true);
    EXPECT_EQ(CountOpenDescriptors(), before + 1);
    socket.Close();
    socket.Close();
    EXPECT_EQ(socket.GetDescriptor(), -1);
    EXPECT_EQ(CountOpenDescriptors(), before);
}

TEST(Socket, BindAgainReleasesTheOldDescriptor) {
    const int before = CountOpenDescriptors();
    Socket socket;
    socket.Bind("127.0.0.1", 0, false);
    // Going from stream to datagram needs a new descriptor, so a count of one more than before,
    // not two, shows that the first was closed.
    socket.Bind("127.0.0.1", 0, true);
    EXPECT_EQ(CountOpenDescriptors(), before + 1);
}

// With data waiting (with none, the receive would wait for some).
TEST(Socket, RecvAllOfNothingReadsAsClosedPeer) {
    Connection connection;
    ASSERT_EQ(connection.client.SendAll("x", 1), 1);
    timeval wait{5, 0};
    ASSERT_TRUE(connection.server.WaitReadable(&wait));
    char byte;
    EXPECT_EQ(connection.server.RecvAll(&byte, 0), -1);
    EXPECT_EQ(connection.server.SendAll(&byte, 0), -1);
}

TEST(Socket, RecvAllReturnsThePartBeforeThePeerClosed) {
    Connection connection;
    ASSERT_EQ(connection.client.SendAll("abc", 3), 3);
    connection.client.Close();
    char buffer[8];
    // Asks for 8 bytes and gets the 3 that came before the end; only the next call reports -1. A
    // caller must therefore compare the count with the length it asked for.
    EXPECT_EQ(connection.server.RecvAll(buffer, 8), 3);
    EXPECT_EQ(std::string(buffer, 3), "abc");
    EXPECT_EQ(connection.server.RecvAll(buffer, 8), -1);
}

TEST(Socket, SendAllAndRecvAllMoveLargeBuffers) {
    Connection connection;
    std::string sent(1 << 20, '\0');
    for (std::size_t i = 0; i < sent.size(); ++i) {
        // Neighbouring bytes differ by 7 modulo 256, so index 37 gives 259, stored as 3. Lost or
        // swapped bytes then show in the comparison.
        sent[i] = static_cast<char>(i * 7);
    }
    // Sends from a second thread because 1 MiB can exceed what the socket buffers hold, and
    // SendAll would then block with nobody reading.
    auto sender = std::async(std::launch::async, [&] {
        return connection.client.SendAll(sent.data(), static_cast<int>(sent.size()));
    });
    std::string received(sent.size(), '\0');
    EXPECT_EQ(connection.server.RecvAll(received.data(), static_cast<int>(received.size())),
              static_cast<int>(sent.size()));
    EXPECT_EQ(sender.get(), static_cast<int>(sent.size()));
    EXPECT_EQ(received, sent);
}

// Shutdown from another thread wakes a blocked receive and a blocked accept and keeps the
// descriptor, so that it is closed only once no thread is inside a call on it.
TEST(Socket, ShutdownFromAnotherThreadWakesBlockedCalls) {
    // If a wake-up failed, get() would wait forever, and so would the destructor of a future from
    // std::async.
    Watchdog watchdog(20s, "waking blocked socket calls");
    Connection connection;
    auto receiver = std::async(std::launch::async, [&] {
        char byte;
        return connection.server.Recv(&byte, 1);
    });
    auto accepter = std::async(std::launch::async, [&] {
        Socket target;
        // Caught inside the thread so that the error text becomes the future's value and can be
        // compared below.
        try {
            connection.listener.Accept(&target);
            return std::string("accepted");
        } catch (const std::runtime_error& error) {
            return std::string(error.what());
        }
    });
    // Gives both threads time to block. One that starts late still gets the expected result, since
    // a shutdown also affects later calls.
    std::this_thread::sleep_for(50ms);
    connection.server.Shutdown();
    connection.listener.Shutdown();
    EXPECT_GE(connection.server.GetDescriptor(), 0);
    EXPECT_EQ(receiver.get(), -1);
    EXPECT_EQ(accepter.get(), "Accept() failed.");
}

TEST(Socket, CallsOnAClosedSocketFail) {
    Connection connection;
    connection.server.Close();
    connection.listener.Close();
    char byte = 0;
    EXPECT_EQ(connection.server.Recv(&byte, 1), -1);
    EXPECT_EQ(connection.server.Send(&byte, 1), -1);
    Socket target;
    EXPECT_THROW(connection.listener.Accept(&target), std::runtime_error);
    // A zero timeout polls, so the check cannot hang.
    timeval none{0, 0};
    EXPECT_FALSE(connection.server.WaitReadable(&none));
}

TEST(Socket, ShutdownWakesABlockedDatagramReceive) {
    Watchdog watchdog(20s, "waking a datagram receive");
    Socket socket;
    socket.Bind("127.0.0.1", 0, true);
    auto receiver = std::async(std::launch::async, [&] {
        char buffer[16];
        uint32_t address = 0;
        return socket.RecvFrom(buffer, sizeof buffer, address);
    });
    std::this_thread::sleep_for(50ms);
    socket.Shutdown();
    // Accepts 0 as well as -1. A result of 0 does not prove a shutdown, since an empty datagram is
    // also received as 0.
    EXPECT_LE(receiver.get(), 0);
}

TEST(Socket, DatagramsReportTheSender) {
    Socket receiver;
    receiver.Bind("127.0.0.1", 0, true);
    Socket sender;
    sender.Bind("127.0.0.1", 0, true);
    const int port = receiver.GetLocalPort();
    ASSERT_GT(port, 0);
    EXPECT_EQ(sender.SendTo("hello", 5, Loopback, port), 5);
    // An empty datagram is still a message: it arrives separately after "hello", with its own
    // sender address.
    EXPECT_EQ(sender.SendTo("", 0, Loopback, port), 0);
    char buffer[16];
    uint32_t address = 0;
    timeval wait{5, 0};
    ASSERT_TRUE(receiver.WaitReadable(&wait));
    EXPECT_EQ(receiver.RecvFrom(buffer, sizeof buffer, address), 5);
    EXPECT_EQ(std::string(buffer, 5), "hello");
    EXPECT_EQ(address, Loopback);
    // Cleared so that the check below proves the second call filled it in.
    address = 0;
    EXPECT_EQ(receiver.RecvFrom(buffer, sizeof buffer, address), 0);
    EXPECT_EQ(address, Loopback);
    timeval none{0, 20000};
    EXPECT_FALSE(receiver.WaitReadable(&none));
}

TEST(Socket, WritingToAVanishedPeerFailsWithoutEndingTheProcess) {
    Connection connection;
    connection.client.Close();
    std::string piece(4096, 'x');
    int result = 0;
    // The first sends may succeed, because the closed peer answers with a reset only after data
    // reaches it. Later ones fail, and SIGPIPE, if raised with its default action, would end the
    // test process here.
    for (int i = 0; i < 100 && result != -1; ++i) {
        result = connection.server.Send(piece.data(), static_cast<int>(piece.size()));
    }
    EXPECT_EQ(result, -1);
    EXPECT_EQ(connection.server.SendAll(piece.data(), static_cast<int>(piece.size())), -1);
}

// The listening socket may reuse a port whose old connections linger in TIME_WAIT, but never
// one that a live listener holds.
TEST(Socket, ListeningPortReuse) {
    int port = 0;
    {
        Connection connection;
        port = connection.listener.GetLocalPort();
        // The server's end closes first, so the port is left in TIME_WAIT.
        connection.server.Close();
        char byte;
        // Waits until the server's close has arrived, so that the client, closed at the end of
        // this block, is surely the second to close.
        EXPECT_EQ(connection.client.Recv(&byte, 1), -1);
    }
    Socket again;
    EXPECT_NO_THROW(again.Bind("127.0.0.1", port, false));
    EXPECT_NO_THROW(again.Listen(4));
    Socket rival;
    ExpectError([&] { rival.Bind("127.0.0.1", port, false); }, "Could not bind to host.");
}

TEST(Socket, DatagramPortIsNotShared) {
    Socket first;
    first.Bind("0.0.0.0", 0, true);
    Socket second;
    // On Linux, address reuse set on both datagram sockets would let the second bind succeed, so
    // this keeps Bind from enabling it for them.
    ExpectError([&] { second.Bind("0.0.0.0", first.GetLocalPort(), true); },
                "Could not bind to host.");
}

} // namespace
