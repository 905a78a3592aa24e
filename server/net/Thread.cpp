#include "Thread.h"

#include <memory>
#include <stdexcept>
#include <utility>

namespace {

void* Run(void* data) {
    std::unique_ptr<Thread::Function> function(static_cast<Thread::Function*>(data));
    try {
        (*function)();
    } catch (...) {
        // Whatever ends a thread function ends only that thread; its joiner sees a normal end.
    }
    return nullptr;
}

} // namespace

Thread::Thread(Function function) {
    auto record = std::make_unique<Function>(std::move(function));
    if (pthread_create(&thread, nullptr, Run, record.get()) != 0) {
        throw std::runtime_error("Failed to create thread.\n");
    }
    record.release();
}

bool Thread::Join() {
    return pthread_join(thread, nullptr) == 0;
}
