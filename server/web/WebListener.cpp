/*
 * Answers the web gamepad's HTTP requests and turns its WebSocket messages into sessions and input
 * events. Request checks host, secret and method before it serves a file or grants an upgrade.
 * Opened then files a Player under its connection id, Greet gives it a session on its Hello, and
 * HandleMessage posts what follows to the input queue until Ended takes the Player out and
 * releases the session. stateLock guards listening and problem, playersLock the map of players,
 * and tlsLock the TLS context and its problem.
 */
#include "WebListener.h"

#include "NetworkAddresses.h"

#include "GamePadEntry.h"
#include "StringUtilities.h"
#include "WebSocketFrames.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <stdexcept>
#include <vector>

using namespace Joyvane;

namespace {

// Only the page's own files run; it talks to nothing but this port.
const char* const ContentSecurityPolicy =
    "default-src 'self'; img-src 'self' data:; object-src 'none'; base-uri 'none'; "
    "form-action 'none'; frame-ancestors 'none'";

// The end of every answer's head that has a body.
std::string CommonHeaders() {
    // The blank line at the end closes the head, so a caller puts its own headers before this text
    // and the body straight after it.
    return std::string("Cache-Control: no-store\r\nX-Content-Type-Options: nosniff\r\n"
                       "Referrer-Policy: no-referrer\r\nContent-Security-Policy: ") +
           ContentSecurityPolicy + "\r\nConnection: close\r\n\r\n";
}

// The slash in "/api/" matters: "/api/x" needs the secret, while "/apix" is an ordinary file path.
bool NeedsSecret(const std::string& path) {
    return path == "/ws" || path == "/api" || path.starts_with("/api/");
}

// What a browser shows for the page at a link whose secret is wrong: a stale or mistyped link.
// It tells what to do and nothing about the desktop.
const char StaleLinkPage[] =
    "<!DOCTYPE html>\n<html lang=\"en\">\n<head>\n<meta charset=\"utf-8\">\n"
    "<meta name=\"viewport\" content=\"width=device-width, initial-scale=1\">\n"
    "<title>Link out of date</title>\n</head>\n<body>\n"
    "<p>This link is out of date or incomplete. Scan the code in the Devices window on the "
    "desktop again.</p>\n</body>\n</html>\n";

// The desktop's authority, for phones to install; fetched over TLS only, where the page's
// certificate vouches for it.
constexpr const char* AuthorityPath = "/joyvane-authority.crt";

// "a/b/key" gives "a/b" and a bare "key" gives ".". "/key" gives an empty string, which still
// works because the certificate's paths add their own slash.
std::string Folder(const std::string& path) {
    const std::size_t slash = path.rfind('/');
    return slash == std::string::npos ? "." : path.substr(0, slash);
}

bool IsPage(const std::string& path) {
    return path == "/" || path == "/index.html";
}

// Any Transfer-Encoding counts as a body, and so does any Content-Length whose text is not exactly
// "0".
bool DeclaresBody(const HttpRequest& request) {
    const auto length = request.Header("Content-Length");
    return request.Header("Transfer-Encoding").has_value() || (length && *length != "0");
}

} // namespace

// A secret that cannot be loaded or made does not throw from here: the reason is kept in problem
// and secret stays null. Start then refuses to open the port, which is why the request handlers
// can use secret without a null check.
WebListener::WebListener(const Parts& parts, const std::string& host, int port,
                         const std::string& secretPath, const std::string& webFolder)
    : registry(parts.registry), sessions(parts.sessions), access(parts.access), queue(parts.queue),
      host(host), port(port), secretPath(secretPath), certificate(Folder(secretPath)),
      resources(parts.registry, webFolder) {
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

// Does nothing when already listening, or without a secret; in that case the constructor's problem
// stays for GetProblem.
void WebListener::Start() {
    std::lock_guard<std::mutex> guard(stateLock);
    if (listening || !secret) {
        return;
    }
    // A certificate that fails ends up in secureProblem and does not keep the port from opening.
    // This takes tlsLock while stateLock is held, so code that holds tlsLock must not go on to
    // take stateLock.
    UpdateCertificate(true);
    try {
        webPort.Start(host, port);
        listening = true;
        problem.clear();
    } catch (const std::runtime_error& error) {
        // Undoes whatever part of the start had succeeded, so that a later Start begins from a
        // stopped port.
        webPort.Stop();
        problem = "TCP port " + std::to_string(port) + " could not be opened: " + error.what();
    }
}

// The flag falls under the lock, but the port is stopped after the lock is let go, so the getters
// need not wait while the connections end. A second call finds listening false and returns at
// once.
void WebListener::Stop() {
    {
        std::lock_guard<std::mutex> guard(stateLock);
        if (!listening) {
            return;
        }
        listening = false;
    }
    // Each open page's end releases what it holds.
    webPort.Stop();
}

bool WebListener::IsListening() const {
    std::lock_guard<std::mutex> guard(stateLock);
    return listening;
}

std::string WebListener::GetProblem() const {
    std::lock_guard<std::mutex> guard(stateLock);
    return problem;
}

int WebListener::GetPort() const {
    std::lock_guard<std::mutex> guard(stateLock);
    // Asks the port itself, since the configured number may be 0, which lets the system choose.
    return listening ? webPort.GetPort() : 0;
}

std::string WebListener::GetSecret() const {
    return secret ? secret->Get() : std::string();
}

// The new secret is stored first: if that throws, neither the generation nor any page is touched.
// The generation then rises, so a page opened under the old one that has yet to send its Hello is
// refused by Greet, even if it entered the map after the copy below was made.
void WebListener::RenewSecret() {
    if (!secret) {
        throw std::runtime_error(GetProblem());
    }
    secret->Renew();
    ++generation;
    // The players are copied so that RequestClose runs without playersLock, which the port's
    // thread needs as well in Ended. The shared pointers keep them alive meanwhile.
    std::vector<std::shared_ptr<Player>> opened;
    {
        std::lock_guard<std::mutex> guard(playersLock);
        for (const auto& entry : players) {
            opened.push_back(entry.second);
        }
    }
    for (const auto& player : opened) {
        RequestClose(*player, 4003, "The link has changed.");
    }
}

// Forced, so the fingerprint shown belongs to a certificate checked against the names of this
// moment, not of up to NamesPause ago.
std::string WebListener::GetFingerprint() {
    UpdateCertificate(true);
    std::lock_guard<std::mutex> guard(tlsLock);
    return tlsContext ? certificate.GetFingerprint() : std::string();
}

std::string WebListener::GetSecureProblem() const {
    std::lock_guard<std::mutex> guard(tlsLock);
    return secureProblem;
}

// The caller gets its own reference, so a context that is replaced later lives on until its last
// user lets go.
std::shared_ptr<SSL_CTX> WebListener::TlsContext() {
    UpdateCertificate(false);
    std::lock_guard<std::mutex> guard(tlsLock);
    return tlsContext;
}

// Holding tlsLock throughout keeps two threads from making certificates at once. On failure the
// context loaded before stays in use and secureProblem tells why the update failed.
void WebListener::UpdateCertificate(bool forced) {
    std::lock_guard<std::mutex> guard(tlsLock);
    const auto now = std::chrono::steady_clock::now();
    // With a pause of 2 seconds, a check at 0 s serves a call at 1.5 s as it is, and a call at 2 s
    // checks again. Without a context the pause does not apply, so a failed first load is tried
    // again on the next call.
    if (!forced && tlsContext && now - namesChecked < NamesPause) {
        return;
    }
    namesChecked = now;
    try {
        const bool made = certificate.Update(WebCertificate::DesktopNames());
        struct stat status {};
        stat(certificate.GetCertificatePath().c_str(), &status);
        // Also a certificate made by another program, such as joyvane-client.
        if (made || !tlsContext || status.st_mtim.tv_sec != certificateModified.tv_sec ||
            status.st_mtim.tv_nsec != certificateModified.tv_nsec) {
            tlsContext = certificate.MakeServerContext();
            // Set only after the context has loaded; a load that throws leaves the old time, so
            // the next check sees a difference and tries again.
            certificateModified = status.st_mtim;
        }
        secureProblem.clear();
    } catch (const std::runtime_error& error) {
        secureProblem = error.what();
    }
}

// A page before its Hello has session 0 and is not counted. One asked to close drops out at once,
// though it stays in the map until Ended.
int WebListener::CountPlayers() const {
    std::lock_guard<std::mutex> guard(playersLock);
    return static_cast<int>(std::count_if(players.begin(), players.end(), [](const auto& entry) {
        return entry.second->sessionID != 0 && !entry.second->closing;
    }));
}

bool WebListener::HasSecret(const HttpRequest& request) const {
    const std::optional<std::string> offered = HttpQueryValue(request.query, "k");
    return offered && secret->Matches(*offered);
}

// The order of the checks decides the answer. Host comes before the secret, so a request under a
// foreign name gets 421 whether its secret is right or wrong. The secret comes before method and
// path, so "/api/x" without k gets 403 even for a POST.
WebListener::Answer WebListener::Request(const HttpRequest& request, bool secure) {
    const std::optional<std::string_view> host = request.Header("Host");
    // Host is compulsory from HTTP/1.1 on; an HTTP/1.0 request may leave it out and then skips the
    // host check.
    if (!host && request.version != "HTTP/1.0") {
        return {HttpStatusResponse(400)};
    }
    if (host && !IsOwnHost(*host)) {
        return {HttpStatusResponse(421)};
    }
    // A secret that is offered must be right, whatever is asked for.
    const bool offered = HttpQueryValue(request.query, "k").has_value();
    if ((offered || NeedsSecret(request.path)) && !HasSecret(request)) {
        // A person who opens "/?k=OLD" gets the page that explains; a script or picture asked for
        // with a wrong k gets the bare 403 below.
        if (offered && request.method == "GET" && IsPage(request.path)) {
            return {"HTTP/1.1 403 Forbidden\r\nContent-Type: text/html; charset=utf-8\r\n"
                    "Content-Length: " +
                    std::to_string(sizeof StaleLinkPage - 1) + "\r\n" + CommonHeaders() +
                    StaleLinkPage};
        }
        return {HttpStatusResponse(403)};
    }
    if (request.method != "GET") {
        return {HttpStatusResponse(405, "Allow: GET\r\n")};
    }
    // No route here reads a body, so a request that declares one is refused.
    if (DeclaresBody(request)) {
        return {HttpStatusResponse(413)};
    }
    // The secret has been checked by now, since NeedsSecret names "/ws". Without an Upgrade header
    // the path falls through to File like any other.
    if (request.path == "/ws" && request.Header("Upgrade")) {
        return Upgrade(request);
    }
    if (request.path == AuthorityPath) {
        // Over plain HTTP the text stays empty, which gives the same 404 as an authority that does
        // not exist.
        const std::string authority = secure ? certificate.GetAuthorityDer() : "";
        if (authority.empty()) {
            return {HttpStatusResponse(404)};
        }
        return {"HTTP/1.1 200 OK\r\nContent-Type: application/x-x509-ca-cert\r\n"
                "Content-Disposition: attachment; filename=\"joyvane-authority.crt\"\r\n"
                "Content-Length: " +
                std::to_string(authority.size()) + "\r\n" + CommonHeaders() + authority};
    }
    return File(request.path);
}

WebListener::Answer WebListener::File(const std::string& path) {
    const WebResources::Reply reply = resources.Get(path);
    if (reply.status != 200) {
        return {HttpStatusResponse(reply.status)};
    }
    return {"HTTP/1.1 200 OK\r\nContent-Type: " + reply.contentType + "\r\nContent-Length: " +
            std::to_string(reply.body.size()) + "\r\n" + CommonHeaders() + reply.body};
}

// Checks the WebSocket handshake of RFC 6455 and answers 101 when it holds. This is the one answer
// that sets the second field of Answer.
WebListener::Answer WebListener::Upgrade(const HttpRequest& request) {
    const std::string accept = WebSocketAccept(request.Header("Sec-WebSocket-Key").value_or(""));
    if (request.version != "HTTP/1.1" ||
        !HttpListHas(request.Header("Upgrade").value_or(""), "websocket") ||
        !HttpListHas(request.Header("Connection").value_or(""), "upgrade")) {
        return {HttpStatusResponse(400)};
    }
    // A missing header compares unequal too, so it also gets 426, which names the version that is
    // accepted.
    if (request.Header("Sec-WebSocket-Version") != "13") {
        return {HttpStatusResponse(426, "Sec-WebSocket-Version: 13\r\n")};
    }
    if (accept.empty()) {
        return {HttpStatusResponse(400)};
    }
    // A browser names the page that opens a WebSocket: only the page of this very address may.
    const auto origin = request.Header("Origin");
    if (origin && *origin != "http://" + std::string(request.Header("Host").value_or("")) &&
        *origin != "https://" + std::string(request.Header("Host").value_or(""))) {
        return {HttpStatusResponse(403)};
    }
    return {"HTTP/1.1 101 Switching Protocols\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
            "Sec-WebSocket-Accept: " +
                accept + "\r\n\r\n",
            true};
}

void WebListener::Opened(uint64_t id, uint32_t address, const HttpRequest&) {
    auto player = std::make_shared<Player>();
    player->id = id;
    player->address = address;
    // Remembers which secret was current when the page opened; Greet compares it with the count at
    // the time of the Hello.
    player->generation = generation;
    std::lock_guard<std::mutex> guard(playersLock);
    players[id] = player;
}

// Messages still arriving after a close was asked for are dropped. Fragments are not put together:
// a first part, with final false, closes the page just as a text message does.
void WebListener::Message(uint64_t id, int opcode, bool final, const Bytes& payload) {
    std::shared_ptr<Player> player = FindPlayer(id);
    if (!player || player->closing) {
        return;
    }
    if (opcode != WebSocketBinary || !final) {
        RequestClose(*player, 1008, "Only whole binary messages are understood.");
        return;
    }
    HandleMessage(player, DecodeWebMessage(payload.data(), payload.size()));
}

void WebListener::Ended(uint64_t id) {
    std::shared_ptr<Player> player;
    {
        std::lock_guard<std::mutex> guard(playersLock);
        auto found = players.find(id);
        if (found == players.end()) {
            return;
        }
        player = found->second;
        players.erase(found);
    }
    // Set before the release, so that a closer that runs from here on finds the page closing and
    // asks the port for nothing.
    player->closing = true;
    ReleaseHolds(*player);
}

// False until the page has a session. After that an allowed device is enough; under any other
// verdict the device's last input must lie within RecentPlay, and a device that never sent any
// does not count.
bool WebListener::IsPreferred(uint64_t id) {
    const std::shared_ptr<Player> player = FindPlayer(id);
    if (!player || player->closing || player->sessionID == 0) {
        return false;
    }
    if (access.Check(player->deviceID) == DeviceAccess::Verdict::Play) {
        return true;
    }
    const std::shared_ptr<Device> device = sessions.FindSessionDevice(player->sessionID);
    const auto lastInput = device ? device->GetLastInput() : std::nullopt;
    return lastInput && Device::Clock::now() - *lastInput <= DeviceAccess::RecentPlay;
}

// Takes the port off first, then one trailing dot, then the case: "Desk.Local.:8080" on port 8080
// becomes "desk.local". A bracketed IPv6 address matches none of the forms and is refused.
bool WebListener::IsOwnHost(std::string_view host) const {
    const std::size_t colon = host.rfind(':');
    if (colon != std::string_view::npos) {
        // The port actually bound is compared, as the configured one may be 0.
        if (host.substr(colon + 1) != std::to_string(webPort.GetPort())) {
            return false;
        }
        host = host.substr(0, colon);
    }
    if (host.ends_with('.')) {
        host.remove_suffix(1);
    }
    std::string name(host);
    std::transform(name.begin(), name.end(), name.begin(), AsciiLower);
    uint32_t address = 0;
    if (ParseIPv4(name, address)) {
        // Read anew for each request, so an address the desktop has just gained is accepted
        // without a restart. An address that is not its own ends here and is not tried as a name.
        const std::vector<uint32_t> own = LocalIPv4Addresses();
        return (address >> 24) == 127 || std::find(own.begin(), own.end(), address) != own.end();
    }
    // The array is zeroed and its last byte kept out of the call, so a name that fills it still
    // ends in a zero.
    char hostName[256] = {};
    gethostname(hostName, sizeof hostName - 1);
    std::string desktop(hostName);
    std::transform(desktop.begin(), desktop.end(), desktop.begin(), AsciiLower);
    return name == "localhost" ||
           (!desktop.empty() && (name == desktop || name == desktop + ".local"));
}

// The budget refills by 2000 a second up to 2000, and each message costs 1, releases included. In
// a burst too short to refill, 2000 messages pass, the 2001st takes the budget to -1 and is
// dropped unless it is a release, and the 4001st takes it to -2001 and closes the page. A steady
// 2500 a second loses 500 each second: drops begin after about 4 seconds and the close comes after
// about 8.
bool WebListener::Spend(Player& player, bool release) {
    const auto now = std::chrono::steady_clock::now();
    const double elapsed = std::chrono::duration<double>(now - player.refilled).count();
    player.refilled = now;
    player.budget = std::min(MaxMessagesPerSecond, player.budget + elapsed * MaxMessagesPerSecond);
    player.budget -= 1;
    if (player.budget < -MaxMessagesPerSecond) {
        RequestClose(player, 1008, "Too many messages.");
        return false;
    }
    // A release counts even when the budget is spent, because dropping it would leave its button
    // held down.
    return player.budget >= 0 || release;
}

// The order is the protocol: one Hello, then the rest. A second Hello, a message that did not
// decode, or input before a session closes the page. Those cases are settled before Spend, so they
// cost no budget.
void WebListener::HandleMessage(const std::shared_ptr<Player>& player, const WebMessage& message) {
    if (const auto* hello = std::get_if<WebHello>(&message)) {
        if (player->sessionID != 0) {
            RequestClose(*player, 1008, "Hello was already sent.");
            return;
        }
        Greet(player, *hello);
        return;
    }
    if (std::holds_alternative<std::monostate>(message)) {
        RequestClose(*player, 1008, "Malformed message.");
        return;
    }
    const uint32_t sessionID = player->sessionID;
    if (sessionID == 0) {
        RequestClose(*player, 1008, "Hello must come first.");
        return;
    }
    const auto* button = std::get_if<WebButton>(&message);
    if (!Spend(*player, button != nullptr && !button->pressed)) {
        return;
    }
    // Presses and motion take the road of a datagram: the input thread finds the session,
    // applies its binding and the access rules, and injects.
    if (button != nullptr) {
        queue.Post(ButtonEvent{sessionID, button->button, button->pressed ? 1 : 0});
        return;
    }
    if (const auto* motion = std::get_if<WebMotion>(&message)) {
        queue.Post(PointerMotion{sessionID, motion->dx, motion->dy, 0});
        return;
    }
    // The phone's sensors and touchpad area: the input thread gets the newest of both at once.
    if (const auto* sensors = std::get_if<WebSensors>(&message)) {
        // The player keeps the last sensors and the last touch together, so a message that brings
        // one is posted along with the newest value of the other.
        player->motion.sessionID = sessionID;
        player->motion.sensors = *sensors;
        queue.PostMotion(player->motion);
        return;
    }
    if (const auto* touch = std::get_if<WebTouch>(&message)) {
        player->motion.sessionID = sessionID;
        player->motion.touch = *touch;
        queue.PostMotion(player->motion);
        return;
    }
    // What remains here is the heartbeat. The status goes along only when it has changed, which is
    // how a waiting page learns that it may play.
    webPort.Send(player->id, EncodeWebHeartbeatReply());
    SendStatus(*player, false);
}

// Settles the gamepad and configuration first, then opens the session and sets up its device, and
// only then tells the page. A failure on the way closes the page with a code for its cause and
// leaves its session at 0, so ReleaseHolds has nothing to do.
void WebListener::Greet(const std::shared_ptr<Player>& player, const WebHello& hello) {
    if (player->generation != generation) {
        RequestClose(*player, 4003, "The link has changed.");
        return;
    }
    std::vector<GamePadEntry> gamePads;
    registry.GetGamePads(gamePads);
    auto chosen = std::find_if(gamePads.begin(), gamePads.end(), [&](const GamePadEntry& entry) {
        return entry.gamePad->GetUUID() == hello.gamePad;
    });
    // An unknown gamepad falls back to the first one listed; Ready carries the UUID really used,
    // so the page can follow.
    const UUID gamePadUUID =
        (chosen != gamePads.end() ? *chosen : gamePads.front()).gamePad->GetUUID();
    std::shared_ptr<Configuration> configuration;
    std::string configurationName;
    if (!hello.configuration.empty()) {
        try {
            configuration = registry.LoadConfiguration(hello.configuration);
            // Set after the load, so a name that throws leaves it empty and the configuration
            // null.
            configurationName = hello.configuration;
        } catch (const std::runtime_error&) {
            // An unknown name falls back to the default configuration; Ready says so.
        }
    }
    player->deviceID = hello.deviceID;
    uint32_t sessionID = 0;
    try {
        std::shared_ptr<GamePad> gamePad = registry.LoadGamePad(gamePadUUID);
        // Another page of this device ends here, through its closer, and what it held is
        // released before anything of this page is handled.
        sessionID = sessions.Open(hello.deviceID, hello.name, DeviceKind::Web, player->address,
                                  MakeCloser(player, hello.deviceID));
        // Zero means that the session was refused; the block list tells which of the two reasons
        // to give.
        if (sessionID == 0) {
            if (access.IsBlocked(hello.deviceID)) {
                RequestClose(*player, 4002, "This device is blocked.");
            } else {
                RequestClose(*player, 1013, "The desktop has no room for another device.");
            }
            return;
        }
        std::shared_ptr<Device> device = sessions.GetDevice(sessionID);
        device->SetGamePad(gamePad);
        device->SetConfiguration(configuration);
    } catch (const std::runtime_error&) {
        // Also a session ended from the window before it was set up: its own close wins.
        RequestClose(*player, 1011, "The desktop could not open a session.");
        return;
    }
    // Stored once the device is set up, because from here on other threads can find the page
    // through FindPlaying and CountPlayers.
    player->sessionID = sessionID;
    webPort.Send(player->id, EncodeWebReady(sessionID, gamePadUUID, configurationName));
    // Forced, since a new Player's status is already Playing and a first Playing would otherwise
    // not be sent.
    SendStatus(*player, true);
}

std::function<void()> WebListener::MakeCloser(const std::shared_ptr<Player>& player,
                                              const DeviceID& deviceID) {
    // Weak, so that a session holding its closer does not keep the Player alive after Ended has
    // dropped it.
    std::weak_ptr<Player> weak = player;
    return [this, weak, deviceID] {
        std::shared_ptr<Player> closing = weak.lock();
        if (!closing) {
            return;
        }
        // The server says only that the session ended; why is read from what it holds now.
        if (access.IsBlocked(deviceID)) {
            RequestClose(*closing, 4002, "This device is blocked.");
            return;
        }
        // A device that is still found has a newer session, so this page was replaced; when
        // FindDevice throws, the device is gone and was disconnected.
        try {
            sessions.FindDevice(deviceID);
            RequestClose(*closing, 4000, "Replaced by another page of this device.");
        } catch (const std::runtime_error&) {
            RequestClose(*closing, 4001, "Disconnected from the desktop.");
        }
    };
}

// The lock is let go before Send, and the shared pointer keeps the Player valid even if Ended
// removes it in between.
void WebListener::Vibrate(uint32_t sessionID, uint16_t milliseconds) {
    if (std::shared_ptr<Player> playing = FindPlaying(sessionID)) {
        webPort.Send(playing->id, EncodeWebVibrate(milliseconds));
    }
}

std::shared_ptr<WebListener::Player> WebListener::FindPlaying(uint32_t sessionID) const {
    std::shared_ptr<Player> playing;
    std::lock_guard<std::mutex> guard(playersLock);
    for (const auto& [id, player] : players) {
        // Session 0 must match nothing, as it is what pages hold before their Hello.
        if (sessionID != 0 && player->sessionID == sessionID && !player->closing) {
            playing = player;
        }
    }
    return playing;
}

void WebListener::ShowLights(uint32_t sessionID, const std::array<uint8_t, 3>& colour,
                             uint8_t player) {
    if (std::shared_ptr<Player> playing = FindPlaying(sessionID)) {
        webPort.Send(playing->id, EncodeWebLights(colour[0], colour[1], colour[2], player));
    }
}

void WebListener::SendStatus(Player& player, bool always) {
    // Wait is the only verdict told as Waiting; the page is told Playing for any other.
    const WebStatus status = access.Check(player.deviceID) == DeviceAccess::Verdict::Wait
                                 ? WebStatus::Waiting
                                 : WebStatus::Playing;
    if (!always && status == player.status) {
        return;
    }
    player.status = status;
    webPort.Send(player.id, EncodeWebStatus(status));
}

std::shared_ptr<WebListener::Player> WebListener::FindPlayer(uint64_t id) const {
    std::lock_guard<std::mutex> guard(playersLock);
    auto found = players.find(id);
    return found == players.end() ? nullptr : found->second;
}

// The exchange lets one caller through even when several threads ask at once, so the page gets a
// single code. If RenewSecret asks with 4003 and the closer then with 4001, the page sees 4003.
void WebListener::RequestClose(Player& player, int code, const std::string& reason) {
    if (!player.closing.exchange(true)) {
        webPort.Close(player.id, code, reason);
    }
}

// A page that never got a session holds nothing. For the others the exchange makes sure the
// session table hears of the end once.
void WebListener::ReleaseHolds(Player& player) {
    const uint32_t sessionID = player.sessionID;
    if (sessionID != 0 && !player.released.exchange(true)) {
        sessions.ConnectionClosed(sessionID, true);
    }
}
