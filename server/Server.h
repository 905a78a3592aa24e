#pragma once

#include "DeviceAccess.h"
#include "Injector.h"
#include "InputRoute.h"
#include "InputQueue.h"
#include "PadBank.h"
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
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <list>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

// The one object per process that owns the sockets, threads, tables and settings.
class Server {
public:
    // At most this many devices have an entry in the session table.
    static constexpr std::size_t MaxSessions = SessionTable::MaxSessions;
    // At most this many control connections at once, and this many from one address. A
    // connection beyond the limit of its address is closed at once, without a thread. At the
    // total, the address that holds the most connections gives up its oldest, session or not,
    // so that a device from a new address is served while any address holds more than one;
    // when giving way would not make the shares fairer, the newcomer is closed at once. No
    // connection is closed for being quiet.
    static constexpr std::size_t MaxConnections = 512;
    static constexpr std::size_t MaxConnectionsPerAddress = 32;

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
    static constexpr std::chrono::minutes RecentPlay{5};
    // The blocked and allowed devices; thread-safe.
    DeviceAccess& GetDeviceAccess() { return *deviceAccess; }

    // What the input loop injects through; used by the input thread only.
    Injector& GetInjector() { return *injector; }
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
    // The window's line on why players get no controllers (PadLine); empty when they can.
    std::string GetPadLine() const { return PadLine(inputLine, GetPadProblem()); }
    // The line for a problem making controllers, said once where the input line already gives
    // the same reason: keyboard, mouse and controllers share /dev/uinput.
    static std::string PadLine(const std::string& inputLine, const std::string& problem);
    // Work for the input thread from other threads.
    InputQueue& GetInputQueue() { return inputQueue; }
    bool IsStopping() const { return stopping; }

private:
    Server(const std::string& host, int port, InputRoute route);

    // One control connection: the session thread closes the socket and sets finished when the
    // client is done; the accept thread then joins and drops the record.
    struct Client {
        Socket socket;
        // The peer's IPv4 address, network order.
        uint32_t address = 0;
        std::unique_ptr<Thread> thread;
        // Set under clientLock just before the socket is closed.
        bool finished = false;
        // Whether a session was opened on the connection; set by its session thread.
        std::atomic<bool> opened{false};
    };

    // Thread functions, run through Thread.
    long InputLoop(Socket* unused);
    long AcceptLoop(Socket* unused);
    long ClientLoop(Socket* client);

    void Stop();
    // Joins and drops the clients whose sessions have ended; clientLock is held.
    void ReapFinishedClients();
    // Whether one more connection from the address fits. At the total, the oldest connection
    // of the address that holds the most is closed, and its thread waited for, through the held
    // clientLock.
    bool MakeRoomForClient(uint32_t address, std::unique_lock<std::mutex>& lock);
    void FinishClient(Socket* client);
    // The listed client of a socket; clientLock is held.
    std::shared_ptr<Client> FindClient(const Socket* socket) const;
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
    // Connected control clients in order of acceptance; shared with the closers of their
    // sessions.
    std::list<std::shared_ptr<Client>> clients;
    InputQueue inputQueue;
    std::string shareFolder;
    std::string userFolder;
    std::unique_ptr<Injector> injector;
    std::string inputLine;
    std::unique_ptr<PadBank> pads;
    std::unique_ptr<DeviceAccess> deviceAccess;
    // Who plays, and everything each session owns.
    std::unique_ptr<SessionTable> sessionTable;
    // Made last and stopped first: its handlers use everything above.
    std::unique_ptr<WebListener> web;
    std::atomic<bool> stopping{false};
    mutable std::mutex nameLock;
    std::mutex gamePadLock;
    std::mutex configurationLock;
    std::mutex clientLock;
    // Signalled when a client's thread has finished; with clientLock.
    std::condition_variable clientFinished;
};
