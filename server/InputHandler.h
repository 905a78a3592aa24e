#pragma once

#include "DatagramBatch.h"
#include "Injector.h"
#include "Socket.h"

#include "Configuration.h"
#include "Datagrams.h"
#include "Device.h"
#include "GamePad.h"

#include <array>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

class Server;

// The input loop: reads the server's UDP socket and its input queue, answers discovery and
// turns button events, pointer motion and DS2Key commands into synthetic input. It records
// what each session holds, so that a session's end releases it and a release from one
// session never lifts what another holds. Its state belongs to the thread that runs it.
class InputHandler {
public:
    using Reply = std::array<unsigned char, Joyvane::DiscoveryReplySize>;

    InputHandler(Server& server, Injector& injector);
    InputHandler(const InputHandler&) = delete;
    InputHandler& operator=(const InputHandler&) = delete;

    // Runs passes on the socket and the server's input queue until stopping is set or the
    // socket is closed, then releases every key and mouse button still held down; returns 0.
    // Each wake-up handles the queue, then every datagram waiting, in order, exactly as one
    // pass per datagram would, and flushes the injector once per receive call, never waiting
    // for more datagrams.
    long Run(Socket& socket, const std::atomic<bool>& stopping);

    // Handles one received datagram and gives the discovery reply to send to the sender's
    // discovery port, if any. A failure drops the datagram and nothing else. sender is the
    // sender's IPv4 address in network order.
    std::optional<Reply> Handle(const unsigned char* data, int length, uint32_t sender = 0);
    // Handles everything waiting in the server's input queue, in order.
    void HandleQueued();
    bool IsHolding() const { return !held.empty(); }
    // The growth of the acceleration factor in each pass while something is held.
    void Accelerate();
    // Moves the pointer once for each held direction, by the current step.
    void Repeat();
    // Releases the keys and mouse buttons pressed and not released yet, in the order of their
    // first press, and stops every held direction.
    void ReleaseAll();

private:
    // Who holds something: a session, or a DS2Key sender (which has none) by its address.
    struct Holder {
        uint32_t sessionID = 0;
        uint32_t ds2KeySender = 0;

        bool operator==(const Holder&) const = default;
    };
    // A key or mouse button pressed by a holder, with its presses not yet released.
    struct Pressed {
        Holder holder;
        bool mouse = false;
        int32_t code = 0;
        int64_t count = 0;
    };
    // A pointer direction held by a holder.
    struct HeldDirection {
        Holder holder;
        int32_t code = 0;
    };

    // What a wait found ready.
    struct Ready {
        bool datagrams = false;
        bool queued = false;
        bool timedOut = false;
    };
    // Waits until datagrams or queued input arrive or the time-out passed (none: no limit),
    // reading the injector's events whenever they come.
    Ready WaitForInput(Socket& socket, std::optional<std::chrono::microseconds> timeout);
    // Takes the datagrams waiting on the socket until none is left or stopping is set.
    void ReceiveAll(Socket& socket, const std::atomic<bool>& stopping);
    std::optional<Reply> HandleDatagram(const Joyvane::Datagram& datagram, uint32_t sender);
    // The device of an input's session, which is then recorded as having input; throws for
    // an unknown session and for a device that may not play (blocked, or waiting to be
    // allowed).
    std::shared_ptr<Joyvane::Device> FindInputDevice(uint32_t sessionID);
    void HandleButtonEvent(const Joyvane::ButtonEvent& event);
    void HandlePointerMotion(const Joyvane::PointerMotion& motion);
    void HandleTextCommand(const Joyvane::TextCommand& command, uint32_t sender);
    // Releases what the holder holds, except what another holder holds too.
    void ReleaseHolds(const Holder& holder);
    // Throws until the DS2Key configuration and gamepad are both found.
    void LoadDS2Key();
    // One binding slot of a button event.
    void Act(const Holder& holder, int32_t code, int32_t state);
    // A press or release of a key or mouse button (index 0 left, 1 right, 2 middle); a release
    // is sent only when no other holder holds the same.
    void Send(const Holder& holder, bool mouse, int32_t code, int32_t value);
    void Inject(bool mouse, int32_t code, int32_t value);
    void Move(int32_t dx, int32_t dy);
    // Moves the pointer amount pixels the way a direction code points; inert codes move nothing.
    void MoveInDirection(int32_t code, int32_t amount);
    // Counts the press or release; true when it is to be injected.
    bool Track(const Holder& holder, bool mouse, int32_t code, bool press);
    bool IsHeldByAnyone(bool mouse, int32_t code) const;

    Server& server;
    Injector& injector;
    // Held pointer directions in order of pressing.
    std::vector<HeldDirection> held;
    float acceleration = 1.0f;
    std::vector<Pressed> pressed;
    // Loaded together on the first text command that finds all of them, then kept.
    std::shared_ptr<Joyvane::Configuration> ds2KeyConfiguration;
    std::shared_ptr<Joyvane::GamePad> ds2KeyGamePad;
    DatagramBatch batch;
};
