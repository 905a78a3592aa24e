/*
 * Runs an HTTP and WebSocket port on one thread around a level-triggered epoll set. A connection
 * starts by waiting for a request head, over TLS if its first byte says so. The handler's answer
 * either goes out and the connection lingers until the peer closes, or it turns the connection
 * into a WebSocket whose frames go to the handler. Connection state belongs to the loop's thread
 * and has no lock; other threads only queue commands under a mutex and wake the loop through an
 * eventfd. Dropped connections are marked dead and erased at the end of a turn.
 */
#include "WebPort.h"

#include "WebMessages.h"
#include "WebSocketFrames.h"

#include <openssl/err.h>
#include <openssl/ssl.h>
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <climits>
#include <cerrno>
#include <cstring>
#include <stdexcept>

using namespace Joyvane;

namespace {

// Epoll events carry a 64-bit key: these two values are reserved, and any other is a connection's
// id. Ids therefore start at 2, and they are not reused, so an event or command for a connection
// already gone finds nothing.
constexpr uint64_t ListenerKey = 0;
constexpr uint64_t WakeKey = 1;
constexpr int MaxEvents = 64;
// Accepting stops after this many so that a rush of newcomers cannot hold up open connections. The
// listener stays readable while more are waiting, so the next turn goes on with them.
constexpr int MaxAcceptsPerWake = 64;
// Whole frames of a page are at most this; a frame that declares more is refused first.
constexpr std::size_t SocketBufferSize = 2048;
// A page that leaves this much unread is not reading: it is closed rather than waited for.
constexpr std::size_t MaxUnread = 16 * 1024;
constexpr int NormalClosure = 1000;
// A TLS record of type handshake; no HTTP request starts with it.
constexpr unsigned char TlsHandshake = 0x16;

} // namespace

void WebPort::TlsFreer::operator()(SSL* tls) const {
    SSL_free(tls);
}

// The handler is kept by reference and is called from the loop's thread, so it must outlive this
// object. The eventfd exists before Start, so a command posted early has something to write to.
WebPort::WebPort(Handler& handler)
    : handler(handler), wake(eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC)) {
    if (wake < 0) {
        throw std::runtime_error(std::strerror(errno));
    }
}

WebPort::~WebPort() {
    Stop();
    // Only now: a late Send from another thread still writes to this eventfd, never to a
    // descriptor that reused its number.
    close(wake);
}

// The descriptors are in the epoll set and the port is known before the thread starts, so the loop
// begins with everything in place and GetPort is right as soon as this returns.
void WebPort::Start(const std::string& host, int port) {
    listener.Bind(host, port, false);
    listener.Listen(SOMAXCONN);
    const int fd = listener.GetDescriptor();
    // Accept calls accept4 until nothing is waiting; on a blocking listener that last call would
    // stop the whole loop.
    fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_NONBLOCK);
    epoll = epoll_create1(EPOLL_CLOEXEC);
    if (epoll < 0) {
        throw std::runtime_error(std::strerror(errno));
    }
    epoll_event event{};
    event.events = EPOLLIN;
    event.data.u64 = WakeKey;
    epoll_ctl(epoll, EPOLL_CTL_ADD, wake, &event);
    WatchListener();
    boundPort = listener.GetLocalPort();
    stopping = false;
    thread = std::thread(&WebPort::Loop, this);
}

// The epoll descriptor and the listener are closed only after the join, because the loop uses
// both. A second call, such as the destructor's, finds no thread to join and does no harm. It must
// not be called from a handler's callback: the thread would be joining itself.
void WebPort::Stop() {
    if (thread.joinable()) {
        stopping = true;
        Wake();
        thread.join();
    }
    if (epoll >= 0) {
        close(epoll);
        epoll = -1;
    }
    listener.Close();
    boundPort = 0;
}

void WebPort::Send(uint64_t id, Bytes message) {
    Command command;
    command.id = id;
    command.message = std::move(message);
    Post(std::move(command));
}

void WebPort::Close(uint64_t id, int code, const std::string& reason) {
    Command command;
    command.id = id;
    command.close = true;
    command.code = code;
    command.reason = reason;
    Post(std::move(command));
}

// The command is in the queue before Wake sets the flag, so a loop that sees the flag also finds
// the command.
void WebPort::Post(Command command) {
    {
        std::lock_guard<std::mutex> guard(commandLock);
        commands.push_back(std::move(command));
    }
    Wake();
}

void WebPort::Wake() {
    // The flag is set before the eventfd is written. When the loop's own thread posts, the flag
    // alone is enough: NextTimeout returns 0 while it is set, so epoll_wait does not sleep over a
    // waiting command.
    hasCommands = true;
    // The loop runs the commands of its own turn before it waits again.
    if (std::this_thread::get_id() != loopID.load()) {
        const uint64_t one = 1;
        [[maybe_unused]] const ssize_t written = write(wake, &one, sizeof one);
    }
}

// One turn handles the ready descriptors, then TLS data already decrypted, then commands, then
// deadlines, and last erases the dead. A failed epoll_wait gives a count of -1, which skips the
// events and still does the rest.
void WebPort::Loop() {
    loopID = std::this_thread::get_id();
    std::array<epoll_event, MaxEvents> events;
    while (!stopping) {
        const int count = epoll_wait(epoll, events.data(), MaxEvents, NextTimeout());
        for (int i = 0; i < count && !stopping; ++i) {
            const uint64_t key = events[i].data.u64;
            if (key == ListenerKey) {
                Accept();
            } else if (key == WakeKey) {
                uint64_t value = 0;
                // Reading sets the eventfd's counter back to zero, however many wakes were added
                // up in it. Left unread, it would keep epoll_wait from ever sleeping.
                [[maybe_unused]] const ssize_t got = read(wake, &value, sizeof value);
            } else if (Connection* connection = Find(key)) {
                if ((events[i].events & EPOLLOUT) != 0) {
                    Flush(*connection);
                }
                // Epoll reports EPOLLHUP and EPOLLERR without being asked. They are handled as
                // readable so that the receive call brings out the end or the error. The phase is
                // checked again because the Flush above may have dropped the connection.
                if ((events[i].events & (EPOLLIN | EPOLLHUP | EPOLLERR)) != 0 &&
                    connection->phase != Phase::Dead) {
                    Readable(*connection);
                }
            }
            RunCommands();
        }
        // Epoll sees only the socket, not records OpenSSL has already taken from it. Each such
        // connection gets one read per turn; if more is left, NextTimeout returns 0 and the next
        // turn follows at once.
        for (auto& [id, connection] : connections) {
            if (HasBuffered(*connection)) {
                Readable(*connection);
            }
        }
        RunCommands();
        const Clock::time_point now = Clock::now();
        if (listenAgain && *listenAgain <= now) {
            WatchListener();
        }
        for (auto& [id, connection] : connections) {
            if (connection->phase != Phase::Dead && connection->deadline <= now) {
                Expire(*connection);
            }
        }
        // Only here do entries leave the map while the loop runs, so references and iterators used
        // earlier in the turn stay valid after a Drop.
        std::erase_if(connections,
                      [](const auto& entry) { return entry.second->phase == Phase::Dead; });
    }
    for (auto& [id, connection] : connections) {
        if (connection->phase == Phase::Socket) {
            // No further turn will come, so the goodbye gets a single try without waiting. The
            // phase stays Socket, which makes the Drop below tell the handler.
            const Bytes goodbye = EncodeWebSocketClose(1001, "The desktop is stopping.");
            connection->out.assign(goodbye.begin(), goodbye.end());
            SendSome(*connection);
        }
        Drop(*connection);
    }
    connections.clear();
}

void WebPort::Accept() {
    for (int i = 0; i < MaxAcceptsPerWake; ++i) {
        sockaddr_in peer{};
        socklen_t length = sizeof peer;
        const int fd = accept4(listener.GetDescriptor(), reinterpret_cast<sockaddr*>(&peer),
                               &length, SOCK_NONBLOCK | SOCK_CLOEXEC);
        if (fd < 0 && (errno == EMFILE || errno == ENFILE || errno == ENOBUFS || errno == ENOMEM)) {
            PauseListening();
            return;
        }
        if (fd < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            return;
        }
        if (fd < 0) {
            // A peer that gave up before it was taken; the next may be waiting.
            continue;
        }
        const uint32_t address = ntohl(peer.sin_addr.s_addr);
        if (!MakeRoom(address)) {
            close(fd);
            continue;
        }
        const int on = 1;
        setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
        auto connection = std::make_unique<Connection>();
        connection->id = nextID++;
        connection->fd = fd;
        connection->address = address;
        // Set once, at accept, and not moved as bytes arrive: a peer that sends its head one byte
        // at a time still has HeadTime in all, TLS handshake included.
        connection->deadline = Clock::now() + HeadTime;
        connection->counted = true;
        ++requestsByAddress[address];
        ++requestCount;
        epoll_event event{};
        event.events = EPOLLIN;
        event.data.u64 = connection->id;
        epoll_ctl(epoll, EPOLL_CTL_ADD, fd, &event);
        connections.emplace(connection->id, std::move(connection));
    }
}

void WebPort::WatchListener() {
    listenAgain.reset();
    epoll_event event{};
    event.events = EPOLLIN;
    event.data.u64 = ListenerKey;
    epoll_ctl(epoll, EPOLL_CTL_ADD, listener.GetDescriptor(), &event);
}

void WebPort::PauseListening() {
    // A listener with connections waiting stays readable, so leaving it in the set would wake the
    // loop over and over while accepting cannot succeed. NextTimeout counts listenAgain as a
    // deadline, which ends the pause.
    epoll_ctl(epoll, EPOLL_CTL_DEL, listener.GetDescriptor(), nullptr);
    listenAgain = Clock::now() + AcceptPause;
}

// Both limits are checked before the newcomer is counted. With 8 requests from one address, a
// ninth gets in only if one of the 8 is lingering and can be dropped. The total is checked after
// that, and a drop made for the address also lowers it.
bool WebPort::MakeRoom(uint32_t address) {
    const auto found = requestsByAddress.find(address);
    if (found != requestsByAddress.end() && found->second >= MaxRequestsPerAddress &&
        !DropLingering(address)) {
        return false;
    }
    if (requestCount < MaxRequests) {
        return true;
    }
    // The oldest request gives way: a browser sends its head as it connects and takes its answer
    // at once, so the oldest is one that holds the port without being served. Its address
    // would not do: a browser loading a page's files holds more at once than each of many
    // addresses holding one.
    for (auto& [id, connection] : connections) {
        // The map is ordered by id and ids only grow, so the first counted entry is the oldest
        // request. Open WebSockets are no longer counted and are passed over.
        if (connection->counted) {
            Drop(*connection);
            break;
        }
    }
    return true;
}

bool WebPort::DropLingering(uint32_t address) {
    for (auto& [id, connection] : connections) {
        if (connection->address == address && connection->phase == Phase::Linger) {
            Drop(*connection);
            return true;
        }
    }
    return false;
}

// The flag makes a second call harmless: an upgraded connection is uncounted in Upgrade and passes
// here again in Drop. An address at zero is erased, so the map holds only addresses with requests
// in progress.
void WebPort::Uncount(Connection& connection) {
    if (!connection.counted) {
        return;
    }
    connection.counted = false;
    --requestCount;
    const auto found = requestsByAddress.find(connection.address);
    if (--found->second == 0) {
        requestsByAddress.erase(found);
    }
}

bool WebPort::Receive(Connection& connection, std::size_t capacity) {
    return Receive(connection, capacity, true) != 0;
}

// Makes at most one read. A full buffer counts as going on with nothing read, so the caller has to
// take bytes out of it before more can come in. A read that would block or was interrupted also
// counts as going on.
int WebPort::Receive(Connection& connection, std::size_t capacity, bool dropAtEnd) {
    if (connection.in.size() >= capacity) {
        return 1;
    }
    char buffer[SocketBufferSize];
    // With a capacity of 2048 and 2000 bytes already held, at most 48 are asked for, so the buffer
    // never passes its capacity.
    const std::size_t wanted = std::min(sizeof buffer, capacity - connection.in.size());
    const ssize_t got = ReceiveSome(connection, buffer, wanted);
    if (got > 0) {
        connection.in.append(buffer, static_cast<std::size_t>(got));
        return 1;
    }
    if (got < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)) {
        return 1;
    }
    if (got < 0 || dropAtEnd) {
        Drop(connection);
        return -1;
    }
    return 0;
}

void WebPort::Readable(Connection& connection) {
    switch (connection.phase) {
    case Phase::Head:
        // The order matters: the first byte decides whether there is TLS, and a TLS connection has
        // no head to read until its handshake is done. A step that is not ready returns false, and
        // the next event resumes there.
        if ((connection.sniffed || Sniff(connection)) &&
            (!connection.tls || connection.handshaken || Handshake(connection))) {
            ReadHead(connection);
        }
        break;
    case Phase::Socket:
        if (Receive(connection, SocketBufferSize)) {
            ReadFrames(connection);
        }
        break;
    case Phase::SocketClosing:
        // Only the page's answering close is awaited; it ends the connection.
        if (Receive(connection, SocketBufferSize)) {
            const WebSocketFrameRead read =
                ReadWebSocketFrame(reinterpret_cast<const unsigned char*>(connection.in.data()),
                                   connection.in.size(), MaxWebMessageSize);
            if (read.status == WebSocketFrameRead::Status::Refused ||
                (read.status == WebSocketFrameRead::Status::Complete &&
                 read.opcode == WebSocketClose)) {
                Drop(connection);
            } else if (read.status == WebSocketFrameRead::Status::Complete) {
                connection.in.erase(0, read.size);
            }
        }
        break;
    case Phase::Reply:
        // A peer that has said all it will may still read the answer.
        if (connection.in.clear(); Receive(connection, SocketBufferSize, false) == 0) {
            // The end of the stream would keep the socket readable, so Watch stops waiting for
            // input. Flush drops the connection once the answer is out.
            connection.readClosed = true;
            Watch(connection, true);
        }
        break;
    default:
        // Whatever comes after a request is not read: it is taken and dropped.
        connection.in.clear();
        Receive(connection, SocketBufferSize);
        break;
    }
}

// A head may take several calls to arrive; the bytes gather in the buffer until HttpHeadSize finds
// its end. A buffer that is full without one is answered with 400.
void WebPort::ReadHead(Connection& connection) {
    if (!Receive(connection, MaxHttpHeadSize)) {
        return;
    }
    const std::size_t size = HttpHeadSize(connection.in);
    if (size == 0) {
        if (connection.in.size() >= MaxHttpHeadSize) {
            Refuse(connection, 400);
        }
        return;
    }
    const HttpRequest request = ParseHttpRequest(std::string_view(connection.in).substr(0, size));
    // Only the head is removed. A client may send its first frames right behind it, and these stay
    // in the buffer for Upgrade to read.
    connection.in.erase(0, size);
    if (request.refusal != 0) {
        Refuse(connection, request.refusal);
        return;
    }
    const Handler::Answer answer = handler.Request(request, connection.tls != nullptr);
    if (answer.upgrade) {
        Upgrade(connection, request, answer.response);
        return;
    }
    connection.phase = Phase::Reply;
    connection.deadline = Clock::now() + ReplyTime;
    Write(connection, answer.response);
}

// The newcomer is still in the Head phase and so is not in the counts, nor are WebSockets already
// closing. The address's own limit comes first, so an address that holds its share cannot push out
// another's page.
bool WebPort::MakeRoomForSocket(uint32_t address) {
    std::size_t sockets = 0;
    std::unordered_map<uint32_t, std::size_t> byAddress;
    for (const auto& [id, other] : connections) {
        if (other->phase == Phase::Socket) {
            ++sockets;
            ++byAddress[other->address];
        }
    }
    if (byAddress[address] >= MaxSocketsPerAddress) {
        return false;
    }
    if (sockets < MaxSockets) {
        return true;
    }
    // A page the handler does not prefer gives way, of the address that holds the most, the
    // oldest first; pages that play keep their places.
    Connection* leaving = nullptr;
    for (const auto& [id, other] : connections) {
        // The strict comparison keeps the oldest on a tie. Say address A holds 4 and B holds 2,
        // none preferred, and B's page is met first: B's is chosen, then A's first replaces it as
        // 4 > 2, and A's later ones do not, as 4 is not more than 4.
        if (other->phase == Phase::Socket &&
            (leaving == nullptr || byAddress[other->address] > byAddress[leaving->address]) &&
            !handler.IsPreferred(id)) {
            leaving = other.get();
        }
    }
    if (leaving == nullptr) {
        return false;
    }
    EndSocket(*leaving, 1013, "Too many pages are open: a page that plays took this one's place.");
    return true;
}

void WebPort::Upgrade(Connection& connection, const HttpRequest& request,
                      const std::string& response) {
    if (!MakeRoomForSocket(connection.address)) {
        Refuse(connection, 503);
        return;
    }
    // From here the connection uses the WebSocket budget and gives its request place back.
    Uncount(connection);
    connection.phase = Phase::Socket;
    connection.deadline = Clock::now() + SilenceLimit;
    Write(connection, response);
    if (connection.phase == Phase::Socket) {
        handler.Opened(connection.id, connection.address, request);
        // Messages the handler posted while opening go out before the first frame is read.
        // ReadFrames is then called directly because frames that came with the head are already in
        // the buffer, and epoll would not report them.
        RunCommands();
        ReadFrames(connection);
    }
}

// Takes whole frames one after another and leaves an incomplete one for the next read. The offset
// moves along the buffer and the used bytes are erased once at the end, not after each frame. The
// phase is tested each time round because handling a frame can end the WebSocket.
void WebPort::ReadFrames(Connection& connection) {
    std::size_t offset = 0;
    while (connection.phase == Phase::Socket) {
        const WebSocketFrameRead read = ReadWebSocketFrame(
            reinterpret_cast<const unsigned char*>(connection.in.data()) + offset,
            connection.in.size() - offset, MaxWebMessageSize);
        if (read.status == WebSocketFrameRead::Status::Incomplete) {
            break;
        }
        if (read.status == WebSocketFrameRead::Status::Refused) {
            EndSocket(connection, read.closeCode, read.reason);
            break;
        }
        offset += read.size;
        // The peer's code is sent back to it, high byte first: a payload of 0x03 0xE8 gives 3 *
        // 256 + 232 = 1000. A close without a payload is answered with 1000 as well.
        if (read.opcode == WebSocketClose) {
            // The frame reader has checked the code and the reason.
            const int code =
                read.payload.size() >= 2 ? (read.payload[0] << 8) | read.payload[1] : NormalClosure;
            EndSocket(connection, code, "");
        } else if (read.opcode == WebSocketPing) {
            const Bytes pong =
                EncodeWebSocketFrame(WebSocketPong, read.payload.data(), read.payload.size());
            Write(connection, std::string(pong.begin(), pong.end()));
        } else if (read.opcode != WebSocketPong) {
            // Only data frames move the deadline. A page that sends nothing but pings or pongs
            // still runs into SilenceLimit.
            connection.deadline = Clock::now() + SilenceLimit;
            handler.Message(connection.id, read.opcode, read.final, read.payload);
            // Commands the handler posted for this message run before the next frame is read, so a
            // Close takes effect even when more frames are already buffered.
            RunCommands();
        }
    }
    if (connection.phase == Phase::Socket) {
        connection.in.erase(0, offset);
    } else {
        connection.in.clear();
    }
}

void WebPort::Write(Connection& connection, const std::string& bytes) {
    connection.out += bytes;
    Flush(connection);
}

// Sends until the queue is empty or the socket is full. A full socket leaves the rest queued and
// waits for EPOLLOUT; an empty queue stops that wait, since a socket with room would otherwise
// wake the loop constantly.
void WebPort::Flush(Connection& connection) {
    if (connection.tls && !connection.handshaken) {
        // Before the handshake is done, room to write is wanted by the handshake itself. If this
        // finishes it, the head is tried at once, as OpenSSL may already hold it.
        if (Handshake(connection)) {
            ReadHead(connection);
        }
        return;
    }
    while (!connection.out.empty()) {
        const ssize_t sent = SendSome(connection);
        if (sent > 0) {
            connection.out.erase(0, static_cast<std::size_t>(sent));
        } else if (sent < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            break;
        } else if (sent < 0 && errno == EINTR) {
            continue;
        } else {
            Drop(connection);
            return;
        }
    }
    if (connection.out.empty()) {
        if (connection.readClosed) {
            // Both sides have said all: nothing is left to wait for.
            Drop(connection);
            return;
        }
        Watch(connection, false);
        if (connection.phase == Phase::Reply || connection.phase == Phase::SocketClosing) {
            // Said all there was to say: the peer sees the end and may close in turn.
            EndWriting(connection);
            if (connection.phase == Phase::Reply) {
                connection.phase = Phase::Linger;
                connection.deadline = Clock::now() + LingerTime;
            }
        }
        return;
    }
    // Only WebSockets have this limit. A response may be larger than 16 KiB, and its reader is
    // held to ReplyTime instead.
    if (connection.phase == Phase::Socket && connection.out.size() > MaxUnread) {
        Drop(connection);
        return;
    }
    Watch(connection, true);
}

// Skips the system call when nothing changes. Once readClosed is set the call is always made,
// because EPOLLIN has to go even if the wait for writing was already on.
void WebPort::Watch(Connection& connection, bool writable) {
    if (connection.writing == writable && !connection.readClosed) {
        return;
    }
    connection.writing = writable;
    epoll_event event{};
    event.events = (connection.readClosed ? 0u : static_cast<uint32_t>(EPOLLIN)) |
                   (writable ? static_cast<uint32_t>(EPOLLOUT) : 0u);
    event.data.u64 = connection.id;
    epoll_ctl(epoll, EPOLL_CTL_MOD, connection.fd, &event);
}

void WebPort::Refuse(Connection& connection, int status) {
    connection.phase = Phase::Reply;
    connection.deadline = Clock::now() + ReplyTime;
    Write(connection, HttpStatusResponse(status));
}

// The phase changes before the handler is told and before anything is written. A Close the handler
// posts from Ended, or a failed write that leads to Drop, then finds the WebSocket already ended,
// and Ended is not called again.
void WebPort::EndSocket(Connection& connection, int code, const std::string& reason) {
    if (connection.phase != Phase::Socket) {
        return;
    }
    connection.phase = Phase::SocketClosing;
    connection.deadline = Clock::now() + LingerTime;
    handler.Ended(connection.id);
    const Bytes close = EncodeWebSocketClose(code, reason);
    Write(connection, std::string(close.begin(), close.end()));
}

void WebPort::Drop(Connection& connection) {
    if (connection.phase == Phase::Dead) {
        return;
    }
    // Noted before the phase is overwritten. A WebSocket that went through EndSocket is in
    // SocketClosing by now, so the handler does not hear of its end twice.
    const bool open = connection.phase == Phase::Socket;
    Uncount(connection);
    connection.phase = Phase::Dead;
    connection.tls.reset();
    // Closing the descriptor also takes it out of the epoll set.
    close(connection.fd);
    connection.fd = -1;
    if (open) {
        handler.Ended(connection.id);
    }
}

void WebPort::Expire(Connection& connection) {
    switch (connection.phase) {
    case Phase::Head:
        // Also a handshake that did not finish: TLS's bytes are never in the head.
        if (connection.in.empty()) {
            // Nothing was asked, so there is nothing to answer; a head that was begun gets a 408
            // instead.
            Drop(connection);
        } else {
            Refuse(connection, 408);
        }
        break;
    case Phase::Socket:
        EndSocket(connection, 1001, "Nothing was heard from the page for 2 seconds.");
        break;
    default:
        Drop(connection);
        break;
    }
}

// Waiting commands and decrypted bytes do not make a descriptor in the set ready by themselves, so
// either one means not sleeping at all.
int WebPort::NextTimeout() const {
    if (hasCommands) {
        return 0;
    }
    std::optional<Clock::time_point> next = listenAgain;
    for (const auto& [id, connection] : connections) {
        if (HasBuffered(*connection)) {
            return 0;
        }
        if (connection->phase != Phase::Dead && (!next || connection->deadline < *next)) {
            next = connection->deadline;
        }
    }
    if (!next) {
        return -1;
    }
    // Rounded up: with 0.4 ms left, rounding down would give 0 and spin until the deadline, while
    // this waits 1 ms and finds it passed. A deadline already behind gives 0, as a negative
    // timeout would mean forever.
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(*next - Clock::now());
    return static_cast<int>(std::max<std::chrono::milliseconds::rep>(0, left.count()));
}

// The flag is cleared before the queue is taken, so a command posted in between sets it again and
// is not forgotten; at worst a later call finds an empty queue. The commands run outside the lock
// because EndSocket calls the handler, which may post and take that lock itself.
void WebPort::RunCommands() {
    if (!hasCommands.exchange(false)) {
        return;
    }
    std::vector<Command> taken;
    {
        std::lock_guard<std::mutex> guard(commandLock);
        taken.swap(commands);
    }
    for (const Command& command : taken) {
        Connection* connection = Find(command.id);
        if (connection == nullptr || connection->phase != Phase::Socket) {
            continue;
        }
        if (command.close) {
            EndSocket(*connection, command.code, command.reason);
        } else {
            const Bytes frame = EncodeWebSocketFrame(WebSocketBinary, command.message.data(),
                                                     command.message.size());
            Write(*connection, std::string(frame.begin(), frame.end()));
        }
    }
}

WebPort::Connection* WebPort::Find(uint64_t id) {
    const auto found = connections.find(id);
    return found == connections.end() || found->second->phase == Phase::Dead ? nullptr
                                                                             : found->second.get();
}

// The byte is only peeked at and stays in the socket, so OpenSSL or the head reader still gets the
// stream from its start.
bool WebPort::Sniff(Connection& connection) {
    unsigned char first = 0;
    const ssize_t got = recv(connection.fd, &first, 1, MSG_PEEK);
    if (got < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)) {
        return false;
    }
    if (got <= 0) {
        Drop(connection);
        return false;
    }
    connection.sniffed = true;
    if (first != TlsHandshake) {
        return true;
    }
    // The local pointer may go at the end of this call: SSL_new takes its own reference to the
    // context.
    const std::shared_ptr<SSL_CTX> context = handler.TlsContext();
    connection.tls.reset(context ? SSL_new(context.get()) : nullptr);
    if (!connection.tls || SSL_set_fd(connection.tls.get(), connection.fd) != 1) {
        Drop(connection);
        return false;
    }
    SSL_set_accept_state(connection.tls.get());
    return true;
}

bool WebPort::Handshake(Connection& connection) {
    // SSL_get_error also looks at the thread's error queue, which all connections share here. An
    // error left by another one would make a mere wait look like a failure, so the queue is
    // emptied before each TLS call.
    ERR_clear_error();
    const int done = SSL_do_handshake(connection.tls.get());
    if (done == 1) {
        connection.handshaken = true;
        Watch(connection, false);
        return true;
    }
    switch (SSL_get_error(connection.tls.get(), done)) {
    case SSL_ERROR_WANT_READ:
        Watch(connection, false);
        break;
    case SSL_ERROR_WANT_WRITE:
        Watch(connection, true);
        break;
    default:
        // Not TLS after all, a version or cipher we do not speak, or a peer that gave up.
        Drop(connection);
        break;
    }
    return false;
}

bool WebPort::HasBuffered(const Connection& connection) const {
    return connection.tls && connection.handshaken && connection.phase != Phase::Dead &&
           SSL_pending(connection.tls.get()) > 0;
}

// Gives TLS the results of recv, so that Receive needs no second path: a wait becomes -1 with
// EAGAIN, the peer's TLS close becomes 0, and anything else becomes -1 with EPROTO.
ssize_t WebPort::ReceiveSome(Connection& connection, char* buffer, std::size_t size) {
    if (!connection.tls) {
        return recv(connection.fd, buffer, size, 0);
    }
    ERR_clear_error();
    const int got = SSL_read(connection.tls.get(), buffer, static_cast<int>(size));
    if (got > 0) {
        return got;
    }
    switch (SSL_get_error(connection.tls.get(), got)) {
    case SSL_ERROR_WANT_READ:
    case SSL_ERROR_WANT_WRITE:
        errno = EAGAIN;
        return -1;
    case SSL_ERROR_ZERO_RETURN:
        return 0;
    default:
        errno = EPROTO;
        return -1;
    }
}

// MSG_NOSIGNAL turns a write to a closed peer into an error instead of a SIGPIPE. SSL_write takes
// an int, so a longer queue is cut to INT_MAX and Flush sends the rest on its next round.
ssize_t WebPort::SendSome(Connection& connection) {
    if (!connection.tls) {
        return send(connection.fd, connection.out.data(), connection.out.size(),
                    MSG_NOSIGNAL | MSG_DONTWAIT);
    }
    ERR_clear_error();
    const int sent =
        SSL_write(connection.tls.get(), connection.out.data(),
                  static_cast<int>(std::min<std::size_t>(connection.out.size(), INT_MAX)));
    if (sent > 0) {
        return sent;
    }
    const int error = SSL_get_error(connection.tls.get(), sent);
    errno = error == SSL_ERROR_WANT_WRITE || error == SSL_ERROR_WANT_READ ? EAGAIN : EPIPE;
    return -1;
}

// TLS's close has to be sent while the socket can still be written, so it comes before the
// shutdown. Only the sending side ends, and the peer's last bytes and its own close can still be
// read.
void WebPort::EndWriting(Connection& connection) {
    if (connection.tls) {
        ERR_clear_error();
        SSL_shutdown(connection.tls.get());
    }
    shutdown(connection.fd, SHUT_WR);
}
