/*
 * Converts IPv4 addresses between text and host-order numbers and lists the machine's own,
 * swapping byte order around the system calls.
 */
#include "NetworkAddresses.h"

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <netinet/in.h>

#include <algorithm>

std::string IPv4Text(uint32_t address) {
    in_addr network{};
    network.s_addr = htonl(address);
    char text[INET_ADDRSTRLEN] = {};
    inet_ntop(AF_INET, &network, text, sizeof text);
    return text;
}

bool ParseIPv4(const std::string& text, uint32_t& address) {
    in_addr network{};
    // On failure the caller's address stays unchanged.
    if (inet_pton(AF_INET, text.c_str(), &network) != 1) {
        return false;
    }
    address = ntohl(network.s_addr);
    return true;
}

std::vector<uint32_t> LocalIPv4Addresses() {
    std::vector<uint32_t> addresses;
    ifaddrs* interfaces = nullptr;
    if (getifaddrs(&interfaces) != 0) {
        return addresses;
    }
    for (const ifaddrs* entry = interfaces; entry != nullptr; entry = entry->ifa_next) {
        // An interface without an address has a null ifa_addr, so that test must come first.
        if (entry->ifa_addr == nullptr || entry->ifa_addr->sa_family != AF_INET ||
            (entry->ifa_flags & IFF_UP) == 0 || (entry->ifa_flags & IFF_LOOPBACK) != 0) {
            continue;
        }
        const uint32_t address =
            ntohl(reinterpret_cast<const sockaddr_in*>(entry->ifa_addr)->sin_addr.s_addr);
        // Drops 127.x.x.x even on an interface not flagged as loopback, and repeated addresses.
        if ((address >> 24) != 127 &&
            std::find(addresses.begin(), addresses.end(), address) == addresses.end()) {
            addresses.push_back(address);
        }
    }
    freeifaddrs(interfaces);
    return addresses;
}
