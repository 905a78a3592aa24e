#pragma once

#include <pthread.h>

class Server;
class Socket;

// A joinable POSIX thread that runs one member function of the Server.
class Thread {
public:
    using Function = long (Server::*)(Socket*);

    // Throws std::runtime_error "Failed to create thread.\n" when the system refuses.
    Thread(Server* target, Function function, Socket* argument);
    Thread(const Thread&) = delete;
    Thread& operator=(const Thread&) = delete;

    bool Join();

private:
    pthread_t thread;
};
