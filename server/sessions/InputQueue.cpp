/*
 * Carries input and releases from other threads to the input loop in one locked vector. The Post
 * methods wrap their work as an Item and hand it to Push, which appends it and signals the eventfd
 * when the vector was empty; Take swaps everything out and resets the counts. Only bounded items
 * count toward the limit, so releases still get in when it is reached.
 */
#include "InputQueue.h"

#include <sys/eventfd.h>
#include <unistd.h>

#include <cstdint>

#include <stdexcept>
#include <utility>

// Non-blocking, so that Take does not hang in read, with the lock held, when nothing was posted.
InputQueue::InputQueue() : wake(eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {
    if (wake < 0) {
        throw std::runtime_error("Unable to create the input queue.");
    }
}

InputQueue::~InputQueue() {
    close(wake);
}

// Only a button event with state 0 escapes the limit; other datagrams can be dropped.
bool InputQueue::Post(const Joyvane::Datagram& datagram) {
    const auto* event = std::get_if<Joyvane::ButtonEvent>(&datagram);
    return Push(datagram, event == nullptr || event->state != 0);
}

void InputQueue::PostRelease(uint32_t sessionID) {
    Push(Release{sessionID, 0, nullptr}, false);
}

void InputQueue::PostRelease(std::shared_ptr<Session> ended) {
    const uint32_t sessionID = ended->GetID();
    Push(Release{sessionID, 0, std::move(ended)}, false);
}

void InputQueue::PostSenderRelease(uint32_t address) {
    Push(Release{0, address, nullptr}, false);
}

void InputQueue::PostMotion(const Motion& motion) {
    const auto fingersDown = [](const Motion& of) {
        return std::pair(of.touch.fingers[0].down, of.touch.fingers[1].down);
    };
    {
        std::lock_guard<std::mutex> guard(lock);
        // A replaced motion keeps its place in the queue and needs no wake-up, as the item it
        // replaces is still waiting.
        if (auto found = waitingMotion.find(motion.sessionID); found != waitingMotion.end()) {
            Motion& waiting = std::get<Motion>(items[found->second]);
            if (fingersDown(waiting) == fingersDown(motion)) {
                waiting = motion;
                return;
            }
        }
    }
    Push(motion, true);
}

void InputQueue::PostRebind(uint32_t sessionID) {
    Push(Rebind{sessionID}, false);
}

bool InputQueue::Push(Item item, bool bounded) {
    bool wasEmpty = false;
    {
        std::lock_guard<std::mutex> guard(lock);
        if (bounded) {
            if (boundedInputs >= MaxPostedInputs) {
                return false;
            }
            ++boundedInputs;
        }
        wasEmpty = items.empty();
        if (const auto* motion = std::get_if<Motion>(&item)) {
            waitingMotion[motion->sessionID] = items.size();
        }
        items.push_back(std::move(item));
        waiting.store(true, std::memory_order_release);
    }
    // One wake-up per batch: the reader takes everything queued with it.
    if (wasEmpty) {
        Wake();
    }
    return true;
}

void InputQueue::Wake() {
    // A counter: it cannot overflow in practice nor fail, and the reader takes every item at
    // once.
    const uint64_t one = 1;
    [[maybe_unused]] const ssize_t written = write(wake, &one, sizeof one);
}

std::vector<InputQueue::Item> InputQueue::Take() {
    std::vector<Item> taken;
    std::lock_guard<std::mutex> guard(lock);
    // Emptied before the items are taken: a post after this wakes the loop again.
    uint64_t count = 0;
    [[maybe_unused]] const ssize_t got = read(wake, &count, sizeof count);
    taken.swap(items);
    // The indices point into the vector just handed over; kept, they would lead PostMotion past
    // the end of the new one.
    waitingMotion.clear();
    boundedInputs = 0;
    waiting.store(false, std::memory_order_relaxed);
    return taken;
}
