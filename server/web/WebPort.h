#pragma once

#include "Socket.h"

#include "HttpRequest.h"
#include "Messages.h"

#include <openssl/types.h>

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <unordered_map>
#include <vector>

// The web gamepad's TCP port: one thread that waits on every connection at once, reads
// request heads and WebSocket frames without trusting their senders, and writes without ever
// waiting for a reader. What the requests and messages mean is the handler's.
//
// Requests in progress are limited per address and in total; at the total, the oldest gives
// way. A head not whole within HeadTime is refused. WebSockets have a budget of their own, so
// open pages never keep a request out; when it is spent, a page the handler does not prefer
// gives way to a newcomer. With no page open and no request in progress, the
// thread sleeps until a connection comes.
//
// A connection whose first byte starts a TLS handshake is served over TLS, the rest as they
// are: both on one port. Handshakes never wait either, and count as requests in progress: a
// handshake and the head after it are whole within HeadTime or the connection is cut.
class WebPort {
public:
    static constexpr std::size_t MaxRequestsPerAddress = 8;
    static constexpr std::size_t MaxRequests = 128;
    // Open WebSockets in all, and from one address: a phone needs one, two while it reloads.
    static constexpr std::size_t MaxSockets = 64;
    static constexpr std::size_t MaxSocketsPerAddress = 4;
    static constexpr std::chrono::milliseconds HeadTime{2000};
    static constexpr std::chrono::milliseconds ReplyTime{10000};
    // A page sends a heartbeat every 500 ms; four missed ones mean it is gone.
    static constexpr std::chrono::milliseconds SilenceLimit{2000};
    // How long a closed connection is given to say goodbye before it is cut.
    static constexpr std::chrono::milliseconds LingerTime{1000};
    static constexpr std::chrono::milliseconds AcceptPause{50};

    class Handler {
    public:
        struct Answer {
            // A whole HTTP response; a 101 when upgrade is set.
            std::string response;
            bool upgrade = false;
        };
        virtual ~Handler() = default;
        // secure when the request came over TLS.
        virtual Answer Request(const Joyvane::HttpRequest& request, bool secure) = 0;
        // The TLS context for a connection that starts a handshake now; null refuses it.
        virtual std::shared_ptr<SSL_CTX> TlsContext() = 0;
        // A WebSocket has opened; it has the id until Ended.
        virtual void Opened(uint64_t id, uint32_t address, const Joyvane::HttpRequest& request) = 0;
        // A data frame: text, binary or continuation.
        virtual void Message(uint64_t id, int opcode, bool final,
                             const Joyvane::Bytes& payload) = 0;
        // The WebSocket takes no more input: closed by either side, silent, or gone. Called once.
        virtual void Ended(uint64_t id) = 0;
        // Whether the open WebSocket keeps its place when every place is taken; one that is
        // not preferred gives way to a newcomer.
        virtual bool IsPreferred(uint64_t id) = 0;
    };

    explicit WebPort(Handler& handler);
    ~WebPort();
    WebPort(const WebPort&) = delete;
    WebPort& operator=(const WebPort&) = delete;

    // Listens on host:port and starts the thread; throws std::runtime_error when it cannot.
    void Start(const std::string& host, int port);
    // Closes every connection, telling the handler of each open WebSocket, and ends the thread.
    void Stop();
    // The port bound; 0 when not listening.
    int GetPort() const { return boundPort; }

    // From any thread. A binary message to an open WebSocket.
    void Send(uint64_t id, Joyvane::Bytes message);
    // From any thread. Closes a WebSocket with code and reason; it takes no more input from the
    // moment this call is handled, before Ended. The first close wins.
    void Close(uint64_t id, int code, const std::string& reason);

private:
    enum class Phase { Head, Reply, Linger, Socket, SocketClosing, Dead };
    using Clock = std::chrono::steady_clock;

    struct TlsFreer {
        void operator()(SSL* tls) const;
    };

    struct Connection {
        uint64_t id = 0;
        int fd = -1;
        uint32_t address = 0;
        Phase phase = Phase::Head;
        Clock::time_point deadline;
        std::string in;
        std::string out;
        // Whether the epoll set also waits for room to write.
        bool writing = false;
        // Counted among the requests in progress.
        bool counted = false;
        // The peer has sent all it will; only writing is waited for.
        bool readClosed = false;
        // Whether its first byte was seen, and whether it started a TLS handshake.
        bool sniffed = false;
        std::unique_ptr<SSL, TlsFreer> tls;
        bool handshaken = false;
    };
    struct Command {
        uint64_t id = 0;
        bool close = false;
        int code = 0;
        std::string reason;
        Joyvane::Bytes message;
    };

    void Loop();
    void Accept();
    // The listener in the epoll set, or out of it for AcceptPause after accepting failed for
    // want of descriptors or memory: waiting connections are taken once there are some again.
    void WatchListener();
    void PauseListening();
    // Makes room for one more request from address; false when its address is at its limit.
    bool MakeRoom(uint32_t address);
    // At an address's limit, its oldest answered connection, which only waits for the peer to
    // close, gives way: a browser loading a page's files opens the next before it has closed the
    // last, and a file refused would stop the page. False when the address has none.
    bool DropLingering(uint32_t address);
    void Uncount(Connection& connection);
    // Reads what is waiting, up to capacity buffered; false when the connection ended.
    bool Receive(Connection& connection, std::size_t capacity);
    // 1 when the connection goes on, 0 at the peer's end (dropped when dropAtEnd), -1 when
    // dropped for an error.
    int Receive(Connection& connection, std::size_t capacity, bool dropAtEnd);
    void Readable(Connection& connection);
    // Tells TLS from plain HTTP by the first byte; false when the connection is not ready yet
    // or ended.
    bool Sniff(Connection& connection);
    // Takes the handshake as far as the peer lets it; true once it is done.
    bool Handshake(Connection& connection);
    // TLS keeps read records it was not asked for yet: such connections are read again.
    bool HasBuffered(const Connection& connection) const;
    // The bytes of a Receive or Flush through TLS when there is one; what recv and send return.
    ssize_t ReceiveSome(Connection& connection, char* buffer, std::size_t size);
    ssize_t SendSome(Connection& connection);
    // Said all there is to say: TLS's close, then the end of the stream.
    void EndWriting(Connection& connection);
    void ReadHead(Connection& connection);
    // Whether a WebSocket of address fits, ending one the handler does not prefer when all
    // places are taken; false when the address holds its share or every page is preferred.
    bool MakeRoomForSocket(uint32_t address);
    void Upgrade(Connection& connection, const Joyvane::HttpRequest& request,
                 const std::string& response);
    void ReadFrames(Connection& connection);
    // Queues bytes and writes what the peer takes now; never waits.
    void Write(Connection& connection, const std::string& bytes);
    void Flush(Connection& connection);
    void Watch(Connection& connection, bool writable);
    // Refuses a request with its status alone.
    void Refuse(Connection& connection, int status);
    // The WebSocket takes no more input, the handler is told, then the close frame goes out.
    void EndSocket(Connection& connection, int code, const std::string& reason);
    // Closes at once; the entry goes at the end of the loop's turn.
    void Drop(Connection& connection);
    void Expire(Connection& connection);
    // Until the earliest deadline; -1 (forever) when no connection has one.
    int NextTimeout() const;
    void Post(Command command);
    void RunCommands();
    // Null when unknown or dropped.
    Connection* Find(uint64_t id);
    void Wake();

    Handler& handler;
    Socket listener;
    std::atomic<int> boundPort{0};
    int epoll = -1;
    // From construction to destruction.
    const int wake;
    std::thread thread;
    std::atomic<std::thread::id> loopID;
    std::atomic<bool> stopping{false};
    // When the listener is watched again; empty while it is watched.
    std::optional<Clock::time_point> listenAgain;
    uint64_t nextID = 2;
    std::map<uint64_t, std::unique_ptr<Connection>> connections;
    std::unordered_map<uint32_t, std::size_t> requestsByAddress;
    std::size_t requestCount = 0;
    std::mutex commandLock;
    std::vector<Command> commands;
    std::atomic<bool> hasCommands{false};
};
