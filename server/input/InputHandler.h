#pragma once

// Subsystem input: the input loop and what it injects through (XTest, the uinput keyboard and
// mouse with the desktop's layout, the controllers of pads). Uses sessions, registry, pads,
// kernel, net and the core; the only subsystem that reaches the display.

#include "DatagramBatch.h"
#include "DeviceAccess.h"
#include "DiscoveryLimiter.h"
#include "Holds.h"
#include "Injector.h"
#include "InputQueue.h"
#include "PadBank.h"
#include "Registry.h"
#include "SessionTable.h"
#include "Socket.h"

#include "Configuration.h"
#include "ConfigurationValue.h"
#include "Datagrams.h"
#include "Device.h"
#include "GamePad.h"

#include <poll.h>

#include <array>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

// The input loop: reads the server's UDP socket and its input queue, answers discovery and
// turns button events, pointer motion and DS2Key commands into synthetic input. It records
// what each session holds, so that a session's end releases it and a release from one
// session never lifts what another holds. Its state belongs to the thread that runs it.
class InputHandler {
public:
    using Reply = std::array<unsigned char, Joyvane::DiscoveryReplySize>;

    // What the loop reads and drives; the server owns them all, and they outlive the loop.
    struct Parts {
        Registry& registry;
        SessionTable& sessions;
        DeviceAccess& access;
        InputQueue& queue;
        PadBank& pads;
        Injector& injector;
        // The name discovery replies carry and the pointer's speed, read at each use.
        std::function<std::string()> name;
        std::function<int()> mouseSpeed;
    };

    explicit InputHandler(const Parts& parts);
    InputHandler(const InputHandler&) = delete;
    InputHandler& operator=(const InputHandler&) = delete;

    // Runs passes on the socket and the input queue until stopping is set or the
    // socket is closed, then releases every key and mouse button still held down; returns 0.
    // Each wake-up handles every datagram waiting, in order, exactly as one pass per datagram
    // would, then the queue, and flushes the injector once per receive call, never waiting
    // for more datagrams.
    long Run(Socket& socket, const std::atomic<bool>& stopping);

    // Handles one received datagram and gives the discovery reply to send to the sender's
    // discovery port, if any. A failure drops the datagram and nothing else. sender is the
    // sender's IPv4 address in network order.
    std::optional<Reply> Handle(const unsigned char* data, int length, uint32_t sender = 0);
    // Handles everything waiting in the input queue, in order.
    void HandleQueued();
    // Whether a pointer direction is held, and the loop moves the pointer on its own.
    bool IsHolding() const { return holds.HoldsAnyDirection(); }
    // The growth of the acceleration factor in each pass while something is held.
    void Accelerate();
    // Moves the pointer once for each held direction, by the current step.
    void Repeat();
    // Releases the keys and mouse buttons held, in the order of their first press, and stops
    // every held direction.
    void ReleaseAll();

private:
    // What a wait found ready.
    struct Ready {
        bool datagrams = false;
        bool timedOut = false;
    };
    // Whether the loop must wait on more than its socket: a held direction moves the pointer
    // on time, and games' requests to the controllers are answered as they come. Fills the
    // controllers' part of watched.
    bool MustPoll();
    // Waits until datagrams arrive or the time-out passed (none: no limit), reading the
    // injector's events and answering the controllers' requests whenever they come.
    Ready WaitForInput(Socket& socket, std::optional<std::chrono::microseconds> timeout);
    // Takes the datagrams waiting on the socket, and the queued work, until none is left or
    // stopping is set; with wait set, the first receive waits for a datagram.
    void ReceiveAll(Socket& socket, const std::atomic<bool>& stopping, bool wait);
    std::optional<Reply> HandleDatagram(const Joyvane::Datagram& datagram, uint32_t sender);
    // The device of an input's session, and whether it may press: a device that may not play
    // (blocked, or waiting to be allowed) still releases what it holds. A device that may
    // play is recorded as having input. Throws for an unknown session.
    std::shared_ptr<Joyvane::Device> FindInputDevice(uint32_t sessionID, bool& mayPress);
    void HandleButtonEvent(const Joyvane::ButtonEvent& event);
    void HandlePointerMotion(const Joyvane::PointerMotion& motion);
    void HandleTextCommand(const Joyvane::TextCommand& command, uint32_t sender);
    // Releases what the holder holds, except what another holder holds too.
    void ReleaseHolds(const Holds::Holder& holder);
    // Throws until the DS2Key configuration and gamepad are both found.
    void LoadDS2Key();
    // One binding slot of a button event; presses pass only when mayPress is set.
    void Act(const Holds::Holder& holder, int32_t code, int32_t state, bool mayPress);
    // The controller outputs of a binding, held or let go together on the holder's controller.
    void SetPad(const Holds::Holder& holder, const Joyvane::ConfigurationValue& value, bool held);
    // A press or release of a key or mouse button; a release reaches the desktop only when no
    // holder holds the same any more, and from a holder that may not press only when it held
    // it.
    void Send(const Holds::Holder& holder, const Holds::Held& held, int32_t value, bool mayPress);
    void Inject(const Holds::Held& held, int32_t value);
    void Move(int32_t dx, int32_t dy);
    // Moves the pointer amount pixels the way a direction code points; inert codes move nothing.
    void MoveInDirection(int32_t code, int32_t amount);

    Registry& registry;
    SessionTable& sessions;
    DeviceAccess& access;
    InputQueue& queue;
    PadBank& pads;
    Injector& injector;
    const std::function<std::string()> name;
    const std::function<int()> mouseSpeed;
    Holds holds;
    float acceleration = 1.0f;
    // Loaded together on the first text command that finds all of them, then kept.
    std::shared_ptr<Joyvane::Configuration> ds2KeyConfiguration;
    std::shared_ptr<Joyvane::GamePad> ds2KeyGamePad;
    DatagramBatch batch;
    DiscoveryLimiter discoveryLimiter;
    // What each wait watches; kept to spare an allocation per wait.
    std::vector<pollfd> watched;
};
