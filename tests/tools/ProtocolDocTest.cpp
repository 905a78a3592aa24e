// docs/protocol.md against the encoders: the sizes, types and lengths of its tables must be
// what the code puts on the wire, and each layout table must cover its message without gaps.

#include "Datagrams.h"
#include "Messages.h"

#include <gtest/gtest.h>

#include <fstream>
#include <functional>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

namespace {

using namespace Joyvane;

using Row = std::vector<std::string>;

// Strips spaces and backquotes from both ends, so " `Size` " becomes "Size"; those inside the text
// stay, which the header rows with their `length` rely on. A text of nothing else gives "", since
// substr would throw when no first character is found.
std::string Trim(const std::string& text) {
    const auto first = text.find_first_not_of(" `");
    const auto last = text.find_last_not_of(" `");
    return first == std::string::npos ? "" : text.substr(first, last - first + 1);
}

// Takes a line that starts with a bar; Tables passes no other. The first bar is dropped and the
// rest split, so "| 0 | 4 | type |" gives three cells: after the closing bar nothing is left to
// read, and no empty cell is added.
Row Cells(const std::string& line) {
    Row cells;
    std::stringstream stream(line.substr(1));
    std::string cell;
    while (std::getline(stream, cell, '|')) {
        cells.push_back(Trim(cell));
    }
    return cells;
}

// Every table of the page with the heading above it; the separator row is left out.
std::vector<std::pair<std::string, std::vector<Row>>> Tables() {
    std::ifstream in(JOYVANE_PROTOCOL_DOC);
    std::vector<std::pair<std::string, std::vector<Row>>> tables;
    std::string heading;
    bool inTable = false;
    for (std::string line; std::getline(in, line);) {
        // "## Sizes" gives "Sizes". A line without a space is kept whole, because npos + 1 wraps
        // to 0.
        if (line.starts_with("#")) {
            heading = Trim(line.substr(line.find(' ') + 1));
        }
        // Any line without a leading bar ends the table, so two tables under one heading become
        // two entries with the same heading.
        if (!line.starts_with("|")) {
            inTable = false;
            continue;
        }
        if (!inTable) {
            tables.push_back({heading, {}});
            inTable = true;
        }
        if (line.find("---") == std::string::npos) {
            tables.back().second.push_back(Cells(line));
        }
    }
    return tables;
}

// Type and length stay text and are compared with the header's numbers through std::to_string, so
// these cells may hold words where a row has no header. The size must start with a number.
struct Documented {
    std::string type;
    int size = 0;
    std::string length;
};

// Keyed by the message name in the first column. The Channel column is not checked against
// anything.
std::map<std::string, Documented> SizeTable() {
    std::map<std::string, Documented> sizes;
    for (const auto& [heading, rows] : Tables()) {
        if (heading != "Sizes") {
            continue;
        }
        // The cells below are taken by position, so this pins the order of the columns.
        EXPECT_EQ(rows.at(0), (Row{"Message", "Type", "Channel", "Size", "length"}));
        for (std::size_t i = 1; i < rows.size(); ++i) {
            sizes[rows[i][0]] = {rows[i][1], std::stoi(rows[i][3]), rows[i][4]};
        }
    }
    return sizes;
}

// Gives the results of all encoders one type, so that Encoded can hold them in one map.
template <typename Container> Bytes ToBytes(const Container& container) {
    return Bytes(container.begin(), container.end());
}

// What the encoders make of each typed message; replies with records are encoded empty.
std::map<std::string, Bytes> Encoded() {
    const GamePadRequest gamePad{7, {}};
    return {
        {"discovery probe", ToBytes(EncodeDiscoveryProbe())},
        {"OpenSessionRequest", EncodeOpenSessionRequest({{}, "phone"}, 1)},
        {"GamePadListRequest", EncodeGamePadListRequest(7, 1)},
        {"GamePadRequest", EncodeGamePadRequest(gamePad, 1)},
        {"ConfigurationListRequest", EncodeConfigurationListRequest(7, 1)},
        {"SelectConfigurationRequest", EncodeSelectConfigurationRequest({7, "DS2Key"}, 1)},
        {"button event", ToBytes(EncodeButtonEvent({7, 3, 1}))},
        {"discovery reply", ToBytes(EncodeDiscoveryReply("Desk"))},
        {"SessionReply", EncodeSessionReply(7, 1)},
        {"GamePadListReply", EncodeGamePadListReply({}, 1)},
        {"ConfigurationListReply",
         [] {
             // The "<Default>" record always follows; it is not part of the reply's size.
             Bytes reply = EncodeConfigurationListReply({}, 1);
             // The header's length must leave this record out as well: the size test compares it
             // with the shortened bytes.
             reply.resize(reply.size() - NameRecordSize);
             return reply;
         }()},
        {"SelectConfigurationReply", EncodeSelectConfigurationReply(1)},
        {"GamePadDataReply", EncodeGamePadDataReply(100, 1)},
        {"ErrorReply", EncodeErrorReply("Invalid session.", 1)},
        {"pointer motion", ToBytes(EncodePointerMotion({7, 1, 2, 3}))},
        {"ignored report", ToBytes(EncodeIgnoredReport({7, {1, 2, 3}}))},
    };
}

// Goes from the encoders to the page, so a message without a row fails. The rows without an entry
// in Encoded, the two records and the text command, are measured separately at the end.
TEST(ProtocolDocTest, SizeTableMatchesTheEncoders) {
    const auto sizes = SizeTable();
    std::set<uint32_t> types;
    for (const auto& [name, bytes] : Encoded()) {
        SCOPED_TRACE(name);
        ASSERT_TRUE(sizes.contains(name)) << "not documented";
        const Documented& documented = sizes.at(name);
        const MessageHeader header = MessageHeader::Decode(bytes.data());
        EXPECT_EQ(documented.size, static_cast<int>(bytes.size()));
        EXPECT_EQ(documented.type, std::to_string(header.type));
        EXPECT_EQ(documented.length, std::to_string(header.length));
        // The header's length counts only the bytes after the header.
        EXPECT_EQ(header.length + MessageHeader::Size, bytes.size());
        types.insert(header.type);
    }
    EXPECT_EQ(types.size(), 16u) << "every type from 0 to 15";
    // Sixteen different unsigned values with 15 as the largest can only be 0 to 15, so the two
    // checks together rule out gaps and duplicates.
    EXPECT_EQ(*types.rbegin(), 15u);

    // A record's size is the difference between a reply with one and a reply with none, so the
    // header cancels out.
    const Bytes oneGamePad = EncodeGamePadListReply({{{}, "Pad"}}, 1);
    EXPECT_EQ(sizes.at("gamepad record").size,
              static_cast<int>(oneGamePad.size() - EncodeGamePadListReply({}, 1).size()));
    EXPECT_EQ(sizes.at("gamepad record").size, static_cast<int>(GamePadRecordSize));
    // One name is passed, but "<Default>" follows it, hence two; the reply to compare with holds
    // "<Default>" alone.
    const Bytes twoNames = EncodeConfigurationListReply({"DS2Key"}, 1);
    EXPECT_EQ(sizes.at("name record").size,
              static_cast<int>(twoNames.size() - EncodeConfigurationListReply({}, 1).size()));

    const std::string command = "/du0";
    EXPECT_EQ(sizes.at("DS2Key text command").size, TextCommandSize);
    // The length passed is the documented one, not command.size(), which shows that this many
    // bytes are enough for the decoder to know the command.
    const Datagram decoded =
        DecodeDatagram(reinterpret_cast<const unsigned char*>(command.data()), TextCommandSize);
    ASSERT_TRUE(std::holds_alternative<TextCommand>(decoded));
    EXPECT_TRUE(std::get<TextCommand>(decoded).known);
}

TEST(ProtocolDocTest, LayoutTablesCoverEachMessageWithoutGaps) {
    const auto sizes = SizeTable();
    std::set<std::string> laidOut;
    for (const auto& [heading, rows] : Tables()) {
        if (rows.empty() || rows[0] != Row{"Offset", "Width", "Field"} ||
            heading == "Message header") {
            continue;
        }
        SCOPED_TRACE(heading);
        ASSERT_TRUE(sizes.contains(heading)) << "a layout of an unlisted message";
        // Where the next field must start. Widths 4, 4 and 8 need the offsets 0, 4 and 8 and end
        // at 16; a larger offset is a gap, a smaller one an overlap.
        int next = 0;
        for (std::size_t i = 1; i < rows.size(); ++i) {
            EXPECT_EQ(std::stoi(rows[i][0]), next) << rows[i][2];
            // Goes on from the documented offset, not from the expected one, so a single wrong
            // offset is not reported again for all rows after it.
            next = std::stoi(rows[i][0]) + std::stoi(rows[i][1]);
        }
        EXPECT_EQ(next, sizes.at(heading).size);
        // A header row names the type and length of the size table.
        if (rows[1][2].starts_with("header")) {
            EXPECT_EQ(rows[1][2], "header: type " + sizes.at(heading).type + ", `length` " +
                                      sizes.at(heading).length);
        }
        laidOut.insert(heading);
    }
    // The other direction: each row of the size table, the records included, needs a layout of its
    // own.
    for (const auto& [name, documented] : sizes) {
        EXPECT_TRUE(laidOut.contains(name)) << name << " has no layout table";
    }
}

TEST(ProtocolDocTest, HeaderTableMatchesTheHeaderCodec) {
    for (const auto& [heading, rows] : Tables()) {
        if (heading != "Message header") {
            continue;
        }
        ASSERT_EQ(rows.size(), 4u);
        unsigned char bytes[MessageHeader::Size] = {};
        // All sixteen bytes differ, so a wrong offset, width or byte order gives another value.
        // Offset 0 with width 4 must read 0x01020304.
        MessageHeader{0x01020304, 0x05060708, 0x090A0B0C0D0E0F10}.Encode(bytes);
        const uint64_t values[] = {0x01020304, 0x05060708, 0x090A0B0C0D0E0F10};
        for (std::size_t i = 1; i < rows.size(); ++i) {
            SCOPED_TRACE(rows[i][2]);
            const int offset = std::stoi(rows[i][0]);
            const int width = std::stoi(rows[i][1]);
            uint64_t value = 0;
            for (int b = 0; b < width; ++b) {
                value = (value << 8) | bytes[offset + b];
            }
            // The rows must stand in the order of the header's fields, because row i is compared
            // with value i - 1.
            EXPECT_EQ(value, values[i - 1]) << "big-endian at the documented place";
        }
        return;
    }
    FAIL() << "no header table";
}

} // namespace
