#include "FuzzEntries.h"

#include "Utf8.h"
#include "WebMessages.h"

#include <variant>

using namespace Joyvane;

namespace {

// The page's encoding of a decoded message.
Bytes Encode(const WebMessage& message) {
    if (const auto* hello = std::get_if<WebHello>(&message)) {
        return EncodeWebHello(*hello);
    }
    if (const auto* button = std::get_if<WebButton>(&message)) {
        return EncodeWebButton(*button);
    }
    if (const auto* motion = std::get_if<WebMotion>(&message)) {
        return EncodeWebMotion(*motion);
    }
    if (const auto* sensors = std::get_if<WebSensors>(&message)) {
        return EncodeWebSensors(*sensors);
    }
    if (const auto* touch = std::get_if<WebTouch>(&message)) {
        return EncodeWebTouch(*touch);
    }
    return EncodeWebHeartbeat();
}

} // namespace

namespace Fuzz {

int WebMessages(const uint8_t* data, size_t size) {
    const WebMessage message = DecodeWebMessage(data, size);
    if (std::holds_alternative<std::monostate>(message)) {
        return 0;
    }
    // Every message has one form: what is accepted is exactly what the page would have sent.
    Require(Encode(message) == Bytes(data, data + size),
            "an accepted message encodes back to itself");
    if (const auto* hello = std::get_if<WebHello>(&message)) {
        Require(IsValidUtf8(hello->name) && IsValidUtf8(hello->configuration),
                "accepted texts are UTF-8");
    }
    return 0;
}

} // namespace Fuzz
