#pragma once

// Subsystem net: sockets, datagram batches, the desktop's addresses and threads, shared by every
// port and by joyvane-client. Uses the core's wire layouts and the system, nothing else.

#include "DatagramBatch.h"

#include <atomic>
#include <cstdint>
#include <string>
#include <sys/time.h>

// An owning wrapper of one IPv4 socket descriptor. Set-up calls throw std::runtime_error;
// transfer calls report by result: a count, 0 when the call would block, -1 for failure.
class Socket {
public:
    Socket() = default;
    ~Socket();
    Socket(const Socket&) = delete;
    Socket& operator=(const Socket&) = delete;

    // The IPv4 address of a host name or dotted quad, in network order; throws
    // "Failed to resolve hostname." when there is none.
    static uint32_t Resolve(const std::string& host);

    void Bind(const std::string& host, int port, bool datagram);
    // A stream connection for clients. Connecting and every later transfer wait at most the
    // time-out, so a silent peer makes a transfer fail rather than hang.
    void Connect(const std::string& host, int port, int timeoutMilliseconds);
    void Listen(int backlog);
    void Accept(Socket* target);
    // Closes the descriptor exactly once, whichever threads call it. To wake a thread blocked
    // on the socket, Shutdown first and Close once that thread has left its call.
    void Close();
    // Wakes every call blocked on the socket and makes later transfers fail, but keeps the
    // descriptor, so that another thread may still be inside a call on it.
    void Shutdown();

    int Send(const void* buffer, int length);
    int Recv(void* buffer, int capacity);
    int SendAll(const void* buffer, int length);
    int RecvAll(void* buffer, int length);
    int SendTo(const void* buffer, int length, uint32_t address, int port);
    int RecvFrom(void* buffer, int capacity, uint32_t& address);
    // Takes the datagrams already waiting, up to the batch's capacity, in one call: the count,
    // 0 when none is waiting, -1 for failure. With wait set, waits for the first datagram,
    // never for more; after Shutdown it returns at once, with an empty datagram.
    int RecvBatch(DatagramBatch& batch, bool wait = false);
    bool WaitReadable(timeval* timeout);

    // Asks for a receive buffer of bytes; without privileges the system grants at most
    // net.core.rmem_max. Gives the size granted as the system reports it (the kernel doubles
    // the request for its bookkeeping), -1 when unknown.
    int SetReceiveBuffer(int bytes);

    // The local port the socket is bound to (useful after binding port 0), -1 when unknown.
    int GetLocalPort() const;
    // The IPv4 address of a connected peer in network order, 0 when unknown.
    uint32_t GetPeerAddress() const;
    int GetDescriptor() const { return fd.load(); }

private:
    void Create(bool datagram);

    std::atomic<int> fd{-1};
};
