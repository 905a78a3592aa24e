/*
 * Fixes the byte layout of the messages by comparing what the encoders give with bytes spelled out
 * in hex, then feeds the decoders bodies that are whole, too short or without a NUL. The
 * spelled-out bytes matter because a round trip alone would still pass if encoder and decoder
 * shared a mistake. Encoders return a 16-byte header (type, body length, stamp) and what follows
 * it, while decoders take only the part after the header, so tests that chain the two cut the
 * header off first.
 */
#include "Messages.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using namespace Joyvane;

// Bytes from a readable form: hex pairs, blanks ignored.
Bytes Hex(const std::string& text) {
    Bytes bytes;
    std::string digits;
    for (char c : text) {
        if (c != ' ') {
            digits += c;
        }
    }
    // Testing i + 1 keeps to whole pairs: an odd last digit is dropped, and an empty text gives no
    // bytes, where size() - 1 would wrap around.
    for (std::size_t i = 0; i + 1 < digits.size(); i += 2) {
        bytes.push_back(static_cast<unsigned char>(std::stoul(digits.substr(i, 2), nullptr, 16)));
    }
    return bytes;
}

// A text field: the text's bytes, NUL-padded to width.
std::string Field(const std::string& text, std::size_t width) {
    std::string hex;
    char pair[3];
    // A text longer than width is cut here without a NUL, so a row with an overlong name must pass
    // the 31 bytes it expects to survive.
    for (std::size_t i = 0; i < width; ++i) {
        // Where char is signed, a byte such as 0xe9 would otherwise reach %02x as ffffffe9, of
        // which pair could hold only ff.
        unsigned char c = i < text.size() ? static_cast<unsigned char>(text[i]) : 0;
        std::snprintf(pair, sizeof pair, "%02x", c);
        hex += pair;
    }
    return hex;
}

// The four low bytes all differ, so a wrong byte order shows in the header of whichever message
// has it.
const uint64_t Stamp = 0x0000000065a1b2c3;
const std::string StampHex = "00000000 65a1b2c3";
const UUID SomeUUID = {0x01, 0x23, 0x45, 0x67, 0x89, 0xab, 0xcd, 0xef,
                       0xfe, 0xdc, 0xba, 0x98, 0x76, 0x54, 0x32, 0x10};
const std::string SomeUUIDHex = "0123456789abcdef fedcba9876543210";

// One row of the table: encoded is the encoder's own output, made while the table is built, and
// expected is the hex it must equal.
struct Golden {
    const char* what;
    Bytes encoded;
    std::string expected;
};

// Each row runs as a test of its own, so one wrong message does not hide the others.
class MessageEncoding : public ::testing::TestWithParam<Golden> {};

TEST_P(MessageEncoding, MatchesGoldenBytes) {
    EXPECT_EQ(GetParam().encoded, Hex(GetParam().expected)) << GetParam().what;
}

// Longer than a 32-byte name field, so an encoder has to cut it to 31 bytes and keep the last byte
// as NUL.
const std::string LongName(40, 'n');

// The second number is the body length: 0x30 is 16 ID bytes + 32 name bytes, 0x14 is a 4-byte
// session + 16 UUID bytes, 0x24 is 4 + 32. The list replies are different: their length stays 4,
// for the count alone, and a reader works out the size of the records from that count. The
// configuration count includes "<Default>", which the encoder puts first, so no stored names give
// 1 and two give 3.
INSTANTIATE_TEST_SUITE_P(
    AllMessages, MessageEncoding,
    ::testing::Values(
        Golden{"open session",
               EncodeOpenSessionRequest(
                   {{1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16}, "Tab"}, Stamp),
               "00000001 00000030" + StampHex + "0102030405060708090a0b0c0d0e0f10" +
                   Field("Tab", 32)},
        Golden{"open session, long name cut to 31 bytes",
               EncodeOpenSessionRequest({{}, LongName}, Stamp),
               "00000001 00000030" + StampHex + std::string(32, '0') +
                   Field(std::string(31, 'n'), 32)},
        Golden{"gamepad list request", EncodeGamePadListRequest(0xdeadbeef, Stamp),
               "00000002 00000004" + StampHex + "deadbeef"},
        Golden{"gamepad request", EncodeGamePadRequest({0x01020304, SomeUUID}, Stamp),
               "00000003 00000014" + StampHex + "01020304" + SomeUUIDHex},
        Golden{"configuration list request", EncodeConfigurationListRequest(7, Stamp),
               "00000004 00000004" + StampHex + "00000007"},
        Golden{"select configuration request",
               EncodeSelectConfigurationRequest({0x0a0b0c0d, "Racing"}, Stamp),
               "00000005 00000024" + StampHex + "0a0b0c0d" + Field("Racing", 32)},
        Golden{"session reply", EncodeSessionReply(0x12345678, Stamp),
               "00000008 00000004" + StampHex + "12345678"},
        Golden{"empty gamepad list reply", EncodeGamePadListReply({}, Stamp),
               "00000009 00000004" + StampHex + "00000000"},
        Golden{"gamepad list reply",
               EncodeGamePadListReply({{SomeUUID, "Pad"}, {UUID{}, LongName}}, Stamp),
               "00000009 00000004" + StampHex + "00000002" + SomeUUIDHex + Field("Pad", 32) +
                   std::string(32, '0') + Field(std::string(31, 'n'), 32)},
        Golden{"configuration list reply, nothing stored", EncodeConfigurationListReply({}, Stamp),
               "0000000a 00000004" + StampHex + "00000001" + Field("<Default>", 32)},
        Golden{"configuration list reply",
               EncodeConfigurationListReply({"Racing", LongName}, Stamp),
               "0000000a 00000004" + StampHex + "00000003" + Field("<Default>", 32) +
                   Field("Racing", 32) + Field(std::string(31, 'n'), 32)},
        Golden{"select configuration reply", EncodeSelectConfigurationReply(Stamp),
               "0000000b 00000001" + StampHex + "00"},
        Golden{"gamepad data reply", EncodeGamePadDataReply(0x00010203, Stamp),
               "0000000c 00000004" + StampHex + "00010203"},
        Golden{"error reply", EncodeErrorReply("Invalid session.", Stamp),
               "0000000d 00000024" + StampHex + "00000001" + Field("Invalid session.", 32)},
        Golden{"error reply, long text", EncodeErrorReply(LongName, Stamp),
               "0000000d 00000024" + StampHex + "00000001" + Field(std::string(31, 'n'), 32)}));

TEST(MessageDecoding, OpenSessionRequest) {
    Bytes body = Hex("0102030405060708090a0b0c0d0e0f10" + Field("Tablet", 32));
    OpenSessionRequest request = DecodeOpenSessionRequest(body);
    EXPECT_EQ(request.deviceID, (std::array<unsigned char, 16>{1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11,
                                                               12, 13, 14, 15, 16}));
    EXPECT_EQ(request.name, "Tablet");
}

// Each body fills its text field with letters to the very end, so a decoder that relied on a NUL
// would read past it. 31 of the 32 bytes are kept. The sizes are 16 + 32 = 48 with an ID or UUID
// in front, 4 + 32 = 36 with a number in front, and 32 for a bare name.
TEST(MessageDecoding, TextFieldsWithoutNulStopAtTheirLastByte) {
    Bytes openBody(48, 'a');
    EXPECT_EQ(DecodeOpenSessionRequest(openBody).name, std::string(31, 'a'));
    Bytes selectBody = Hex("00000005");
    selectBody.resize(36, 'b');
    SelectConfigurationRequest select = DecodeSelectConfigurationRequest(selectBody);
    EXPECT_EQ(select.sessionID, 5u);
    EXPECT_EQ(select.name, std::string(31, 'b'));
    Bytes errorBody = Hex("00000001");
    errorBody.resize(36, 'c');
    EXPECT_EQ(DecodeErrorReply(errorBody).text, std::string(31, 'c'));
    EXPECT_EQ(DecodeNameRecord(Bytes(32, 'd')), std::string(31, 'd'));
    Bytes record(48, 'e');
    EXPECT_EQ(DecodeGamePadRecord(record).name, std::string(31, 'e'));
}

// Missing bytes count as zeroes at the end of a field, not at its start: a lone 01 is the top byte
// of a big-endian number and gives 0x01000000, not 1. A UUID cut after 01 23 keeps those two bytes
// and is zero from there on.
TEST(MessageDecoding, ShortInputReadsAsZeroes) {
    EXPECT_EQ(DecodeSessionRequest(Hex("01")), 0x01000000u);
    EXPECT_EQ(DecodeSessionRequest({}), 0u);
    GamePadRequest gamePad = DecodeGamePadRequest(Hex("00000009 0123"));
    EXPECT_EQ(gamePad.sessionID, 9u);
    EXPECT_EQ(gamePad.uuid, (UUID{0x01, 0x23}));
    OpenSessionRequest open = DecodeOpenSessionRequest(Hex("ff"));
    EXPECT_EQ(open.deviceID, (std::array<unsigned char, 16>{0xff}));
    EXPECT_EQ(open.name, "");
    SelectConfigurationRequest select = DecodeSelectConfigurationRequest(Hex("000000"));
    EXPECT_EQ(select.sessionID, 0u);
    EXPECT_EQ(select.name, "");
    EXPECT_EQ(DecodeSelectConfigurationReply({}), 0);
    EXPECT_EQ(DecodeErrorReply(Hex("00")).code, 0u);
}

TEST(MessageDecoding, RepliesRoundTrip) {
    // The largest values use all four bytes, so a byte lost on the way would show.
    const uint32_t values[] = {0, 1, 0x7fffffff, 0xffffffff};
    for (uint32_t value : values) {
        Bytes reply = EncodeSessionReply(value, Stamp);
        EXPECT_EQ(DecodeReplyValue(ByteView(reply).subspan(MessageHeader::Size)), value);
        EXPECT_EQ(DecodeSessionRequest(
                      ByteView(EncodeGamePadListRequest(value, 0)).subspan(MessageHeader::Size)),
                  value);
    }
    Bytes list = EncodeGamePadListReply({{SomeUUID, "Pad"}}, Stamp);
    // Records begin at byte 20, after the 16-byte header and the 4-byte count.
    GamePadRecord record = DecodeGamePadRecord(ByteView(list).subspan(20));
    EXPECT_EQ(record.uuid, SomeUUID);
    EXPECT_EQ(record.name, "Pad");
    Bytes names = EncodeConfigurationListReply({"Racing"}, Stamp);
    // Names take 32 bytes each: "<Default>" fills bytes 20 to 51, and the first stored name begins
    // at 20 + 32 = 52.
    EXPECT_EQ(DecodeNameRecord(ByteView(names).subspan(20, 32)), "<Default>");
    EXPECT_EQ(DecodeNameRecord(ByteView(names).subspan(52)), "Racing");
    Bytes error = EncodeErrorReply("Configuration not found.", Stamp);
    ErrorReply decoded = DecodeErrorReply(ByteView(error).subspan(MessageHeader::Size));
    EXPECT_EQ(decoded.code, 1u);
    EXPECT_EQ(decoded.text, "Configuration not found.");
    GamePadRequest gamePad = DecodeGamePadRequest(
        ByteView(EncodeGamePadRequest({42, SomeUUID}, 0)).subspan(MessageHeader::Size));
    EXPECT_EQ(gamePad.sessionID, 42u);
    EXPECT_EQ(gamePad.uuid, SomeUUID);
}

} // namespace
