/*
 * Keeps a server's session ID in a small file, so that a later run can load it. Open asks the
 * server for an ID and stores it; Load reads it back from the same path.
 */
#include "KeptSession.h"
#include "ClientIdentity.h"

#include "ByteOrder.h"
#include "FileDataSource.h"
#include "FileUtilities.h"

#include <arpa/inet.h>

#include <array>
#include <utility>

using namespace Joyvane;

KeptSession::KeptSession(ControlClient& client, uint32_t address, int port, std::string deviceName)
    : client(client), path(Path(address, port)), deviceName(std::move(deviceName)) {}

std::string KeptSession::Path(uint32_t address, int port) {
    char text[INET_ADDRSTRLEN] = {};
    inet_ntop(AF_INET, &address, text, sizeof text);
    return UserFolderPath() + "/client-sessions/" + text + ":" + std::to_string(port);
}

// Returns 0 when there is no file or its length is not 4 bytes, so 0 stands for no kept session.
uint32_t KeptSession::Load() const {
    if (!FileExists(path)) {
        return 0;
    }
    // One byte more than an ID: a longer file is not one.
    std::array<unsigned char, 5> bytes{};
    FileDataSource source(path);
    if (source.Read(bytes.data(), static_cast<int>(bytes.size())) != 4) {
        return 0;
    }
    return GetUInt32(bytes.data());
}

uint32_t KeptSession::Open() {
    const uint32_t sessionID = client.OpenSession(LoadDeviceID(), deviceName);
    MakeFolder(UserFolderPath(), 0750);
    MakeFolder(UserFolderPath() + "/client-sessions", 0750);
    std::array<unsigned char, 4> bytes{};
    PutUInt32(bytes.data(), sessionID);
    // Stored only after the server has answered, so a failed request leaves the earlier file
    // alone.
    if (!WriteFileAtomically(path, [&bytes](DataSink& sink) {
            return sink.Write(bytes.data(), static_cast<int>(bytes.size())) ==
                   static_cast<int>(bytes.size());
        })) {
        throw std::runtime_error(path + ": Could not store the session ID.");
    }
    return sessionID;
}
