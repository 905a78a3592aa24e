#pragma once

#include "Messages.h"
#include "Server.h"

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

namespace ServerTest {

// The UUID and name of the default gamepad that TestFolders installs.
inline const char DefaultUUID[] = "01234567-89ab-cdef-0123-456789abcdef";
inline const char DefaultName[] = "Test Pad";

// A fresh folder under the temporary folder, removed with its content.
class TempFolder {
public:
    TempFolder();
    ~TempFolder();
    TempFolder(const TempFolder&) = delete;
    TempFolder& operator=(const TempFolder&) = delete;

    const std::string& Path() const { return path; }

private:
    std::string path;
};

// Writes a gamepad.txt with the given text, plus an unused member of fillerSize bytes when
// it is not 0, and packs them with GNU ar into path.
void MakePackage(const std::string& path, const std::string& gamePadText,
                 std::size_t fillerSize = 0);
// The text of a minimal valid package.
std::string PackageText(const std::string& name, const std::string& uuid);
void WriteFile(const std::string& path, const std::string& bytes);
std::string ReadFile(const std::string& path);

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
    TempFolder root;
};

struct Reply {
    Joyvane::MessageHeader header;
    Joyvane::Bytes body;
};

// A blocking TCP client on loopback whose every receive gives up after a deadline, so that a
// server that does not answer fails the test instead of hanging it.
class TestClient {
public:
    explicit TestClient(int port);
    ~TestClient();
    TestClient(const TestClient&) = delete;
    TestClient& operator=(const TestClient&) = delete;

    bool Send(const Joyvane::Bytes& bytes);
    // Exactly count bytes, or nothing when the connection ended or the deadline passed.
    std::optional<Joyvane::Bytes> Receive(std::size_t count);
    // A header and the body its length announces; the header type is 0xffffffff on failure.
    Reply ReadReply();
    // True when the server ended the connection within the deadline; data before it fails.
    bool WaitClosed();
    // True when nothing arrives and the connection stays open for the given time.
    bool StaysSilent(std::chrono::milliseconds time);
    // The client sends nothing more; the server reads the end of the connection.
    void ShutdownWrite();
    void Close();

    uint32_t OpenSession(const std::array<unsigned char, 16>& deviceID,
                         const std::string& name = "phone");

private:
    int fd = -1;
};

std::array<unsigned char, 16> MakeDeviceID(unsigned char seed);
Joyvane::UUID UUIDOf(const std::string& text);

int CountOpenDescriptors();
int CountThreads();

// Aborts the process with a message when not disarmed within the time, so that a hang fails
// the test run quickly instead of holding it until the CTest timeout.
class Watchdog {
public:
    Watchdog(std::chrono::seconds time, std::string what);
    ~Watchdog();

private:
    std::mutex lock;
    std::condition_variable disarmed;
    bool done = false;
    std::thread thread;
};

} // namespace ServerTest
