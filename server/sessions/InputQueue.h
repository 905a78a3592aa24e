#pragma once

#include "Session.h"

#include "Datagrams.h"
#include "WebMessages.h"

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <unordered_map>
#include <variant>
#include <vector>

// Work handed to the input thread by other threads: posted input, handled like a received
// datagram, the release of what an ended session holds, and a session's changed bindings.
// Posting never waits for the input thread; it wakes the input loop through an eventfd that the
// loop's wait watches beside its socket, which no firewall, full buffer or address can lose,
// and the loop looks here after every receive too.
class InputQueue {
public:
    // Everything the session holds is to be released, or with sessionID 0 what the DS2Key
    // sender of the address (host byte order) holds.
    struct Release {
        uint32_t sessionID = 0;
        uint32_t ds2KeySender = 0;
        // A session that ended lives on here until what it holds is released, so that what
        // it owns goes after that.
        std::shared_ptr<Session> ended;
    };
    // The session's gamepad or configuration changed: what its held buttons hold and the new
    // bindings no longer name is to be let go.
    struct Rebind {
        uint32_t sessionID = 0;
    };
    // A session's phone moved, or touched its touchpad area: the newest of both.
    struct Motion {
        uint32_t sessionID = 0;
        Joyvane::WebSensors sensors;
        Joyvane::WebTouch touch;
    };
    using Item = std::variant<Joyvane::Datagram, Release, Rebind, Motion>;

    // Presses and motion posted beyond this wait nowhere: they are dropped, as a full socket
    // buffer drops datagrams. Releases, of a button or of all a session holds, are never
    // dropped.
    static constexpr std::size_t MaxPostedInputs = 4096;

    InputQueue();
    ~InputQueue();
    InputQueue(const InputQueue&) = delete;
    InputQueue& operator=(const InputQueue&) = delete;

    // False when the input was dropped.
    bool Post(const Joyvane::Datagram& datagram);
    void PostRelease(uint32_t sessionID);
    void PostRelease(std::shared_ptr<Session> ended);
    void PostSenderRelease(uint32_t address);
    // Only the newest motion of a session waits: it replaces one still waiting, unless a finger
    // came or went between the two, so that a tap is never lost. Never waits, never queues the
    // sensors' stream behind a slow loop.
    void PostMotion(const Motion& motion);
    void PostRebind(uint32_t sessionID);
    // Readable while work waits; the input loop's wait watches it.
    int GetWakeDescriptor() const { return wake; }
    // Everything queued so far, in order.
    std::vector<Item> Take();
    // Whether anything waits, without a system call: the input loop asks after every receive.
    bool HasWork() const { return waiting.load(std::memory_order_acquire); }

private:
    bool Push(Item item, bool bounded);
    void Wake();

    int wake = -1;
    std::vector<Item> items;
    std::size_t boundedInputs = 0;
    // Where each session's waiting motion is in items.
    std::unordered_map<uint32_t, std::size_t> waitingMotion;
    std::atomic<bool> waiting{false};
    std::mutex lock;
};
