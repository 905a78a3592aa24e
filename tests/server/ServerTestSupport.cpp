/*
 * Builds the folders, gamepad packages and identifiers that the server tests start from.
 * TestFolders creates the share folder with its default package first, and MakeServer then points
 * a server at it. The user folder is left for the server to create.
 */
#include "ServerTestSupport.h"
#include "Files.h"
#include "RecordingInjector.h"

#include <cstdlib>
#include <filesystem>
#include <stdexcept>

using JoyvaneTest::TempFolder;
using JoyvaneTest::WriteFile;

namespace ServerTest {

std::string PackageText(const std::string& name, const std::string& uuid) {
    return "Tag: GP10\nName: " + name + "\nUUID: " + uuid + "\nButton: 0,0,100,100;;SPACE\n";
}

void MakePackage(const std::string& path, const std::string& gamePadText, std::size_t fillerSize) {
    TempFolder parts("joyvane-package");
    WriteFile(parts.Path() + "/gamepad.txt", gamePadText);
    std::string members = "gamepad.txt";
    if (fillerSize > 0) {
        WriteFile(parts.Path() + "/filler.bin", std::string(fillerSize, 'x'));
        members += " filler.bin";
    }
    std::filesystem::create_directories(std::filesystem::path(path).parent_path());
    // ar would otherwise add to an existing archive, or fail on a file that is none.
    std::filesystem::remove(path);
    // Runs inside the parts folder, so path must be absolute, and neither path may contain a
    // single quote.
    std::string command = "cd '" + parts.Path() + "' && ar rcSD '" + path + "' " + members;
    if (std::system(command.c_str()) != 0) {
        throw std::runtime_error("ar failed: " + command);
    }
}

TestFolders::TestFolders() {
    std::filesystem::create_directories(Share());
    MakePackage(Share() + "/Default.gamepad", PackageText(DefaultName, DefaultUUID));
}

std::unique_ptr<Server> TestFolders::MakeServer() const {
    return std::make_unique<Server>("127.0.0.1", 0, User(), Share(),
                                    std::make_unique<RecordingInjector>());
}

Joyvane::DeviceID MakeDeviceID(unsigned char seed) {
    Joyvane::DeviceID deviceID;
    // Seed 1 gives 1, 2, 3 and so on, so different seeds differ in each byte.
    for (std::size_t i = 0; i < deviceID.size(); ++i) {
        deviceID[i] = static_cast<unsigned char>(seed + i);
    }
    return deviceID;
}

Joyvane::UUID UUIDOf(const std::string& text) {
    return Joyvane::ParseUUID(text);
}

} // namespace ServerTest
