/*
 * Decides whether a device's input may play, from two lists and a flag held in memory and mirrored
 * in text files. The constructor reads the files, sets damaged ones aside and settles conflicts;
 * after that memory leads and the files are only written. A change takes saveLock, then dataLock
 * for the edit, drops dataLock and writes, so checks do not wait for the disk. Report takes
 * dataLock itself, so loading and saving must run without it.
 */
#include "DeviceAccess.h"
#include "NetworkAddresses.h"

#include "FileUtilities.h"
#include "PlainName.h"

#include <fcntl.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>

namespace {

const std::string BlockedHeading =
    "# Devices that may not play, one a line: a device ID (32 hexadecimal digits) or the IPv4\n"
    "# address of a DS2Key sender, then a space and the device's name.\n";
const std::string AllowedHeading =
    "# Devices allowed to play when new devices must be allowed first, one a line: a device ID\n"
    "# (32 hexadecimal digits) or the IPv4 address of a DS2Key sender, then a space and the\n"
    "# device's name.\n";
const std::string AskHeading = "# Ask before a new device plays: on or off.\n";

bool IsControl(char c) {
    const auto byte = static_cast<unsigned char>(c);
    return byte < 0x20 || byte == 0x7f;
}

int HexDigit(char c) {
    if (c >= '0' && c <= '9') {
        return c - '0';
    }
    if (c >= 'a' && c <= 'f') {
        return c - 'a' + 10;
    }
    if (c >= 'A' && c <= 'F') {
        return c - 'A' + 10;
    }
    return -1;
}

// Length decides the form: text twice as long as a device ID must be hexadecimal throughout, and
// other text is tried as an IPv4 address. key is written only on success. For example, the pair a3
// gives 10 * 16 + 3 = 163.
bool ParseKey(const std::string& text, AccessKey& key) {
    Joyvane::DeviceID deviceID{};
    if (text.size() == deviceID.size() * 2) {
        for (std::size_t i = 0; i < deviceID.size(); ++i) {
            const int high = HexDigit(text[2 * i]);
            const int low = HexDigit(text[2 * i + 1]);
            if (high < 0 || low < 0) {
                return false;
            }
            deviceID[i] = static_cast<unsigned char>(high * 16 + low);
        }
        key = deviceID;
        return true;
    }
    uint32_t address = 0;
    if (ParseIPv4(text, address)) {
        key = address;
        return true;
    }
    return false;
}

// Calls line(number, text) for each line that is neither blank nor a comment, without its
// line feed and one carriage return before it; stops when line returns false.
template <typename Line> void ForEachLine(const std::string& text, Line line) {
    int number = 0;
    for (std::size_t start = 0; start < text.size();) {
        std::size_t end = text.find('\n', start);
        if (end == std::string::npos) {
            end = text.size();
        }
        std::string content = text.substr(start, end - start);
        start = end + 1;
        ++number;
        if (!content.empty() && content.back() == '\r') {
            content.pop_back();
        }
        if (content.empty() || content.front() == '#') {
            continue;
        }
        if (!line(number, content)) {
            return;
        }
    }
}

} // namespace

DeviceAccess::DeviceAccess(const std::string& folder) : folder(folder) {
    bool keptFromDamaged = LoadFile(BlockedFileName, [this](const std::string& text) {
        const int damagedLine = ParseEntries(text, blocked);
        return std::make_pair(damagedLine, !blocked.empty());
    });
    keptFromDamaged |= LoadFile(AllowedFileName, [this](const std::string& text) {
        const int damagedLine = ParseEntries(text, allowed);
        return std::make_pair(damagedLine, !allowed.empty());
    });
    LoadFile(AskFileName, [this](const std::string& text) {
        const int damaged = ParseFlag(text, askFirst);
        if (damaged != 0) {
            askFirst = false;
        }
        return std::make_pair(damaged, false);
    });
    // A device may not stay on both lists; being blocked is the safer reading.
    for (const auto& entry : blocked) {
        allowed.erase(entry.first);
    }
    // What was read of a damaged list is written whole again, so that it outlives this run.
    if (keptFromDamaged) {
        SaveLists();
    }
}

template <typename Parse> bool DeviceAccess::LoadFile(const char* fileName, Parse parse) {
    const std::string path = folder + "/" + fileName;
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        // A file that does not exist is the normal state before the first save, so it is not
        // reported.
        if (errno != ENOENT) {
            Report("The file " + path + " could not be read: " + std::strerror(errno) + ".");
        }
        return false;
    }
    // Read in chunks up to one byte past the limit: a file may be much larger than it.
    std::string text;
    char chunk[4096];
    while (text.size() <= MaximumFileSize) {
        // At exactly the limit of 1048576 bytes one more byte is asked for. Getting it makes text
        // longer than the limit, which tells a file that is too large from one that just fits.
        const std::size_t wanted = std::min(sizeof chunk, MaximumFileSize + 1 - text.size());
        if (in.read(chunk, static_cast<std::streamsize>(wanted)).gcount() <= 0) {
            break;
        }
        text.append(chunk, static_cast<std::size_t>(in.gcount()));
    }
    // Reaching the end sets the fail bit as well, so only the bad bit tells a read error.
    const bool readFailed = in.bad();
    in.close();

    std::string problem;
    bool kept = false;
    if (readFailed) {
        problem = "could not be read";
    } else if (text.size() > MaximumFileSize) {
        problem = "is too large";
    } else {
        const auto [damagedLine, anythingKept] = parse(text);
        if (damagedLine == 0) {
            return false;
        }
        problem = "is damaged at line " + std::to_string(damagedLine);
        kept = anythingKept;
    }

    // RENAME_NOREPLACE keeps earlier damaged files: when the name is taken, the suffixes
    // .damaged-2 up to .damaged-100 are tried in turn. Other errors end the search at once.
    std::string aside = path + ".damaged";
    for (int attempt = 2;
         renameat2(AT_FDCWD, path.c_str(), AT_FDCWD, aside.c_str(), RENAME_NOREPLACE) != 0;
         ++attempt) {
        if (errno != EEXIST || attempt > 100) {
            Report("The file " + path + " " + problem +
                   " and could not be renamed: " + std::strerror(errno) + ".");
            return false;
        }
        aside = path + ".damaged-" + std::to_string(attempt);
    }
    Report("The file " + path + " " + problem + ". It was renamed to " + aside +
           (kept ? "; the entries that could be read are kept." : "."));
    return kept;
}

void DeviceAccess::SaveFile(const char* fileName, const std::string& text) {
    const std::string path = folder + "/" + fileName;
    const bool saved = Joyvane::WriteFileAtomically(path, [&](Joyvane::DataSink& sink) {
        return text.empty() || sink.Write(text.data(), static_cast<int>(text.size())) ==
                                   static_cast<int>(text.size());
    });
    if (!saved) {
        Report("The file " + path +
               " could not be saved; the change holds until the program "
               "ends.");
    }
}

void DeviceAccess::SaveLists() {
    std::string blockedText;
    std::string allowedText;
    {
        // Both texts are made under one lock, so they show the same moment; a device moved between
        // the lists appears in just one of them.
        std::lock_guard<std::mutex> lock(dataLock);
        blockedText = FormatEntries(blocked, BlockedHeading);
        allowedText = FormatEntries(allowed, AllowedHeading);
    }
    SaveFile(BlockedFileName, blockedText);
    SaveFile(AllowedFileName, allowedText);
}

void DeviceAccess::Report(const std::string& message) {
    std::lock_guard<std::mutex> lock(dataLock);
    messages.push_back(message);
}

// A block is looked at first and counts whether or not new devices must ask. With asking off, a
// device on neither list plays.
DeviceAccess::Verdict DeviceAccess::Check(const AccessKey& key) const {
    std::lock_guard<std::mutex> lock(dataLock);
    if (blocked.contains(key)) {
        return Verdict::Refuse;
    }
    if (askFirst && !allowed.contains(key)) {
        return Verdict::Wait;
    }
    return Verdict::Play;
}

bool DeviceAccess::IsBlocked(const AccessKey& key) const {
    std::lock_guard<std::mutex> lock(dataLock);
    return blocked.contains(key);
}

bool DeviceAccess::IsAllowed(const AccessKey& key) const {
    std::lock_guard<std::mutex> lock(dataLock);
    return allowed.contains(key);
}

bool DeviceAccess::GetAskFirst() const {
    std::lock_guard<std::mutex> lock(dataLock);
    return askFirst;
}

// dataLock must be released before SaveLists, which locks it again: std::mutex is not recursive.
// saveLock stays held throughout.
template <typename Change> void DeviceAccess::ChangeLists(Change change) {
    std::lock_guard<std::mutex> save(saveLock);
    {
        std::lock_guard<std::mutex> lock(dataLock);
        change();
    }
    SaveLists();
}

// Both lists change under one hold of dataLock, so Check cannot see the device on both or on
// neither. Blocking a key again replaces its name.
void DeviceAccess::Block(const AccessKey& key, const std::string& name) {
    ChangeLists([&] {
        blocked[key] = Joyvane::PlainName(name);
        allowed.erase(key);
    });
}

void DeviceAccess::Unblock(const AccessKey& key) {
    ChangeLists([&] { blocked.erase(key); });
}

void DeviceAccess::Allow(const AccessKey& key, const std::string& name) {
    ChangeLists([&] {
        allowed[key] = Joyvane::PlainName(name);
        blocked.erase(key);
    });
}

// Follows the order of ChangeLists but writes only the flag's file. ask can be used after dataLock
// is dropped, because saveLock keeps other changes of the flag out.
void DeviceAccess::SetAskFirst(bool ask) {
    std::lock_guard<std::mutex> save(saveLock);
    {
        std::lock_guard<std::mutex> lock(dataLock);
        askFirst = ask;
    }
    SaveFile(AskFileName, FormatFlag(ask));
}

std::vector<DeviceAccess::Entry> DeviceAccess::GetBlocked() const {
    std::lock_guard<std::mutex> lock(dataLock);
    std::vector<Entry> out;
    for (const auto& [key, name] : blocked) {
        out.push_back(Entry{key, name});
    }
    return out;
}

std::vector<std::string> DeviceAccess::GetMessages() const {
    std::lock_guard<std::mutex> lock(dataLock);
    return messages;
}

int DeviceAccess::ParseEntries(const std::string& text, Entries& entries) {
    int damaged = 0;
    ForEachLine(text, [&](int number, const std::string& line) {
        const std::size_t space = line.find(' ');
        AccessKey key;
        std::string name = space == std::string::npos ? std::string() : line.substr(space + 1);
        // A control character in the name, a tab included, makes the whole line damaged.
        if (ParseKey(line.substr(0, space), key) &&
            std::none_of(name.begin(), name.end(), IsControl)) {
            entries[key] = Joyvane::PlainName(name);
        } else if (damaged == 0) {
            damaged = number;
        }
        return true;
    });
    return damaged;
}

std::string DeviceAccess::FormatEntries(const Entries& entries, const std::string& heading) {
    std::string text = heading;
    for (const auto& [key, name] : entries) {
        text += KeyText(key);
        if (!name.empty()) {
            text += ' ' + Joyvane::PlainName(name);
        }
        text += '\n';
    }
    return text;
}

int DeviceAccess::ParseFlag(const std::string& text, bool& flag) {
    int damaged = 0;
    bool found = false;
    ForEachLine(text, [&](int number, const std::string& line) {
        if (!found && (line == "on" || line == "off")) {
            flag = line == "on";
            found = true;
            return true;
        }
        damaged = number;
        return false;
    });
    if (damaged == 0 && !found) {
        damaged = 1;
    }
    return damaged;
}

std::string DeviceAccess::FormatFlag(bool flag) {
    return AskHeading + (flag ? "on\n" : "off\n");
}

AccessKey DeviceAccess::KeyOf(const SessionInfo& session) {
    if (session.kind == Joyvane::DeviceKind::DS2Key) {
        return session.address;
    }
    return session.deviceID;
}

std::string DeviceAccess::KeyText(const AccessKey& key) {
    if (const auto* deviceID = std::get_if<Joyvane::DeviceID>(&key)) {
        static const char digits[] = "0123456789abcdef";
        std::string text;
        // The upper four bits come first, as ParseKey reads them: 163 gives 10 and 3, written a3.
        for (unsigned char byte : *deviceID) {
            text += digits[byte >> 4];
            text += digits[byte & 15];
        }
        return text;
    }
    return IPv4Text(std::get<uint32_t>(key));
}
