/*
 * Pins down the datagram format from both sides. The encoders are compared with bytes written out
 * by hand, then their output is decoded again, cut short or altered. DecodeDatagram returns a
 * variant whose std::monostate means the datagram is dropped. Binary messages start with a 16-byte
 * header, while shorter datagrams that begin with a slash are read as text commands.
 */
#include "Datagrams.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

using namespace Joyvane;

namespace {

using Bytes = std::vector<unsigned char>;

// The encoders return arrays of a fixed size for each message; as vectors they can be compared
// with joined bytes and cut to a shorter length.
template <std::size_t Size> Bytes ToBytes(const std::array<unsigned char, Size>& bytes) {
    return Bytes(bytes.begin(), bytes.end());
}

// Numbers are big-endian: four bytes of type, four of payload length and eight of time. The last
// eight spell the timestamp constant below, so expected headers match only messages encoded with
// it.
Bytes Header(uint8_t type, uint8_t length) {
    return {0, 0, 0, type, 0, 0, 0, length, 0, 0, 0, 0, 0x65, 0x53, 0xF1, 0x00};
}

Bytes Join(Bytes a, const Bytes& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

constexpr uint64_t timestamp = 0x6553F100;

TEST(DatagramsTest, EncodersWriteTheGoldenBytes) {
    EXPECT_EQ(ToBytes(EncodeDiscoveryProbe(DiscoveryMagic, timestamp)),
              Join(Header(0, 4), {0x11, 0x89, 0xAF, 0x80}));
    // Negative numbers travel in two's complement: -2 becomes FF FF FF FE. The three fields take
    // 12 bytes, the length given in the header.
    EXPECT_EQ(ToBytes(EncodeButtonEvent({0x01020304, -2, 65535}, timestamp)),
              Join(Header(6, 12), {1, 2, 3, 4, 0xFF, 0xFF, 0xFF, 0xFE, 0x00, 0x00, 0xFF, 0xFF}));
    EXPECT_EQ(ToBytes(EncodePointerMotion({7, 2, -3, 1}, timestamp)),
              Join(Header(14, 16), {0, 0, 0, 7, 0, 0, 0, 2, 0xFF, 0xFF, 0xFF, 0xFD, 0, 0, 0, 1}));
    // Four zero bytes follow the number 9, before three values of eight bytes each: 4 + 4 + 24
    // makes the payload length of 32.
    Bytes report = Join(Header(15, 32), {0, 0, 0, 9, 0, 0, 0, 0});
    for (uint8_t value = 1; value <= 3; ++value) {
        report = Join(report, {0, 0, 0, 0, 0, 0, 0, value});
    }
    EXPECT_EQ(ToBytes(EncodeIgnoredReport({9, {1, 2, 3}}, timestamp)), report);

    // The payload is a four-byte 1 and a name field of 32 bytes, padded with zeros by the resize.
    Bytes reply = Join(Header(7, 36), {0, 0, 0, 1, 'D', 'e', 's', 'k'});
    reply.resize(DiscoveryReplySize, 0);
    EXPECT_EQ(ToBytes(EncodeDiscoveryReply("Desk", timestamp)), reply);
}

TEST(DatagramsTest, ReplyNamesKeepAtMost31Bytes) {
    const std::string names[] = {"", std::string(31, 'n'), std::string(32, 'n'),
                                 std::string(40, 'n')};
    for (const std::string& name : names) {
        auto reply = EncodeDiscoveryReply(name, timestamp);
        // Header and payload take 16 + 36 = 52 bytes, so this is the last byte of the name field.
        // It stays zero even for a 40-byte name, which is cut to 31.
        EXPECT_EQ(reply[51], 0);
        DiscoveryReply decoded;
        ASSERT_TRUE(DecodeDiscoveryReply(reply.data(), DiscoveryReplySize, decoded));
        EXPECT_EQ(decoded.name, name.substr(0, 31));
    }
    auto reply = EncodeDiscoveryReply("x", timestamp);
    DiscoveryReply decoded;
    // One byte short is refused, and so is a message of another type.
    EXPECT_FALSE(DecodeDiscoveryReply(reply.data(), DiscoveryReplySize - 1, decoded));
    auto probe = EncodeDiscoveryProbe();
    EXPECT_FALSE(DecodeDiscoveryReply(probe.data(), DiscoveryProbeSize, decoded));
}

// The extreme values show that no field loses its sign or its upper bits on the way through.
TEST(DatagramsTest, DecodesWhatTheEncodersWrite) {
    auto probe = EncodeDiscoveryProbe();
    EXPECT_EQ(DecodeDatagram(probe.data(), DiscoveryProbeSize), Datagram(DiscoveryProbe{}));
    ButtonEvent event{0xFFFFFFFF, INT32_MIN, INT32_MAX};
    auto eventBytes = EncodeButtonEvent(event);
    EXPECT_EQ(DecodeDatagram(eventBytes.data(), ButtonEventSize), Datagram(event));
    PointerMotion motion{42, -1, 1, -7};
    auto motionBytes = EncodePointerMotion(motion);
    EXPECT_EQ(DecodeDatagram(motionBytes.data(), PointerMotionSize), Datagram(motion));
    IgnoredReport report{3, {UINT64_MAX, 0, 1}};
    auto reportBytes = EncodeIgnoredReport(report);
    EXPECT_EQ(DecodeDatagram(reportBytes.data(), IgnoredReportSize), Datagram(report));
}

TEST(DatagramsTest, DropsWhatIsShortOrUnknown) {
    struct Case {
        const char* what;
        Bytes bytes;
    };
    auto probe = ToBytes(EncodeDiscoveryProbe());
    auto event = ToBytes(EncodeButtonEvent({1, 2, 3}));
    auto motion = ToBytes(EncodePointerMotion({1, 2, 3, 4}));
    auto report = ToBytes(EncodeIgnoredReport({1, {}}));
    auto reply = ToBytes(EncodeDiscoveryReply("x"));
    // The wrong magic is the right one with its bytes reversed. The type beyond 8 bits is 0x106,
    // which would pass for a button event, type 6, if only its lowest byte were looked at. A
    // discovery reply is dropped here because only DecodeDiscoveryReply reads it.
    const Case cases[] = {
        {"empty", {}},
        {"wrong magic", ToBytes(EncodeDiscoveryProbe(0x80AF8911))},
        {"probe without magic", Bytes(probe.begin(), probe.end() - 1)},
        {"button event cut short", Bytes(event.begin(), event.end() - 1)},
        {"pointer motion cut short", Bytes(motion.begin(), motion.end() - 1)},
        {"ignored report cut short", Bytes(report.begin(), report.end() - 1)},
        {"a reply sent to the server", reply},
        {"unknown type", Join(Header(16, 12), Bytes(12, 0))},
        {"type beyond 8 bits",
         Join({0, 0, 1, 6, 0, 0, 0, 12, 0, 0, 0, 0, 0, 0, 0, 0}, Bytes(12, 0))},
        {"a header alone", Header(6, 12)},
        {"15 bytes of a button event", Bytes(event.begin(), event.begin() + 15)},
    };
    for (const Case& c : cases) {
        EXPECT_TRUE(std::holds_alternative<std::monostate>(
            DecodeDatagram(c.bytes.data(), static_cast<int>(c.bytes.size()))))
            << c.what;
    }
    // A null pointer is refused even with the length of a whole button event, 16 + 12 = 28, and a
    // negative length even with valid bytes.
    EXPECT_TRUE(std::holds_alternative<std::monostate>(DecodeDatagram(nullptr, 28)));
    EXPECT_TRUE(std::holds_alternative<std::monostate>(DecodeDatagram(event.data(), -1)));
}

// Twelve names, each with "0" for press and "1" for release, make the 24 commands.
TEST(DatagramsTest, DecodesTheTwentyFourTextCommands) {
    const std::pair<std::string, int> names[] = {
        {"/du", 0},  {"/dr", 2},  {"/dd", 4},  {"/dl", 6},  {"/ba", 8},  {"/bb", 9},
        {"/bx", 10}, {"/by", 11}, {"/bl", 12}, {"/br", 13}, {"/bt", 14}, {"/be", 15},
    };
    for (const auto& [name, button] : names) {
        for (bool press : {true, false}) {
            std::string text = name + (press ? "0" : "1") + "tail";
            // Only the first four bytes count: "/du0" decodes the same with one to four bytes of
            // "tail" behind it.
            for (int length = 4; length <= static_cast<int>(text.size()); ++length) {
                Datagram decoded =
                    DecodeDatagram(reinterpret_cast<const unsigned char*>(text.data()), length);
                EXPECT_EQ(decoded, Datagram(TextCommand{true, button, press})) << text;
            }
        }
    }
    const std::string unknown[] = {"/du2", "/dx0", "/Du0", "/ba", "/d", "/"};
    for (const std::string& text : unknown) {
        Datagram decoded = DecodeDatagram(reinterpret_cast<const unsigned char*>(text.data()),
                                          static_cast<int>(text.size()));
        // Fewer than four bytes are dropped, but a full-length unknown command still decodes, to a
        // default TextCommand. "/Du0" is among the unknown ones because case matters.
        if (text.size() < TextCommandSize) {
            EXPECT_TRUE(std::holds_alternative<std::monostate>(decoded)) << text;
        } else {
            EXPECT_EQ(decoded, Datagram(TextCommand{})) << text;
        }
    }
    // At 20 bytes this is long enough for a binary header, so the leading slash no longer makes it
    // a text command.
    const std::string binary = "/du0" + std::string(16, 0);
    EXPECT_TRUE(std::holds_alternative<std::monostate>(DecodeDatagram(
        reinterpret_cast<const unsigned char*>(binary.data()), static_cast<int>(binary.size()))));
}

TEST(DatagramsTest, SurvivesRandomBytes) {
    // The fixed seed gives the same sequence on every run, so a failing round can be repeated.
    std::mt19937 random(1189);
    Bytes bytes(80);
    for (int round = 0; round < 200000; ++round) {
        int length = static_cast<int>(random() % bytes.size());
        for (int i = 0; i < length; ++i) {
            bytes[i] = static_cast<unsigned char>(random());
        }
        // Purely random bytes would almost never form a type from 0 to 16, so about a quarter of
        // the longer rounds get one, to reach the binary decoders. Type 16 is unknown and must be
        // dropped.
        if (length > 3 && random() % 4 == 0) {
            bytes[3] = static_cast<unsigned char>(random() % 17);
            bytes[0] = bytes[1] = bytes[2] = 0;
        }
        // An exact-size copy, so that a read past the end is caught by the sanitizers.
        Bytes exact(bytes.begin(), bytes.begin() + length);
        Datagram decoded = DecodeDatagram(exact.data(), length);
        // Whatever is decoded was wholly inside the bytes.
        const int needed[] = {0,
                              DiscoveryProbeSize,
                              ButtonEventSize,
                              PointerMotionSize,
                              IgnoredReportSize,
                              TextCommandSize};
        // The index follows the order of the variant's alternatives, so the sizes above must be
        // listed in that same order; the 0 stands for std::monostate.
        ASSERT_GE(length, needed[decoded.index()]);
        if (std::holds_alternative<TextCommand>(decoded)) {
            // Text commands come only from datagrams shorter than a header, which keeps them apart
            // from binary messages.
            ASSERT_LT(length, MessageHeader::Size);
            ASSERT_EQ(exact[0], '/');
        }
    }
}

} // namespace
