#pragma once

#include "WebResources.h"
#include "WebSecret.h"

#include "Device.h"
#include "WebMessages.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <unordered_map>

struct mg_connection;
struct mg_context;

class Server;

// The web gamepad's listener: HTTP and WebSocket on one TCP port, served by civetweb's own
// worker threads. Every request needs the secret. A page opens a session with a Hello and then
// sends presses and motion, which go to the server's input thread; a page that closes or stays
// silent too long has everything it holds released.
class WebListener {
public:
    // The secret lives at secretPath; the page's files in webFolder. Nothing listens before Start.
    WebListener(Server& server, const std::string& host, int port, const std::string& secretPath,
                const std::string& webFolder);
    ~WebListener();
    WebListener(const WebListener&) = delete;
    WebListener& operator=(const WebListener&) = delete;

    // Listens; when it cannot, GetProblem says why and everything else goes on.
    void Start();
    // Closes every web connection and ends civetweb's threads.
    void Stop();

    bool IsListening() const;
    // Why the web gamepad is off, for the user; empty while it listens.
    std::string GetProblem() const;
    // The port bound (differs from the constructor's when that was 0); 0 when not listening.
    int GetPort() const;
    // Empty when the secret could not be made or stored.
    std::string GetSecret() const;
    // A new secret; the pages that opened with the old one are closed. Throws when it cannot be
    // stored, keeping the old one.
    void RenewSecret();
    // Pages with a session whose connection is open.
    int CountPlayers() const;
    // Asks the page of the session to vibrate for that long (ms), or to stop (0); nothing when
    // no open page plays in it.
    void Vibrate(uint32_t sessionID, uint16_t milliseconds);

private:
    // One WebSocket connection. Its worker thread handles its messages; other threads only ask
    // for it to be closed, and the sweeper writes the close.
    struct Player {
        mg_connection* connection = nullptr;
        // Serialises writes with each other and with the end of the connection.
        std::mutex writeLock;
        bool gone = false;
        uint32_t address = 0;
        uint64_t generation = 0;
        Joyvane::DeviceID deviceID{};
        std::atomic<uint32_t> sessionID{0};
        std::atomic<int64_t> lastHeard{0};
        // The close to send (code and reason, set once) and whether it was sent; under
        // writeLock, closeRequested also read without it.
        std::atomic<bool> closeRequested{false};
        int closeCode = 0;
        std::string closeReason;
        bool closeSent = false;
        // Everything the session held was released.
        std::atomic<bool> released{false};
        // The last Status sent; the player's own thread only.
        Joyvane::WebStatus status = Joyvane::WebStatus::Playing;
    };

    static int Authorize(mg_connection* connection, void* data);
    static int HandleRequest(mg_connection* connection, void* data);
    static int HandleError(mg_connection* connection, int status, const char* message);
    static void HandleReady(mg_connection* connection, void* data);
    static int HandleData(mg_connection* connection, int bits, char* bytes, std::size_t length,
                          void* data);
    static void HandleClose(const mg_connection* connection, void* data);

    bool HasSecret(const mg_connection* connection) const;
    // False when the message ended the connection.
    bool HandleMessage(const std::shared_ptr<Player>& player, const Joyvane::WebMessage& message);
    bool Greet(const std::shared_ptr<Player>& player, const Joyvane::WebHello& hello);
    // The session's closer: the server ended the session of this page.
    std::function<void()> MakeCloser(const std::shared_ptr<Player>& player,
                                     const Joyvane::DeviceID& deviceID);
    // Sends Status when the device's state differs from the one the page was told.
    bool SendStatus(Player& player, bool always);
    std::shared_ptr<Player> FindPlayer(const mg_connection* connection) const;
    // Writes a message from any thread; false when the connection is gone.
    static bool Send(Player& player, const Joyvane::Bytes& message);
    // Records the close to send; the first one recorded wins. writeLock is held.
    static void MarkClose(Player& player, int code, const std::string& reason);
    // Sends the recorded close frame unless it was sent or the connection is gone; writeLock is
    // held.
    static void WriteClose(Player& player);
    // Sends the close frame now, from the player's own thread.
    static void CloseNow(Player& player, int code, const std::string& reason);
    // Asks the sweeper to close the player's connection; the first request wins.
    void RequestClose(Player& player, int code, const std::string& reason);
    void ReleaseHolds(Player& player);
    // The sweeper thread: sends requested closes and closes silent pages.
    void Sweep();

    Server& server;
    std::string host;
    int port;
    std::string secretPath;
    std::unique_ptr<WebSecret> secret;
    WebResources resources;
    std::atomic<uint64_t> generation{0};
    mg_context* context = nullptr;
    std::string problem;
    mutable std::mutex stateLock;
    std::unordered_map<const mg_connection*, std::shared_ptr<Player>> players;
    mutable std::mutex playersLock;
    std::thread sweeper;
    bool sweeping = false;
    std::condition_variable sweepWake;
};
