#include "ServerTestSupport.h"
#include "RecordingInjector.h"

#include "Uuid.h"

#include <arpa/inet.h>
#include <dirent.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <iterator>
#include <stdexcept>

namespace ServerTest {

namespace {

constexpr int ReceiveDeadlineSeconds = 10;

int CountEntries(const char* folder) {
    int count = 0;
    for (const auto& entry : std::filesystem::directory_iterator(folder)) {
        (void)entry;
        ++count;
    }
    return count;
}

} // namespace

TempFolder::TempFolder() {
    std::string pattern =
        (std::filesystem::temp_directory_path() / "joyvane-server-XXXXXX").string();
    if (mkdtemp(pattern.data()) == nullptr) {
        throw std::runtime_error("mkdtemp failed");
    }
    path = pattern;
}

TempFolder::~TempFolder() {
    std::error_code ignored;
    std::filesystem::remove_all(path, ignored);
}

void WriteFile(const std::string& path, const std::string& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << bytes;
    if (!out) {
        throw std::runtime_error("could not write " + path);
    }
}

std::string ReadFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

std::string PackageText(const std::string& name, const std::string& uuid) {
    return "Tag: GP10\nName: " + name + "\nUUID: " + uuid + "\nButton: 0,0,100,100;;SPACE\n";
}

void MakePackage(const std::string& path, const std::string& gamePadText, std::size_t fillerSize) {
    TempFolder parts;
    WriteFile(parts.Path() + "/gamepad.txt", gamePadText);
    std::string members = "gamepad.txt";
    if (fillerSize > 0) {
        WriteFile(parts.Path() + "/filler.bin", std::string(fillerSize, 'x'));
        members += " filler.bin";
    }
    std::filesystem::create_directories(std::filesystem::path(path).parent_path());
    std::filesystem::remove(path);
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

TestClient::TestClient(int port) {
    fd = socket(AF_INET, SOCK_STREAM, 0);
    timeval deadline{ReceiveDeadlineSeconds, 0};
    setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &deadline, sizeof deadline);
    setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &deadline, sizeof deadline);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<uint16_t>(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        close(fd);
        fd = -1;
    }
}

TestClient::~TestClient() {
    Close();
}

void TestClient::ShutdownWrite() {
    shutdown(fd, SHUT_WR);
}

void TestClient::Close() {
    if (fd >= 0) {
        close(fd);
        fd = -1;
    }
}

bool TestClient::Send(const Joyvane::Bytes& bytes) {
    std::size_t sent = 0;
    while (fd >= 0 && sent < bytes.size()) {
        ssize_t result = send(fd, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
        if (result <= 0) {
            return false;
        }
        sent += static_cast<std::size_t>(result);
    }
    return fd >= 0;
}

std::optional<Joyvane::Bytes> TestClient::Receive(std::size_t count) {
    Joyvane::Bytes bytes(count);
    std::size_t received = 0;
    while (received < count) {
        ssize_t result = recv(fd, bytes.data() + received, count - received, 0);
        if (result <= 0) {
            return std::nullopt;
        }
        received += static_cast<std::size_t>(result);
    }
    return bytes;
}

Reply TestClient::ReadReply() {
    Reply reply{Joyvane::MessageHeader{0xffffffff, 0, 0}, {}};
    auto header = Receive(Joyvane::MessageHeader::Size);
    if (!header) {
        return reply;
    }
    Joyvane::MessageHeader decoded = Joyvane::MessageHeader::Decode(header->data());
    auto body = Receive(decoded.length);
    if (body) {
        reply = Reply{decoded, *body};
    }
    return reply;
}

bool TestClient::WaitClosed() {
    unsigned char byte;
    if (fd < 0) {
        return false;
    }
    ssize_t result = recv(fd, &byte, 1, 0);
    // A connection still waiting to be accepted when the server stops is reset.
    return result == 0 || (result < 0 && errno == ECONNRESET);
}

bool TestClient::StaysSilent(std::chrono::milliseconds time) {
    pollfd watched{fd, POLLIN, 0};
    return fd >= 0 && poll(&watched, 1, static_cast<int>(time.count())) == 0;
}

uint32_t TestClient::OpenSession(const std::array<unsigned char, 16>& deviceID,
                                 const std::string& name) {
    Send(Joyvane::EncodeOpenSessionRequest({deviceID, name}, 0));
    Reply reply = ReadReply();
    if (reply.header.type != Joyvane::SessionReplyType) {
        throw std::runtime_error("no session reply");
    }
    return Joyvane::DecodeReplyValue(reply.body);
}

std::array<unsigned char, 16> MakeDeviceID(unsigned char seed) {
    std::array<unsigned char, 16> deviceID;
    for (std::size_t i = 0; i < deviceID.size(); ++i) {
        deviceID[i] = static_cast<unsigned char>(seed + i);
    }
    return deviceID;
}

Joyvane::UUID UUIDOf(const std::string& text) {
    return Joyvane::ParseUUID(text);
}

int CountOpenDescriptors() {
    return CountEntries("/proc/self/fd");
}

int CountThreads() {
    return CountEntries("/proc/self/task");
}

Watchdog::Watchdog(std::chrono::seconds time, std::string what)
    : thread([this, time, what = std::move(what)] {
          std::unique_lock<std::mutex> guard(lock);
          if (!disarmed.wait_for(guard, time, [this] { return done; })) {
              std::cerr << "watchdog: " << what << " did not finish in time" << std::endl;
              std::abort();
          }
      }) {}

Watchdog::~Watchdog() {
    {
        std::lock_guard<std::mutex> guard(lock);
        done = true;
    }
    disarmed.notify_one();
    thread.join();
}

} // namespace ServerTest
