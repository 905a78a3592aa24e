/*
 * Plays fuzzed bytes as one client connection against a running server over loopback, then checks
 * the replies and that nothing stays open. A run opens a session directly on the server, rewrites
 * the input around that session's ID, sends it and collects replies until the server closes. The
 * replies are checked as a stream of their own, without matching them to requests. The server, the
 * expected packages and the idle baseline are shared by all runs in the process, so a run waits
 * for the counts to return to the baseline before it ends.
 */
#include "FuzzEntries.h"
#include "FuzzServer.h"
#include "ProcessCounts.h"

#include "ByteOrder.h"
#include "Messages.h"

#include <arpa/inet.h>
#include <dirent.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <set>
#include <string>
#include <string_view>
#include <vector>

using namespace Joyvane;

namespace {

// A run applies this limit twice: once to connecting and the whole exchange together, and once
// more to the wait for the server's clean-up.
constexpr auto answerTime = std::chrono::seconds(10);
// Framed open requests are reduced to device IDs 0 to 3, which leaves 4 for the session each run
// opens itself.
constexpr unsigned char deviceIDs = 4;

// What a connection may leave behind: the process's open sockets (the tools open pipes to a
// symbolizer as they go) and its threads.
struct Held {
    std::vector<std::string> sockets;
    int threads = 0;

    static Held Now() {
        Held held;
        if (DIR* folder = opendir("/proc/self/fd")) {
            while (dirent* entry = readdir(folder)) {
                char target[256] = {};
                std::string path = std::string("/proc/self/fd/") + entry->d_name;
                // readlink adds no terminating zero, so the zeroed buffer and the one byte held
                // back supply it. A kept entry reads like "7 socket:[4242]", the descriptor and
                // then its link target.
                if (readlink(path.c_str(), target, sizeof target - 1) > 0 &&
                    std::string_view(target).starts_with("socket:")) {
                    held.sockets.push_back(std::string(entry->d_name) + " " + target);
                }
            }
            closedir(folder);
        }
        held.threads = JoyvaneTest::CountThreads();
        return held;
    }

    // Compares how many, not which, because descriptor numbers and socket inodes can differ
    // between two equally idle moments. The names only serve the printout on failure.
    bool SameCounts(const Held& other) const {
        return sockets.size() == other.sockets.size() && threads == other.threads;
    }
};

// A server started once per process; every run opens its own connection to it.
struct ControlTarget {
    FuzzServer fuzzServer;
    std::vector<Bytes> packages;
    Held idle;

    ControlTarget() {
        fuzzServer.GetServer().Start();
        for (const char* name : {"/Default.gamepad", "/Controller.gamepad"}) {
            std::ifstream file(std::string(JOYVANE_SHARE_FOLDER) + name, std::ios::binary);
            packages.emplace_back(std::istreambuf_iterator<char>(file),
                                  std::istreambuf_iterator<char>());
        }
        // Taken after Start, so the sockets and threads the server holds by then count as baseline
        // and not as leftovers of a connection.
        idle = Held::Now();
    }
};

// Frames the stream as the server does, maps small session fields onto the IDs issued from
// firstSession on and device IDs onto a few, so that fuzzed requests reach the handling of
// valid sessions and the session table stays small over millions of runs.
Bytes PrepareStream(const uint8_t* data, size_t size, uint32_t firstSession) {
    Bytes stream(data, data + size);
    size_t at = 0;
    // Too few bytes for a header, or a length of zero or above the limit, ends the rewriting. The
    // bytes from there on are sent as they came.
    while (at + MessageHeader::Size <= size) {
        MessageHeader header = MessageHeader::Decode(&stream[at]);
        if (header.length == 0 || header.length > MaxRequestBodySize) {
            break;
        }
        size_t body = at + MessageHeader::Size;
        // The input may end inside the last request. Edits stop at the real end of the data, while
        // the position still advances by the declared length and so ends the loop.
        size_t end = std::min(size, body + header.length);
        if (header.type == OpenSessionRequestType) {
            // A first byte of 10 becomes 2 and the other 15 become 0, so only four different
            // device IDs remain.
            for (size_t i = body; i < std::min(end, body + 16); ++i) {
                stream[i] = i == body ? stream[i] % deviceIDs : 0;
            }
        } else if (header.type >= GamePadListRequestType &&
                   header.type <= SelectConfigurationRequestType && end - body >= 4) {
            // Field value 0 becomes firstSession, the session this run opened, and 1 becomes the
            // ID after it. Values from KnownSessions up stay as they are, so arbitrary session IDs
            // are still tried.
            uint32_t session = GetUInt32(&stream[body]);
            if (session < FuzzServer::KnownSessions) {
                PutUInt32(&stream[body], firstSession + session);
            }
        }
        at = body + header.length;
    }
    return stream;
}

// Waits for one descriptor until deadline, as poll does.
int PollUntil(pollfd& waiting, std::chrono::steady_clock::time_point deadline) {
    // The deadline is a fixed point in time, so a wait restarted after a signal gets only what is
    // left. A passed deadline is clamped to 0, because poll takes a negative timeout as no limit
    // at all.
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    return poll(&waiting, 1, static_cast<int>(std::max<long>(left.count(), 0)));
}

// Connects a non-blocking socket. The fuzzer's timer signal may interrupt the connect, which
// then goes on in the background: the socket turns writable when it is done.
bool Connect(int fd, const sockaddr_in& address, std::chrono::steady_clock::time_point deadline) {
    if (connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0) {
        return true;
    }
    if (errno != EINPROGRESS && errno != EINTR) {
        return false;
    }
    for (;;) {
        pollfd waiting{fd, POLLOUT, 0};
        int ready = PollUntil(waiting, deadline);
        if (ready < 0 && errno == EINTR) {
            continue;
        }
        // A socket also turns writable when its connect has failed, so SO_ERROR has to tell the
        // outcome. A timeout leaves ready at 0 and returns false.
        int error = 0;
        socklen_t length = sizeof error;
        return ready > 0 && getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &length) == 0 &&
               error == 0;
    }
}

// Writes the stream, then reads until the server closes. False when the connection was reset,
// which may cut replies short.
bool Converse(int port, const Bytes& stream, Bytes& replies) {
    int fd = socket(AF_INET, SOCK_STREAM, 0);
    Fuzz::Require(fd >= 0, "a client socket can be made");
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<uint16_t>(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // Non-blocking calls let one loop send and receive by turns. Sending everything first could
    // stall both sides once unread replies fill the socket buffers.
    fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_NONBLOCK);
    auto deadline = std::chrono::steady_clock::now() + answerTime;
    Fuzz::Require(Connect(fd, address, deadline), "the server accepts connections");
    size_t written = 0;
    bool writing = true;
    bool clean = true;
    unsigned char buffer[65536];
    for (;;) {
        // Shutting down only the sending side tells the server that no more requests come, while
        // replies can still arrive. An empty stream gets here on the first pass.
        if (writing && written == stream.size()) {
            shutdown(fd, SHUT_WR);
            writing = false;
        }
        pollfd waiting{fd, static_cast<short>(POLLIN | (writing ? POLLOUT : 0)), 0};
        int ready = PollUntil(waiting, deadline);
        if (ready < 0 && errno == EINTR) {
            continue;
        }
        Fuzz::Require(ready > 0, "the server answers and closes the connection in time");
        if (writing && (waiting.revents & POLLOUT)) {
            // MSG_NOSIGNAL turns writing to a closed connection into an error instead of a
            // SIGPIPE, which would by default end the process. Such an error stops the sending
            // only, as replies may still be waiting.
            ssize_t sent = send(fd, stream.data() + written, stream.size() - written, MSG_NOSIGNAL);
            if (sent > 0) {
                written += static_cast<size_t>(sent);
            } else if (sent < 0 && errno != EAGAIN && errno != EWOULDBLOCK) {
                writing = false;
            }
        }
        // Hang-ups and errors go through recv too, whose result tells an orderly close, 0, from a
        // failure that may have cut the replies short.
        if (waiting.revents & (POLLIN | POLLHUP | POLLERR)) {
            ssize_t received = recv(fd, buffer, sizeof buffer, 0);
            if (received > 0) {
                replies.insert(replies.end(), buffer, buffer + received);
            } else if (received == 0) {
                break;
            } else if (errno != EAGAIN && errno != EWOULDBLOCK) {
                clean = false;
                break;
            }
        }
    }
    close(fd);
    return clean;
}

// Every reply is whole and well-formed, and a package is one of the built-in ones, unchanged.
void CheckReplies(const Bytes& replies, const std::vector<Bytes>& packages) {
    static const std::set<std::string> errorTexts = {"Invalid session.", "Gamepad was not found.",
                                                     "Gamepad removed from server.",
                                                     "Configuration not found."};
    // The position moves over header, body and then the records after the body, which
    // header.length does not include. Their size is kept in following; a wrong value would make
    // the next header be read from the wrong place.
    size_t at = 0;
    while (at < replies.size()) {
        Fuzz::Require(replies.size() - at >= MessageHeader::Size, "a reply header is whole");
        MessageHeader header = MessageHeader::Decode(&replies[at]);
        at += MessageHeader::Size;
        Fuzz::Require(replies.size() - at >= header.length, "a reply body is whole");
        ByteView body(&replies[at], header.length);
        at += header.length;
        size_t following = 0;
        switch (header.type) {
        case SessionReplyType:
            Fuzz::Require(header.length == 4, "a session reply has 4 body bytes");
            break;
        case GamePadListReplyType:
            Fuzz::Require(header.length == 4, "a gamepad list reply has 4 body bytes");
            // The body holds a record count: for 2, twice GamePadRecordSize bytes must follow. A
            // count of 0 passes here, unlike in a configuration list.
            following = size_t{DecodeReplyValue(body)} * GamePadRecordSize;
            break;
        case ConfigurationListReplyType:
            Fuzz::Require(header.length == 4, "a configuration list reply has 4 body bytes");
            following = size_t{DecodeReplyValue(body)} * NameRecordSize;
            Fuzz::Require(following > 0 && replies.size() - at >= NameRecordSize &&
                              DecodeNameRecord(ByteView(&replies[at], NameRecordSize)) ==
                                  DefaultConfigurationName,
                          "a configuration list starts with the default");
            break;
        case SelectConfigurationReplyType:
            Fuzz::Require(header.length == 1 && DecodeSelectConfigurationReply(body) == 0,
                          "a select reply is one zero byte");
            break;
        case GamePadDataReplyType:
            Fuzz::Require(header.length == 4, "a package reply announces the package size");
            following = DecodeReplyValue(body);
            // The size is checked before the bytes are compared, since std::equal would otherwise
            // read past the end of the replies.
            Fuzz::Require(replies.size() - at >= following &&
                              std::any_of(packages.begin(), packages.end(),
                                          [&](const Bytes& package) {
                                              return package.size() == following &&
                                                     std::equal(package.begin(), package.end(),
                                                                replies.begin() + at);
                                          }),
                          "the package is sent unchanged");
            break;
        case ErrorReplyType: {
            Fuzz::Require(header.length == ErrorReplyBodySize, "an error reply has 36 bytes");
            ErrorReply error = DecodeErrorReply(body);
            Fuzz::Require(error.code == 1 && errorTexts.count(error.text) == 1,
                          "an error reply has code 1 and a known text");
            break;
        }
        default:
            Fuzz::Require(false, "the server sends replies only");
        }
        Fuzz::Require(replies.size() - at >= following, "the records of a reply are whole");
        at += following;
    }
}

} // namespace

namespace Fuzz {

int ControlConnection(const uint8_t* data, size_t size) {
    static ControlTarget target;
    Server& server = target.fuzzServer.GetServer();
    // Its ID tells PrepareStream where this run's session IDs begin, and gives the stream a valid
    // session even if it opens none.
    uint32_t firstSession = server.OpenSession(DeviceID{deviceIDs}, "fuzz");
    Bytes replies;
    // After a reset the replies go unchecked, as a cut reply would fail the checks, but the test
    // for leftovers below still runs.
    if (Converse(server.GetControlPort(), PrepareStream(data, size, firstSession), replies)) {
        CheckReplies(replies, target.packages);
    }
    // The session thread closes its socket and ends a moment after the client saw the end;
    // waiting for it also keeps leak checks from meeting a thread half-way through its exit.
    auto deadline = std::chrono::steady_clock::now() + answerTime;
    Held held = Held::Now();
    while (!held.SameCounts(target.idle) && std::chrono::steady_clock::now() < deadline) {
        usleep(200);
        held = Held::Now();
    }
    // Names the open sockets before the check below fails, as its message alone does not tell
    // which ones they are.
    if (!held.SameCounts(target.idle)) {
        for (const std::string& socket : held.sockets) {
            std::fprintf(stderr, "open: %s\n", socket.c_str());
        }
    }
    Require(held.SameCounts(target.idle),
            "a finished connection leaves no socket and no thread behind");
    return 0;
}

} // namespace Fuzz
