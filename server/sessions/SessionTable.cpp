/*
 * Keeps the playing devices' sessions in a map by session ID and the DS2Key senders in a map by
 * address, both guarded by one mutex. Sessions end through EndEntry, which erases the entry,
 * queues its release for the input thread and hands back the function that closes its connection.
 * Callers run that function only after their lock scope ends, because the mutex is not recursive
 * and a closer that came back into the table would deadlock. Lookups hand out shared pointers, so
 * a session or device stays usable after its entry is gone.
 */
#include "SessionTable.h"

#include "PlainName.h"

#include <sys/random.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <stdexcept>
#include <tuple>
#include <utility>

using namespace Joyvane;

namespace {

// DS2Key senders have no session to end: a sender is listed while it was heard from lately,
// and the table of them stays small.
constexpr auto DS2KeySenderListed = std::chrono::minutes(5);

// Four bytes of the kernel's random source: a session ID nobody can work out from another.
uint32_t RandomSessionID() {
    uint32_t id = 0;
    std::size_t got = 0;
    while (got < sizeof id) {
        // The kernel may return fewer bytes than asked for, so each pass fills only the rest:
        // after 3 bytes, the next call asks for 1 at offset 3. A signal's interruption just
        // repeats the call.
        const ssize_t read = getrandom(reinterpret_cast<char*>(&id) + got, sizeof id - got, 0);
        if (read > 0) {
            got += static_cast<std::size_t>(read);
        } else if (errno != EINTR) {
            throw std::runtime_error(std::string("No random session ID: ") + std::strerror(errno));
        }
    }
    return id;
}

// Every view shows the name as it is stored here.
std::string ShownName(const std::string& name, DeviceKind kind) {
    // The plain form may be empty even when the given name was not, so the test for a nameless
    // page comes after the conversion. Other kinds keep an empty name.
    std::string shown = PlainName(name);
    if (shown.empty() && kind == DeviceKind::Web) {
        shown = "Web page";
    }
    return shown;
}

// Called with the table's lock held. The waiting flag keeps its default here; GetSessions fills it
// in once the lock is free.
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
    std::function<void()> closeEvicted;
    uint32_t sessionID = 0;
    {
        std::lock_guard<std::mutex> guard(lock);
        // Checked under the lock, so that Block finds every session opened before the block.
        if (access.IsBlocked(deviceID)) {
            // Nothing has been changed yet: a blocked device gets 0 and closeConnection is not
            // called.
            return 0;
        }
        // The old session goes before anything is counted, so its place is free for the newcomer.
        // A device coming back from an address with 4 sessions finds 3 and evicts nobody.
        auto replaced = FindEntryOf(deviceID);
        if (replaced != sessions.end()) {
            // A page is its session and closes with it; a control connection stands for no
            // session and goes on serving, with the old session ID invalid.
            const bool page = replaced->second->GetDevice()->GetKind() == DeviceKind::Web;
            // EndEntry has already taken the closer out of the old session, so clearing the
            // variable means that connection is never closed through it.
            closeReplaced = EndEntry(replaced);
            if (!page) {
                closeReplaced = nullptr;
            }
        }
        const auto ofAddress = std::count_if(sessions.begin(), sessions.end(), [&](const auto& e) {
            return e.second->GetDevice()->GetAddress() == address;
        });
        // At most one entry is evicted. If the address is at its share, one of its own goes, which
        // also brings a table of 1024 down to 1023, so the second MakeRoom does not run and
        // closeEvicted is not overwritten.
        const bool room = (static_cast<std::size_t>(ofAddress) < MaxSessionsPerAddress ||
                           MakeRoom(address, true, closeEvicted)) &&
                          (sessions.size() < MaxSessions || MakeRoom(address, false, closeEvicted));
        if (room) {
            // 0 is drawn again because callers read it as a refusal, and a listed ID because
            // emplace would leave the existing entry in place.
            do {
                sessionID = RandomSessionID();
            } while (sessionID == 0 || sessions.contains(sessionID));
            auto device =
                std::make_shared<Device>(ShownName(name, kind), deviceID, sessionID, kind, address);
            sessions.emplace(
                sessionID,
                std::make_shared<Session>(std::move(device), std::move(closeConnection), ++opened));
        }
    }
    // Runs even when the newcomer was refused, since its device's earlier session may have ended
    // by then.
    for (const auto& close : {closeReplaced, closeEvicted}) {
        if (close) {
            close();
        }
    }
    return sessionID;
}

// The lock must be held. The pointer is copied before the erase drops the map's own, and the
// closer is taken before the move leaves the local pointer null.
std::function<void()> SessionTable::EndEntry(Entries::const_iterator entry) {
    std::shared_ptr<Session> session = entry->second;
    sessions.erase(entry);
    std::function<void()> closeConnection = session->TakeCloser();
    queue.PostRelease(std::move(session));
    return closeConnection;
}

bool SessionTable::MakeRoom(uint32_t address, bool ownOnly, std::function<void()>& closer) {
    std::unordered_map<uint32_t, std::size_t> byAddress;
    for (const auto& entry : sessions) {
        ++byAddress[entry.second->GetDevice()->GetAddress()];
    }
    // Greater is more willing to go: the address holding the most, a session that never
    // played, one without a connection, the least recently active.
    auto willingness = [&](const Session& session) {
        // Tuples compare from left to right, and true is greater than false. The time is negated
        // so that older means greater: activity at 100 s gives -100, which beats -500 for activity
        // at 500 s. An entry of an address holding 3 goes before one of an address holding 1,
        // whatever their ages.
        const Device& device = *session.GetDevice();
        return std::make_tuple(byAddress[device.GetAddress()], !device.GetLastInput(),
                               !session.IsConnected(),
                               -device.GetLastActivity().time_since_epoch());
    };
    auto leaving = sessions.cend();
    for (auto entry = sessions.cbegin(); entry != sessions.cend(); ++entry) {
        const Device& device = *entry->second->GetDevice();
        const bool own = device.GetAddress() == address;
        // Another address's entry is a candidate only for a full table, and only while it has had
        // no input.
        if (!own && (ownOnly || device.GetLastInput())) {
            continue;
        }
        if (leaving == sessions.cend() ||
            willingness(*entry->second) > willingness(*leaving->second)) {
            leaving = entry;
        }
    }
    if (leaving == sessions.cend()) {
        return false;
    }
    closer = EndEntry(leaving);
    return true;
}

// Ending the same ID twice is harmless, as the second call finds no entry.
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
        // Each erase invalidates the iterator to the entry, so the loop takes the first one afresh
        // until none is left.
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
            // Posts the ID rather than the session, because the entry stays in the table.
            queue.PostRelease(sessionID);
        }
    }
}

void SessionTable::Block(const AccessKey& key, const std::string& name) {
    // The block is recorded before the lock is taken. An Open that held the lock earlier has left
    // an entry to find below, and a later one sees the block; the other order would let a session
    // slip in between.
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
            // The release is queued even when the address is not listed, as a sender may have been
            // dropped from the list already.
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
    // A sender already listed only has its time refreshed. With 64 listed, a new address pushes
    // out the oldest.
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

std::shared_ptr<Device> SessionTable::FindSessionDevice(uint32_t sessionID) const {
    std::lock_guard<std::mutex> guard(lock);
    auto entry = sessions.find(sessionID);
    return entry == sessions.end() ? nullptr : entry->second->GetDevice();
}

// GetSession has let go of the lock by the time the device is read; its returned pointer keeps the
// session alive meanwhile.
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

// The map is keyed by session ID, so finding a device walks the entries, at most MaxSessions of
// them.
SessionTable::Entries::const_iterator SessionTable::FindEntryOf(const DeviceID& deviceID) const {
    // A device has one session at most: a new one replaces the old.
    return std::find_if(sessions.begin(), sessions.end(), [&](const auto& entry) {
        return entry.second->GetDevice()->GetID() == deviceID;
    });
}

// The order is the hash map's, thus arbitrary, and devices whose connection has closed are
// included.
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
        // Plain pointers are enough here, since no entry can leave while the lock is held.
        std::vector<const Session*> listed;
        listed.reserve(sessions.size());
        for (const auto& entry : sessions) {
            listed.push_back(entry.second.get());
        }
        std::sort(listed.begin(), listed.end(),
                  [](const auto* a, const auto* b) { return a->GetOrder() < b->GetOrder(); });
        for (const Session* session : listed) {
            out.push_back(MakeRow(*session));
        }
        // Age only hides a sender: one heard from 6 minutes ago is left out of the rows but stays
        // in the map until it is evicted or blocked.
        const auto listedSince = Device::Clock::now() - DS2KeySenderListed;
        for (const auto& sender : ds2KeySenders) {
            if (sender.second >= listedSince) {
                senders.push_back(sender);
            }
        }
    }
    // Sorts by address first, so rows do not jump about as senders take turns sending.
    std::sort(senders.begin(), senders.end());
    for (const auto& [address, lastInput] : senders) {
        SessionInfo row;
        row.name = "DS2Key";
        row.address = address;
        row.kind = DeviceKind::DS2Key;
        row.lastInput = lastInput;
        out.push_back(std::move(row));
    }
    // Verdicts are asked for without the table's lock, so a row's waiting flag may be slightly
    // newer than the rest of it.
    for (SessionInfo& row : out) {
        row.waiting = access.Check(DeviceAccess::KeyOf(row)) == DeviceAccess::Verdict::Wait;
    }
}
