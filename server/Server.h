#pragma once

#include "DeviceAccess.h"
#include "Injector.h"
#include "Socket.h"
#include "Thread.h"
#include "WebListener.h"

#include "Configuration.h"
#include "Device.h"
#include "GamePadEntry.h"
#include "Uuid.h"

#include <atomic>
#include <cstdint>
#include <list>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>
#include <vector>

// The one object per process that owns the sockets, threads, tables and settings.
class Server {
public:
    // The program's server: folders from UserFolderPath() and ShareFolderPath(), XTest input,
    // the web gamepad on WebPort.
    Server(const std::string& host, int port);
    // Any folders and injector (XTest when none), so tests run servers side by side. The web
    // gamepad listens on host:webPort (0: a port the system chooses), none when webPort is
    // NoWebPort.
    Server(const std::string& host, int port, const std::string& userFolder,
           const std::string& shareFolder, std::unique_ptr<Injector> injector = nullptr,
           int webPort = NoWebPort);

    static constexpr int WebPort = 8988;
    static constexpr int NoWebPort = -1;
    ~Server();
    Server(const Server&) = delete;
    Server& operator=(const Server&) = delete;

    void Start();

    std::string GetName() const;
    void SetName(const std::string& name);
    int GetMouseSpeed() const;
    void SetMouseSpeed(int speed);

    std::string GetUserFolder() const { return userFolder; }
    std::string GetShareFolder() const { return shareFolder; }
    std::string GetGamePadFolder() const { return userFolder + "/Gamepads"; }
    std::string GetConfigurationFolder() const { return userFolder + "/Configurations"; }

    // Ports actually bound (differ from the constructor's when it was given 0).
    int GetControlPort() const;
    int GetInputPort() const;

    // The web gamepad's listener; null when the server was made without one.
    WebListener* GetWebListener() { return web.get(); }

    // Registry.
    void LoadGamePads();
    void GetGamePads(std::vector<Joyvane::GamePadEntry>& out);
    std::string GetGamePadPath(const Joyvane::UUID& uuid);
    std::shared_ptr<Joyvane::GamePad> LoadGamePad(const Joyvane::UUID& uuid);
    std::shared_ptr<Joyvane::Device> FindDevice(const Joyvane::DeviceID& deviceID);
    std::shared_ptr<Joyvane::Device> GetDeviceBySession(uint32_t sessionID);
    void GetDevices(std::vector<std::shared_ptr<Joyvane::Device>>& out);
    void StoreConfiguration(const std::shared_ptr<Joyvane::Configuration>& configuration,
                            const std::string& name);
    std::shared_ptr<Joyvane::Configuration> LoadConfiguration(const std::string& name);
    void GetConfigurationNames(std::vector<std::string>& out);
    // Ends every session of the device ID, registers the device under a new session ID and
    // returns that ID. Devices keep their gamepad and configuration across sessions only
    // while another open request for the same ID is registering it.
    uint32_t OpenSession(const Joyvane::DeviceID& deviceID, const std::string& name);

    // The blocked and allowed devices; thread-safe.
    DeviceAccess& GetDeviceAccess() { return *deviceAccess; }

    // What the input loop injects through; used by the input thread only.
    Injector& GetInjector() { return *injector; }
    bool IsStopping() const { return stopping; }

private:
    // One control connection: the session thread closes the socket and sets finished when the
    // client is done; the accept thread then joins and drops the record.
    struct Client {
        Socket socket;
        std::unique_ptr<Thread> thread;
        bool finished = false;
    };

    // Thread functions, run through Thread.
    long InputLoop(Socket* unused);
    long AcceptLoop(Socket* unused);
    long ClientLoop(Socket* client);

    void Stop();
    // Joins and drops the clients whose sessions have ended; clientLock is held.
    void ReapFinishedClients();
    void FinishClient(Socket* client);
    // The entry of a UUID, or null; gamePadLock is held.
    const Joyvane::GamePadEntry* FindGamePad(const Joyvane::UUID& uuid) const;
    // Throws the file error for a name that would reach outside the configuration folder.
    std::string ConfigurationPath(const std::string& name) const;

    std::string name;
    std::atomic<int> mouseSpeed{5};
    Socket listenSocket;
    Socket inputSocket;
    std::unique_ptr<Thread> inputThread;
    std::unique_ptr<Thread> acceptThread;
    std::vector<Joyvane::GamePadEntry> gamePads;
    std::unordered_map<uint32_t, std::shared_ptr<Joyvane::Device>> sessions;
    // Connected control clients in order of acceptance.
    std::list<std::unique_ptr<Client>> clients;
    std::string shareFolder;
    std::string userFolder;
    std::unique_ptr<Injector> injector;
    std::unique_ptr<DeviceAccess> deviceAccess;
    // Made last and stopped first: its handlers use everything above.
    std::unique_ptr<WebListener> web;
    std::atomic<bool> stopping{false};
    mutable std::mutex nameLock;
    std::mutex gamePadLock;
    std::mutex sessionLock;
    std::mutex configurationLock;
    std::mutex clientLock;
};
