#include "FuzzEntries.h"
#include "FuzzServer.h"

#include "ByteOrder.h"
#include "Datagrams.h"
#include "InputHandler.h"

#include <map>
#include <utility>
#include <vector>

using namespace Joyvane;

namespace {

constexpr int maxMouseSpeed = 10;

// Sessions opened once per process: with the built-in gamepad and the "Custom" configuration,
// with the gamepad and its own keys, and without a gamepad.
struct DatagramTarget {
    FuzzServer fuzzServer;
    std::vector<uint32_t> sessions;

    DatagramTarget() {
        Server& server = fuzzServer.GetServer();
        for (unsigned char kind = 0; kind < 3; ++kind) {
            uint32_t session = server.OpenSession(DeviceID{kind}, "fuzz");
            std::shared_ptr<Device> device = server.GetDeviceBySession(session);
            if (kind < 2) {
                device->SetGamePad(server.LoadGamePad(FuzzServer::BuiltInUUID()));
            }
            if (kind == 0) {
                device->SetConfiguration(server.LoadConfiguration("Custom"));
            }
            sessions.push_back(session);
        }
    }
};

// After the loop has let everything go, no key or mouse button is left down.
void CheckAllReleased(const std::vector<RecordingInjector::Event>& events) {
    std::map<std::pair<int, int32_t>, bool> down;
    for (const RecordingInjector::Event& event : events) {
        if (event.kind == RecordingInjector::Event::Key) {
            down[{event.kind, event.code}] = event.value > 0;
        } else if (event.code >= 0 && event.code <= 2) {
            down[{event.kind, event.code}] = event.value != 0;
        }
    }
    for (const auto& [key, isDown] : down) {
        Fuzz::Require(!isDown, "every key and mouse button is released at the end");
    }
}

} // namespace

namespace Fuzz {

// The first byte sets the mouse speed; then each record is a length byte (modulo 65) and that
// many datagram bytes. Session fields below KnownSessions name the prepared sessions. Every
// datagram is followed by one repeat pass while a direction is held, as the loop makes them.
int InputDatagrams(const uint8_t* data, size_t size) {
    static DatagramTarget target;
    if (size == 0) {
        return 0;
    }
    Server& server = target.fuzzServer.GetServer();
    RecordingInjector& recording = *target.fuzzServer.GetRecording();
    server.SetMouseSpeed(data[0] % maxMouseSpeed + 1);
    InputHandler handler(server.GetInputParts(recording));
    size_t at = 1;
    while (at < size) {
        size_t length = std::min<size_t>(data[at] % (DatagramCapacity + 1), size - at - 1);
        std::vector<unsigned char> datagram(data + at + 1, data + at + 1 + length);
        at += 1 + length;
        if (datagram.size() >= 20) {
            uint32_t session = GetUInt32(&datagram[16]);
            if (session < FuzzServer::KnownSessions) {
                PutUInt32(&datagram[16], target.sessions[session % target.sessions.size()]);
            }
        }
        std::optional<InputHandler::Reply> reply =
            handler.Handle(datagram.data(), static_cast<int>(datagram.size()));
        Require(!reply || MessageHeader::Decode(reply->data()).type == DiscoveryReplyType,
                "only discovery is answered");
        if (handler.IsHolding()) {
            handler.Accelerate();
            handler.Repeat();
        }
    }
    handler.ReleaseAll();
    CheckAllReleased(recording.TakeEvents());
    return 0;
}

} // namespace Fuzz
