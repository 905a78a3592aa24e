/*
 * Makes the link that opens the web gamepad and draws it as a QR code. One of the machine's
 * addresses goes into the page's URL with the port and the secret; the URL becomes a square of
 * dark and light modules, which can also be printed as terminal text. Nothing is kept between
 * calls.
 */
#include "WebLink.h"

#include <qrencode.h>

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <netinet/in.h>

#include <algorithm>
#include <memory>
#include <stdexcept>

namespace {

constexpr int QuietZone = 2;
constexpr uint32_t LoopbackNetwork = 0x7F000000;
constexpr uint32_t LoopbackMask = 0xFF000000;

} // namespace

std::vector<uint32_t> WebLink::LocalAddresses() {
    std::vector<uint32_t> addresses;
    ifaddrs* interfaces = nullptr;
    if (getifaddrs(&interfaces) != 0) {
        return addresses;
    }
    for (const ifaddrs* entry = interfaces; entry != nullptr; entry = entry->ifa_next) {
        if (entry->ifa_addr == nullptr || entry->ifa_addr->sa_family != AF_INET) {
            continue;
        }
        const uint32_t address =
            ntohl(reinterpret_cast<const sockaddr_in*>(entry->ifa_addr)->sin_addr.s_addr);
        if ((address & LoopbackMask) != LoopbackNetwork &&
            std::find(addresses.begin(), addresses.end(), address) == addresses.end()) {
            addresses.push_back(address);
        }
    }
    freeifaddrs(interfaces);
    return addresses;
}

std::string WebLink::PageAddress(uint32_t address, int port, const std::string& secret) {
    in_addr network{htonl(address)};
    char text[INET_ADDRSTRLEN] = {};
    inet_ntop(AF_INET, &network, text, sizeof text);
    return "http://" + std::string(text) + ":" + std::to_string(port) + "/?k=" + secret;
}

std::vector<std::vector<bool>> WebLink::QrModules(const std::string& text) {
    // Level M survives a smudged screen or a glare on the camera's side.
    std::unique_ptr<QRcode, decltype(&QRcode_free)> code(
        QRcode_encodeString8bit(text.c_str(), 0, QR_ECLEVEL_M), &QRcode_free);
    if (!code) {
        throw std::runtime_error("The address does not fit in a QR code.");
    }
    const int width = code->width;
    std::vector<std::vector<bool>> modules(width, std::vector<bool>(width));
    for (int y = 0; y < width; ++y) {
        for (int x = 0; x < width; ++x) {
            // libqrencode keeps the colour in the lowest bit, 1 for dark; the other bits tell the
            // module's role.
            modules[y][x] = (code->data[y * width + x] & 1) != 0;
        }
    }
    return modules;
}

std::string WebLink::QrTerminalText(const std::string& text) {
    const std::vector<std::vector<bool>> modules = QrModules(text);
    const int width = static_cast<int>(modules.size());
    const auto dark = [&](int x, int y) {
        x -= QuietZone;
        y -= QuietZone;
        return x >= 0 && y >= 0 && x < width && y < width && modules[y][x];
    };
    const int size = width + 2 * QuietZone;
    std::string out;
    // A line of text covers two rows, drawn as half blocks. A code 21 modules wide gives size 25
    // and 13 lines; the last line has no lower row, which is drawn as light.
    for (int y = 0; y < size; y += 2) {
        out += "\x1b[30;47m";
        for (int x = 0; x < size; ++x) {
            const bool top = dark(x, y);
            const bool bottom = y + 1 < size && dark(x, y + 1);
            out += top && bottom ? "\u2588" : top ? "\u2580" : bottom ? "\u2584" : " ";
        }
        out += "\x1b[0m\n";
    }
    return out;
}
