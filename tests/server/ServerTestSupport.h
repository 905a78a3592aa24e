#pragma once

#include "Server.h"
#include "TempFolder.h"

#include "Device.h"
#include "Uuid.h"

#include <cstddef>
#include <memory>
#include <string>

namespace ServerTest {

// The UUID and name of the default gamepad that TestFolders installs.
inline const char DefaultUUID[] = "01234567-89ab-cdef-0123-456789abcdef";
inline const char DefaultName[] = "Test Pad";

// Writes a gamepad.txt with the given text, plus an unused member of fillerSize bytes when
// it is not 0, and packs them with GNU ar into path.
void MakePackage(const std::string& path, const std::string& gamePadText,
                 std::size_t fillerSize = 0);
// The text of a minimal valid package.
std::string PackageText(const std::string& name, const std::string& uuid);

// A user folder and a share folder holding a Default.gamepad of DefaultName and DefaultUUID.
class TestFolders {
public:
    TestFolders();

    std::string User() const { return root.Path() + "/user"; }
    std::string Share() const { return root.Path() + "/share"; }
    std::string GamePads() const { return User() + "/Gamepads"; }
    std::string Configurations() const { return User() + "/Configurations"; }
    // A server on 127.0.0.1 with ephemeral ports and a recording injector, not started.
    std::unique_ptr<Server> MakeServer() const;

private:
    JoyvaneTest::TempFolder root{"joyvane-server"};
};

Joyvane::DeviceID MakeDeviceID(unsigned char seed);
Joyvane::UUID UUIDOf(const std::string& text);

} // namespace ServerTest
