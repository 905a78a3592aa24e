/*
 * Builds the link to the web gamepad and turns text into a QR code, as a grid of modules or as
 * lines for a terminal. QrTerminalText gets its grid from QrModules, so text that is too long
 * throws from both.
 */
#include "WebLink.h"
#include "NetworkAddresses.h"

#include <qrencode.h>

#include <memory>
#include <stdexcept>

namespace {

constexpr int QuietZone = 2;

} // namespace

std::string WebLink::PageAddress(uint32_t address, int port, const std::string& secret,
                                 bool secure) {
    return (secure ? "https://" : "http://") + IPv4Text(address) + ":" + std::to_string(port) +
           "/?k=" + secret;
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
            // The lowest bit of a libqrencode module byte is its colour, 1 for dark; the higher
            // bits tell what the module is for and are masked off.
            modules[y][x] = (code->data[y * width + x] & 1) != 0;
        }
    }
    return modules;
}

std::string WebLink::QrTerminalText(const std::string& text, bool colours) {
    const std::vector<std::vector<bool>> modules = QrModules(text);
    const int width = static_cast<int>(modules.size());
    const auto dark = [&](int x, int y) {
        x -= QuietZone;
        y -= QuietZone;
        return x >= 0 && y >= 0 && x < width && y < width && modules[y][x];
    };
    const int size = width + 2 * QuietZone;
    std::string out;
    // Each line covers rows y and y + 1. A 21-module code gives size 25 and 13 lines; the last, at
    // y = 24, has no lower row, so bottom stays false there.
    for (int y = 0; y < size; y += 2) {
        out += colours ? "\x1b[30;47m" : "";
        for (int x = 0; x < size; ++x) {
            const bool top = dark(x, y);
            const bool bottom = y + 1 < size && dark(x, y + 1);
            out += top && bottom ? "\u2588" : top ? "\u2580" : bottom ? "\u2584" : " ";
        }
        out += colours ? "\x1b[0m\n" : "\n";
    }
    return out;
}
