/*
 * Serves the requests of one control connection, one after another, on the thread that ControlPort
 * gives it. HandleRequest reads a fixed-size header and then its body, and picks a method by
 * message type; that method decodes the body, looks its session up through FindSession and answers
 * through Send. The session is named in each request, so the connection's own lastSessionID serves
 * only to report its end to the session table.
 */
#include "RequestHandler.h"
#include "Socket.h"

#include "Device.h"
#include "FileDataSource.h"

#include <sys/stat.h>

#include <algorithm>
#include <array>
#include <ctime>
#include <stdexcept>
#include <utility>
#include <vector>

using namespace Joyvane;

namespace {

constexpr int TransferPieceSize = 1024;

uint64_t Now() {
    return static_cast<uint64_t>(std::time(nullptr));
}

} // namespace

// The address is in host byte order, as ControlPort converts it, so that FindSession can compare
// it with the device's. The socket is held by reference and must outlive the handler.
RequestHandler::RequestHandler(Registry& registry, SessionTable& sessions, Socket& client,
                               uint32_t address, std::function<void()> closeConnection)
    : registry(registry), sessions(sessions), client(client), address(address),
      closeConnection(std::move(closeConnection)) {}

// Also runs when a request throws, as ClientLoop unwinds, so the table learns of the lost
// connection either way. Zero means that no session is open here.
RequestHandler::~RequestHandler() {
    if (lastSessionID != 0) {
        sessions.ConnectionClosed(lastSessionID, false);
    }
}

// False ends the caller's loop. A request answered with an error still returns true, so the client
// may try again on the same connection.
bool RequestHandler::HandleRequest() {
    std::array<unsigned char, MessageHeader::Size> headerBytes;
    if (client.RecvAll(headerBytes.data(), MessageHeader::Size) != MessageHeader::Size) {
        return false;
    }
    MessageHeader header = MessageHeader::Decode(headerBytes.data());
    // An empty body reads as a closed peer; a body longer than the buffer is never handled.
    if (header.length == 0 || header.length > MaxRequestBodySize) {
        return false;
    }
    // The decoders get the whole buffer, not the received length; zeroing it makes whatever a
    // short body leaves out read as zero.
    std::array<unsigned char, MaxRequestBodySize> body{};
    int length = static_cast<int>(header.length);
    if (client.RecvAll(body.data(), length) != length) {
        return false;
    }
    switch (header.type) {
    case OpenSessionRequestType:
        OpenSession(body);
        break;
    case GamePadListRequestType:
        ListGamePads(body);
        break;
    case GamePadRequestType:
        SendGamePad(body);
        break;
    case ConfigurationListRequestType:
        ListConfigurations(body);
        break;
    case SelectConfigurationRequestType:
        SelectConfiguration(body);
        break;
    // The body of an unknown type has been read already, so the next header is still found in its
    // place.
    default:
        break;
    }
    return true;
}

void RequestHandler::OpenSession(ByteView body) {
    OpenSessionRequest request = DecodeOpenSessionRequest(body);
    // A connection keeps one session at a time: a second open request gives up the first before
    // asking for another.
    if (lastSessionID != 0) {
        sessions.ConnectionClosed(lastSessionID, false);
    }
    lastSessionID =
        sessions.Open(request.deviceID, request.name, DeviceKind::App, address, closeConnection);
    if (lastSessionID == 0) {
        // Refused: the connection ends without a reply.
        client.Shutdown();
        return;
    }
    Send(EncodeSessionReply(lastSessionID, Now()));
}

void RequestHandler::ListGamePads(ByteView body) {
    if (!FindSession(DecodeSessionRequest(body))) {
        return;
    }
    // One copy of the table gives a count and records that agree, and the sends happen
    // outside gamePadLock, so a client that does not read cannot hold up a reload.
    std::vector<GamePadEntry> entries;
    registry.GetGamePads(entries);
    std::vector<GamePadRecord> records;
    records.reserve(entries.size());
    for (const GamePadEntry& entry : entries) {
        records.push_back(GamePadRecord{entry.gamePad->GetUUID(), entry.gamePad->GetName()});
    }
    Send(EncodeGamePadListReply(records, Now()));
}

// Failures up to the stat are answered with an error and the connection goes on; from opening the
// file onwards, a failure ends it.
void RequestHandler::SendGamePad(ByteView body) {
    GamePadRequest request = DecodeGamePadRequest(body);
    std::shared_ptr<Device> device = FindSession(request.sessionID);
    if (!device) {
        return;
    }
    std::string path;
    try {
        path = registry.GetGamePadPath(request.uuid);
        device->SetGamePad(registry.LoadGamePad(request.uuid));
        sessions.BindingsChanged(request.sessionID);
    } catch (const std::runtime_error&) {
        SendError("Gamepad was not found.");
        return;
    }
    struct stat status;
    if (stat(path.c_str(), &status) != 0) {
        SendError("Gamepad removed from server.");
        return;
    }
    // Taken once, for both the announcement and the transfer: bytes appended to the file later are
    // not sent, and a file that shrank makes SendPackage fail.
    uint32_t size = static_cast<uint32_t>(status.st_size);
    try {
        FileDataSource source(path);
        Send(EncodeGamePadDataReply(size, Now()));
        if (SendPackage(source, size)) {
            return;
        }
    } catch (const std::runtime_error&) {
    }
    // The reply is cut short: the connection must end so that the client notices.
    client.Shutdown();
}

bool RequestHandler::SendPackage(DataSource& source, uint32_t size) {
    // Exactly the announced bytes, so that the client's next header is where it expects.
    std::array<char, TransferPieceSize> piece;
    uint32_t left = size;
    while (left > 0) {
        // A size of 2500 goes out as 1024, 1024 and 452 bytes when each read is full; a shorter
        // read only adds rounds.
        int wanted = static_cast<int>(std::min<uint32_t>(left, TransferPieceSize));
        int read = source.Read(piece.data(), wanted);
        if (read <= 0 || client.SendAll(piece.data(), read) != read) {
            return false;
        }
        left -= static_cast<uint32_t>(read);
    }
    return true;
}

void RequestHandler::ListConfigurations(ByteView body) {
    if (!FindSession(DecodeSessionRequest(body))) {
        return;
    }
    std::vector<std::string> names;
    registry.GetConfigurationNames(names);
    Send(EncodeConfigurationListReply(names, Now()));
}

void RequestHandler::SelectConfiguration(ByteView body) {
    SelectConfigurationRequest request = DecodeSelectConfigurationRequest(body);
    std::shared_ptr<Device> device = FindSession(request.sessionID);
    if (!device) {
        return;
    }
    if (request.name == DefaultConfigurationName) {
        device->SetConfiguration(nullptr);
    } else {
        try {
            // Loading comes first, so when it throws the device keeps the configuration it had.
            device->SetConfiguration(registry.LoadConfiguration(request.name));
        } catch (const std::runtime_error&) {
            SendError("Configuration not found.");
            return;
        }
    }
    sessions.BindingsChanged(request.sessionID);
    Send(EncodeSelectConfigurationReply(Now()));
}

// Sends the error itself when it returns null, so callers just return. A request that passes
// counts as activity of the device.
std::shared_ptr<Device> RequestHandler::FindSession(uint32_t sessionID) {
    // A session opened from another address is as unknown here as one never opened.
    std::shared_ptr<Device> device = sessions.FindSessionDevice(sessionID);
    if (!device || device->GetAddress() != address) {
        SendError("Invalid session.");
        return nullptr;
    }
    device->RecordActivity();
    return device;
}

void RequestHandler::SendError(const std::string& text) {
    Send(EncodeErrorReply(text, Now()));
}

void RequestHandler::Send(const Bytes& message) {
    client.SendAll(message.data(), static_cast<int>(message.size()));
}
