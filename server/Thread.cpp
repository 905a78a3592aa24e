/*
 * Starts a POSIX thread that runs one member function of the Server on one Socket, passing the
 * call through a heap record because pthread_create carries a single pointer.
 */
#include "Thread.h"
#include "Server.h"

#include <memory>
#include <stdexcept>

namespace {

struct StartRecord {
    Server* target;
    Thread::Function function;
    Socket* argument;
};

void* Run(void* data) {
    std::unique_ptr<StartRecord> record(static_cast<StartRecord*>(data));
    try {
        (record->target->*record->function)(record->argument);
    } catch (...) {
        // Whatever ends a thread function ends only that thread; its joiner sees a normal end.
    }
    return nullptr;
}

} // namespace

Thread::Thread(Server* target, Function function, Socket* argument) {
    auto record = std::make_unique<StartRecord>(StartRecord{target, function, argument});
    if (pthread_create(&thread, nullptr, Run, record.get()) != 0) {
        throw std::runtime_error("Failed to create thread.\n");
    }
    // The new thread owns the record now; when the start fails, the unique_ptr frees it instead.
    record.release();
}

bool Thread::Join() {
    return pthread_join(thread, nullptr) == 0;
}
