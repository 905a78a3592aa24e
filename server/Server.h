#pragma once

#include "ControlPort.h"
#include "DeviceAccess.h"
#include "Injector.h"
#include "InputHandler.h"
#include "InputQueue.h"
#include "InputRoute.h"
#include "PadBank.h"
#include "Registry.h"
#include "SessionInfo.h"
#include "SessionTable.h"
#include "Socket.h"
#include "Thread.h"
#include "WebListener.h"

#include "Configuration.h"
#include "Datagrams.h"
#include "Device.h"
#include "GamePadEntry.h"
#include "Uuid.h"

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

// The top of the house: the one object per process that makes every part (the registry, who
// may play, the session table, the input loop with its injector and controllers, the control
// port, the web port), hands each the narrow parts it uses, and starts and stops them in order.
// The window talks to it; nothing below it knows it.
class Server {
public:
    // At most this many devices have an entry in the session table.
    static constexpr std::size_t MaxSessions = SessionTable::MaxSessions;
    // Control connections at once, and from one address (see ControlPort).
    static constexpr std::size_t MaxConnections = ControlPort::MaxConnections;
    static constexpr std::size_t MaxConnectionsPerAddress = ControlPort::MaxConnectionsPerAddress;

    // The program's server: folders from UserFolderPath() and ShareFolderPath(), input as
    // InputRoute chooses it from the environment, the web gamepad on WebPort.
    Server(const std::string& host, int port);
    // Any folders and injector (XTest when none), so tests run servers side by side. The web
    // gamepad listens on host:webPort (0: a port the system chooses), none when webPort is
    // NoWebPort. The players' controllers are made by padMaker (none: kernel devices).
    Server(const std::string& host, int port, const std::string& userFolder,
           const std::string& shareFolder, std::unique_ptr<Injector> injector = nullptr,
           int webPort = NoWebPort, PadBank::DeviceMaker padMaker = nullptr);

    static constexpr int WebPort = 8988;
    static constexpr int NoWebPort = -1;
    ~Server();
    Server(const Server&) = delete;
    Server& operator=(const Server&) = delete;

    // Raises the process's soft descriptor limit to the hard one, then starts the threads.
    void Start();

    std::string GetName() const;
    void SetName(const std::string& name);
    int GetMouseSpeed() const;
    void SetMouseSpeed(int speed);

    std::string GetUserFolder() const { return registry->GetUserFolder(); }
    std::string GetShareFolder() const { return registry->GetShareFolder(); }
    std::string GetGamePadFolder() const { return registry->GetGamePadFolder(); }
    std::string GetConfigurationFolder() const { return registry->GetConfigurationFolder(); }

    // Ports actually bound (differ from the constructor's when it was given 0).
    int GetControlPort() const;
    int GetInputPort() const;

    // The web gamepad's listener; null when the server was made without one.
    WebListener* GetWebListener() { return web.get(); }

    // The gamepads and configurations (see Registry).
    Registry& GetRegistry() { return *registry; }
    void LoadGamePads() { registry->LoadGamePads(); }
    void GetGamePads(std::vector<Joyvane::GamePadEntry>& out) { registry->GetGamePads(out); }
    std::string GetGamePadPath(const Joyvane::UUID& uuid) { return registry->GetGamePadPath(uuid); }
    std::shared_ptr<Joyvane::GamePad> LoadGamePad(const Joyvane::UUID& uuid) {
        return registry->LoadGamePad(uuid);
    }
    void StoreConfiguration(const std::shared_ptr<Joyvane::Configuration>& configuration,
                            const std::string& name) {
        registry->StoreConfiguration(configuration, name);
    }
    std::shared_ptr<Joyvane::Configuration> LoadConfiguration(const std::string& name) {
        return registry->LoadConfiguration(name);
    }
    void GetConfigurationNames(std::vector<std::string>& out) {
        registry->GetConfigurationNames(out);
    }
    std::shared_ptr<Joyvane::Device> FindDevice(const Joyvane::DeviceID& deviceID);
    std::shared_ptr<Joyvane::Device> GetDeviceBySession(uint32_t sessionID);
    void GetDevices(std::vector<std::shared_ptr<Joyvane::Device>>& out);
    // Opens a session in the session table (see SessionTable::Open); 0 when the device is
    // refused one, and the caller then closes its connection.
    uint32_t OpenSession(const Joyvane::DeviceID& deviceID, const std::string& name,
                         Joyvane::DeviceKind kind, uint32_t address,
                         std::function<void()> closeConnection);
    // An app session opened from this machine (127.0.0.1), without a connection to close.
    uint32_t OpenSession(const Joyvane::DeviceID& deviceID, const std::string& name);
    // Ends the session: releases what it holds, closes its connection and removes its entry.
    // An unknown ID is ignored.
    void Disconnect(uint32_t sessionID);
    // The connection of the session has closed (a web page that went away): what it holds is
    // released. The entry stays, without an open connection, until it is replaced or removed.
    void ConnectionClosed(uint32_t sessionID);
    // The control connection that opened the session has closed. Clients go on playing by
    // datagrams after it, so nothing is released; the entry only has no open connection now.
    void ControlConnectionClosed(uint32_t sessionID);
    // Hands a button event or pointer motion to the input thread, which handles it as a
    // received datagram, in order with everything else it handles. Never waits.
    void PostInput(const Joyvane::Datagram& datagram);
    // The current sessions in order of opening, then the DS2Key senders heard from recently.
    void GetSessions(std::vector<SessionInfo>& out);
    // The session's gamepad or configuration was changed: what its held buttons hold and the
    // new bindings no longer name is let go at once.
    void BindingsChanged(uint32_t sessionID);
    // Blocks the device (a DS2Key sender by its address) and ends its session, releasing what
    // it holds and closing its connection.
    void BlockDevice(const AccessKey& key, const std::string& name);
    // The input thread notes every DS2Key sender it hears from; address in host byte order.
    void RecordDS2KeyInput(uint32_t address);

    // The sessions of the devices that play; thread-safe.
    SessionTable& GetSessionTable() { return *sessionTable; }
    // Turns asking before a new device plays on or off. Turned on, it allows the devices that
    // played (sent input) within RecentPlay and have a device ID: who plays now goes on. A
    // DS2Key sender, known only by an address anyone can forge, is asked about when it next
    // plays.
    void SetAskFirst(bool ask);
    static constexpr std::chrono::minutes RecentPlay = DeviceAccess::RecentPlay;
    // The blocked and allowed devices; thread-safe.
    DeviceAccess& GetDeviceAccess() { return *deviceAccess; }

    // What the input loop injects through; used by the input thread only.
    Injector& GetInjector() { return *injector; }
    // What an input loop of this server's uses, injecting through injector; the server's own
    // loop is given its injector.
    InputHandler::Parts GetInputParts(Injector& injector);
    // The window's line on where input goes (InputRoute); empty for a server given its injector.
    const std::string& GetInputLine() const { return inputLine; }
    // Whether the injector's keyboard layout types the keysym, and which layout that is; safe
    // from any thread.
    bool CanType(int32_t keysym) const { return injector->CanType(keysym); }
    std::string GetLayoutDescription() const { return injector->GetLayoutDescription(); }
    // The players' controllers; used by the input thread, their names by any.
    PadBank& GetPads() { return *pads; }
    // Why players get no controllers, for the user; empty when they can.
    std::string GetPadProblem() const;
    // The window's line on why players get no controllers, or no motion controllers (PadLine);
    // empty when they can.
    std::string GetPadLine() const {
        return PadLine(inputLine, GetPadProblem(), pads->GetMotionProblem());
    }
    // The line for a problem making controllers, said once where the input line already gives
    // the same reason: keyboard, mouse and controllers share /dev/uinput. Without such a
    // problem, the line for one making motion controllers.
    static std::string PadLine(const std::string& inputLine, const std::string& problem,
                               const std::string& motionProblem = {});
    // Work for the input thread from other threads.
    InputQueue& GetInputQueue() { return inputQueue; }
    bool IsStopping() const { return stopping; }

private:
    Server(const std::string& host, int port, InputRoute route);

    void Stop();

    std::string name;
    mutable std::mutex nameLock;
    std::atomic<int> mouseSpeed{5};
    std::atomic<bool> stopping{false};
    std::unique_ptr<Registry> registry;
    Socket inputSocket;
    std::unique_ptr<Thread> inputThread;
    InputQueue inputQueue;
    std::unique_ptr<Injector> injector;
    std::string inputLine;
    std::unique_ptr<PadBank> pads;
    std::unique_ptr<DeviceAccess> deviceAccess;
    // Who plays, and everything each session owns.
    std::unique_ptr<SessionTable> sessionTable;
    std::unique_ptr<ControlPort> control;
    // Made last and stopped first: its handlers use everything above.
    std::unique_ptr<WebListener> web;
};
