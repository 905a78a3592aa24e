/*
 * Passes items between threads through a list under a lock, with an eventfd that a reader can wait
 * on. Everything is added by Push, and Take empties the list and resets the descriptor together.
 * Posted inputs are refused beyond a limit until the next Take, while releases skip that limit.
 */
#include "InputQueue.h"

#include <sys/eventfd.h>
#include <unistd.h>

#include <stdexcept>
#include <utility>

InputQueue::InputQueue() : descriptor(eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {
    if (descriptor < 0) {
        throw std::runtime_error("Unable to create the input queue.");
    }
}

InputQueue::~InputQueue() {
    close(descriptor);
}

bool InputQueue::Post(const Joyvane::Datagram& datagram) {
    return Push(datagram, true);
}

void InputQueue::PostRelease(uint32_t sessionID) {
    Push(Release{sessionID, 0, nullptr}, false);
}

void InputQueue::PostRelease(std::shared_ptr<Session> ended) {
    // Read first, because the move below empties ended.
    const uint32_t sessionID = ended->GetID();
    Push(Release{sessionID, 0, std::move(ended)}, false);
}

void InputQueue::PostSenderRelease(uint32_t address) {
    Push(Release{0, address, nullptr}, false);
}

bool InputQueue::Push(Item item, bool posted) {
    bool wasEmpty = false;
    {
        std::lock_guard<std::mutex> guard(lock);
        if (posted) {
            if (postedInputs >= MaxPostedInputs) {
                return false;
            }
            ++postedInputs;
        }
        wasEmpty = items.empty();
        items.push_back(std::move(item));
    }
    // One wake-up per batch: the reader takes everything queued with it.
    if (wasEmpty) {
        // The lock is already released, so a Take may slip in before this write; the reader then
        // wakes once more and gets an empty list.
        const uint64_t one = 1;
        [[maybe_unused]] ssize_t written = write(descriptor, &one, sizeof one);
    }
    return true;
}

std::vector<InputQueue::Item> InputQueue::Take() {
    std::vector<Item> taken;
    std::lock_guard<std::mutex> guard(lock);
    uint64_t count = 0;
    // Reading resets the counter to 0; as the descriptor does not block, a Take with nothing
    // signalled returns at once.
    [[maybe_unused]] ssize_t read = ::read(descriptor, &count, sizeof count);
    taken.swap(items);
    postedInputs = 0;
    return taken;
}
