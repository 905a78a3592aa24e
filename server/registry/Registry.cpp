/*
 * Keeps a table of gamepads in memory and stores configurations as files in the user's folder. The
 * constructor makes the folders before it fills the table, since LoadGamePads lists the gamepad
 * folder. Lookups by UUID go through FindGamePad into that table, while configurations are read
 * from disk at each call. Two separate locks guard the halves, so slow configuration files do not
 * hold up gamepad lookups.
 */
#include "Registry.h"

#include "FileDataSource.h"
#include "FileUtilities.h"
#include "FolderIterator.h"

#include <sys/types.h>

#include <algorithm>
#include <stdexcept>

using namespace Joyvane;

namespace {

constexpr mode_t FolderMode = 0750;
const std::string ConfigurationSuffix = ".config";

} // namespace

Registry::Registry(const std::string& userFolder, const std::string& shareFolder)
    : userFolder(userFolder), shareFolder(shareFolder) {
    // The user's folder comes first because the other two lie inside it.
    MakeFolder(userFolder, FolderMode);
    MakeFolder(GetConfigurationFolder(), FolderMode);
    MakeFolder(GetGamePadFolder(), FolderMode);
    LoadGamePads();
}

void Registry::LoadGamePads() {
    std::lock_guard<std::mutex> lock(gamePadLock);
    gamePads.clear();
    GamePadEntry defaultEntry{std::make_shared<GamePad>("No name"),
                              shareFolder + "/Default.gamepad"};
    // Loaded outside the try below, so an exception here reaches the caller instead of being
    // skipped.
    FileDataSource defaultSource(defaultEntry.path);
    defaultEntry.gamePad->Load(defaultSource, false);
    gamePads.push_back(defaultEntry);
    const std::string folder = GetGamePadFolder() + "/";
    for (FolderIterator entries(folder); entries.IsValid(); entries.Next()) {
        std::string path = folder + entries.GetEntryName();
        try {
            FileDataSource source(path);
            auto gamePad = std::make_shared<GamePad>(source, false);
            // The first entry with a UUID wins: a package that repeats the built-in gamepad's
            // UUID, or that of a package listed earlier, is left out.
            if (FindGamePad(gamePad->GetUUID()) == nullptr) {
                gamePads.push_back(GamePadEntry{gamePad, path});
            }
        } catch (const std::runtime_error&) {
            // Not a package (or a folder such as "." and ".."): skipped.
        }
    }
}

void Registry::GetGamePads(std::vector<GamePadEntry>& out) {
    std::lock_guard<std::mutex> lock(gamePadLock);
    out = gamePads;
}

// The pointer leads into gamePads and is good only until the lock is released or the vector
// changes, so callers copy what they need before that.
const GamePadEntry* Registry::FindGamePad(const UUID& uuid) const {
    auto found = std::find_if(gamePads.begin(), gamePads.end(), [&](const GamePadEntry& entry) {
        return entry.gamePad->GetUUID() == uuid;
    });
    return found == gamePads.end() ? nullptr : &*found;
}

std::string Registry::GetGamePadPath(const UUID& uuid) {
    std::lock_guard<std::mutex> lock(gamePadLock);
    const GamePadEntry* entry = FindGamePad(uuid);
    if (entry == nullptr) {
        throw std::runtime_error("No gamepad by that uuid.\n");
    }
    return entry->path;
}

// The lock is held only while the path is looked up, not while the file is read. The result is a
// new object, apart from the one in the table.
std::shared_ptr<GamePad> Registry::LoadGamePad(const UUID& uuid) {
    std::string path = GetGamePadPath(uuid);
    FileDataSource source(path);
    return std::make_shared<GamePad>(source, false);
}

std::string Registry::ConfigurationPath(const std::string& name) const {
    std::string path = GetConfigurationFolder() + "/" + name + ConfigurationSuffix;
    // A name must not reach outside the configuration folder.
    if (name.find('/') != std::string::npos) {
        throw std::runtime_error("Could not open file " + path + ".\n");
    }
    return path;
}

void Registry::StoreConfiguration(const std::shared_ptr<Configuration>& configuration,
                                  const std::string& name) {
    std::lock_guard<std::mutex> lock(configurationLock);
    std::string path = ConfigurationPath(name);
    // The temporary name does not end in ".config": it is never listed as a configuration.
    if (!WriteFileAtomically(path, [&](DataSink& sink) { return configuration->Save(sink); })) {
        throw std::runtime_error("Could not open file " + path + ".\n");
    }
}

std::shared_ptr<Configuration> Registry::LoadConfiguration(const std::string& name) {
    std::lock_guard<std::mutex> lock(configurationLock);
    FileDataSource source(ConfigurationPath(name));
    auto configuration = std::make_shared<Configuration>("Custom");
    configuration->Load(name, source);
    return configuration;
}

void Registry::GetConfigurationNames(std::vector<std::string>& out) {
    std::lock_guard<std::mutex> lock(configurationLock);
    out.clear();
    for (FolderIterator entries(GetConfigurationFolder() + "/"); entries.IsValid();
         entries.Next()) {
        const std::string& entry = entries.GetEntryName();
        // A file named just .config would give an empty name and is passed over. Racing.config has
        // 13 characters; without the 7 of the suffix, Racing is left.
        if (entry.size() > ConfigurationSuffix.size() && entry.ends_with(ConfigurationSuffix)) {
            out.push_back(entry.substr(0, entry.size() - ConfigurationSuffix.size()));
        }
    }
}
