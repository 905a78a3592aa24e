#pragma once

// The registry: the gamepad table (the built-in gamepad and the packages in the user's
// Gamepads folder) and the configuration store (Configurations/NAME.config). It knows files and
// the core's model only; the control port, the web port and the input loop read it, the window
// writes configurations through the server. Thread-safe.

#include "Configuration.h"
#include "GamePad.h"
#include "GamePadEntry.h"
#include "Uuid.h"

#include <memory>
#include <mutex>
#include <string>
#include <vector>

class Registry {
public:
    // Makes the user's folders when missing, then loads the gamepads.
    Registry(const std::string& userFolder, const std::string& shareFolder);
    Registry(const Registry&) = delete;
    Registry& operator=(const Registry&) = delete;

    std::string GetUserFolder() const { return userFolder; }
    std::string GetShareFolder() const { return shareFolder; }
    std::string GetGamePadFolder() const { return userFolder + "/Gamepads"; }
    std::string GetConfigurationFolder() const { return userFolder + "/Configurations"; }

    // Reads the gamepad table anew: the built-in gamepad first, then each package of the
    // Gamepads folder whose UUID is not listed yet.
    void LoadGamePads();
    void GetGamePads(std::vector<Joyvane::GamePadEntry>& out);
    // Throws "No gamepad by that uuid.\n" for a UUID that is not listed.
    std::string GetGamePadPath(const Joyvane::UUID& uuid);
    std::shared_ptr<Joyvane::GamePad> LoadGamePad(const Joyvane::UUID& uuid);

    void StoreConfiguration(const std::shared_ptr<Joyvane::Configuration>& configuration,
                            const std::string& name);
    std::shared_ptr<Joyvane::Configuration> LoadConfiguration(const std::string& name);
    void GetConfigurationNames(std::vector<std::string>& out);

private:
    // The entry of a UUID, or null; gamePadLock is held.
    const Joyvane::GamePadEntry* FindGamePad(const Joyvane::UUID& uuid) const;
    // Throws the file error for a name that would reach outside the configuration folder.
    std::string ConfigurationPath(const std::string& name) const;

    const std::string userFolder;
    const std::string shareFolder;
    std::vector<Joyvane::GamePadEntry> gamePads;
    std::mutex gamePadLock;
    std::mutex configurationLock;
};
