#include "Server.h"
#include "InputHandler.h"
#include "RequestHandler.h"
#include "XTestInjector.h"

#include "FileDataSource.h"
#include "FileUtilities.h"
#include "FolderIterator.h"

#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <stdexcept>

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

// Process-wide, so that session IDs never repeat between servers of one process.
uint32_t NextSessionID() {
    static std::mutex counterLock;
    static uint32_t counter = 0;
    std::lock_guard<std::mutex> lock(counterLock);
    if (counter == 0) {
        std::srand(static_cast<unsigned>(std::time(nullptr)));
        counter = static_cast<uint32_t>(std::rand());
    }
    return ++counter;
}

} // namespace

Server::Server(const std::string& host, int port)
    : Server(host, port, UserFolderPath(), ShareFolderPath(), nullptr, WebPort) {}

Server::Server(const std::string& host, int port, const std::string& userFolder,
               const std::string& shareFolder, std::unique_ptr<Injector> injector, int webPort)
    : shareFolder(shareFolder), userFolder(userFolder),
      injector(injector ? std::move(injector) : std::make_unique<XTestInjector>()) {
    MakeFolder(userFolder, FolderMode);
    MakeFolder(GetConfigurationFolder(), FolderMode);
    MakeFolder(GetGamePadFolder(), FolderMode);
    deviceAccess = std::make_unique<DeviceAccess>(userFolder);
    LoadGamePads();
    try {
        listenSocket.Bind(host, port, false);
        listenSocket.Listen(ListenBacklog);
        inputSocket.Bind("0.0.0.0", port, true);
        inputSocket.SetReceiveBuffer(InputReceiveBuffer);
    } catch (const std::runtime_error&) {
        throw std::runtime_error("Failed to listen to on port 8989. Please make sure all clients "
                                 "are disconnected and try again in a few minutes.");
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
        inputThread->Join();
    }
    inputSocket.Close();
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
    std::list<std::unique_ptr<Client>> last;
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
        auto client = std::make_unique<Client>();
        try {
            listenSocket.Accept(&client->socket);
        } catch (const std::runtime_error&) {
            return 0;
        }
        std::lock_guard<std::mutex> lock(clientLock);
        ReapFinishedClients();
        // Checked under clientLock: Stop shuts down every listed client after setting it.
        if (stopping) {
            return 0;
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

long Server::ClientLoop(Socket* client) {
    try {
        RequestHandler handler(*this, *client);
        while (!stopping && handler.HandleRequest()) {
        }
    } catch (...) {
        // Whatever the handler throws ends this session only.
    }
    FinishClient(client);
    return 0;
}

void Server::FinishClient(Socket* client) {
    std::lock_guard<std::mutex> lock(clientLock);
    // Closed at once, so that a client that left holds no descriptor until the next accept.
    client->Close();
    for (const auto& listed : clients) {
        if (&listed->socket == client) {
            listed->finished = true;
        }
    }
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

uint32_t Server::OpenSession(const DeviceID& deviceID, const std::string& name) {
    {
        std::lock_guard<std::mutex> lock(sessionLock);
        std::erase_if(sessions,
                      [&](const auto& session) { return session.second->GetID() == deviceID; });
    }
    uint32_t sessionID = NextSessionID();
    std::shared_ptr<Device> device;
    try {
        device = FindDevice(deviceID);
        device->SetSessionID(sessionID);
    } catch (const std::runtime_error&) {
        device = std::make_shared<Device>(name, deviceID, sessionID);
    }
    std::lock_guard<std::mutex> lock(sessionLock);
    sessions.emplace(sessionID, device);
    return sessionID;
}

std::shared_ptr<Device> Server::FindDevice(const DeviceID& deviceID) {
    std::lock_guard<std::mutex> lock(sessionLock);
    for (const auto& session : sessions) {
        if (session.second->GetID() == deviceID) {
            return session.second;
        }
    }
    throw std::runtime_error("Device not connected.\n");
}

std::shared_ptr<Device> Server::GetDeviceBySession(uint32_t sessionID) {
    std::lock_guard<std::mutex> lock(sessionLock);
    auto found = sessions.find(sessionID);
    if (found == sessions.end()) {
        throw std::runtime_error("No device found by session ID.\n");
    }
    return found->second;
}

void Server::GetDevices(std::vector<std::shared_ptr<Device>>& out) {
    std::lock_guard<std::mutex> lock(sessionLock);
    out.clear();
    for (const auto& session : sessions) {
        out.push_back(session.second);
    }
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
