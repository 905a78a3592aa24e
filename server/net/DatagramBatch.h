#pragma once

#include "Datagrams.h"

#include <netinet/in.h>
#include <sys/socket.h>

#include <array>
#include <cstdint>

// Room for the datagrams that one receive takes off a socket (Socket::RecvBatch), each cut to
// DatagramCapacity bytes like a single receive, with its length and sender. Filled in the
// order of arrival.
class DatagramBatch {
public:
    static constexpr int Capacity = 64;

    DatagramBatch() = default;
    DatagramBatch(const DatagramBatch&) = delete;
    DatagramBatch& operator=(const DatagramBatch&) = delete;

    int GetSize() const { return size; }
    const unsigned char* GetData(int index) const { return buffers[index].data(); }
    int GetLength(int index) const { return static_cast<int>(headers[index].msg_len); }
    // The sender's IPv4 address in network order.
    uint32_t GetSender(int index) const { return senders[index].sin_addr.s_addr; }

private:
    friend class Socket;

    // Points every header at its buffer and sender, ready for one receive.
    mmsghdr* Prepare();

    std::array<std::array<unsigned char, Joyvane::DatagramCapacity>, Capacity> buffers{};
    std::array<sockaddr_in, Capacity> senders{};
    std::array<iovec, Capacity> vectors{};
    std::array<mmsghdr, Capacity> headers{};
    int size = 0;
};
