/*
 * Serves the web gamepad over HTTP and WebSocket with civetweb, and turns what the pages send into
 * sessions and input of the Server. A request is let in by the secret from its link or cookie; a
 * WebSocket then gets a Player, whose Hello opens the session that its later messages act for.
 * Civetweb's threads run the handlers, while one sweeper thread ends silent pages and writes the
 * closes that other threads ask for. stateLock guards the running state, playersLock the map of
 * players, and a player's writeLock the writes to its connection.
 */
#include "WebListener.h"
#include "Server.h"

#include "Socket.h"

#include "GamePadEntry.h"

#include <civetweb.h>

#include <arpa/inet.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <stdexcept>
#include <vector>

using namespace Joyvane;

namespace {

using Clock = std::chrono::steady_clock;

// A page sends a heartbeat every 500 ms; four missed ones mean it is gone.
constexpr std::chrono::milliseconds SilenceLimit{2000};
constexpr std::chrono::milliseconds SweepPeriod{100};
// Browsers send about a dozen headers; civetweb keeps at most 64 and drops the rest unseen.
constexpr int MaxHeaderCount = 48;
// Longer than any secret; a longer value is refused without being compared.
constexpr std::size_t SecretBufferSize = 128;
const char* const SecretCookie = "joyvane-k";
constexpr int NudgeTimeoutMilliseconds = 100;
constexpr std::chrono::milliseconds NudgePeriod{10};

// Raw ticks of the steady clock: a limit has to be cast to Clock::duration before it is compared
// with a difference of these, as Sweep does.
int64_t Now() {
    return Clock::now().time_since_epoch().count();
}

// Each line in extraHeaders must bring its own \r\n, since it is placed directly before the
// Connection header.
void SendStatusOnly(mg_connection* connection, int status, const char* extraHeaders = "") {
    mg_printf(connection, "HTTP/1.1 %d %s\r\nContent-Length: 0\r\n%sConnection: close\r\n\r\n",
              status, mg_get_response_code_text(connection, status), extraHeaders);
}

// What a browser shows for the page without the right secret: a stale or mistyped link. It
// tells what to do and nothing about the desktop.
const char StaleLinkPage[] =
    "<!DOCTYPE html>\n<html lang=\"en\">\n<head>\n<meta charset=\"utf-8\">\n"
    "<meta name=\"viewport\" content=\"width=device-width, initial-scale=1\">\n"
    "<title>Link out of date</title>\n</head>\n<body>\n"
    "<p>This link is out of date or incomplete. Scan the code in the Devices window on the "
    "desktop again.</p>\n</body>\n</html>\n";

void SendStaleLinkPage(mg_connection* connection) {
    mg_printf(connection,
              "HTTP/1.1 403 Forbidden\r\nContent-Type: text/html; charset=utf-8\r\n"
              "Content-Length: %zu\r\nCache-Control: no-store\r\n"
              "X-Content-Type-Options: nosniff\r\nReferrer-Policy: no-referrer\r\n"
              "Connection: close\r\n\r\n%s",
              sizeof StaleLinkPage - 1, StaleLinkPage);
}

// A browser's request for the page itself, as a link opens it.
bool IsPageRequest(const mg_request_info* request) {
    const char* path = request->local_uri_raw;
    return std::strcmp(request->request_method, "GET") == 0 && path != nullptr &&
           (std::strcmp(path, "/") == 0 || std::strcmp(path, "/index.html") == 0);
}

// civetweb's own log lines may hold request lines, and so the secret: none is written.
int DropLogMessage(const mg_connection*, const char*) {
    return 1;
}

// Several listeners in one process share the library's global state, so only the first Start sets
// it up.
void InitializeCivetweb() {
    static std::once_flag once;
    std::call_once(once, [] { mg_init_library(0); });
}

} // namespace

WebListener::WebListener(Server& server, const std::string& host, int port,
                         const std::string& secretPath, const std::string& webFolder)
    : server(server), host(host), port(port), secretPath(secretPath), resources(server, webFolder) {
    // A secret that cannot be had does not stop the listener from being made: the error becomes
    // the problem text, secret stays null, Start then opens no port, and RenewSecret throws that
    // same text.
    try {
        secret = std::make_unique<WebSecret>(secretPath);
        if (!secret->GetNotice().empty()) {
            std::fprintf(stderr, "joyvane-server: %s\n", secret->GetNotice().c_str());
        }
    } catch (const std::runtime_error& error) {
        problem = error.what();
    }
}

WebListener::~WebListener() {
    Stop();
}

void WebListener::Start() {
    std::lock_guard<std::mutex> guard(stateLock);
    if (context != nullptr || !secret) {
        return;
    }
    InitializeCivetweb();
    static const mg_callbacks callbacks = [] {
        mg_callbacks made{};
        made.log_message = DropLogMessage;
        made.log_access = DropLogMessage;
        made.http_error = HandleError;
        return made;
    }();
    const std::string ports = host + ":" + std::to_string(port);
    // No document root: nothing is served but what the handlers below answer.
    const char* options[] = {"listening_ports", ports.c_str(), "num_threads", "24",
                             "request_timeout_ms", "10000", "max_request_size", "8192",
                             "enable_keep_alive", "no", "enable_directory_listing", "no",
                             // A page that vanished without closing answers no ping: its
                             // connection ends after a few of them.
                             "websocket_timeout_ms", "1000", "enable_websocket_ping_pong", "yes",
                             "tcp_nodelay", "1", nullptr};
    char errorText[256] = "";
    unsigned errorCode = 0;
    mg_error_data error{&errorCode, errorText, sizeof errorText};
    mg_init_data init{&callbacks, this, options};
    context = mg_start2(&init, &error);
    if (context == nullptr) {
        problem = "TCP port " + std::to_string(port) + " could not be opened" +
                  (errorText[0] != '\0' ? std::string(": ") + errorText : std::string()) + ".";
        return;
    }
    problem.clear();
    // Civetweb asks Authorize before it calls a handler, for WebSocket upgrades too. It is
    // installed first so that no request reaches the other two handlers unchecked.
    mg_set_auth_handler(context, "**", Authorize, this);
    mg_set_request_handler(context, "**", HandleRequest, this);
    mg_set_websocket_handler(context, "/ws", nullptr, HandleReady, HandleData, HandleClose, this);
    sweeping = true;
    sweeper = std::thread(&WebListener::Sweep, this);
}

void WebListener::Stop() {
    mg_context* stopping = nullptr;
    int boundPort = 0;
    {
        // The port is read while the context is still held, for the connections made below. Once
        // context is null, the other methods report a stopped listener and do not touch what
        // mg_stop frees.
        std::lock_guard<std::mutex> guard(stateLock);
        if (context != nullptr) {
            mg_server_port bound[2]{};
            boundPort = mg_get_server_ports(context, 2, bound) > 0 ? bound[0].port : 0;
        }
        std::swap(stopping, context);
        sweeping = false;
    }
    // The sweeper needs stateLock to see that sweeping is false, so it is joined with the lock
    // released. It is joined before mg_stop, so that it has ended before the connections are torn
    // down.
    sweepWake.notify_all();
    if (sweeper.joinable()) {
        sweeper.join();
    }
    if (stopping == nullptr) {
        return;
    }
    // mg_stop joins civetweb's threads; each open WebSocket's close handler releases its holds.
    // Its listening thread looks at the stop flag only between waits of two seconds, or when a
    // connection comes: connections are made until it has gone.
    std::atomic<bool> stopped{false};
    std::thread stopper([&] {
        mg_stop(stopping);
        stopped = true;
    });
    const std::string nudgeHost = host == "0.0.0.0" ? "127.0.0.1" : host;
    while (!stopped && boundPort > 0) {
        try {
            Socket nudge;
            nudge.Connect(nudgeHost, boundPort, NudgeTimeoutMilliseconds);
        } catch (const std::runtime_error&) {
            // Refused once the listener has closed: the stop is under way.
        }
        std::this_thread::sleep_for(NudgePeriod);
    }
    stopper.join();
}

bool WebListener::IsListening() const {
    std::lock_guard<std::mutex> guard(stateLock);
    return context != nullptr;
}

std::string WebListener::GetProblem() const {
    std::lock_guard<std::mutex> guard(stateLock);
    return problem;
}

int WebListener::GetPort() const {
    std::lock_guard<std::mutex> guard(stateLock);
    if (context == nullptr) {
        return 0;
    }
    mg_server_port bound[2]{};
    return mg_get_server_ports(context, 2, bound) > 0 ? bound[0].port : 0;
}

std::string WebListener::GetSecret() const {
    return secret ? secret->Get() : std::string();
}

void WebListener::RenewSecret() {
    if (!secret) {
        throw std::runtime_error(GetProblem());
    }
    secret->Renew();
    // Raised before the players are copied: Greet turns away a Hello that comes in before the loop
    // below has marked its player. The copy keeps the players alive while that loop runs without
    // playersLock, which HandleClose needs.
    ++generation;
    std::vector<std::shared_ptr<Player>> opened;
    {
        std::lock_guard<std::mutex> guard(playersLock);
        for (const auto& entry : players) {
            opened.push_back(entry.second);
        }
    }
    for (const auto& player : opened) {
        ReleaseHolds(*player);
        RequestClose(*player, 4003, "The link has changed.");
    }
}

int WebListener::CountPlayers() const {
    std::lock_guard<std::mutex> guard(playersLock);
    return static_cast<int>(std::count_if(players.begin(), players.end(), [](const auto& entry) {
        return entry.second->sessionID != 0 && !entry.second->closeRequested;
    }));
}

// The secret is not null here, as Start opens no port without one.
bool WebListener::HasSecret(const mg_connection* connection) const {
    const mg_request_info* request = mg_get_request_info(connection);
    char offered[SecretBufferSize];
    // A k in the link decides alone: a wrong one is refused even if the cookie is right. The
    // cookie is tried only when the query has no k. mg_get_var gives -2 for a value that does not
    // fit in the buffer with its closing zero, so from 128 characters on.
    if (request->query_string != nullptr) {
        const int length = mg_get_var(request->query_string, std::strlen(request->query_string),
                                      "k", offered, sizeof offered);
        if (length >= 0) {
            return secret->Matches(std::string_view(offered, static_cast<std::size_t>(length)));
        }
        if (length == -2) {
            return false;
        }
    }
    const char* cookies = mg_get_header(connection, "Cookie");
    if (cookies != nullptr) {
        const int length = mg_get_cookie(cookies, SecretCookie, offered, sizeof offered);
        if (length >= 0) {
            return secret->Matches(std::string_view(offered, static_cast<std::size_t>(length)));
        }
    }
    return false;
}

int WebListener::Authorize(mg_connection* connection, void* data) {
    if (static_cast<WebListener*>(data)->HasSecret(connection)) {
        return 1;
    }
    // A person opening the link gets a page to read; other requests, such as the WebSocket's, get
    // a bare 403. Returning 0 ends the request here.
    if (IsPageRequest(mg_get_request_info(connection))) {
        SendStaleLinkPage(connection);
    } else {
        SendStatusOnly(connection, 403);
    }
    return 0;
}

int WebListener::HandleRequest(mg_connection* connection, void* data) {
    auto* self = static_cast<WebListener*>(data);
    const mg_request_info* request = mg_get_request_info(connection);
    if (std::strcmp(request->request_method, "GET") != 0) {
        SendStatusOnly(connection, 405, "Allow: GET\r\n");
        return 405;
    }
    if (request->num_headers >= MaxHeaderCount) {
        SendStatusOnly(connection, 431);
        return 431;
    }
    if (request->content_length > 0) {
        SendStatusOnly(connection, 413);
        return 413;
    }
    if (request->local_uri_raw == nullptr) {
        SendStatusOnly(connection, 404);
        return 404;
    }
    const std::string path = request->local_uri_raw;
    const WebResources::Reply reply = self->resources.Get(path);
    if (reply.status != 200) {
        SendStatusOnly(connection, reply.status);
        return reply.status;
    }
    std::string cookie;
    // Only "/" hands out the cookie. The requests that follow it, for the page's other files and
    // the WebSocket, can then pass HasSecret without k in their addresses.
    if (path == "/") {
        cookie = std::string("Set-Cookie: ") + SecretCookie + "=" + self->GetSecret() +
                 "; Path=/; HttpOnly; SameSite=Strict\r\n";
    }
    mg_printf(connection,
              "HTTP/1.1 200 OK\r\nContent-Type: %s\r\nContent-Length: %zu\r\n"
              "Cache-Control: no-store\r\nX-Content-Type-Options: nosniff\r\n"
              "Referrer-Policy: no-referrer\r\n%sConnection: close\r\n\r\n",
              reply.contentType.c_str(), reply.body.size(), cookie.c_str());
    mg_write(connection, reply.body.data(), reply.body.size());
    return 200;
}

int WebListener::HandleError(mg_connection* connection, int status, const char*) {
    // The status alone, as for every other refusal: no page that names the server.
    SendStatusOnly(connection, status);
    // 0 tells civetweb that the error has been answered; otherwise it would send its own page.
    return 0;
}

void WebListener::HandleReady(mg_connection* connection, void* data) {
    auto* self = static_cast<WebListener*>(data);
    auto player = std::make_shared<Player>();
    player->connection = connection;
    player->generation = self->generation;
    // The silence limit runs from here, so a connection that sends no Hello is ended too.
    player->lastHeard = Now();
    in_addr address{};
    if (inet_pton(AF_INET, mg_get_request_info(connection)->remote_addr, &address) == 1) {
        player->address = ntohl(address.s_addr);
    }
    std::lock_guard<std::mutex> guard(self->playersLock);
    self->players[connection] = player;
}

int WebListener::HandleData(mg_connection* connection, int bits, char* bytes, std::size_t length,
                            void* data) {
    auto* self = static_cast<WebListener*>(data);
    std::shared_ptr<Player> player = self->FindPlayer(connection);
    if (!player) {
        return 0;
    }
    // bits is the first byte of the frame: the low four bits are the opcode, the top bit marks the
    // last fragment. A whole binary message has 0x82; 0x02 begins a fragmented one and is refused
    // below. Returning 0 makes civetweb end the connection, 1 keeps it.
    const int opcode = bits & 0x0F;
    const bool final = (bits & 0x80) != 0;
    if (opcode == MG_WEBSOCKET_OPCODE_CONNECTION_CLOSE) {
        return 0;
    }
    if (opcode == MG_WEBSOCKET_OPCODE_PING || opcode == MG_WEBSOCKET_OPCODE_PONG ||
        player->closeRequested) {
        // After a close was asked for, the page's input no longer counts; the close follows.
        return 1;
    }
    if (length > MaxWebMessageSize) {
        CloseNow(*player, 1009, "Message too large.");
        return 0;
    }
    if (opcode != MG_WEBSOCKET_OPCODE_BINARY || !final) {
        CloseNow(*player, 1008, "Only whole binary messages are understood.");
        return 0;
    }
    const WebMessage message =
        DecodeWebMessage(reinterpret_cast<const unsigned char*>(bytes), length);
    return self->HandleMessage(player, message) ? 1 : 0;
}

void WebListener::HandleClose(const mg_connection* connection, void* data) {
    auto* self = static_cast<WebListener*>(data);
    std::shared_ptr<Player> player;
    {
        std::lock_guard<std::mutex> guard(self->playersLock);
        auto found = self->players.find(connection);
        if (found == self->players.end()) {
            return;
        }
        player = found->second;
        self->players.erase(found);
    }
    {
        std::lock_guard<std::mutex> guard(player->writeLock);
        // The connection is not valid after this handler returns. Taking writeLock waits for a
        // write in progress, and gone then stops later ones by threads that still hold the player.
        player->gone = true;
    }
    self->ReleaseHolds(*player);
}

// Returns false when the connection should end, which HandleData passes on to civetweb. Hello is
// accepted once, and nothing else before it; a message that could not be decoded closes the page
// whether or not it has greeted.
bool WebListener::HandleMessage(const std::shared_ptr<Player>& player, const WebMessage& message) {
    if (const auto* hello = std::get_if<WebHello>(&message)) {
        if (player->sessionID != 0) {
            CloseNow(*player, 1008, "Hello was already sent.");
            return false;
        }
        return Greet(player, *hello);
    }
    if (std::holds_alternative<std::monostate>(message)) {
        CloseNow(*player, 1008, "Malformed message.");
        return false;
    }
    const uint32_t sessionID = player->sessionID;
    if (sessionID == 0) {
        CloseNow(*player, 1008, "Hello must come first.");
        return false;
    }
    player->lastHeard = Now();
    // Presses and motion take the road of a datagram: the input thread finds the session,
    // applies its binding and the access rules, and injects.
    if (const auto* button = std::get_if<WebButton>(&message)) {
        server.PostInput(ButtonEvent{sessionID, button->button, button->pressed ? 1 : 0});
        return true;
    }
    if (const auto* motion = std::get_if<WebMotion>(&message)) {
        server.PostInput(PointerMotion{sessionID, motion->dx, motion->dy, 0});
        return true;
    }
    // What remains is the heartbeat. The status follows its reply only if it has changed, so a
    // page learns that it was allowed, or has to wait, at its next heartbeat.
    return Send(*player, EncodeWebHeartbeatReply()) && SendStatus(*player, false);
}

bool WebListener::Greet(const std::shared_ptr<Player>& player, const WebHello& hello) {
    if (player->generation != generation) {
        CloseNow(*player, 4003, "The link has changed.");
        return false;
    }
    std::vector<GamePadEntry> gamePads;
    server.GetGamePads(gamePads);
    // A gamepad that is not listed gives way to the first one, and Ready tells the page which it
    // got.
    auto chosen = std::find_if(gamePads.begin(), gamePads.end(), [&](const GamePadEntry& entry) {
        return entry.gamePad->GetUUID() == hello.gamePad;
    });
    const UUID gamePadUUID =
        (chosen != gamePads.end() ? *chosen : gamePads.front()).gamePad->GetUUID();
    std::shared_ptr<Configuration> configuration;
    std::string configurationName;
    if (!hello.configuration.empty()) {
        try {
            configuration = server.LoadConfiguration(hello.configuration);
            configurationName = hello.configuration;
        } catch (const std::runtime_error&) {
            // An unknown name falls back to the default configuration; Ready says so.
        }
    }
    player->deviceID = hello.deviceID;
    uint32_t sessionID = 0;
    try {
        // Loaded before the session opens, so that a gamepad that fails to load leaves no session
        // behind and does not end the device's other page.
        std::shared_ptr<GamePad> gamePad = server.LoadGamePad(gamePadUUID);
        // Another page of this device ends here, through its closer, and what it held is
        // released before anything of this page is handled.
        sessionID = server.OpenSession(hello.deviceID, hello.name, DeviceKind::Web, player->address,
                                       MakeCloser(player, hello.deviceID));
        if (sessionID == 0) {
            if (server.GetDeviceAccess().IsBlocked(hello.deviceID)) {
                CloseNow(*player, 4002, "This device is blocked.");
            } else {
                CloseNow(*player, 1013, "The desktop has no room for another device.");
            }
            return false;
        }
        std::shared_ptr<Device> device = server.GetDeviceBySession(sessionID);
        device->SetGamePad(gamePad);
        device->SetConfiguration(configuration);
    } catch (const std::runtime_error&) {
        // Also a session ended from the window before it was set up: its own close wins.
        CloseNow(*player, 1011, "The desktop could not open a session.");
        return false;
    }
    player->lastHeard = Now();
    // Set only once the device has its gamepad and configuration: from here CountPlayers counts
    // the page, Vibrate finds it and ReleaseHolds has something to release.
    player->sessionID = sessionID;
    return Send(*player, EncodeWebReady(sessionID, gamePadUUID, configurationName)) &&
           SendStatus(*player, true);
}

std::function<void()> WebListener::MakeCloser(const std::shared_ptr<Player>& player,
                                              const DeviceID& deviceID) {
    // Held weakly, so that a closer kept with the session does not keep a closed page's player
    // alive.
    std::weak_ptr<Player> weak = player;
    return [this, weak, deviceID] {
        std::shared_ptr<Player> closing = weak.lock();
        if (!closing) {
            return;
        }
        // The server says only that the session ended; why is read from what it holds now.
        if (server.GetDeviceAccess().IsBlocked(deviceID)) {
            RequestClose(*closing, 4002, "This device is blocked.");
            return;
        }
        try {
            // An entry still found for the device means that another page has taken it over; a
            // throw means that the device has none left.
            server.FindDevice(deviceID);
            RequestClose(*closing, 4000, "Replaced by another page of this device.");
        } catch (const std::runtime_error&) {
            RequestClose(*closing, 4001, "Disconnected from the desktop.");
        }
    };
}

void WebListener::Vibrate(uint32_t sessionID, uint16_t milliseconds) {
    // The player is copied out so that a slow write does not hold playersLock, which every
    // arriving message needs. Session 0 is ruled out because it would match pages that have not
    // said Hello.
    std::shared_ptr<Player> playing;
    {
        std::lock_guard<std::mutex> guard(playersLock);
        for (const auto& [connection, player] : players) {
            if (sessionID != 0 && player->sessionID == sessionID) {
                playing = player;
            }
        }
    }
    if (playing) {
        Send(*playing, EncodeWebVibrate(milliseconds));
    }
}

bool WebListener::SendStatus(Player& player, bool always) {
    // Every verdict but Wait is reported as Playing.
    const WebStatus status =
        server.GetDeviceAccess().Check(player.deviceID) == DeviceAccess::Verdict::Wait
            ? WebStatus::Waiting
            : WebStatus::Playing;
    if (!always && status == player.status) {
        return true;
    }
    player.status = status;
    return Send(player, EncodeWebStatus(status));
}

std::shared_ptr<WebListener::Player>
WebListener::FindPlayer(const mg_connection* connection) const {
    std::lock_guard<std::mutex> guard(playersLock);
    auto found = players.find(connection);
    return found == players.end() ? nullptr : found->second;
}

// Returns false for a connection that is gone or a write that failed; passed up through
// HandleMessage, that ends the connection. Writes from the sweeper, the handlers and Vibrate take
// turns on writeLock.
bool WebListener::Send(Player& player, const Bytes& message) {
    std::lock_guard<std::mutex> guard(player.writeLock);
    if (player.gone) {
        return false;
    }
    return mg_websocket_write(player.connection, MG_WEBSOCKET_OPCODE_BINARY,
                              reinterpret_cast<const char*>(message.data()), message.size()) > 0;
}

// Needs writeLock held. The first reason stands: if a session is ended from the window while Greet
// sets it up, the 4001 is kept and Greet's 1011 is ignored.
void WebListener::MarkClose(Player& player, int code, const std::string& reason) {
    if (!player.closeRequested) {
        player.closeCode = code;
        player.closeReason = reason;
        player.closeRequested = true;
    }
}

// Needs writeLock held. Sends at most one close frame, so Sweep can call it for every player in
// each round.
void WebListener::WriteClose(Player& player) {
    if (!player.closeRequested || player.closeSent || player.gone) {
        return;
    }
    // A close frame's payload: the code in network order, then the reason.
    std::string payload;
    // 4003 is 0x0FA3 and goes out as 0x0F, 0xA3. WebSocket limits a control frame's payload to 125
    // bytes, which leaves 123 for the reason.
    payload.push_back(static_cast<char>(player.closeCode >> 8));
    payload.push_back(static_cast<char>(player.closeCode & 0xFF));
    payload += player.closeReason;
    mg_websocket_write(player.connection, MG_WEBSOCKET_OPCODE_CONNECTION_CLOSE, payload.data(),
                       payload.size());
    player.closeSent = true;
}

// For civetweb's own handlers, which return 0 right after it and so need the frame sent first.
void WebListener::CloseNow(Player& player, int code, const std::string& reason) {
    std::lock_guard<std::mutex> guard(player.writeLock);
    MarkClose(player, code, reason);
    WriteClose(player);
}

// Leaves the frame to the sweeper, so the calling thread does no network writing itself. A wake
// that finds the sweeper busy is lost; the frame then goes out in the round after the next wait of
// 100 ms.
void WebListener::RequestClose(Player& player, int code, const std::string& reason) {
    {
        std::lock_guard<std::mutex> guard(player.writeLock);
        MarkClose(player, code, reason);
    }
    sweepWake.notify_all();
}

void WebListener::ReleaseHolds(Player& player) {
    const uint32_t sessionID = player.sessionID;
    // The close handler, the sweeper and RenewSecret may all come here for one player; exchange
    // lets just the first through. Without a session the flag stays unset, so a later call can
    // still release.
    if (sessionID != 0 && !player.released.exchange(true)) {
        server.ConnectionClosed(sessionID);
    }
}

void WebListener::Sweep() {
    std::unique_lock<std::mutex> lock(stateLock);
    while (sweeping) {
        sweepWake.wait_for(lock, SweepPeriod);
        // stateLock is held only for the wait and the check of sweeping, so Stop and the getters
        // are not held up by the writes below.
        lock.unlock();
        std::vector<std::shared_ptr<Player>> opened;
        {
            std::lock_guard<std::mutex> guard(playersLock);
            for (const auto& entry : players) {
                opened.push_back(entry.second);
            }
        }
        const int64_t now = Now();
        for (const auto& player : opened) {
            // A page last heard at 0 ms is not yet silent at 2000 ms but is just after; with a
            // round about every 100 ms, it is ended by about 2100 ms.
            const bool silent = now - player->lastHeard >
                                std::chrono::duration_cast<Clock::duration>(SilenceLimit).count();
            // The holds go first: a page that vanished must not keep a button pressed while its
            // close is written.
            if (silent && !player->closeRequested) {
                ReleaseHolds(*player);
                RequestClose(*player, 1001, "Nothing was heard from the page for 2 seconds.");
            }
            std::lock_guard<std::mutex> guard(player->writeLock);
            WriteClose(*player);
        }
        lock.lock();
    }
}
