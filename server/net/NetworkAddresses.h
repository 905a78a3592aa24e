#pragma once

#include <cstdint>
#include <string>
#include <vector>

// IPv4 addresses in host byte order, as the session table and the access rules keep them.

// The dotted form, such as "192.168.1.20".
std::string IPv4Text(uint32_t address);
// Only the dotted form of four decimal numbers; false for anything else.
bool ParseIPv4(const std::string& text, uint32_t& address);
// The addresses of this machine's network interfaces that are up, without loopback ones, in
// the order the system lists them: what a user types into an app when discovery fails.
std::vector<uint32_t> LocalIPv4Addresses();
