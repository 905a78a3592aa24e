#pragma once

#include "DatagramBatch.h"
#include "Injector.h"
#include "Socket.h"

#include "Configuration.h"
#include "Datagrams.h"
#include "GamePad.h"

#include <array>
#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

class Server;

// The input loop: reads the server's UDP socket, answers discovery and turns button events,
// pointer motion and DS2Key commands into synthetic input. Its state belongs to the thread
// that runs it.
class InputHandler {
public:
    using Reply = std::array<unsigned char, Joyvane::DiscoveryReplySize>;

    InputHandler(Server& server, Injector& injector);
    InputHandler(const InputHandler&) = delete;
    InputHandler& operator=(const InputHandler&) = delete;

    // Runs passes on the socket until stopping is set, then releases every key and mouse
    // button still held down; returns 0. Each wake-up handles every datagram waiting, in
    // order, exactly as one pass per datagram would, and flushes the injector once per
    // receive call, never waiting for more datagrams.
    long Run(Socket& socket, const std::atomic<bool>& stopping);

    // Handles one received datagram and gives the discovery reply to send to the sender's
    // discovery port, if any. A failure drops the datagram and nothing else.
    std::optional<Reply> Handle(const unsigned char* data, int length);
    bool IsHolding() const { return !held.empty(); }
    // The growth of the acceleration factor in each pass while something is held.
    void Accelerate();
    // Moves the pointer once for each held direction, by the current step.
    void Repeat();
    // Releases the keys and mouse buttons pressed and not released yet, in the order of their
    // first press.
    void ReleaseAll();

private:
    // A key or mouse button pressed by the loop, with the presses not yet released.
    struct Pressed {
        bool mouse = false;
        int32_t code = 0;
        int64_t count = 0;
    };

    // Takes the datagrams waiting on the socket until none is left or stopping is set.
    void ReceiveAll(Socket& socket, const std::atomic<bool>& stopping);
    void HandleButtonEvent(const Joyvane::ButtonEvent& event);
    void HandlePointerMotion(const Joyvane::PointerMotion& motion);
    void HandleTextCommand(const Joyvane::TextCommand& command);
    // Throws until the DS2Key configuration and gamepad are both found.
    void LoadDS2Key();
    // One binding slot of a button event.
    void Act(int32_t code, int32_t state);
    void SendKey(int32_t keysym, int32_t value);
    void SendMouseButton(int32_t button, int32_t value);
    void Move(int32_t dx, int32_t dy);
    // Moves the pointer amount pixels the way a direction code points; inert codes move nothing.
    void MoveInDirection(int32_t code, int32_t amount);
    void Track(bool mouse, int32_t code, bool press);

    Server& server;
    Injector& injector;
    // Held pointer-direction codes in order of pressing, shared by all sessions.
    std::vector<int32_t> held;
    float acceleration = 1.0f;
    std::vector<Pressed> pressed;
    // Loaded together on the first text command that finds all of them, then kept.
    std::shared_ptr<Joyvane::Configuration> ds2KeyConfiguration;
    std::shared_ptr<Joyvane::GamePad> ds2KeyGamePad;
    DatagramBatch batch;
};
