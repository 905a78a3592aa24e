#include "InputHandler.h"

#include "ConfigurationKey.h"
#include "ConfigurationValue.h"
#include "KeyNames.h"
#include "Uuid.h"

#include <arpa/inet.h>
#include <poll.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <exception>
#include <stdexcept>
#include <variant>

using namespace Joyvane;

namespace {

const char* const ds2KeyConfigurationName = "DS2Key";
const char* const ds2KeyGamePadUUID = "16F628FA-215C-49D8-B651-E3DB524E3A3E";
constexpr float accelerationGrowth = 1.05f;
constexpr std::chrono::microseconds repeatPeriod{1000};

// Speeds up every amount beyond one pixel; single precision throughout, like the clients
// expect.
int32_t ScaleMotion(int32_t amount, int speed) {
    if (amount >= -1 && amount <= 1) {
        return amount;
    }
    float value = static_cast<float>(amount);
    float scaled = static_cast<float>(speed) * (value * (1.0f + (-1.0f / std::fabs(value))));
    // Far beyond any screen, but the conversion back must stay defined.
    return static_cast<int32_t>(std::clamp(scaled, -2147483648.0f, 2147483520.0f));
}

} // namespace

InputHandler::InputHandler(const Parts& parts)
    : registry(parts.registry), sessions(parts.sessions), access(parts.access), queue(parts.queue),
      pads(parts.pads), injector(parts.injector), name(parts.name), mouseSpeed(parts.mouseSpeed) {}

long InputHandler::Run(Socket& socket, const std::atomic<bool>& stopping) {
    while (!stopping && socket.GetDescriptor() >= 0) {
        if (!MustPoll()) {
            // Only datagrams can wake the loop (other threads' work sends one too), so the
            // receive itself is the wait: a lone press costs no more than it must.
            ReceiveAll(socket, stopping, true);
            continue;
        }
        std::optional<std::chrono::microseconds> timeout;
        if (IsHolding()) {
            Accelerate();
            timeout = repeatPeriod;
        }
        Ready ready = WaitForInput(socket, timeout);
        if (ready.timedOut) {
            Repeat();
            injector.Flush();
        } else if (ready.datagrams) {
            ReceiveAll(socket, stopping, false);
        }
    }
    ReleaseAll();
    injector.Flush();
    return 0;
}

bool InputHandler::MustPoll() {
    watched.resize(2);
    pads.AddDescriptors(watched);
    return IsHolding() || watched.size() > 2;
}

InputHandler::Ready InputHandler::WaitForInput(Socket& socket,
                                               std::optional<std::chrono::microseconds> timeout) {
    using Clock = std::chrono::steady_clock;
    const auto deadline = Clock::now() + timeout.value_or(std::chrono::microseconds::zero());
    // The controllers' descriptors, added by MustPoll, follow these two: games'
    // force-feedback requests.
    watched[0] = {socket.GetDescriptor(), POLLIN, 0};
    watched[1] = {injector.GetEventDescriptor(), POLLIN, 0};
    for (;;) {
        timespec left{};
        if (timeout) {
            auto remaining = std::max(Clock::duration::zero(), deadline - Clock::now());
            left.tv_nsec = std::chrono::duration_cast<std::chrono::nanoseconds>(remaining).count();
        }
        int ready = ppoll(watched.data(), watched.size(), timeout ? &left : nullptr, nullptr);
        if (ready <= 0) {
            return {.timedOut = ready == 0};
        }
        if (watched[1].revents != 0) {
            injector.ReadEvents();
            watched[1].fd = injector.GetEventDescriptor();
        }
        if (std::any_of(watched.begin() + 2, watched.end(),
                        [](const pollfd& entry) { return entry.revents != 0; })) {
            // Answered at once: a game waits on every upload until it is.
            pads.HandleRequests();
        }
        if (watched[0].revents != 0) {
            return {.datagrams = true};
        }
    }
}

void InputHandler::ReceiveAll(Socket& socket, const std::atomic<bool>& stopping, bool wait) {
    bool first = true;
    while (!stopping) {
        int count = socket.RecvBatch(batch, wait);
        if (wait) {
            // The display's descriptor was not watched: read the keyboard map changes that came
            // meanwhile before injecting anything.
            injector.ReadEvents();
            wait = false;
        }
        for (int i = 0; i < count; ++i) {
            // Each later datagram is a pass of its own whose wait ended at once.
            if (!first && IsHolding()) {
                Accelerate();
            }
            first = false;
            std::optional<Reply> reply =
                Handle(batch.GetData(i), batch.GetLength(i), batch.GetSender(i));
            if (reply && discoveryLimiter.Allow(batch.GetSender(i))) {
                socket.SendTo(reply->data(), static_cast<int>(reply->size()), batch.GetSender(i),
                              DiscoveryReplyPort);
            }
        }
        if (count > 0) {
            injector.Flush();
        }
        // The datagram that woke the loop for other threads' work may be in any batch, and
        // while datagrams keep coming, that work (releases above all) waits one batch at most.
        if (queue.HasWork()) {
            HandleQueued();
        }
        if (count < DatagramBatch::Capacity) {
            return;
        }
    }
}

std::optional<InputHandler::Reply> InputHandler::Handle(const unsigned char* data, int length,
                                                        uint32_t sender) {
    return HandleDatagram(DecodeDatagram(data, length), sender);
}

void InputHandler::HandleQueued() {
    std::vector<InputQueue::Item> items = queue.Take();
    for (const InputQueue::Item& item : items) {
        if (const auto* release = std::get_if<InputQueue::Release>(&item)) {
            ReleaseHolds({release->sessionID, htonl(release->ds2KeySender)});
        } else {
            HandleDatagram(std::get<Datagram>(item), 0);
        }
    }
    if (!items.empty()) {
        injector.Flush();
    }
}

std::optional<InputHandler::Reply> InputHandler::HandleDatagram(const Datagram& datagram,
                                                                uint32_t sender) {
    try {
        if (std::holds_alternative<DiscoveryProbe>(datagram)) {
            return EncodeDiscoveryReply(name());
        }
        if (const auto* event = std::get_if<ButtonEvent>(&datagram)) {
            HandleButtonEvent(*event);
        } else if (const auto* motion = std::get_if<PointerMotion>(&datagram)) {
            HandlePointerMotion(*motion);
        } else if (const auto* report = std::get_if<IgnoredReport>(&datagram)) {
            bool mayPress = false;
            FindInputDevice(report->sessionID, mayPress);
        } else if (const auto* command = std::get_if<TextCommand>(&datagram)) {
            HandleTextCommand(*command, sender);
        }
    } catch (const std::exception&) {
        // Unknown sessions, missing files, anything else: only this datagram is lost.
    }
    return std::nullopt;
}

std::shared_ptr<Device> InputHandler::FindInputDevice(uint32_t sessionID, bool& mayPress) {
    std::shared_ptr<Device> device = sessions.GetDevice(sessionID);
    mayPress = access.Check(device->GetID()) == DeviceAccess::Verdict::Play;
    if (mayPress) {
        device->RecordInput();
    }
    return device;
}

void InputHandler::Accelerate() {
    acceleration *= accelerationGrowth;
    int speed = mouseSpeed();
    if (static_cast<int>(acceleration) >= speed) {
        acceleration = static_cast<float>(speed);
    }
}

void InputHandler::Repeat() {
    const int32_t step = static_cast<int32_t>(acceleration);
    holds.ForEachDirection([&](int32_t code) { MoveInDirection(code, step); });
}

void InputHandler::ReleaseAll() {
    pads.RemoveAll();
    for (const Holds::Held& held : holds.Clear()) {
        Inject(held, 0);
    }
}

void InputHandler::ReleaseHolds(const Holds::Holder& holder) {
    pads.Remove({holder.sessionID, holder.ds2KeySender});
    for (const Holds::Held& held : holds.ReleaseAll(holder)) {
        Inject(held, 0);
    }
}

void InputHandler::HandleButtonEvent(const ButtonEvent& event) {
    bool mayPress = false;
    std::shared_ptr<Device> device = FindInputDevice(event.sessionID, mayPress);
    std::shared_ptr<GamePad> gamePad = device->GetGamePad();
    if (!gamePad || event.button < 0) {
        return;
    }
    ConfigurationValue value;
    std::shared_ptr<Configuration> configuration = device->GetConfiguration();
    if (!configuration || !configuration->GetValue({gamePad->GetUUID(), event.button}, value)) {
        if (event.button >= gamePad->GetNumButtons()) {
            return;
        }
        value.keys = gamePad->GetButton(event.button).keys;
    }
    for (int32_t code : value.keys) {
        if (!IsPadKey(code)) {
            Act({event.sessionID, 0}, code, event.state, mayPress);
        }
    }
    // A device waiting to be allowed may let go, never press.
    if (event.state <= 0 || mayPress) {
        SetPad({event.sessionID, 0}, value, event.state > 0);
    }
}

void InputHandler::HandlePointerMotion(const PointerMotion& motion) {
    bool mayPress = false;
    FindInputDevice(motion.sessionID, mayPress);
    if (!mayPress) {
        return;
    }
    int speed = mouseSpeed();
    Move(ScaleMotion(motion.dx, speed), ScaleMotion(motion.dy, speed));
}

void InputHandler::HandleTextCommand(const TextCommand& command, uint32_t sender) {
    // A blocked sender is not even listed; a waiting one is, so that the user can allow it.
    // Either still releases what it holds.
    const DeviceAccess::Verdict verdict = access.Check(ntohl(sender));
    if (verdict != DeviceAccess::Verdict::Refuse) {
        sessions.RecordDS2KeyInput(ntohl(sender));
    }
    const bool mayPress = verdict == DeviceAccess::Verdict::Play;
    if (!mayPress && command.press) {
        return;
    }
    LoadDS2Key();
    if (!command.known) {
        return;
    }
    ConfigurationValue value;
    if (!ds2KeyConfiguration->GetValue({ds2KeyGamePad->GetUUID(), command.button}, value)) {
        if (command.button >= ds2KeyGamePad->GetNumButtons()) {
            return;
        }
        value.keys = ds2KeyGamePad->GetButton(command.button).keys;
    }
    for (int32_t code : value.keys) {
        if (code != NoKey && !IsPadKey(code)) {
            Send({0, sender}, {Holds::Kind::Key, code}, command.press ? 1 : 0, mayPress);
        }
    }
    if (!command.press || mayPress) {
        SetPad({0, sender}, value, command.press);
    }
}

void InputHandler::LoadDS2Key() {
    if (ds2KeyGamePad) {
        return;
    }
    std::shared_ptr<Configuration> configuration =
        registry.LoadConfiguration(ds2KeyConfigurationName);
    std::shared_ptr<GamePad> gamePad = registry.LoadGamePad(ParseUUID(ds2KeyGamePadUUID));
    ds2KeyConfiguration = configuration;
    ds2KeyGamePad = gamePad;
}

void InputHandler::Act(const Holds::Holder& holder, int32_t code, int32_t state, bool mayPress) {
    if (IsPointerDirectionKey(code)) {
        if (state != 0 && !mayPress) {
            return;
        }
        acceleration = 1.0f;
        const Holds::Held direction{Holds::Kind::Direction, code};
        if (state != 0) {
            holds.Press(holder, direction);
            MoveInDirection(code, static_cast<int32_t>(acceleration));
        } else {
            holds.Release(holder, direction);
        }
    } else if (IsMouseButtonKey(code)) {
        Send(holder, {Holds::Kind::MouseButton, code - LeftButtonKey}, state, mayPress);
    } else if (code != NoKey) {
        Send(holder, {Holds::Kind::Key, code}, state, mayPress);
    }
}

void InputHandler::SetPad(const Holds::Holder& holder, const ConfigurationValue& value, bool held) {
    std::vector<PadSetting> settings;
    for (int32_t code : value.keys) {
        if (IsPadKey(code)) {
            settings.push_back({static_cast<PadOutput>(code - PadKeyBase), held});
        }
    }
    if (!settings.empty()) {
        pads.Set({holder.sessionID, holder.ds2KeySender}, settings);
    }
}

void InputHandler::Send(const Holds::Holder& holder, const Holds::Held& held, int32_t value,
                        bool mayPress) {
    // Mouse buttons press on any non-zero state, keys on a positive one.
    const bool press = held.kind == Holds::Kind::MouseButton ? value != 0 : value > 0;
    if (press) {
        if (mayPress) {
            holds.Press(holder, held);
            Inject(held, value);
        }
        return;
    }
    // A device that may not press releases only what it holds.
    if ((mayPress || holds.IsHeldBy(holder, held)) && holds.Release(holder, held)) {
        Inject(held, value);
    }
}

void InputHandler::Inject(const Holds::Held& held, int32_t value) {
    if (held.kind == Holds::Kind::MouseButton) {
        injector.SendMouseEvent(held.code, value, 0, 0);
    } else if (held.kind == Holds::Kind::Key) {
        injector.SendKeyEvent(held.code, value);
    }
}

void InputHandler::MoveInDirection(int32_t code, int32_t amount) {
    switch (code) {
    case MouseUpKey:
        Move(0, -amount);
        break;
    case MouseDownKey:
        Move(0, amount);
        break;
    case MouseLeftKey:
        Move(-amount, 0);
        break;
    case MouseRightKey:
        Move(amount, 0);
        break;
    default:
        break;
    }
}

void InputHandler::Move(int32_t dx, int32_t dy) {
    if (dx != 0 || dy != 0) {
        injector.SendMouseEvent(-1, 0, dx, dy);
    }
}
