#include "Server.h"
#include "InputHandler.h"
#include "UinputPadDevice.h"
#include "RequestHandler.h"
#include "InputRoute.h"
#include "XTestInjector.h"

#include "FileDataSource.h"
#include "FileUtilities.h"
#include "FolderIterator.h"
#include "PlainName.h"

#include <arpa/inet.h>
#include <poll.h>
#include <cstdio>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <unordered_map>
#include <chrono>
#include <stdexcept>
#include <thread>
#include <utility>

using namespace Joyvane;

namespace {

constexpr mode_t FolderMode = 0750;
// Room for a burst of clients connecting at once (several phones back on the network after a
// drop); a short queue would leave the late ones waiting seconds for their SYN to be resent.
constexpr int ListenBacklog = SOMAXCONN;
const std::string ConfigurationSuffix = ".config";
// Datagrams wait here while the input thread is busy or descheduled. Without privileges the
// system grants at most net.core.rmem_max; the README says how to raise it to this request.
constexpr int InputReceiveBuffer = 16 * 1024 * 1024;
// After a failed accept (descriptors or memory running out, a peer that gave up before it was
// taken), so that a lasting shortage does not spin a core.
constexpr auto AcceptRetryPause = std::chrono::milliseconds(50);

// Whether the peer of a connection has closed its side; never waits.
bool HasHungUp(const Socket& socket) {
    pollfd watched{socket.GetDescriptor(), POLLRDHUP, 0};
    return poll(&watched, 1, 0) > 0 && (watched.revents & (POLLRDHUP | POLLHUP | POLLERR)) != 0;
}

// Why the ports could not be opened, for the start-up box. A second start of the same user
// never gets here (it finds the first running), so a port in use is another user's server or
// another program.
std::string ListenProblem(int port, int error, const std::string& what) {
    const std::string number = std::to_string(port);
    if (error == EADDRINUSE) {
        return "Port " + number +
               " is already in use by another program, such as a Joyvane "
               "Server of another user. Stop that program, then start Joyvane Server again (\"ss "
               "-tulpn | grep " +
               number + "\" names it).";
    }
    return "Could not listen on port " + number + ": " + what;
}

std::unique_ptr<PadDevice> MakeKernelPad(const PadIdentity& identity, const std::string& name) {
    return std::make_unique<UinputPadDevice>(identity, name);
}

} // namespace

Server::Server(const std::string& host, int port)
    : Server(host, port, InputRoute::FromEnvironment()) {}

Server::Server(const std::string& host, int port, InputRoute route)
    : Server(host, port, UserFolderPath(), ShareFolderPath(), std::move(route.injector), WebPort) {
    inputLine = route.line;
}

Server::Server(const std::string& host, int port, const std::string& userFolder,
               const std::string& shareFolder, std::unique_ptr<Injector> injector, int webPort,
               PadBank::DeviceMaker padMaker)
    : shareFolder(shareFolder), userFolder(userFolder),
      injector(injector ? std::move(injector) : std::make_unique<XTestInjector>()) {
    const bool kernelPads = !padMaker;
    if (kernelPads) {
        padMaker = MakeKernelPad;
    }
    // Only a web page can feel a rumble: apps and DS2Key consoles have nothing to vibrate.
    pads = std::make_unique<PadBank>(std::move(padMaker),
                                     [this](const PadBank::Owner& owner, uint16_t milliseconds) {
                                         if (web) {
                                             web->Vibrate(owner.sessionID, milliseconds);
                                         }
                                     });
    // Said at once in the window, not only after a player's first controller output.
    if (kernelPads) {
        pads->NoteProblem(UinputDevice::CheckNode());
    }
    MakeFolder(userFolder, FolderMode);
    MakeFolder(GetConfigurationFolder(), FolderMode);
    MakeFolder(GetGamePadFolder(), FolderMode);
    deviceAccess = std::make_unique<DeviceAccess>(userFolder);
    sessionTable = std::make_unique<SessionTable>(*deviceAccess, inputQueue);
    LoadGamePads();
    try {
        listenSocket.Bind(host, port, false);
        listenSocket.Listen(ListenBacklog);
        inputSocket.Bind("0.0.0.0", port, true);
        inputSocket.SetReceiveBuffer(InputReceiveBuffer);
        inputQueue.WakeAt(inputSocket.GetLocalPort());
    } catch (const std::runtime_error& error) {
        throw std::runtime_error(ListenProblem(port, errno, error.what()));
    }
    if (webPort != NoWebPort) {
        web = std::make_unique<WebListener>(
            *this, host, webPort, userFolder + "/" + WebSecret::FileName, shareFolder + "/web");
    }
}

Server::~Server() {
    Stop();
}

void Server::Start() {
    // A desktop's soft limit (often 1,024) is far below what the connection limits may hold.
    rlimit limit;
    if (getrlimit(RLIMIT_NOFILE, &limit) == 0 && limit.rlim_cur < limit.rlim_max) {
        limit.rlim_cur = limit.rlim_max;
        setrlimit(RLIMIT_NOFILE, &limit);
    }
    if (!inputThread) {
        inputThread = std::make_unique<Thread>(this, &Server::InputLoop, nullptr);
    }
    if (!acceptThread) {
        acceptThread = std::make_unique<Thread>(this, &Server::AcceptLoop, nullptr);
    }
    if (web) {
        web->Start();
    }
}

void Server::Stop() {
    // First, while the sessions and the input thread its pages use are still there.
    if (web) {
        web->Stop();
    }
    stopping = true;
    // Shutting a socket down wakes the threads blocked on it; its descriptor is closed only
    // once they are joined, so that no thread can meet a reused descriptor number.
    inputSocket.Shutdown();
    if (inputThread) {
        // Releases everything held, in the order of first press, as it ends.
        inputThread->Join();
    }
    inputSocket.Close();
    sessionTable->EndAll();
    listenSocket.Shutdown();
    {
        std::lock_guard<std::mutex> lock(clientLock);
        for (const auto& client : clients) {
            client->socket.Shutdown();
        }
    }
    if (acceptThread) {
        acceptThread->Join();
    }
    std::list<std::shared_ptr<Client>> last;
    {
        std::lock_guard<std::mutex> lock(clientLock);
        last.swap(clients);
    }
    for (const auto& client : last) {
        client->thread->Join();
    }
    listenSocket.Close();
}

std::string Server::GetName() const {
    std::lock_guard<std::mutex> lock(nameLock);
    return name;
}

void Server::SetName(const std::string& name) {
    std::lock_guard<std::mutex> lock(nameLock);
    this->name = name;
}

int Server::GetMouseSpeed() const {
    return mouseSpeed;
}

void Server::SetMouseSpeed(int speed) {
    mouseSpeed = speed;
}

int Server::GetControlPort() const {
    return listenSocket.GetLocalPort();
}

int Server::GetInputPort() const {
    return inputSocket.GetLocalPort();
}

long Server::InputLoop(Socket*) {
    return InputHandler(*this, *injector).Run(inputSocket, stopping);
}

long Server::AcceptLoop(Socket*) {
    while (!stopping) {
        auto client = std::make_shared<Client>();
        try {
            listenSocket.Accept(&client->socket);
        } catch (const std::runtime_error&) {
            // Only Stop ends accepting; any other failure passes.
            if (!stopping) {
                std::this_thread::sleep_for(AcceptRetryPause);
            }
            continue;
        }
        client->address = client->socket.GetPeerAddress();
        std::unique_lock<std::mutex> lock(clientLock);
        ReapFinishedClients();
        const bool room = MakeRoomForClient(client->address, lock);
        // Checked under clientLock, after any wait: Stop shuts down every listed client after
        // setting it.
        if (stopping) {
            return 0;
        }
        if (!room) {
            // Closed at once as the record goes.
            continue;
        }
        Client& added = *clients.emplace_back(std::move(client));
        try {
            added.thread = std::make_unique<Thread>(this, &Server::ClientLoop, &added.socket);
        } catch (const std::runtime_error&) {
            // No thread to serve it: drop this connection and keep accepting.
            clients.pop_back();
        }
    }
    return 0;
}

bool Server::MakeRoomForClient(uint32_t address, std::unique_lock<std::mutex>& lock) {
    auto fromAddress = [&](auto counted) {
        return static_cast<std::size_t>(
            std::count_if(clients.begin(), clients.end(), [&](const auto& listed) {
                return listed->address == address && counted(*listed);
            }));
    };
    // A connection whose peer has hung up and whose thread has not finished yet is gone
    // already; it is looked for only at the limit, to keep each accept cheap.
    if (fromAddress([](const Client&) { return true; }) >= MaxConnectionsPerAddress &&
        fromAddress([](const Client& listed) { return !HasHungUp(listed.socket); }) >=
            MaxConnectionsPerAddress) {
        return false;
    }
    if (clients.size() < MaxConnections) {
        return true;
    }
    std::unordered_map<uint32_t, std::size_t> byAddress;
    for (const auto& listed : clients) {
        ++byAddress[listed->address];
    }
    const std::size_t newcomers = byAddress[address];
    const auto most =
        std::max_element(byAddress.begin(), byAddress.end(),
                         [](const auto& a, const auto& b) { return a.second < b.second; });
    if (most->second <= newcomers + 1) {
        // Giving way would only move the excess from one address to another.
        return false;
    }
    const auto oldest = std::find_if(clients.begin(), clients.end(), [&](const auto& listed) {
        return listed->address == most->first;
    });
    // Its session thread wakes and finishes at once; waiting for it keeps the threads within
    // the limit. A session opened on it goes on by datagrams.
    const std::shared_ptr<Client> leaving = *oldest;
    leaving->socket.Shutdown();
    clientFinished.wait(lock, [&] { return leaving->finished; });
    ReapFinishedClients();
    return true;
}

long Server::ClientLoop(Socket* client) {
    std::shared_ptr<Client> record;
    {
        std::lock_guard<std::mutex> lock(clientLock);
        record = FindClient(client);
    }
    // Stop took the list before this thread began: the connection is only closed.
    if (!record) {
        FinishClient(client);
        return 0;
    }
    // Ends the connection from another thread; once the session thread has closed the
    // socket, its descriptor number may belong to another connection and is not touched.
    auto closeConnection = [this, record] {
        std::lock_guard<std::mutex> lock(clientLock);
        if (!record->finished) {
            record->socket.Shutdown();
        }
    };
    try {
        RequestHandler handler(*this, *client, ntohl(record->address), closeConnection);
        while (!stopping && handler.HandleRequest()) {
            if (handler.HasOpenedSession()) {
                record->opened = true;
            }
        }
    } catch (...) {
        // Whatever the handler throws ends this session only.
    }
    FinishClient(client);
    return 0;
}

std::shared_ptr<Server::Client> Server::FindClient(const Socket* socket) const {
    for (const auto& listed : clients) {
        if (&listed->socket == socket) {
            return listed;
        }
    }
    return nullptr;
}

void Server::FinishClient(Socket* client) {
    std::lock_guard<std::mutex> lock(clientLock);
    // Closed at once, so that a client that left holds no descriptor until the next accept.
    if (std::shared_ptr<Client> record = FindClient(client)) {
        record->finished = true;
        clientFinished.notify_all();
    }
    client->Close();
}

void Server::ReapFinishedClients() {
    for (auto it = clients.begin(); it != clients.end();) {
        if ((*it)->finished) {
            (*it)->thread->Join();
            it = clients.erase(it);
        } else {
            ++it;
        }
    }
}

void Server::LoadGamePads() {
    std::lock_guard<std::mutex> lock(gamePadLock);
    gamePads.clear();
    GamePadEntry defaultEntry{std::make_shared<GamePad>("No name"),
                              shareFolder + "/Default.gamepad"};
    FileDataSource defaultSource(defaultEntry.path);
    defaultEntry.gamePad->Load(defaultSource, false);
    gamePads.push_back(defaultEntry);
    const std::string folder = GetGamePadFolder() + "/";
    for (FolderIterator entries(folder); entries.IsValid(); entries.Next()) {
        std::string path = folder + entries.GetEntryName();
        try {
            FileDataSource source(path);
            auto gamePad = std::make_shared<GamePad>(source, false);
            if (FindGamePad(gamePad->GetUUID()) == nullptr) {
                gamePads.push_back(GamePadEntry{gamePad, path});
            }
        } catch (const std::runtime_error&) {
            // Not a package (or a folder such as "." and ".."): skipped.
        }
    }
}

void Server::GetGamePads(std::vector<GamePadEntry>& out) {
    std::lock_guard<std::mutex> lock(gamePadLock);
    out = gamePads;
}

const GamePadEntry* Server::FindGamePad(const UUID& uuid) const {
    auto found = std::find_if(gamePads.begin(), gamePads.end(), [&](const GamePadEntry& entry) {
        return entry.gamePad->GetUUID() == uuid;
    });
    return found == gamePads.end() ? nullptr : &*found;
}

std::string Server::GetGamePadPath(const UUID& uuid) {
    std::lock_guard<std::mutex> lock(gamePadLock);
    const GamePadEntry* entry = FindGamePad(uuid);
    if (entry == nullptr) {
        throw std::runtime_error("No gamepad by that uuid.\n");
    }
    return entry->path;
}

std::shared_ptr<GamePad> Server::LoadGamePad(const UUID& uuid) {
    std::string path = GetGamePadPath(uuid);
    FileDataSource source(path);
    return std::make_shared<GamePad>(source, false);
}

uint32_t Server::OpenSession(const DeviceID& deviceID, const std::string& name, DeviceKind kind,
                             uint32_t address, std::function<void()> closeConnection) {
    // Every view shows the name as it is stored here.
    std::string shown = PlainName(name);
    if (shown.empty() && kind == DeviceKind::Web) {
        shown = "Web page";
    }
    return sessionTable->Open(deviceID, shown, kind, address, std::move(closeConnection));
}

uint32_t Server::OpenSession(const DeviceID& deviceID, const std::string& name) {
    return OpenSession(deviceID, name, DeviceKind::App, 0, nullptr);
}

void Server::Disconnect(uint32_t sessionID) {
    sessionTable->End(sessionID);
}

void Server::ConnectionClosed(uint32_t sessionID) {
    sessionTable->ConnectionClosed(sessionID, true);
}

void Server::ControlConnectionClosed(uint32_t sessionID) {
    sessionTable->ConnectionClosed(sessionID, false);
}

void Server::PostInput(const Datagram& datagram) {
    if (std::holds_alternative<ButtonEvent>(datagram) ||
        std::holds_alternative<PointerMotion>(datagram)) {
        inputQueue.Post(datagram);
    }
}

void Server::SetAskFirst(bool ask) {
    if (ask && !deviceAccess->GetAskFirst()) {
        std::vector<SessionInfo> sessions;
        GetSessions(sessions);
        const auto now = std::chrono::steady_clock::now();
        for (const SessionInfo& session : sessions) {
            const AccessKey key = DeviceAccess::KeyOf(session);
            if (session.kind != DeviceKind::DS2Key && session.lastInput &&
                now - *session.lastInput <= RecentPlay && !deviceAccess->IsBlocked(key)) {
                deviceAccess->Allow(key, session.name);
            }
        }
    }
    deviceAccess->SetAskFirst(ask);
}

std::string Server::GetPadProblem() const {
    return pads->GetProblem();
}

std::string Server::PadLine(const std::string& inputLine, const std::string& problem) {
    if (problem.empty()) {
        return {};
    }
    if (inputLine.find(problem) != std::string::npos) {
        return "Players get no game controllers either.";
    }
    return "Players get no game controllers: " + problem;
}

void Server::GetSessions(std::vector<SessionInfo>& out) {
    sessionTable->GetSessions(out);
    for (SessionInfo& row : out) {
        // A DS2Key sender has no session; its controller goes by its address.
        row.padName = pads->GetName(row.sessionID != 0 ? PadBank::Owner{row.sessionID, 0}
                                                       : PadBank::Owner{0, htonl(row.address)});
    }
}

void Server::BlockDevice(const AccessKey& key, const std::string& name) {
    sessionTable->Block(key, name);
}

void Server::RecordDS2KeyInput(uint32_t address) {
    sessionTable->RecordDS2KeyInput(address);
}

std::shared_ptr<Device> Server::FindDevice(const DeviceID& deviceID) {
    return sessionTable->FindDevice(deviceID);
}

std::shared_ptr<Device> Server::GetDeviceBySession(uint32_t sessionID) {
    return sessionTable->GetDevice(sessionID);
}

void Server::GetDevices(std::vector<std::shared_ptr<Device>>& out) {
    sessionTable->GetDevices(out);
}

std::string Server::ConfigurationPath(const std::string& name) const {
    std::string path = GetConfigurationFolder() + "/" + name + ConfigurationSuffix;
    // A name must not reach outside the configuration folder.
    if (name.find('/') != std::string::npos) {
        throw std::runtime_error("Could not open file " + path + ".\n");
    }
    return path;
}

void Server::StoreConfiguration(const std::shared_ptr<Configuration>& configuration,
                                const std::string& name) {
    std::lock_guard<std::mutex> lock(configurationLock);
    std::string path = ConfigurationPath(name);
    // The temporary name does not end in ".config": it is never listed as a configuration.
    if (!WriteFileAtomically(path, [&](DataSink& sink) { return configuration->Save(sink); })) {
        throw std::runtime_error("Could not open file " + path + ".\n");
    }
}

std::shared_ptr<Configuration> Server::LoadConfiguration(const std::string& name) {
    std::lock_guard<std::mutex> lock(configurationLock);
    FileDataSource source(ConfigurationPath(name));
    auto configuration = std::make_shared<Configuration>("Custom");
    configuration->Load(name, source);
    return configuration;
}

void Server::GetConfigurationNames(std::vector<std::string>& out) {
    std::lock_guard<std::mutex> lock(configurationLock);
    out.clear();
    for (FolderIterator entries(GetConfigurationFolder() + "/"); entries.IsValid();
         entries.Next()) {
        const std::string& entry = entries.GetEntryName();
        if (entry.size() > ConfigurationSuffix.size() && entry.ends_with(ConfigurationSuffix)) {
            out.push_back(entry.substr(0, entry.size() - ConfigurationSuffix.size()));
        }
    }
}
