/*
 * Runs the server program as a child process in a temporary home and plays against it over
 * loopback. The constructor writes the configuration and starts the program without waiting for it
 * to listen, so Join and OpenPage retry until their limit. Press and Move send single datagrams
 * and do not retry, so they are of use only with a session that is already open. Join keeps the
 * control connection and the sending socket of its session in this object, while a page belongs to
 * the caller.
 */
#include "VmServer.h"

#include "TestServer.h"

#include "Datagrams.h"
#include "FileDataSink.h"
#include "FileUtilities.h"
#include "Messages.h"
#include "WebMessages.h"
#include "WebSecret.h"

#include <arpa/inet.h>

#include <stdexcept>
#include <thread>

using namespace Joyvane;
using namespace std::chrono_literals;

namespace JoyvaneTest {

VmServer::VmServer(const Bindings& bindings, const std::vector<std::string>& environment) {
    const std::string user = home.Path() + "/.JoyvaneServer";
    MakeFolder(user, 0700);
    MakeFolder(user + "/Configurations", 0700);
    // Join and OpenPage select the configuration by this name, so the three must agree, along with
    // the file name below.
    Configuration configuration("Vm");
    for (const auto& [button, value] : bindings) {
        configuration.SetValue({TestServer::BuiltInUUID(), button}, value);
    }
    {
        // The inner scope ends the sink before the program starts, so the file is finished when
        // the server looks for it.
        FileDataSink sink(user + "/Configurations/Vm.config");
        configuration.Save(sink);
    }
    std::vector<std::string> variables{"HOME=" + home.Path(), "QT_QPA_PLATFORM=offscreen"};
    variables.insert(variables.end(), environment.begin(), environment.end());
    program = std::make_unique<ChildProcess>(
        std::vector<std::string>{JOYVANE_BINARY_DIR "/joyvane-server"}, variables);
    // Port 0 lets the kernel pick a free port.
    udp.Bind("127.0.0.1", 0, true);
}

uint32_t VmServer::Join(uint8_t device, std::chrono::milliseconds limit) {
    // The server listens once its window is up, which takes a while in the virtual machine.
    const auto deadline = std::chrono::steady_clock::now() + limit;
    // Each player from an address of its own, as phones are: a session plays only from the
    // address that opened it, and an address holds a few sessions.
    const std::string from = "127.0.1." + std::to_string(device);
    auto control = std::make_unique<TestClient>(Port, 10s, from);
    while (!control->IsConnected() && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(100ms);
        control = std::make_unique<TestClient>(Port, 10s, from);
    }
    OpenSessionRequest open;
    open.deviceID[0] = device;
    open.name = "player " + std::to_string(device);
    if (!control->Send(EncodeOpenSessionRequest(open, CurrentTimestamp()))) {
        return 0;
    }
    Reply reply = control->ReadReply();
    if (reply.header.type != SessionReplyType) {
        return 0;
    }
    const auto session = static_cast<uint32_t>(DecodeReplyValue(reply.body));
    control->Send(EncodeGamePadRequest({session, TestServer::BuiltInUUID()}, CurrentTimestamp()));
    reply = control->ReadReply();
    // The reply's value is the size of the gamepad data that follows it. That data has to be taken
    // off the connection, or the next ReadReply would read it as a header.
    if (reply.header.type != GamePadDataReplyType ||
        !control->Receive(static_cast<std::size_t>(DecodeReplyValue(reply.body)))) {
        return 0;
    }
    control->Send(EncodeSelectConfigurationRequest({session, "Vm"}, CurrentTimestamp()));
    if (control->ReadReply().header.type != SelectConfigurationReplyType) {
        return 0;
    }
    // Only a session that got through every step is kept; on the early returns the connection ends
    // with the local pointer.
    players.push_back(std::move(control));
    auto sender = std::make_unique<Socket>();
    sender->Bind(from, 0, true);
    senders[session] = std::move(sender);
    return session;
}

Socket& VmServer::SenderOf(uint32_t session) {
    const auto found = senders.find(session);
    return found == senders.end() ? udp : *found->second;
}

void VmServer::Press(uint32_t session, int32_t button, int32_t state) {
    const auto bytes = EncodeButtonEvent({session, button, state});
    // Nothing comes back for a datagram, so a caller can tell that it counted only by its effect.
    SenderOf(session).SendTo(bytes.data(), ButtonEventSize, inet_addr("127.0.0.1"), Port);
}

void VmServer::Move(uint32_t session, int32_t dx, int32_t dy) {
    const auto bytes = EncodePointerMotion({session, dx, dy, 0});
    SenderOf(session).SendTo(bytes.data(), PointerMotionSize, inet_addr("127.0.0.1"), Port);
}

std::unique_ptr<WebTestClient> VmServer::OpenPage(uint8_t device, const UUID& gamePad,
                                                  std::chrono::milliseconds limit) {
    const std::string secretPath = home.Path() + "/.JoyvaneServer/" + WebSecret::FileName;
    const auto deadline = std::chrono::steady_clock::now() + limit;
    std::unique_ptr<WebTestClient> page;
    for (;;) {
        // The secret is read anew in each round, and a missing file, a failed connection and a
        // refused upgrade all lead to another try.
        try {
            const std::string secret = WebSecret::Read(secretPath);
            page = std::make_unique<WebTestClient>(Server::WebPort, 10s);
            if (page->Upgrade("/ws?k=" + secret)) {
                break;
            }
        } catch (const std::runtime_error&) {
            // The server has not stored its secret yet.
        }
        // Tested after the attempt, so even a limit of zero gives one try.
        if (std::chrono::steady_clock::now() >= deadline) {
            return nullptr;
        }
        std::this_thread::sleep_for(100ms);
    }
    WebHello hello;
    hello.deviceID.fill(device);
    hello.gamePad = gamePad;
    hello.configuration = "Vm";
    hello.name = "phone " + std::to_string(device);
    // The operands run from left to right and each ReadFrame takes the next frame, so this also
    // checks the order: Ready, Takes, then a Status that must match Playing byte for byte.
    if (!page->SendMessage(EncodeWebHello(hello)) ||
        page->ReadFrame().payload.at(0) != WebReadyType ||
        page->ReadFrame().payload.at(0) != WebTakesType ||
        page->ReadFrame().payload != EncodeWebStatus(WebStatus::Playing)) {
        return nullptr;
    }
    return page;
}

} // namespace JoyvaneTest
