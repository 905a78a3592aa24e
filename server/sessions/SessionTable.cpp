#include "SessionTable.h"

#include "PlainName.h"

#include <algorithm>
#include <cstdlib>
#include <ctime>
#include <stdexcept>
#include <utility>

using namespace Joyvane;

namespace {

// DS2Key senders have no session to end: a sender is listed while it was heard from lately,
// and the table of them stays small.
constexpr auto DS2KeySenderListed = std::chrono::minutes(5);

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

// Every view shows the name as it is stored here.
std::string ShownName(const std::string& name, DeviceKind kind) {
    std::string shown = PlainName(name);
    if (shown.empty() && kind == DeviceKind::Web) {
        shown = "Web page";
    }
    return shown;
}

SessionInfo MakeRow(const Session& session) {
    const Device& device = *session.GetDevice();
    SessionInfo row;
    row.sessionID = device.GetSessionID();
    row.deviceID = device.GetID();
    row.name = device.GetName();
    row.address = device.GetAddress();
    row.kind = device.GetKind();
    if (std::shared_ptr<GamePad> gamePad = device.GetGamePad()) {
        row.gamePadName = gamePad->GetName();
    }
    if (std::shared_ptr<Configuration> configuration = device.GetConfiguration()) {
        row.configurationName = configuration->GetName();
    }
    row.lastInput = device.GetLastInput();
    row.connected = session.IsConnected();
    row.timeLeft = session.GetTimeLeft();
    return row;
}

} // namespace

SessionTable::SessionTable(DeviceAccess& access, InputQueue& queue)
    : access(access), queue(queue) {}

uint32_t SessionTable::Open(const DeviceID& deviceID, const std::string& name, DeviceKind kind,
                            uint32_t address, std::function<void()> closeConnection) {
    std::function<void()> closeReplaced;
    uint32_t sessionID = 0;
    {
        std::lock_guard<std::mutex> guard(lock);
        // Checked under the lock, so that Block finds every session opened before the block.
        if (access.IsBlocked(deviceID)) {
            return 0;
        }
        auto replaced = FindEntryOf(deviceID);
        if (replaced != sessions.end()) {
            // A page is its session and closes with it; a control connection stands for no
            // session and goes on serving, with the old session ID invalid.
            const bool page = replaced->second->GetDevice()->GetKind() == DeviceKind::Web;
            closeReplaced = EndEntry(replaced);
            if (!page) {
                closeReplaced = nullptr;
            }
        } else if (sessions.size() >= MaxSessions && !EvictOldestIdle()) {
            return 0;
        }
        sessionID = NextSessionID();
        auto device =
            std::make_shared<Device>(ShownName(name, kind), deviceID, sessionID, kind, address);
        sessions.emplace(sessionID,
                         std::make_shared<Session>(std::move(device), std::move(closeConnection)));
    }
    if (closeReplaced) {
        closeReplaced();
    }
    return sessionID;
}

std::function<void()> SessionTable::EndEntry(Entries::const_iterator entry) {
    std::shared_ptr<Session> session = entry->second;
    sessions.erase(entry);
    std::function<void()> closeConnection = session->TakeCloser();
    queue.PostRelease(std::move(session));
    return closeConnection;
}

bool SessionTable::EvictOldestIdle() {
    auto oldest = sessions.cend();
    Device::Clock::time_point oldestActivity;
    for (auto entry = sessions.cbegin(); entry != sessions.cend(); ++entry) {
        if (entry->second->IsConnected()) {
            continue;
        }
        Device::Clock::time_point activity = entry->second->GetDevice()->GetLastActivity();
        if (oldest == sessions.cend() || activity < oldestActivity) {
            oldest = entry;
            oldestActivity = activity;
        }
    }
    if (oldest == sessions.cend()) {
        return false;
    }
    // Without an open connection there is nothing to close.
    EndEntry(oldest);
    return true;
}

void SessionTable::End(uint32_t sessionID) {
    std::function<void()> closeConnection;
    {
        std::lock_guard<std::mutex> guard(lock);
        auto entry = sessions.find(sessionID);
        if (entry == sessions.end()) {
            return;
        }
        closeConnection = EndEntry(entry);
    }
    if (closeConnection) {
        closeConnection();
    }
}

void SessionTable::EndAll() {
    std::vector<std::function<void()>> closers;
    {
        std::lock_guard<std::mutex> guard(lock);
        while (!sessions.empty()) {
            if (std::function<void()> close = EndEntry(sessions.cbegin())) {
                closers.push_back(std::move(close));
            }
        }
    }
    for (const auto& close : closers) {
        close();
    }
}

void SessionTable::ConnectionClosed(uint32_t sessionID, bool release) {
    std::lock_guard<std::mutex> guard(lock);
    auto entry = sessions.find(sessionID);
    if (entry != sessions.end()) {
        entry->second->ConnectionClosed();
        if (release) {
            queue.PostRelease(sessionID);
        }
    }
}

void SessionTable::Block(const AccessKey& key, const std::string& name) {
    access.Block(key, name);
    std::function<void()> closeConnection;
    {
        std::lock_guard<std::mutex> guard(lock);
        if (const auto* deviceID = std::get_if<DeviceID>(&key)) {
            auto entry = FindEntryOf(*deviceID);
            if (entry != sessions.end()) {
                closeConnection = EndEntry(entry);
            }
        } else {
            ds2KeySenders.erase(std::get<uint32_t>(key));
            queue.PostSenderRelease(std::get<uint32_t>(key));
        }
    }
    if (closeConnection) {
        closeConnection();
    }
}

void SessionTable::RecordDS2KeyInput(uint32_t address) {
    const auto now = Device::Clock::now();
    std::lock_guard<std::mutex> guard(lock);
    if (ds2KeySenders.size() >= MaxDS2KeySenders && !ds2KeySenders.contains(address)) {
        auto oldest =
            std::min_element(ds2KeySenders.begin(), ds2KeySenders.end(),
                             [](const auto& a, const auto& b) { return a.second < b.second; });
        queue.PostSenderRelease(oldest->first);
        ds2KeySenders.erase(oldest);
    }
    ds2KeySenders[address] = now;
}

std::shared_ptr<Session> SessionTable::GetSession(uint32_t sessionID) const {
    std::lock_guard<std::mutex> guard(lock);
    auto entry = sessions.find(sessionID);
    if (entry == sessions.end()) {
        throw std::runtime_error("No device found by session ID.\n");
    }
    return entry->second;
}

std::shared_ptr<Device> SessionTable::GetDevice(uint32_t sessionID) const {
    return GetSession(sessionID)->GetDevice();
}

std::shared_ptr<Device> SessionTable::FindDevice(const DeviceID& deviceID) const {
    std::lock_guard<std::mutex> guard(lock);
    auto entry = FindEntryOf(deviceID);
    if (entry == sessions.end()) {
        throw std::runtime_error("Device not connected.\n");
    }
    return entry->second->GetDevice();
}

SessionTable::Entries::const_iterator SessionTable::FindEntryOf(const DeviceID& deviceID) const {
    // A device has one session at most: a new one replaces the old.
    return std::find_if(sessions.begin(), sessions.end(), [&](const auto& entry) {
        return entry.second->GetDevice()->GetID() == deviceID;
    });
}

void SessionTable::GetDevices(std::vector<std::shared_ptr<Device>>& out) const {
    std::lock_guard<std::mutex> guard(lock);
    out.clear();
    for (const auto& entry : sessions) {
        out.push_back(entry.second->GetDevice());
    }
}

void SessionTable::GetSessions(std::vector<SessionInfo>& out) const {
    std::vector<std::pair<uint32_t, Device::Clock::time_point>> senders;
    out.clear();
    {
        std::lock_guard<std::mutex> guard(lock);
        for (const auto& entry : sessions) {
            out.push_back(MakeRow(*entry.second));
        }
        const auto listedSince = Device::Clock::now() - DS2KeySenderListed;
        for (const auto& sender : ds2KeySenders) {
            if (sender.second >= listedSince) {
                senders.push_back(sender);
            }
        }
    }
    std::sort(out.begin(), out.end(),
              [](const auto& a, const auto& b) { return a.sessionID < b.sessionID; });
    std::sort(senders.begin(), senders.end());
    for (const auto& [address, lastInput] : senders) {
        SessionInfo row;
        row.name = "DS2Key";
        row.address = address;
        row.kind = DeviceKind::DS2Key;
        row.lastInput = lastInput;
        out.push_back(std::move(row));
    }
    for (SessionInfo& row : out) {
        row.waiting = access.Check(DeviceAccess::KeyOf(row)) == DeviceAccess::Verdict::Wait;
    }
}
