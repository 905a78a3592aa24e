#pragma once

#include <pthread.h>

#include <functional>

// A joinable POSIX thread that runs one function.
class Thread {
public:
    using Function = std::function<void()>;

    // Throws std::runtime_error "Failed to create thread.\n" when the system refuses.
    explicit Thread(Function function);
    Thread(const Thread&) = delete;
    Thread& operator=(const Thread&) = delete;

    bool Join();

private:
    pthread_t thread;
};
