#pragma once

// Subsystem input: the input loop and what it injects through (XTest, the uinput keyboard and
// mouse with the desktop's layout, the controllers of pads). Uses sessions, registry, pads,
// kernel, net and the core; the only subsystem that reaches the display.

#include "DatagramBatch.h"
#include "DeviceAccess.h"
#include "DiscoveryLimiter.h"
#include "Holds.h"
#include "Injector.h"
#include "PadController.h"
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
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

// The input loop: reads the server's UDP socket and its input queue, answers discovery and
// turns button events, pointer motion and DS2Key commands into synthetic input. It records
// what each session holds, so that a session's end releases it and a release from one
// session never lifts what another holds. Its state belongs to the thread that runs it.
class InputHandler {
public:
    using Reply = std::array<unsigned char, Joyvane::DiscoveryReplySize>;

    // Datagrams a source may send a second naming sessions that are not its own (a session
    // just ended, a few late datagrams), and how long a source past that is muted.
    static constexpr double RejectedPerSecond = 16;
    static constexpr std::chrono::seconds MuteTime{1};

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
    // Each wake-up handles the datagrams waiting, in order, exactly as one pass per datagram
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
    // What the loop does on time: removed controllers go, DS2Key senders silent for
    // DS2KeyQuiet let go, and with stepDue held directions step.
    void Tick(std::chrono::steady_clock::time_point now, bool stepDue);

    // Lets go of what a DS2Key sender holds, its controller too, once it was silent for this
    // long: a console switched off mid-press sends no release.
    static constexpr std::chrono::minutes DS2KeyQuiet{3};
    // Full batches read in a row before the loop answers the controllers, steps held
    // directions and takes queued work, however many datagrams still wait.
    static constexpr int MaxBatchesInARow = 8;

private:
    using Clock = std::chrono::steady_clock;

    // What a wait found ready.
    struct Ready {
        bool datagrams = false;
        bool queued = false;
        bool timedOut = false;
    };
    // Whether the loop has work on its clock beside a held direction's steps: removed
    // controllers go and silent DS2Key senders let go. Fills the controllers' part of watched:
    // games' requests are answered as they come.
    bool MustPoll();
    // When that work is next due; none while there is none.
    std::optional<Clock::time_point> NextDue() const;
    // Waits until datagrams arrive, work is queued or the deadline passed (none: no limit),
    // reading the injector's events and answering the controllers' requests whenever they come.
    Ready WaitForInput(Socket& socket, std::optional<Clock::time_point> deadline);
    // Takes the datagrams waiting on the socket, and the queued work, until none is left,
    // stopping is set or MaxBatchesInARow full batches were read; true in the last case.
    bool ReceiveAll(Socket& socket, const std::atomic<bool>& stopping);
    // sender is the datagram's source in network order; none for input a page posted.
    std::optional<Reply> HandleDatagram(const Joyvane::Datagram& datagram,
                                        std::optional<uint32_t> sender);
    // The device of an input's session, and whether it may press: a device that may not play
    // (blocked, or waiting to be allowed) still releases what it holds. A device that may
    // play is recorded as having input. Null when the session is unknown or not the sender's:
    // an app's session takes datagrams from the address that opened it alone, a page's session
    // none (its page posts its input). Never throws.
    std::shared_ptr<Joyvane::Device> FindInputDevice(uint32_t sessionID,
                                                     std::optional<uint32_t> sender, bool release,
                                                     bool& mayPress);
    // Counts a datagram that named a session not its sender's; past its budget the source is
    // muted for a while.
    void Reject(uint32_t sender);
    void HandleButtonEvent(const Joyvane::ButtonEvent& event, std::optional<uint32_t> sender);
    // A phone's motion drives its session's motion controller, made on the first.
    void HandleMotion(const InputQueue::Motion& motion);
    void HandlePointerMotion(const Joyvane::PointerMotion& motion, std::optional<uint32_t> sender);
    void HandleTextCommand(const Joyvane::TextCommand& command, uint32_t sender);
    // Releases what the holder holds, except what another holder holds too, and removes its
    // controller.
    void ReleaseHolds(const Holds::Holder& holder);
    // Lets go of what the session's held buttons hold and their bindings no longer name.
    void Rebind(uint32_t sessionID);
    // Throws until the DS2Key configuration and gamepad are both found.
    void LoadDS2Key();
    // The binding of a button: the configuration's entry, else the gamepad's own keys; empty
    // for a button that has neither.
    static std::optional<Joyvane::ConfigurationValue>
    Binding(const Joyvane::GamePad& gamePad, const Joyvane::Configuration* configuration,
            int32_t button);
    // What a press of the button holds: the binding's codes, with the controller outputs on the
    // holder's controller, or the gamepad's own keys for them when every controller is taken.
    // A controller is made for the holder only when seat is set.
    std::vector<Holds::Held> Outputs(const Holds::Holder& holder,
                                     const Joyvane::ConfigurationValue& value,
                                     const Joyvane::GamePad& gamePad, int32_t button, bool ds2Key,
                                     bool seat);
    // One button event: what the button's press held and this state lets go of, or the binding
    // no longer names, is let go; then, when it may press, the outputs this state presses.
    void Play(const Holds::Holder& holder, int32_t button, const std::vector<Holds::Held>& outputs,
              int32_t state, bool mayPress);
    // Injects the press or release of a key, mouse button or direction; controller outputs go
    // to settings, sent together.
    void Inject(const Holds::Held& held, int32_t value, std::vector<PadSetting>& settings);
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
    // Datagrams naming sessions not their sender's, a small budget per source; a source past it
    // has its presses and motion dropped until the time noted here, before the session table is
    // even asked, so that a flood of guesses costs the players nothing. Releases are always
    // looked at.
    DiscoveryLimiter rejected{RejectedPerSecond, 0};
    std::unordered_map<uint32_t, std::chrono::steady_clock::time_point> mutedUntil;
    // When each DS2Key sender that holds anything was last heard from, by address (network
    // order).
    std::map<uint32_t, Clock::time_point> ds2KeyHeard;
    Clock::time_point lastStep;
    // What each wait watches; kept to spare an allocation per wait.
    std::vector<pollfd> watched;
};
