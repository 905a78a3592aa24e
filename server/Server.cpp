#include "Server.h"
#include "MotionPadDevice.h"
#include "UhidDevice.h"
#include "UinputPadDevice.h"
#include "XTestInjector.h"

#include "FileUtilities.h"

#include <arpa/inet.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <stdexcept>
#include <utility>

using namespace Joyvane;

namespace {

// Datagrams wait here while the input thread is busy or descheduled. Without privileges the
// system grants at most net.core.rmem_max; the README says how to raise it to this request.
constexpr int InputReceiveBuffer = 16 * 1024 * 1024;

// Why the ports could not be opened, for the start-up box. A second start of the same user
// never gets here (it finds the first running), so a port in use is another user's server or
// another program.
// Whether another socket holds port, over TCP or UDP; asked anew, since the failed attempt's
// error number does not outlive the clean-up after it.
bool IsPortInUse(int port) {
    for (const int type : {SOCK_STREAM, SOCK_DGRAM}) {
        const int probe = socket(AF_INET, type | SOCK_CLOEXEC, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(static_cast<uint16_t>(port));
        address.sin_addr.s_addr = htonl(INADDR_ANY);
        const bool taken =
            bind(probe, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 &&
            errno == EADDRINUSE;
        close(probe);
        if (taken) {
            return true;
        }
    }
    return false;
}

std::string ListenProblem(int port, const std::string& what) {
    const std::string number = std::to_string(port);
    if (port != 0 && IsPortInUse(port)) {
        return "Port " + number +
               " is already in use by another program, such as a Joyvane "
               "Server of another user. Stop that program, then start Joyvane Server again (\"ss "
               "-tulpn | grep " +
               number + "\" names it).";
    }
    return "Could not listen on port " + number + ": " + what;
}

std::unique_ptr<PadDevice> MakeKernelPad(const PadIdentity& identity, const std::string& name) {
    if (identity.hid) {
        return std::make_unique<MotionPadDevice>(identity, name);
    }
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
    : registry(std::make_unique<Registry>(userFolder, shareFolder)),
      injector(injector ? std::move(injector) : std::make_unique<XTestInjector>()) {
    const bool kernelPads = !padMaker;
    if (kernelPads) {
        padMaker = MakeKernelPad;
    }
    // Only a web page can feel a rumble: apps and DS2Key consoles have nothing to vibrate.
    pads = std::make_unique<PadBank>(
        std::move(padMaker),
        [this](const PadBank::Owner& owner, uint16_t milliseconds) {
            if (web) {
                web->Vibrate(owner.sessionID, milliseconds);
            }
        },
        [this](const PadBank::Owner& owner, const PadLights& lights) {
            if (web) {
                web->ShowLights(owner.sessionID, lights.colour, lights.player);
            }
        });
    // Said at once in the window, not only after a player's first controller output.
    if (kernelPads) {
        pads->NoteProblem(UinputDevice::CheckNode());
        pads->NoteMotionProblem(UhidDevice::CheckNode());
    }
    deviceAccess = std::make_unique<DeviceAccess>(userFolder);
    sessionTable = std::make_unique<SessionTable>(*deviceAccess, inputQueue);
    try {
        control = std::make_unique<ControlPort>(*registry, *sessionTable, host, port, stopping);
        inputSocket.Bind("0.0.0.0", port, true);
        inputSocket.SetReceiveBuffer(InputReceiveBuffer);
    } catch (const std::runtime_error& error) {
        throw std::runtime_error(ListenProblem(port, error.what()));
    }
    if (webPort != NoWebPort) {
        web = std::make_unique<WebListener>(
            WebListener::Parts{*registry, *sessionTable, *deviceAccess, inputQueue}, host, webPort,
            userFolder + "/" + WebSecret::FileName, shareFolder + "/web");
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
        inputThread = std::make_unique<Thread>(
            [this] { InputHandler(GetInputParts(*injector)).Run(inputSocket, stopping); });
    }
    control->Start();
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
    control->Stop();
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
    return control->GetPort();
}

int Server::GetInputPort() const {
    return inputSocket.GetLocalPort();
}

InputHandler::Parts Server::GetInputParts(Injector& injector) {
    return {*registry,
            *sessionTable,
            *deviceAccess,
            inputQueue,
            *pads,
            injector,
            [this] { return GetName(); },
            [this] { return GetMouseSpeed(); }};
}

uint32_t Server::OpenSession(const DeviceID& deviceID, const std::string& name, DeviceKind kind,
                             uint32_t address, std::function<void()> closeConnection) {
    return sessionTable->Open(deviceID, name, kind, address, std::move(closeConnection));
}

uint32_t Server::OpenSession(const DeviceID& deviceID, const std::string& name) {
    return OpenSession(deviceID, name, DeviceKind::App, INADDR_LOOPBACK, nullptr);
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

std::string Server::PadLine(const std::string& inputLine, const std::string& problem,
                            const std::string& motionProblem) {
    if (problem.empty()) {
        return motionProblem.empty()
                   ? std::string()
                   : "Players get Xbox-style controllers, not motion controllers: " + motionProblem;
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
        const PadBank::Owner owner = row.sessionID != 0 ? PadBank::Owner{row.sessionID, 0}
                                                        : PadBank::Owner{0, htonl(row.address)};
        row.padName = pads->GetName(owner);
        row.padTurnedAway = pads->IsTurnedAway(owner);
    }
}

void Server::BindingsChanged(uint32_t sessionID) {
    sessionTable->BindingsChanged(sessionID);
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
