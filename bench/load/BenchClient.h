#pragma once

#include "TestClient.h"

#include "Device.h"
#include "Messages.h"
#include "Uuid.h"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

// A control client to 127.0.0.1 whose every receive gives up after a time-out. Each request
// reads its whole reply and returns false (or nothing) for any other answer.
class BenchClient {
public:
    // from is the loopback address to connect from; empty lets the system choose.
    BenchClient(int port, int timeoutMs, const std::string& from = "");

    // The n-th address of 127.network.0.0/16 (250 to each third byte): clients spread over
    // them stay within what the server takes from one address.
    static std::string LoopbackAddress(int network, int n);

    bool IsConnected() const { return connection.IsConnected(); }

    std::optional<uint32_t> OpenSession(const Joyvane::DeviceID& deviceID, const std::string& name);
    // True when the list holds at least one gamepad.
    bool ListGamePads(uint32_t sessionID);
    // True when the whole package arrived.
    bool FetchGamePad(uint32_t sessionID, const Joyvane::UUID& uuid);
    bool SelectConfiguration(uint32_t sessionID, const std::string& name);
    // Sends nothing more and waits for the server to close; true when it did in time.
    bool Finish();

private:
    // The body of a reply of the expected type with the expected body length.
    std::optional<Joyvane::Bytes> ReadReply(uint32_t type, uint32_t length);

    JoyvaneTest::TestClient connection;
};
