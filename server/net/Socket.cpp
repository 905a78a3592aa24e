#include "Socket.h"

#include <arpa/inet.h>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <stdexcept>

namespace {

// A send to a peer that has gone must fail with a result, not end the process.
const bool sigPipeIgnored = [] {
    std::signal(SIGPIPE, SIG_IGN);
    return true;
}();

// Maps a send or receive result to the transfer convention: count, 0 would block, -1.
int TransferResult(ssize_t result) {
    if (result > 0) {
        return static_cast<int>(result);
    }
    if (result == 0) {
        return -1;
    }
    return errno == EAGAIN ? 0 : -1;
}

// Repeats a transfer until length bytes have moved, it would block or it failed. The first
// call is made even for length 0; the result is -1 only when nothing moved at all.
template <typename Transfer> int TransferAll(int length, Transfer transfer) {
    int total = 0;
    do {
        int result = transfer(total);
        if (result == 0) {
            return total;
        }
        if (result < 0) {
            return total > 0 ? total : -1;
        }
        total += result;
    } while (total < length);
    return total;
}

sockaddr_in MakeAddress(uint32_t address, int port) {
    sockaddr_in socketAddress;
    std::memset(&socketAddress, 0, sizeof socketAddress);
    socketAddress.sin_family = AF_INET;
    socketAddress.sin_addr.s_addr = address;
    socketAddress.sin_port = htons(static_cast<uint16_t>(port));
    return socketAddress;
}

} // namespace

Socket::~Socket() {
    Close();
}

void Socket::Create(bool datagram) {
    fd = socket(AF_INET, datagram ? SOCK_DGRAM : SOCK_STREAM, 0);
    if (fd < 0) {
        throw std::runtime_error("Unable to create socket.");
    }
    int on = 1;
    setsockopt(fd, SOL_SOCKET, SO_BROADCAST, &on, sizeof on);
    // Lets a restarted server listen again while old connections linger in TIME_WAIT; a port
    // held by a live listener still refuses. Never on the datagram socket, where it would let
    // two servers share the port.
    if (!datagram) {
        setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    }
}

uint32_t Socket::Resolve(const std::string& host) {
    addrinfo hints;
    std::memset(&hints, 0, sizeof hints);
    hints.ai_family = AF_INET;
    addrinfo* found = nullptr;
    // getaddrinfo rather than gethostbyname: the latter is not safe to call from two threads.
    if (getaddrinfo(host.c_str(), nullptr, &hints, &found) != 0 || found == nullptr) {
        throw std::runtime_error("Failed to resolve hostname.");
    }
    uint32_t address = reinterpret_cast<sockaddr_in*>(found->ai_addr)->sin_addr.s_addr;
    freeaddrinfo(found);
    return address;
}

void Socket::Bind(const std::string& host, int port, bool datagram) {
    Close();
    Create(datagram);
    sockaddr_in socketAddress = MakeAddress(Resolve(host), port);
    if (bind(fd, reinterpret_cast<sockaddr*>(&socketAddress), sizeof socketAddress) < 0) {
        throw std::runtime_error("Could not bind to host.");
    }
}

void Socket::Connect(const std::string& host, int port, int timeoutMilliseconds) {
    sockaddr_in socketAddress = MakeAddress(Resolve(host), port);
    Close();
    Create(false);
    const int flags = fcntl(fd, F_GETFL);
    fcntl(fd, F_SETFL, flags | O_NONBLOCK);
    int error = 0;
    if (connect(fd, reinterpret_cast<sockaddr*>(&socketAddress), sizeof socketAddress) < 0) {
        error = errno;
        if (error == EINPROGRESS) {
            pollfd watched{fd.load(), POLLOUT, 0};
            socklen_t errorLength = sizeof error;
            if (poll(&watched, 1, timeoutMilliseconds) <= 0) {
                error = ETIMEDOUT;
            } else if (getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &errorLength) < 0) {
                error = errno;
            }
        }
    }
    if (error != 0) {
        Close();
        throw std::runtime_error(std::string("Could not connect to host: ") + std::strerror(error) +
                                 ".");
    }
    fcntl(fd, F_SETFL, flags);
    timeval timeout{timeoutMilliseconds / 1000, (timeoutMilliseconds % 1000) * 1000};
    setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
    setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &timeout, sizeof timeout);
}

void Socket::Listen(int backlog) {
    if (listen(fd, backlog) < 0) {
        throw std::runtime_error("Could not listen on host.");
    }
}

void Socket::Accept(Socket* target) {
    int accepted = accept(fd, nullptr, nullptr);
    if (accepted < 0) {
        throw std::runtime_error("Accept() failed.");
    }
    // A reply goes out in several writes (a package after its header); without this the
    // later ones wait for the peer's delayed acknowledgement, some 40 ms per reply.
    int on = 1;
    setsockopt(accepted, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
    target->Close();
    target->fd = accepted;
}

void Socket::Close() {
    int old = fd.exchange(-1);
    if (old >= 0) {
        shutdown(old, SHUT_RDWR);
        close(old);
    }
}

void Socket::Shutdown() {
    int current = fd.load();
    if (current >= 0) {
        shutdown(current, SHUT_RDWR);
    }
}

int Socket::Send(const void* buffer, int length) {
    return TransferResult(send(fd, buffer, static_cast<size_t>(length), 0));
}

int Socket::Recv(void* buffer, int capacity) {
    return TransferResult(recv(fd, buffer, static_cast<size_t>(capacity), 0));
}

int Socket::SendAll(const void* buffer, int length) {
    const char* bytes = static_cast<const char*>(buffer);
    return TransferAll(length, [&](int done) { return Send(bytes + done, length - done); });
}

int Socket::RecvAll(void* buffer, int length) {
    char* bytes = static_cast<char*>(buffer);
    return TransferAll(length, [&](int done) { return Recv(bytes + done, length - done); });
}

int Socket::SendTo(const void* buffer, int length, uint32_t address, int port) {
    sockaddr_in socketAddress = MakeAddress(address, port);
    ssize_t result = sendto(fd, buffer, static_cast<size_t>(length), 0,
                            reinterpret_cast<sockaddr*>(&socketAddress), sizeof socketAddress);
    if (result < 0) {
        return errno == EAGAIN ? 0 : -1;
    }
    return static_cast<int>(result);
}

int Socket::RecvFrom(void* buffer, int capacity, uint32_t& address) {
    sockaddr_in sender;
    socklen_t senderLength = sizeof sender;
    ssize_t result = recvfrom(fd, buffer, static_cast<size_t>(capacity), 0,
                              reinterpret_cast<sockaddr*>(&sender), &senderLength);
    if (result < 0) {
        return errno == EAGAIN ? 0 : -1;
    }
    address = sender.sin_addr.s_addr;
    return static_cast<int>(result);
}

int Socket::RecvBatch(DatagramBatch& batch, bool wait) {
    int result = recvmmsg(fd, batch.Prepare(), DatagramBatch::Capacity,
                          wait ? MSG_WAITFORONE : MSG_DONTWAIT, nullptr);
    if (result < 0) {
        return errno == EAGAIN || errno == EINTR ? 0 : -1;
    }
    batch.size = result;
    return result;
}

bool Socket::WaitReadable(timeval* timeout) {
    // poll rather than select: select cannot watch a descriptor numbered FD_SETSIZE or more.
    pollfd watched{fd.load(), POLLIN, 0};
    if (watched.fd < 0) {
        return false;
    }
    int milliseconds = -1;
    if (timeout != nullptr) {
        milliseconds = static_cast<int>(timeout->tv_sec * 1000 + (timeout->tv_usec + 999) / 1000);
    }
    return poll(&watched, 1, milliseconds) > 0 && (watched.revents & POLLNVAL) == 0;
}

int Socket::SetReceiveBuffer(int bytes) {
    setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &bytes, sizeof bytes);
    int granted = 0;
    socklen_t grantedLength = sizeof granted;
    if (getsockopt(fd, SOL_SOCKET, SO_RCVBUF, &granted, &grantedLength) < 0) {
        return -1;
    }
    return granted;
}

int Socket::GetLocalPort() const {
    sockaddr_in local;
    socklen_t localLength = sizeof local;
    if (fd < 0 || getsockname(fd, reinterpret_cast<sockaddr*>(&local), &localLength) < 0) {
        return -1;
    }
    return ntohs(local.sin_port);
}

uint32_t Socket::GetPeerAddress() const {
    sockaddr_in peer;
    socklen_t peerLength = sizeof peer;
    if (fd < 0 || getpeername(fd, reinterpret_cast<sockaddr*>(&peer), &peerLength) < 0 ||
        peer.sin_family != AF_INET) {
        return 0;
    }
    return peer.sin_addr.s_addr;
}
