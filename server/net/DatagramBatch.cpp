/*
 * Resets every header before a receive, since the kernel overwrites msg_namelen and msg_len; size
 * stays 0 until Socket::RecvBatch stores the count.
 */
#include "DatagramBatch.h"

mmsghdr* DatagramBatch::Prepare() {
    size = 0;
    for (int i = 0; i < Capacity; ++i) {
        vectors[i] = {buffers[i].data(), buffers[i].size()};
        headers[i].msg_hdr = {};
        headers[i].msg_hdr.msg_name = &senders[i];
        headers[i].msg_hdr.msg_namelen = sizeof senders[i];
        headers[i].msg_hdr.msg_iov = &vectors[i];
        headers[i].msg_hdr.msg_iovlen = 1;
        headers[i].msg_len = 0;
    }
    return headers.data();
}
