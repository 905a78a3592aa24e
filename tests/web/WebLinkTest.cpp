/*
 * Checks that an address, port and secret become the expected link, and that the QR code made of a
 * link can be read back. The module grid is drawn as a picture and handed to an external decoder,
 * while the terminal text is parsed back into modules and compared with that same grid. A wrong
 * grid therefore shows up in the scan, a wrong rendering in the comparison.
 */
#include "ChildProcess.h"
#include "TempFolder.h"

#include "WebLink.h"

#include <QColor>
#include <QImage>

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using namespace JoyvaneTest;
using Modules = std::vector<std::vector<bool>>;

// The modules of a terminal QR code, quiet zone removed: each character holds two rows, and the
// last line's lower half is blank when the side is odd. With colours every line is black on
// white; without, no line holds an escape code.
Modules FromTerminalText(const std::string& text, std::size_t quietZone, bool colours) {
    Modules rows;
    std::size_t start = 0;
    while (start < text.size()) {
        std::size_t end = text.find('\n', start);
        std::string line = text.substr(start, end - start);
        // The text has to end its last line with a newline too, as the next start is taken from
        // the newline's position.
        start = end + 1;
        const std::string open = colours ? "\x1b[30;47m" : "";
        const std::string close = colours ? "\x1b[0m" : "";
        EXPECT_TRUE(line.starts_with(open) && line.ends_with(close)) << line;
        line = line.substr(open.size(), line.size() - open.size() - close.size());
        EXPECT_EQ(line.find('\x1b'), std::string::npos) << line;
        std::vector<bool> top;
        std::vector<bool> bottom;
        for (std::size_t i = 0; i < line.size();) {
            // The block characters take three bytes each in UTF-8 and a space takes one, so the
            // index moves on by the size of what was read.
            const std::string block = line[i] == ' ' ? " " : line.substr(i, 3);
            i += block.size();
            top.push_back(block == "\u2588" || block == "\u2580");
            bottom.push_back(block == "\u2588" || block == "\u2584");
        }
        rows.push_back(top);
        rows.push_back(bottom);
    }
    Modules modules;
    const std::size_t side = rows.empty() ? 0 : rows[0].size() - 2 * quietZone;
    // Rows come in pairs: a side of 21 with two quiet modules around it needs 25 rows, which 13
    // lines deliver as 26.
    EXPECT_GE(rows.size(), side + 2 * quietZone);
    for (std::size_t y = quietZone; y < quietZone + side && y < rows.size(); ++y) {
        modules.emplace_back(rows[y].begin() + quietZone, rows[y].end() - quietZone);
    }
    return modules;
}

// What a camera reads from the code: drawn as a picture and decoded by zbarimg.
std::string Scan(const Modules& modules) {
    constexpr int Scale = 8;
    constexpr int Quiet = 4;
    const int size = static_cast<int>(modules.size());
    QImage image((size + 2 * Quiet) * Scale, (size + 2 * Quiet) * Scale, QImage::Format_RGB32);
    image.fill(Qt::white);
    for (int y = 0; y < image.height(); ++y) {
        for (int x = 0; x < image.width(); ++x) {
            // With a scale of 8 and a margin of 4, pixels 0 to 31 give -4 to -1, the white margin,
            // and pixel 32 is the first of module 0.
            const int mx = x / Scale - Quiet;
            const int my = y / Scale - Quiet;
            if (mx >= 0 && my >= 0 && mx < size && my < size && modules[my][mx]) {
                image.setPixelColor(x, y, Qt::black);
            }
        }
    }
    TempFolder folder("joyvane-qr");
    const std::string path = folder.Path() + "/code.png";
    EXPECT_TRUE(image.save(QString::fromStdString(path), "PNG"));
    // With --raw the decoder prints the content without the symbol type in front; the newline it
    // adds is stripped below.
    const ProcessResult result = RunProcess({"/usr/bin/zbarimg", "--raw", "-q", path});
    EXPECT_EQ(result.status, 0) << result.err;
    std::string read = result.out;
    while (!read.empty() && read.back() == '\n') {
        read.pop_back();
    }
    return read;
}

TEST(WebLink, PageAddressesNameTheAddressPortAndSecret) {
    // The highest byte comes first: 0xC0, 0xA8, 0x01, 0x05 are 192, 168, 1 and 5.
    EXPECT_EQ(WebLink::PageAddress(0xC0A80105, 8988, "s3cr-t_"),
              "http://192.168.1.5:8988/?k=s3cr-t_");
    EXPECT_EQ(WebLink::PageAddress(0x0A000001, 1, "x"), "http://10.0.0.1:1/?k=x");
}

TEST(WebLink, TheQrCodeReadsBackAsTheAddressOnScreenAndInATerminal) {
    for (const std::string& text :
         {std::string("http://192.168.1.5:8988/?k=abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQ"),
          std::string("http://10.0.0.1:8988/?k=") + std::string(43, '_')}) {
        const Modules modules = WebLink::QrModules(text);
        // A version of 21 + 4n modules a side.
        ASSERT_GE(modules.size(), 21u);
        EXPECT_EQ((modules.size() - 21) % 4, 0u);
        EXPECT_EQ(Scan(modules), text);
        for (const bool colours : {true, false}) {
            EXPECT_EQ(FromTerminalText(WebLink::QrTerminalText(text, colours), 2, colours),
                      modules);
        }
    }
}

} // namespace
