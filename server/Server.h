#pragma once

#include "Injector.h"
#include "Socket.h"
#include "Thread.h"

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
    // The program's server: folders from UserFolderPath() and ShareFolderPath(), XTest input.
    Server(const std::string& host, int port);
    // Any folders and injector (XTest when none), so tests run servers side by side.
    Server(const std::string& host, int port, const std::string& userFolder,
           const std::string& shareFolder, std::unique_ptr<Injector> injector = nullptr);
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

private:
    // Thread functions, run through Thread.
    long InputLoop(Socket* unused);
    long AcceptLoop(Socket* unused);
    long ClientLoop(Socket* client);

    void Stop();

    // The implementation adds its private helpers below (request handling, session
    // bookkeeping, the input loop's state).
};
