/*
 * Turns received datagrams into key, mouse button and pointer events. Run waits on the socket,
 * Handle decodes each datagram and passes it to the method for its type, and the codes bound to a
 * button end in SendKey, SendMouseButton or Move, which call the injector. Two lists last from one
 * datagram to the next: held, the pointer directions that repeat while down, and pressed, the keys
 * and buttons ReleaseAll lets go at the end. While a direction is held the wait has a time-out,
 * and each time-out moves the pointer again by a step that grows up to the mouse speed.
 */
#include "InputHandler.h"
#include "Server.h"

#include "ConfigurationKey.h"
#include "ConfigurationValue.h"
#include "KeyNames.h"
#include "Uuid.h"

#include <sys/time.h>

#include <algorithm>
#include <cmath>
#include <exception>
#include <variant>

using namespace Joyvane;

namespace {

const char* const ds2KeyConfigurationName = "DS2Key";
const char* const ds2KeyGamePadUUID = "16F628FA-215C-49D8-B651-E3DB524E3A3E";
// Growth per pass: from 1, the whole-pixel step first reaches 2 after 15 passes.
constexpr float accelerationGrowth = 1.05f;
constexpr timeval repeatPeriod{0, 1000};
// Presses without releases (a client that lost its release datagrams) must not make the
// repeat step unbounded work; nothing real holds this many directions at once.
constexpr std::size_t maxHeld = 32;

// Speeds up every amount beyond one pixel; single precision throughout, like the clients
// expect.
int32_t ScaleMotion(int32_t amount, int speed) {
    // Without this, 0 would divide by zero below and a motion of one pixel would be scaled to
    // nothing.
    if (amount >= -1 && amount <= 1) {
        return amount;
    }
    float value = static_cast<float>(amount);
    // The inner product takes one pixel off the amount, whatever its sign, before the speed
    // applies: at speed 3, 4 gives 9 and -4 gives -9.
    float scaled = static_cast<float>(speed) * (value * (1.0f + (-1.0f / std::fabs(value))));
    // Far beyond any screen, but the conversion back must stay defined.
    return static_cast<int32_t>(std::clamp(scaled, -2147483648.0f, 2147483520.0f));
}

} // namespace

InputHandler::InputHandler(Server& server, Injector& injector)
    : server(server), injector(injector) {}

long InputHandler::Run(Socket& socket, const std::atomic<bool>& stopping) {
    while (!stopping) {
        if (IsHolding()) {
            Accelerate();
            timeval timeout = repeatPeriod;
            if (!socket.WaitReadable(&timeout)) {
                Repeat();
                injector.Flush();
                continue;
            }
        } else {
            // Nothing needs repeating, so there is no time-out; Server::Stop sets stopping and
            // then shuts the socket down to end this wait.
            socket.WaitReadable(nullptr);
        }
        ReceiveAll(socket, stopping);
    }
    ReleaseAll();
    injector.Flush();
    return 0;
}

void InputHandler::ReceiveAll(Socket& socket, const std::atomic<bool>& stopping) {
    // Run has already accelerated once for this wake-up, so the first datagram must not do it
    // again.
    bool first = true;
    while (!stopping) {
        int count = socket.RecvBatch(batch);
        for (int i = 0; i < count; ++i) {
            // Each later datagram is a pass of its own whose wait ended at once.
            if (!first && IsHolding()) {
                Accelerate();
            }
            first = false;
            if (std::optional<Reply> reply = Handle(batch.GetData(i), batch.GetLength(i))) {
                socket.SendTo(reply->data(), static_cast<int>(reply->size()), batch.GetSender(i),
                              DiscoveryReplyPort);
            }
        }
        if (count > 0) {
            injector.Flush();
        }
        // A batch that is not full has emptied the socket; a full one may have left datagrams
        // behind, so the loop goes round again.
        if (count < DatagramBatch::Capacity) {
            return;
        }
    }
}

std::optional<InputHandler::Reply> InputHandler::Handle(const unsigned char* data, int length) {
    try {
        Datagram datagram = DecodeDatagram(data, length);
        if (std::holds_alternative<DiscoveryProbe>(datagram)) {
            return EncodeDiscoveryReply(server.GetName());
        }
        if (const auto* event = std::get_if<ButtonEvent>(&datagram)) {
            HandleButtonEvent(*event);
        } else if (const auto* motion = std::get_if<PointerMotion>(&datagram)) {
            HandlePointerMotion(*motion);
        } else if (const auto* report = std::get_if<IgnoredReport>(&datagram)) {
            server.GetDeviceBySession(report->sessionID);
        } else if (const auto* command = std::get_if<TextCommand>(&datagram)) {
            HandleTextCommand(*command);
        }
    } catch (const std::exception&) {
        // Unknown sessions, missing files, anything else: only this datagram is lost.
    }
    return std::nullopt;
}

void InputHandler::Accelerate() {
    acceleration *= accelerationGrowth;
    int speed = server.GetMouseSpeed();
    // The cap compares whole pixels: at speed 4, 3.9 stays and 4.1 becomes 4.
    if (static_cast<int>(acceleration) >= speed) {
        acceleration = static_cast<float>(speed);
    }
}

void InputHandler::Repeat() {
    // Only the step is truncated; acceleration keeps its fraction, or growth by 5 percent would
    // never get past 1.
    int32_t step = static_cast<int32_t>(acceleration);
    for (int32_t code : held) {
        MoveInDirection(code, step);
    }
}

void InputHandler::ReleaseAll() {
    std::vector<Pressed> releasing;
    // Each entry gets one release, however many presses it has counted, and the list is already
    // empty while they are sent.
    releasing.swap(pressed);
    for (const Pressed& entry : releasing) {
        if (entry.mouse) {
            injector.SendMouseEvent(entry.code, 0, 0, 0);
        } else {
            injector.SendKeyEvent(entry.code, 0);
        }
    }
}

void InputHandler::HandleButtonEvent(const ButtonEvent& event) {
    std::shared_ptr<Device> device = server.GetDeviceBySession(event.sessionID);
    std::shared_ptr<GamePad> gamePad = device->GetGamePad();
    if (!gamePad || event.button < 0) {
        return;
    }
    ConfigurationValue value;
    std::shared_ptr<Configuration> configuration = device->GetConfiguration();
    // An entry in the configuration replaces the gamepad's own keys entirely, even when it lists
    // none. The button's range is checked only for the fallback, so a configuration may bind a
    // number the gamepad does not have.
    if (!configuration || !configuration->GetValue({gamePad->GetUUID(), event.button}, value)) {
        if (event.button >= gamePad->GetNumButtons()) {
            return;
        }
        value.keys = gamePad->GetButton(event.button).keys;
    }
    for (int32_t code : value.keys) {
        Act(code, event.state);
    }
}

void InputHandler::HandlePointerMotion(const PointerMotion& motion) {
    // The device itself is not needed; if the lookup throws, the method ends before the pointer
    // moves.
    server.GetDeviceBySession(motion.sessionID);
    int speed = server.GetMouseSpeed();
    Move(ScaleMotion(motion.dx, speed), ScaleMotion(motion.dy, speed));
}

void InputHandler::HandleTextCommand(const TextCommand& command) {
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
        if (code != NoKey) {
            SendKey(code, command.press ? 1 : 0);
        }
    }
}

void InputHandler::LoadDS2Key() {
    if (ds2KeyGamePad) {
        return;
    }
    // Both loads go to locals first, so a throw from either leaves the members unset and the next
    // text command tries again. The gamepad, which the test above looks at, therefore stands for
    // both.
    std::shared_ptr<Configuration> configuration =
        server.LoadConfiguration(ds2KeyConfigurationName);
    std::shared_ptr<GamePad> gamePad = server.LoadGamePad(ParseUUID(ds2KeyGamePadUUID));
    ds2KeyConfiguration = configuration;
    ds2KeyGamePad = gamePad;
}

void InputHandler::Act(int32_t code, int32_t state) {
    if (IsPointerDirectionKey(code)) {
        // A press or release of any direction restarts the growth, also for the others still held.
        acceleration = 1.0f;
        if (state != 0) {
            // When the list is full the press still moves the pointer once below, but does not
            // repeat.
            if (held.size() < maxHeld) {
                held.push_back(code);
            }
            state = static_cast<int32_t>(acceleration);
        } else {
            // A code is listed once for each press and moves once per entry in Repeat; a single
            // release removes all its entries.
            std::erase(held, code);
        }
        // A press moves one pixel at once, without waiting for the first repeat; a release passes
        // 0, which Move drops.
        MoveInDirection(code, state);
    } else if (IsMouseButtonKey(code)) {
        SendMouseButton(code - LeftButtonKey, state);
    } else if (code != NoKey) {
        SendKey(code, state);
    }
}

void InputHandler::SendKey(int32_t keysym, int32_t value) {
    injector.SendKeyEvent(keysym, value);
    Track(false, keysym, value > 0);
}

void InputHandler::SendMouseButton(int32_t button, int32_t value) {
    injector.SendMouseEvent(button, value, 0, 0);
    Track(true, button, value != 0);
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
        // A button of -1 with value 0 goes with pure motion; real buttons count from 0.
        injector.SendMouseEvent(-1, 0, dx, dy);
    }
}

// Keeps one entry per key or button, in the order of first press, until its releases match its
// presses. After two presses and one release the count is 1, so ReleaseAll still lets it go. A
// release without an entry changes nothing here.
void InputHandler::Track(bool mouse, int32_t code, bool press) {
    auto entry = std::find_if(pressed.begin(), pressed.end(), [&](const Pressed& candidate) {
        return candidate.mouse == mouse && candidate.code == code;
    });
    if (press) {
        if (entry == pressed.end()) {
            pressed.push_back({mouse, code, 1});
        } else {
            ++entry->count;
        }
    } else if (entry != pressed.end() && --entry->count == 0) {
        pressed.erase(entry);
    }
}
