#pragma once

#include "Socket.h"

#include "DataSink.h"
#include "Device.h"
#include "Messages.h"

#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

// The client side of one control connection. Every request waits for its reply at most the
// connection's time-out; an ErrorReply becomes a std::runtime_error with the server's text.
class ControlClient {
public:
    // Throws when the host cannot be resolved or does not accept within the time-out.
    ControlClient(const std::string& host, int port, int timeoutMilliseconds);

    uint32_t OpenSession(const Joyvane::DeviceID& deviceID, const std::string& name);
    std::vector<Joyvane::GamePadRecord> ListGamePads(uint32_t sessionID);
    // Writes the package's bytes to the sink; returns their count.
    uint32_t FetchGamePad(uint32_t sessionID, const Joyvane::UUID& uuid, Joyvane::DataSink& sink);
    std::vector<std::string> ListConfigurations(uint32_t sessionID);
    void SelectConfiguration(uint32_t sessionID, const std::string& name);

private:
    void Send(const Joyvane::Bytes& message);
    void Receive(unsigned char* buffer, int length);
    // Reads a reply header and body of the expected type; throws the server's error text.
    Joyvane::Bytes ReceiveReply(uint32_t expectedType);
    // The error for a peer whose answer is no message of the protocol, quoting its first line
    // when that is text.
    std::runtime_error NotJoyvane(const unsigned char* headerBytes,
                                  const Joyvane::MessageHeader& header);

    std::string peer;
    Socket socket;
};
