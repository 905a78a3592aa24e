#pragma once

#include "ChildProcess.h"
#include "TempFolder.h"
#include "TestClient.h"
#include "WebTestClient.h"

#include "Configuration.h"
#include "Socket.h"

#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace JoyvaneTest {

// The real joyvane-server in the virtual machine, in a HOME of its own with one configuration
// ("Vm") of the given bindings for the built-in gamepad, its window offscreen and no X display;
// players join it on loopback as the app does.
class VmServer {
public:
    using Bindings = std::vector<std::pair<int32_t, Joyvane::ConfigurationValue>>;

    VmServer(const Bindings& bindings, const std::vector<std::string>& environment = {});

    // A new session of the built-in gamepad that plays with "Vm"; its connection stays open
    // while this lives. 0 when the server does not answer as it should within the limit.
    uint32_t Join(uint8_t device, std::chrono::milliseconds limit = std::chrono::seconds(60));
    void Press(uint32_t session, int32_t button, int32_t state);
    void Move(uint32_t session, int32_t dx, int32_t dy);
    // A web page of the device that plays that gamepad (all zero: the first) with "Vm", once it
    // has its Ready, Takes and Status; null when the server does not answer as it should within
    // the limit.
    std::unique_ptr<WebTestClient>
    OpenPage(uint8_t device, const Joyvane::UUID& gamePad = {},
             std::chrono::milliseconds limit = std::chrono::seconds(60));

    ChildProcess& GetProgram() { return *program; }

    static constexpr int Port = 8989;
    static constexpr int WebPort = 8988;

private:
    TempFolder home{"joyvane-vm"};
    std::unique_ptr<ChildProcess> program;
    std::vector<std::unique_ptr<TestClient>> players;
    // What a joined player's datagrams are sent from, by session; udp for any other.
    Socket& SenderOf(uint32_t session);
    std::map<uint32_t, std::unique_ptr<Socket>> senders;
    Socket udp;
};

} // namespace JoyvaneTest
