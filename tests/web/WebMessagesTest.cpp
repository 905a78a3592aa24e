/*
 * Pins the byte format of the web messages from both ends. The encoders' output is compared with
 * bytes written out by hand, and the decoder is run over a table of good and bad inputs, where a
 * refusal shows up as an empty message. The sample hello and its bytes are built separately, field
 * by field, so the encoder and decoder are each held to the same fixed layout and not merely to
 * each other. A last test cuts valid messages at every length and expects each cut to be refused.
 */
#include "WebMessages.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using namespace Joyvane;

// Joins the parts in order. A braced part lists its bytes, so {6} is the single byte 6, while
// Bytes(16, 0) in parentheses is sixteen zeros; mixing up the two forms changes the expected
// message.
Bytes Concat(std::initializer_list<Bytes> parts) {
    Bytes out;
    for (const Bytes& part : parts) {
        out.insert(out.end(), part.begin(), part.end());
    }
    return out;
}

Bytes Text(const std::string& text) {
    return Bytes(text.begin(), text.end());
}

// The values differ from one another, so a shifted or reversed copy cannot pass unnoticed.
const Bytes DeviceBytes{1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};
const Bytes UUIDBytes{0x16, 0xF6, 0x28, 0xFA, 0x21, 0x5C, 0x49, 0xD8,
                      0xB6, 0x51, 0xE3, 0xDB, 0x52, 0x4E, 0x3A, 0x3E};

WebHello SampleHello() {
    WebHello hello;
    // std::copy does not check the destination, so both arrays must hold at least the 16 bytes
    // copied into them.
    std::copy(DeviceBytes.begin(), DeviceBytes.end(), hello.deviceID.begin());
    std::copy(UUIDBytes.begin(), UUIDBytes.end(), hello.gamePad.begin());
    hello.configuration = "Racing";
    hello.name = "Pixel 7";
    return hello;
}

// Must stay below DeviceBytes and UUIDBytes, because globals in one file are initialised in order
// and this one reads both. The length is 2 + 16 + 16 + 1 + 6 + 1 + 7 = 49 bytes.
const Bytes SampleHelloBytes =
    Concat({{0x01, 0x01}, DeviceBytes, UUIDBytes, {6}, Text("Racing"), {7}, Text("Pixel 7")});

TEST(WebMessages, EncodersWriteTheDocumentedBytes) {
    EXPECT_EQ(EncodeWebHello(SampleHello()), SampleHelloBytes);
    EXPECT_EQ(EncodeWebButton({12, true}), (Bytes{0x02, 12, 1}));
    EXPECT_EQ(EncodeWebButton({255, false}), (Bytes{0x02, 255, 0}));
    // Numbers are little-endian and negatives are two's complement: -2 is 0xFFFE, sent as FE FF,
    // and 300 is 0x012C, sent as 2C 01.
    EXPECT_EQ(EncodeWebMotion({-2, 300}), (Bytes{0x03, 0xFE, 0xFF, 0x2C, 0x01}));
    EXPECT_EQ(EncodeWebHeartbeat(), (Bytes{0x04}));
    UUID uuid;
    std::copy(UUIDBytes.begin(), UUIDBytes.end(), uuid.begin());
    EXPECT_EQ(EncodeWebReady(0x0A0B0C0D, uuid, "DS2Key"),
              Concat({{0x81, 0x01, 0x0D, 0x0C, 0x0B, 0x0A}, UUIDBytes, {6}, Text("DS2Key")}));
    // An empty text still takes its length byte, here the final 0.
    EXPECT_EQ(EncodeWebReady(7, UUID{}, ""), Concat({{0x81, 0x01, 7, 0, 0, 0}, Bytes(16, 0), {0}}));
    EXPECT_EQ(EncodeWebStatus(WebStatus::Playing), (Bytes{0x82, 0}));
    EXPECT_EQ(EncodeWebStatus(WebStatus::Waiting), (Bytes{0x82, 1}));
    EXPECT_EQ(EncodeWebHeartbeatReply(), (Bytes{0x84}));
    EXPECT_EQ(EncodeWebVibrate(500), (Bytes{0x83, 0xF4, 0x01}));
    EXPECT_EQ(EncodeWebVibrate(0), (Bytes{0x83, 0, 0}));
    EXPECT_EQ(EncodeWebVibrate(0xFFFF), (Bytes{0x83, 0xFF, 0xFF}));
    // 900 is 0x0384, 981 is 0x03D5 and -32768 is 0x8000, each sent low byte first.
    EXPECT_EQ(EncodeWebSensors({{900, -1, 0}, {0, 981, -32768}}),
              (Bytes{0x06, 0x84, 0x03, 0xFF, 0xFF, 0, 0, 0, 0, 0xD5, 0x03, 0x00, 0x80}));
    // The byte after the type holds one bit per finger: 1 for the first, 2 for the second. A
    // finger that is not down still sends its coordinates, so the message is always 10 bytes.
    EXPECT_EQ(EncodeWebTouch({{{true, 0x1234, 0xFFFF}, {false, 2, 3}}}),
              (Bytes{0x07, 0x01, 0x34, 0x12, 0xFF, 0xFF, 2, 0, 3, 0}));
    EXPECT_EQ(EncodeWebTouch({{{false, 0, 0}, {true, 1, 0}}}),
              (Bytes{0x07, 0x02, 0, 0, 0, 0, 1, 0, 0, 0}));
    EXPECT_EQ(EncodeWebLights(0, 0, 128, 1), (Bytes{0x86, 0, 0, 128, 1}));
}

TEST(WebMessages, LongTextIsCutBeforeACharacterNotInsideIt) {
    WebHello hello;
    // 127 two-byte characters and one more: 256 bytes, cut to 254, not 255.
    for (int i = 0; i < 128; ++i) {
        hello.name += "\xC3\xA9";
    }
    Bytes encoded = EncodeWebHello(hello);
    auto decoded = DecodeWebMessage(encoded.data(), encoded.size());
    // The decoder refuses broken UTF-8, so a cut through the middle of a character would fail
    // here, before the size is looked at.
    ASSERT_TRUE(std::holds_alternative<WebHello>(decoded));
    EXPECT_EQ(std::get<WebHello>(decoded).name.size(), 254u);
}

struct DecodeCase {
    const char* what;
    Bytes bytes;
    WebMessage expected;
};

class WebMessageDecoding : public ::testing::TestWithParam<DecodeCase> {};

TEST_P(WebMessageDecoding, GivesTheMessageOrRefusesIt) {
    const DecodeCase& c = GetParam();
    // Equality covers both the kind of message and its fields, so a right value under the wrong
    // type fails too.
    EXPECT_EQ(DecodeWebMessage(c.bytes.data(), c.bytes.size()), c.expected) << c.what;
}

WebHello HelloWith(const std::string& configuration, const std::string& name) {
    WebHello hello = SampleHello();
    hello.configuration = configuration;
    hello.name = name;
    return hello;
}

// Takes raw bytes so that a case can carry invalid UTF-8. Each text must stay within 255 bytes,
// since the cast keeps only the low byte: 256 would be written as length 0.
Bytes HelloBytes(const Bytes& configuration, const Bytes& name) {
    return Concat({{0x01, 0x01},
                   DeviceBytes,
                   UUIDBytes,
                   {static_cast<unsigned char>(configuration.size())},
                   configuration,
                   {static_cast<unsigned char>(name.size())},
                   name});
}

// What a refused message compares equal to: the variant's empty state, which the last test checks
// for as std::monostate.
const WebMessage Malformed{};

// The bad texts are C0 AF, a two-byte form of U+002F; ED A0 80, which is U+D800; and F4 90 80 80,
// which is U+110000, one past the last code point. That last one sits in the configuration, so
// both texts are covered. Fourteen bytes of 0x06 make a sensors message one byte too long, as a
// whole one has 13. With no finger down, the coordinates 9, 9 are still expected back.
INSTANTIATE_TEST_SUITE_P(
    Table, WebMessageDecoding,
    ::testing::Values(
        DecodeCase{"hello", SampleHelloBytes, SampleHello()},
        DecodeCase{"hello with empty texts", HelloBytes({}, {}), HelloWith("", "")},
        DecodeCase{"hello with UTF-8 name",
                   HelloBytes({}, Text("T\xC3\xA9l\xC3\xA9phone \xF0\x9F\x8E\xAE")),
                   HelloWith("", "T\xC3\xA9l\xC3\xA9phone \xF0\x9F\x8E\xAE")},
        DecodeCase{
            "hello of version 2",
            Concat({{0x01, 0x02}, Bytes(SampleHelloBytes.begin() + 2, SampleHelloBytes.end())}),
            Malformed},
        DecodeCase{"hello cut in the fixed part",
                   Bytes(SampleHelloBytes.begin(), SampleHelloBytes.begin() + 20), Malformed},
        DecodeCase{"hello without the name's length",
                   Concat({{0x01, 0x01}, DeviceBytes, UUIDBytes, {0}}), Malformed},
        DecodeCase{"hello whose name runs past the end",
                   Bytes(SampleHelloBytes.begin(), SampleHelloBytes.end() - 1), Malformed},
        DecodeCase{"hello with a byte after the name", Concat({SampleHelloBytes, {0}}), Malformed},
        DecodeCase{"hello with a broken UTF-8 name", HelloBytes({}, {0xC3}), Malformed},
        DecodeCase{"hello with an overlong UTF-8 form", HelloBytes({}, {0xC0, 0xAF}), Malformed},
        DecodeCase{"hello with a UTF-16 surrogate", HelloBytes({}, {0xED, 0xA0, 0x80}), Malformed},
        DecodeCase{"hello with a code point past U+10FFFF",
                   HelloBytes({0xF4, 0x90, 0x80, 0x80}, {}), Malformed},
        DecodeCase{"press", {0x02, 3, 1}, WebButton{3, true}},
        DecodeCase{"release", {0x02, 200, 0}, WebButton{200, false}},
        DecodeCase{"button state 2", {0x02, 3, 2}, Malformed},
        DecodeCase{"button cut short", {0x02, 3}, Malformed},
        DecodeCase{"button too long", {0x02, 3, 1, 0}, Malformed},
        DecodeCase{"motion", {0x03, 0x05, 0x00, 0xFB, 0xFF}, WebMotion{5, -5}},
        DecodeCase{
            "motion at the limits", {0x03, 0x00, 0x80, 0xFF, 0x7F}, WebMotion{-32768, 32767}},
        DecodeCase{"motion cut short", {0x03, 0x05, 0x00, 0xFB}, Malformed},
        DecodeCase{"sensors",
                   {0x06, 0x84, 0x03, 0xFF, 0xFF, 0, 0, 0, 0, 0xD5, 0x03, 0x00, 0x80},
                   WebSensors{{900, -1, 0}, {0, 981, -32768}}},
        DecodeCase{"sensors at the limits",
                   {0x06, 0xFF, 0x7F, 0x00, 0x80, 0xFF, 0x7F, 0x00, 0x80, 0xFF, 0x7F, 0x00, 0x80},
                   WebSensors{{32767, -32768, 32767}, {-32768, 32767, -32768}}},
        DecodeCase{"sensors cut short", Bytes{0x06, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11}, Malformed},
        DecodeCase{"sensors too long", Bytes(14, 0x06), Malformed},
        DecodeCase{"two fingers",
                   {0x07, 0x03, 0x34, 0x12, 0xFF, 0xFF, 0x00, 0x00, 0x01, 0x80},
                   WebTouch{{{true, 0x1234, 0xFFFF}, {true, 0, 0x8001}}}},
        DecodeCase{"the second finger alone",
                   {0x07, 0x02, 0, 0, 0, 0, 5, 0, 6, 0},
                   WebTouch{{{false, 0, 0}, {true, 5, 6}}}},
        DecodeCase{"no finger",
                   {0x07, 0x00, 9, 0, 9, 0, 0, 0, 0, 0},
                   WebTouch{{{false, 9, 9}, {false, 0, 0}}}},
        DecodeCase{"a third finger", {0x07, 0x04, 0, 0, 0, 0, 0, 0, 0, 0}, Malformed},
        DecodeCase{"touch cut short", {0x07, 0x01, 0, 0, 0, 0, 0, 0, 0}, Malformed},
        DecodeCase{"lights sent to the server", {0x86, 0, 0, 128, 1}, Malformed},
        DecodeCase{"heartbeat", {0x04}, WebHeartbeat{}},
        DecodeCase{"heartbeat with a byte more", {0x04, 0x00}, Malformed},
        DecodeCase{"a reply type sent to the server", {0x84}, Malformed},
        DecodeCase{"a vibration sent to the server", {0x83, 0, 0}, Malformed},
        DecodeCase{"unknown type", {0x05, 1, 2}, Malformed}, DecodeCase{"nothing", {}, Malformed},
        DecodeCase{"more than 512 bytes", Concat({{0x04}, Bytes(512, 0)}), Malformed}));

TEST(WebMessages, EveryCutOfAValidMessageIsRefused) {
    for (const Bytes& message :
         {SampleHelloBytes, EncodeWebButton({1, true}), EncodeWebMotion({1, 2}),
          EncodeWebSensors({{1, 2, 3}, {4, 5, 6}}), EncodeWebTouch({{{true, 1, 2}, {}}})}) {
        // Starts at zero bytes and stops one short of the whole message, which would be valid: the
        // 49-byte hello gives 49 cuts, from 0 to 48.
        for (std::size_t length = 0; length < message.size(); ++length) {
            // The buffer still holds the whole message, so only the length passed tells the
            // decoder where to stop.
            EXPECT_TRUE(
                std::holds_alternative<std::monostate>(DecodeWebMessage(message.data(), length)))
                << "type " << int(message[0]) << ", " << length << " bytes";
        }
    }
}

} // namespace
