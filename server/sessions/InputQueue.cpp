#include "InputQueue.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <stdexcept>
#include <utility>

InputQueue::InputQueue()
    : wakeSocket(socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0)) {
    if (wakeSocket < 0) {
        throw std::runtime_error("Unable to create the input queue.");
    }
}

InputQueue::~InputQueue() {
    close(wakeSocket);
}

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
    const int port = wakePort;
    if (port <= 0) {
        return;
    }
    // Lost only when the socket's buffer is full, and then the loop is receiving anyway.
    sockaddr_in loop{};
    loop.sin_family = AF_INET;
    loop.sin_port = htons(static_cast<uint16_t>(port));
    loop.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    [[maybe_unused]] ssize_t sent =
        sendto(wakeSocket, nullptr, 0, 0, reinterpret_cast<const sockaddr*>(&loop), sizeof loop);
}

std::vector<InputQueue::Item> InputQueue::Take() {
    std::vector<Item> taken;
    std::lock_guard<std::mutex> guard(lock);
    taken.swap(items);
    boundedInputs = 0;
    waiting.store(false, std::memory_order_relaxed);
    return taken;
}
