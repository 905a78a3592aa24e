#pragma once

#include "Registry.h"
#include "SessionTable.h"

#include "Messages.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

class Socket;

namespace Joyvane {
class DataSource;
class Device;
} // namespace Joyvane

// Reads control requests from one connection and answers each completely before the next.
// The connection stands for the last session it opened: when it ends, or opens another, the
// session table learns that this session has no open connection any more.
class RequestHandler {
public:
    // address is the peer's, in host byte order; closeConnection ends the connection from
    // another thread when the server ends its session.
    RequestHandler(Registry& registry, SessionTable& sessions, Socket& client, uint32_t address = 0,
                   std::function<void()> closeConnection = nullptr);
    ~RequestHandler();
    RequestHandler(const RequestHandler&) = delete;
    RequestHandler& operator=(const RequestHandler&) = delete;

    // Reads and answers one request; false when none could be read and the connection ends.
    bool HandleRequest();

private:
    void OpenSession(Joyvane::ByteView body);
    void ListGamePads(Joyvane::ByteView body);
    void SendGamePad(Joyvane::ByteView body);
    // Sends size bytes of the package; false when the file or the connection ended first.
    bool SendPackage(Joyvane::DataSource& source, uint32_t size);
    void ListConfigurations(Joyvane::ByteView body);
    void SelectConfiguration(Joyvane::ByteView body);

    // The session's device, or empty after answering "Invalid session." for a session unknown
    // or opened from another address.
    std::shared_ptr<Joyvane::Device> FindSession(uint32_t sessionID);
    void SendError(const std::string& text);
    // Sends a reply; a client that has gone is noticed by the next read.
    void Send(const Joyvane::Bytes& message);

    Registry& registry;
    SessionTable& sessions;
    Socket& client;
    uint32_t address;
    std::function<void()> closeConnection;
    // The last session opened here, 0 before the first.
    uint32_t lastSessionID = 0;
};
