#pragma once

// Subsystem sessions: who plays. The session table, the blocked and allowed devices
// (DeviceAccess) and the queue into the input thread (InputQueue). Uses net and the core; no
// display, no GUI, no device.

#include "DeviceAccess.h"
#include "InputQueue.h"
#include "Session.h"
#include "SessionInfo.h"

#include "Device.h"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>
#include <vector>

// The sessions of the devices that play, one a device, and the DS2Key senders heard from
// lately, which have none. Every end of a session (replaced, disconnected, evicted, blocked,
// the server stopping) takes one path: the entry goes, the release of what it holds is queued
// for the input thread with the session itself, and its connection is closed. Thread-safe.
class SessionTable {
public:
    // At most this many devices have an entry, and this many opened from one address: a phone
    // needs one, or two while an app and its page both play.
    static constexpr std::size_t MaxSessions = 1024;
    static constexpr std::size_t MaxSessionsPerAddress = 4;
    // At most this many DS2Key senders are listed.
    static constexpr std::size_t MaxDS2KeySenders = 64;

    // Ended sessions' releases go to queue; access says who may open one.
    SessionTable(DeviceAccess& access, InputQueue& queue);
    SessionTable(const SessionTable&) = delete;
    SessionTable& operator=(const SessionTable&) = delete;

    // Registers the device, opened from address (host byte order), under a new session ID and
    // returns that ID; 0 when the device is refused a session. IDs come from the kernel's random
    // source, so that nobody learns one from another; never 0, never one listed. A session the
    // device had before ends; its connection is closed only when it was a page's. The name is kept
    // as plain text ("Web page" for a nameless page).
    //
    // An address at its share, or a full table, makes room by ending one entry: of the
    // newcomer's own address, or one that never sent input, taken from the address that holds
    // the most; among those, one that never sent input, then one without an open connection,
    // then the least recently active. A session that played is never ended for a device of
    // another address: when nothing can give way, the new device is refused. closeConnection
    // is called at most once, from any thread, without the table's lock held, and never after
    // ConnectionClosed.
    uint32_t Open(const Joyvane::DeviceID& deviceID, const std::string& name,
                  Joyvane::DeviceKind kind, uint32_t address,
                  std::function<void()> closeConnection);
    // Ends the session; an unknown ID is ignored.
    void End(uint32_t sessionID);
    // Ends every session, as the server stops.
    void EndAll();
    // The session's gamepad or configuration was changed: what its held buttons hold and the
    // new bindings no longer name is let go at once, by the input thread.
    void BindingsChanged(uint32_t sessionID) { queue.PostRebind(sessionID); }
    // The session's connection has closed; what it holds is released when release is set.
    // The entry stays, without an open connection, until it is replaced or removed.
    void ConnectionClosed(uint32_t sessionID, bool release);
    // Blocks the device (a DS2Key sender by its address) and ends its session, or releases
    // what the sender holds.
    void Block(const AccessKey& key, const std::string& name);
    // Notes that the DS2Key sender (address in host byte order) was heard from now. A full
    // list makes room by dropping the sender heard from longest ago, and what that sender
    // holds is released, so that what senders hold stays as bounded as the list.
    void RecordDS2KeyInput(uint32_t address);

    // A session by its ID; throws "No device found by session ID.\n" for an unknown ID.
    std::shared_ptr<Session> GetSession(uint32_t sessionID) const;
    // The device of a session, null for an unknown ID; never throws, for input of any sender.
    std::shared_ptr<Joyvane::Device> FindSessionDevice(uint32_t sessionID) const;
    // The device of a session; throws as GetSession.
    std::shared_ptr<Joyvane::Device> GetDevice(uint32_t sessionID) const;
    // The device with a session; throws "Device not connected.\n" when it has none.
    std::shared_ptr<Joyvane::Device> FindDevice(const Joyvane::DeviceID& deviceID) const;
    void GetDevices(std::vector<std::shared_ptr<Joyvane::Device>>& out) const;
    // The current sessions in order of opening, then the DS2Key senders heard from recently.
    void GetSessions(std::vector<SessionInfo>& out) const;

private:
    using Entries = std::unordered_map<uint32_t, std::shared_ptr<Session>>;

    // Takes the entry out and queues the release of what it holds; returns its closer, to be
    // called once the lock is released.
    std::function<void()> EndEntry(Entries::const_iterator entry);
    // Ends the entry that gives way to a newcomer from address (see Open), returning its
    // closer in closer; false when none may. With ownOnly, only the address's own entries
    // may. The lock is held.
    bool MakeRoom(uint32_t address, bool ownOnly, std::function<void()>& closer);
    // The entry of the device, or the end of the table; the lock is held.
    Entries::const_iterator FindEntryOf(const Joyvane::DeviceID& deviceID) const;

    DeviceAccess& access;
    InputQueue& queue;
    Entries sessions;
    // Counts the sessions opened, so that rows keep the order of opening.
    uint64_t opened = 0;
    // When each DS2Key sender was last heard from, by address.
    std::unordered_map<uint32_t, Joyvane::Device::Clock::time_point> ds2KeySenders;
    mutable std::mutex lock;
};
