#pragma once

#include <cstdint>
#include <string>
#include <vector>

// The web gamepad's address as a person gets it, for each address of LocalIPv4Addresses(), and
// the QR code of one. Shared by the Devices window and joyvane-client.
class WebLink {
public:
    // "http://ADDRESS:PORT/?k=SECRET", or https for the secure page on the same port.
    static std::string PageAddress(uint32_t address, int port, const std::string& secret,
                                   bool secure = false);
    // The modules of the QR code of text, row by row, true for dark; a quiet zone is not
    // included. Throws when text does not fit a QR code.
    static std::vector<std::vector<bool>> QrModules(const std::string& text);
    // The QR code of text for a terminal: two rows of modules per line in half blocks, with a
    // quiet zone of two modules. With colours, black on white whatever the terminal's colours;
    // without (for a file), the blocks are the dark modules.
    static std::string QrTerminalText(const std::string& text, bool colours);
};
