#pragma once

// Subsystem web: the web gamepad's port, its files and JSON, the secret, the page's link and its
// certificates. Uses sessions (and their input queue), registry, net, the core and its pictures;
// never a device or the display.

#include "DeviceAccess.h"
#include "InputQueue.h"
#include "Registry.h"
#include "SessionTable.h"
#include "WebCertificate.h"
#include "WebPort.h"
#include "WebResources.h"
#include "WebSecret.h"

#include "Device.h"
#include "HttpRequest.h"
#include "WebMessages.h"

#include <array>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <unordered_map>

// The web gamepad: HTTP and WebSocket on one TCP port, served by a WebPort. The page's own
// files are the same for everyone and need nothing; everything about the desktop (its gamepads,
// configurations and sessions) needs the secret. A page opens a session with a Hello and then
// sends presses and motion, which go to the input thread through its queue; a page that closes or
// stays silent too long has everything it holds released.
//
// The same page is served over TLS too, with the desktop's own certificate, which is kept
// beside the secret and made anew when the desktop gains a name it lacks.
class WebListener : private WebPort::Handler {
public:
    // A page's button, motion and heartbeat messages a second at most, far beyond any thumb.
    // Past it presses, motion and heartbeats are dropped and releases still count; a page
    // that goes on until it is as far again beyond is closed with 1008.
    static constexpr double MaxMessagesPerSecond = 2000;

    // What the pages read and drive; the server owns them all, and they outlive the listener.
    struct Parts {
        Registry& registry;
        SessionTable& sessions;
        DeviceAccess& access;
        InputQueue& queue;
    };

    // The secret lives at secretPath; the page's files in webFolder. Nothing listens before Start.
    WebListener(const Parts& parts, const std::string& host, int port,
                const std::string& secretPath, const std::string& webFolder);
    ~WebListener() override;
    WebListener(const WebListener&) = delete;
    WebListener& operator=(const WebListener&) = delete;

    // Listens; when it cannot, GetProblem says why and everything else goes on.
    void Start();
    // Closes every web connection and ends the port's thread.
    void Stop();

    bool IsListening() const;
    // Why the web gamepad is off, for the user; empty while it listens.
    std::string GetProblem() const;
    // The port bound (differs from the constructor's when that was 0); 0 when not listening.
    int GetPort() const;
    // Empty when the secret could not be made or stored.
    std::string GetSecret() const;
    // The secure page's certificate fingerprint (WebCertificate::GetFingerprint), made or
    // made anew first when the desktop's names call for it; empty when there is none.
    std::string GetFingerprint();
    // Why the secure page is off; empty while its certificate loads.
    std::string GetSecureProblem() const;
    // A new secret; the pages that opened with the old one are closed. Throws when it cannot be
    // stored, keeping the old one.
    void RenewSecret();
    // Pages with a session whose connection is open.
    int CountPlayers() const;
    // Asks the page of the session to vibrate for that long (ms), or to stop (0); nothing when
    // no open page plays in it.
    void Vibrate(uint32_t sessionID, uint16_t milliseconds);
    // Shows the page of the session what a game set on its motion controller: the light's
    // colour tints the page, and the player number shows on it.
    void ShowLights(uint32_t sessionID, const std::array<uint8_t, 3>& colour, uint8_t player);

private:
    // One open WebSocket. Its messages are handled on the port's thread; other threads only
    // ask for it to be closed.
    struct Player {
        uint64_t id = 0;
        uint32_t address = 0;
        uint64_t generation = 0;
        Joyvane::DeviceID deviceID{};
        std::atomic<uint32_t> sessionID{0};
        // A close was asked for: the page's input no longer counts.
        std::atomic<bool> closing{false};
        // Everything the session held was released.
        std::atomic<bool> released{false};
        // The last Status sent; the port's thread only.
        Joyvane::WebStatus status = Joyvane::WebStatus::Playing;
        // The page's budget of messages, negative once it is spent; the port's thread only.
        double budget = MaxMessagesPerSecond;
        std::chrono::steady_clock::time_point refilled = std::chrono::steady_clock::now();
        // The phone's sensors and touchpad area as last sent; the port's thread only.
        InputQueue::Motion motion;
    };

    Answer Request(const Joyvane::HttpRequest& request, bool secure) override;
    std::shared_ptr<SSL_CTX> TlsContext() override;
    void Opened(uint64_t id, uint32_t address, const Joyvane::HttpRequest& request) override;
    void Message(uint64_t id, int opcode, bool final, const Joyvane::Bytes& payload) override;
    void Ended(uint64_t id) override;
    // A page that plays: its device is allowed, or sent input lately.
    bool IsPreferred(uint64_t id) override;

    bool HasSecret(const Joyvane::HttpRequest& request) const;
    // Whether Host names this desktop: one of its IPv4 addresses (loopback too), its host name
    // or that name in .local, "localhost", each with this port or none. A name that only
    // resolves here, as a rebound one does, is not enough.
    bool IsOwnHost(std::string_view host) const;
    // Takes one message from the page's budget: false when it is spent and the message, a
    // press, motion or heartbeat, is dropped. Closes the page when it has gone far beyond.
    bool Spend(Player& player, bool release);
    Answer File(const std::string& path);
    Answer Upgrade(const Joyvane::HttpRequest& request);
    // The certificate brought up to the desktop's names, and the context loaded again when its
    // file changed; at most once per NamesPause unless forced.
    void UpdateCertificate(bool forced);
    void HandleMessage(const std::shared_ptr<Player>& player, const Joyvane::WebMessage& message);
    void Greet(const std::shared_ptr<Player>& player, const Joyvane::WebHello& hello);
    // The session's closer: the server ended the session of this page.
    std::function<void()> MakeCloser(const std::shared_ptr<Player>& player,
                                     const Joyvane::DeviceID& deviceID);
    // Sends Status when the device's state differs from the one the page was told.
    void SendStatus(Player& player, bool always);
    std::shared_ptr<Player> FindPlayer(uint64_t id) const;
    // The open page that plays in the session; null when there is none.
    std::shared_ptr<Player> FindPlaying(uint32_t sessionID) const;
    // The first close asked for wins; the page then takes no more input, and what it holds is
    // released once the port has stopped reading it.
    void RequestClose(Player& player, int code, const std::string& reason);
    void ReleaseHolds(Player& player);

    Registry& registry;
    SessionTable& sessions;
    DeviceAccess& access;
    InputQueue& queue;
    std::string host;
    int port;
    std::string secretPath;
    std::unique_ptr<WebSecret> secret;
    static constexpr std::chrono::seconds NamesPause{2};
    WebCertificate certificate;
    std::shared_ptr<SSL_CTX> tlsContext;
    std::string secureProblem;
    std::chrono::steady_clock::time_point namesChecked;
    timespec certificateModified{};
    mutable std::mutex tlsLock;
    WebResources resources;
    std::atomic<uint64_t> generation{0};
    WebPort webPort{*this};
    bool listening = false;
    std::string problem;
    mutable std::mutex stateLock;
    std::unordered_map<uint64_t, std::shared_ptr<Player>> players;
    mutable std::mutex playersLock;
};
