#pragma once

#include "SessionInfo.h"

#include "Device.h"

#include <chrono>
#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <variant>
#include <vector>

// Who a rule is about: a device ID, or the IPv4 address (host byte order) of a DS2Key sender,
// which has no device ID.
using AccessKey = std::variant<Joyvane::DeviceID, uint32_t>;

// The devices the user blocked or allowed, and whether a new device must be allowed before it
// plays. Kept in three small text files of the per-user data folder, each rewritten whole on
// every change. Used by the input thread, the session threads and the window at once.
class DeviceAccess {
public:
    // A device that sent input this lately plays: it is allowed when asking first is turned on,
    // and its page keeps its place on a full web port.
    static constexpr std::chrono::minutes RecentPlay{5};

    // What may happen to a device's input.
    enum class Verdict { Play, Wait, Refuse };

    // One rule with the device's name as it was when the rule was made, for the lists.
    struct Entry {
        AccessKey key;
        std::string name;
    };
    using Entries = std::map<AccessKey, std::string>;

    static constexpr const char* BlockedFileName = "BlockedDevices.txt";
    static constexpr const char* AllowedFileName = "AllowedDevices.txt";
    static constexpr const char* AskFileName = "AskBeforePlaying.txt";
    // A larger file is taken as damaged rather than read into memory.
    static constexpr std::size_t MaximumFileSize = 1 << 20;

    // Reads the files of folder. A damaged or unreadable file is renamed aside, what could be
    // read of it is kept, and the fact is reported by GetMessages; it never throws.
    explicit DeviceAccess(const std::string& folder);
    DeviceAccess(const DeviceAccess&) = delete;
    DeviceAccess& operator=(const DeviceAccess&) = delete;

    // Refuse when blocked; Wait when asking first and the device was never allowed.
    Verdict Check(const AccessKey& key) const;
    bool IsBlocked(const AccessKey& key) const;
    bool IsAllowed(const AccessKey& key) const;
    bool GetAskFirst() const;

    // Each change is saved at once; a failed save is reported by GetMessages and the rule
    // still holds until the program ends. Blocking a device forgets that it was allowed and
    // allowing it lifts its block.
    void Block(const AccessKey& key, const std::string& name);
    void Unblock(const AccessKey& key);
    void Allow(const AccessKey& key, const std::string& name);
    void SetAskFirst(bool ask);

    // The blocked devices in key order: device IDs first, then addresses.
    std::vector<Entry> GetBlocked() const;
    // What went wrong with the files since start, oldest first.
    std::vector<std::string> GetMessages() const;
    std::string GetFolder() const { return folder; }

    // The file texts, as pure functions so that the fuzzer reaches them. A parse keeps the
    // entries of the lines it understands and returns the number of the first line it does
    // not, or 0 when the whole text is sound.
    static int ParseEntries(const std::string& text, Entries& entries);
    static std::string FormatEntries(const Entries& entries, const std::string& heading);
    static int ParseFlag(const std::string& text, bool& flag);
    static std::string FormatFlag(bool flag);
    // 32 lower-case hexadecimal digits; a dotted IPv4 address.
    static std::string KeyText(const AccessKey& key);
    // What the rules know a session's device by: its device ID, or a DS2Key sender's address.
    static AccessKey KeyOf(const SessionInfo& session);

private:
    // Reads one file; a damaged one is set aside and reported. parse gives the damaged line
    // and whether anything was kept; true when entries of a damaged file were kept.
    template <typename Parse> bool LoadFile(const char* fileName, Parse parse);
    // Writes one file whole; saveLock is held, or the constructor runs.
    void SaveFile(const char* fileName, const std::string& text);
    // Writes both lists from the current state.
    void SaveLists();
    // Runs change on the lists under dataLock, then saves them, all under saveLock.
    template <typename Change> void ChangeLists(Change change);
    void Report(const std::string& message);

    const std::string folder;
    Entries blocked;
    Entries allowed;
    bool askFirst = false;
    std::vector<std::string> messages;
    mutable std::mutex dataLock;
    // Taken before dataLock by every change, so that the files are written in the order of
    // the changes and the last write holds the last state.
    std::mutex saveLock;
};
