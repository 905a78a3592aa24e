#pragma once

// Subsystem control: the TCP control port and its request handler. Uses sessions, registry, net
// and the core.

#include "Registry.h"
#include "SessionTable.h"
#include "Socket.h"
#include "Thread.h"

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <list>
#include <memory>
#include <mutex>
#include <string>

// The control port: accepts TCP connections and serves each on a thread of its own, one
// request at a time, through a RequestHandler. No connection is closed for being quiet; the
// limits below keep one address from taking every thread.
class ControlPort {
public:
    // At most this many control connections at once, and this many from one address. A
    // connection beyond the limit of its address is closed at once, without a thread. At the
    // total, the address that holds the most connections gives up its oldest, session or not,
    // so that a device from a new address is served while any address holds more than one;
    // when giving way would not make the shares fairer, the newcomer is closed at once.
    static constexpr std::size_t MaxConnections = 512;
    static constexpr std::size_t MaxConnectionsPerAddress = 32;

    // Listens on host:port (0: a port the system chooses); throws as Socket does. Requests stop
    // being served once stopping is set.
    ControlPort(Registry& registry, SessionTable& sessions, const std::string& host, int port,
                const std::atomic<bool>& stopping);
    ~ControlPort();
    ControlPort(const ControlPort&) = delete;
    ControlPort& operator=(const ControlPort&) = delete;

    // Starts accepting on a thread of its own.
    void Start();
    // Closes the listening socket and every connection, and waits for their threads.
    void Stop();
    // The port actually bound.
    int GetPort() const { return listenSocket.GetLocalPort(); }

private:
    // One connection: its thread closes the socket and sets finished when the client is done;
    // the accept thread then joins and drops the record.
    struct Client {
        Socket socket;
        // The peer's IPv4 address, network order.
        uint32_t address = 0;
        std::unique_ptr<Thread> thread;
        // Set under clientLock just before the socket is closed.
        bool finished = false;
    };

    void AcceptLoop();
    void ClientLoop(Socket* client);
    // Joins and drops the clients whose sessions have ended; clientLock is held.
    void ReapFinishedClients();
    // Whether one more connection from the address fits. At the total, a connection of the
    // same address whose peer has hung up, or else the oldest connection of the address that
    // holds the most, is closed, and its thread waited for, through the held clientLock.
    bool MakeRoomForClient(uint32_t address, std::unique_lock<std::mutex>& lock);
    // Closes a listed client's connection and waits for its thread through the held clientLock.
    void Dismiss(std::shared_ptr<Client> leaving, std::unique_lock<std::mutex>& lock);
    void FinishClient(Socket* client);
    // The listed client of a socket; clientLock is held.
    std::shared_ptr<Client> FindClient(const Socket* socket) const;

    Registry& registry;
    SessionTable& sessions;
    const std::atomic<bool>& stopping;
    Socket listenSocket;
    std::unique_ptr<Thread> acceptThread;
    // Connected clients in order of acceptance; shared with the closers of their sessions.
    std::list<std::shared_ptr<Client>> clients;
    std::mutex clientLock;
    // Signalled when a client's thread has finished; with clientLock.
    std::condition_variable clientFinished;
};
