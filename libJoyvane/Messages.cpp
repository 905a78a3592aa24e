/*
 * Builds and reads the control connection's messages as flat byte vectors. Encoders start from
 * Message or ValueMessage, which size the vector and write the header, then fill the body that
 * begins at byte 16. Decoders first copy their input into a zero-filled array of the full layout
 * size with Fixed, so later reads at constant offsets stay inside it however short the input was.
 * The encoder and decoder of one message share the same size constants, so a changed layout has to
 * change in both. No state is kept between calls.
 */
#include "Messages.h"
#include "ByteOrder.h"

#include <algorithm>
#include <cstring>

namespace Joyvane {

namespace {

constexpr std::size_t SessionIDSize = 4;
constexpr std::size_t DeviceIDSize = 16;
constexpr std::size_t UUIDSize = 16;

// A copy of the first Size bytes of the input, zero where the input ends early.
template <std::size_t Size> std::array<unsigned char, Size> Fixed(ByteView bytes) {
    std::array<unsigned char, Size> fixed{};
    // Input beyond Size is dropped without notice, so trailing data in a body is not an error.
    std::copy_n(bytes.begin(), std::min(Size, bytes.size()), fixed.begin());
    return fixed;
}

// The text of a fixed-width field, whose last byte counts as NUL whatever it holds.
std::string ReadText(const unsigned char* field, std::size_t width) {
    const char* text = reinterpret_cast<const char*>(field);
    // The search stops one byte short of the width, so 32 bytes with no NUL give 31 characters and
    // nothing after the field is read.
    return std::string(text, strnlen(text, width - 1));
}

// At most width - 1 bytes of the text, NUL-padded to the width.
void WriteText(unsigned char* field, std::size_t width, const std::string& text) {
    std::memset(field, 0, width);
    std::memcpy(field, text.data(), std::min(text.size(), width - 1));
}

// The length goes into the header as given, while size is the whole allocation, header included;
// size must be at least 16 for Encode to fit. Body bytes start as zero.
Bytes Message(uint32_t type, uint32_t length, uint64_t timestamp, std::size_t size) {
    Bytes message(size);
    MessageHeader{type, length, timestamp}.Encode(message.data());
    return message;
}

// Gives 20 bytes: the header with length 4, then the value at offset 16.
Bytes ValueMessage(uint32_t type, uint32_t value, uint64_t timestamp) {
    Bytes message = Message(type, 4, timestamp, MessageHeader::Size + 4);
    PutUInt32(message.data() + MessageHeader::Size, value);
    return message;
}

} // namespace

OpenSessionRequest DecodeOpenSessionRequest(ByteView body) {
    auto fixed = Fixed<DeviceIDSize + TextFieldSize>(body);
    OpenSessionRequest request;
    std::copy_n(fixed.begin(), DeviceIDSize, request.deviceID.begin());
    request.name = ReadText(fixed.data() + DeviceIDSize, TextFieldSize);
    return request;
}

uint32_t DecodeSessionRequest(ByteView body) {
    return DecodeReplyValue(body);
}

GamePadRequest DecodeGamePadRequest(ByteView body) {
    auto fixed = Fixed<SessionIDSize + UUIDSize>(body);
    GamePadRequest request;
    request.sessionID = GetUInt32(fixed.data());
    std::copy_n(fixed.begin() + SessionIDSize, UUIDSize, request.uuid.begin());
    return request;
}

SelectConfigurationRequest DecodeSelectConfigurationRequest(ByteView body) {
    auto fixed = Fixed<SessionIDSize + TextFieldSize>(body);
    SelectConfigurationRequest request;
    request.sessionID = GetUInt32(fixed.data());
    request.name = ReadText(fixed.data() + SessionIDSize, TextFieldSize);
    return request;
}

Bytes EncodeOpenSessionRequest(const OpenSessionRequest& request, uint64_t timestamp) {
    const std::size_t length = DeviceIDSize + TextFieldSize;
    Bytes message =
        Message(OpenSessionRequestType, length, timestamp, MessageHeader::Size + length);
    unsigned char* body = message.data() + MessageHeader::Size;
    std::copy(request.deviceID.begin(), request.deviceID.end(), body);
    WriteText(body + DeviceIDSize, TextFieldSize, request.name);
    return message;
}

Bytes EncodeGamePadListRequest(uint32_t sessionID, uint64_t timestamp) {
    return ValueMessage(GamePadListRequestType, sessionID, timestamp);
}

Bytes EncodeGamePadRequest(const GamePadRequest& request, uint64_t timestamp) {
    const std::size_t length = SessionIDSize + UUIDSize;
    Bytes message = Message(GamePadRequestType, length, timestamp, MessageHeader::Size + length);
    unsigned char* body = message.data() + MessageHeader::Size;
    PutUInt32(body, request.sessionID);
    std::copy(request.uuid.begin(), request.uuid.end(), body + SessionIDSize);
    return message;
}

Bytes EncodeConfigurationListRequest(uint32_t sessionID, uint64_t timestamp) {
    return ValueMessage(ConfigurationListRequestType, sessionID, timestamp);
}

Bytes EncodeSelectConfigurationRequest(const SelectConfigurationRequest& request,
                                       uint64_t timestamp) {
    const std::size_t length = SessionIDSize + TextFieldSize;
    Bytes message =
        Message(SelectConfigurationRequestType, length, timestamp, MessageHeader::Size + length);
    unsigned char* body = message.data() + MessageHeader::Size;
    PutUInt32(body, request.sessionID);
    WriteText(body + SessionIDSize, TextFieldSize, request.name);
    return message;
}

Bytes EncodeSessionReply(uint32_t sessionID, uint64_t timestamp) {
    return ValueMessage(SessionReplyType, sessionID, timestamp);
}

Bytes EncodeGamePadListReply(const std::vector<GamePadRecord>& gamePads, uint64_t timestamp) {
    // The header's length stays 4 whatever the number of records, so a reader has to work out the
    // record bytes from the count: two gamepads give 20 + 2 * 48 = 116 bytes, with records at 20
    // and 68.
    Bytes message =
        ValueMessage(GamePadListReplyType, static_cast<uint32_t>(gamePads.size()), timestamp);
    std::size_t offset = message.size();
    // Resizing may move the buffer, so pointers into the message are taken only after this line.
    message.resize(offset + gamePads.size() * GamePadRecordSize);
    for (const GamePadRecord& gamePad : gamePads) {
        std::copy(gamePad.uuid.begin(), gamePad.uuid.end(), message.begin() + offset);
        WriteText(message.data() + offset + UUIDSize, TextFieldSize, gamePad.name);
        offset += GamePadRecordSize;
    }
    return message;
}

Bytes EncodeConfigurationListReply(const std::vector<std::string>& names, uint64_t timestamp) {
    // The count includes the default record, so it is 1 for an empty list. Two names give a count
    // of 3 and records at 20, 52 and 84.
    Bytes message = ValueMessage(ConfigurationListReplyType,
                                 static_cast<uint32_t>(names.size() + 1), timestamp);
    std::size_t offset = message.size();
    message.resize(offset + (names.size() + 1) * NameRecordSize);
    WriteText(message.data() + offset, NameRecordSize, DefaultConfigurationName);
    for (const std::string& name : names) {
        // Advancing before the write steps over the default record on the first turn.
        offset += NameRecordSize;
        WriteText(message.data() + offset, NameRecordSize, name);
    }
    return message;
}

Bytes EncodeSelectConfigurationReply(uint64_t timestamp) {
    // The body is the single zero byte left by the vector's initialisation.
    return Message(SelectConfigurationReplyType, 1, timestamp, MessageHeader::Size + 1);
}

Bytes EncodeGamePadDataReply(uint32_t size, uint64_t timestamp) {
    return ValueMessage(GamePadDataReplyType, size, timestamp);
}

Bytes EncodeErrorReply(const std::string& text, uint64_t timestamp) {
    Bytes message = Message(ErrorReplyType, ErrorReplyBodySize, timestamp,
                            MessageHeader::Size + ErrorReplyBodySize);
    unsigned char* body = message.data() + MessageHeader::Size;
    // The code is 1 for every error built here; only the text tells them apart.
    PutUInt32(body, 1);
    WriteText(body + 4, TextFieldSize, text);
    return message;
}

uint32_t DecodeReplyValue(ByteView body) {
    // The temporary array lives until the end of the full expression, so the pointer stays valid
    // while the value is read.
    return GetUInt32(Fixed<4>(body).data());
}

uint8_t DecodeSelectConfigurationReply(ByteView body) {
    return Fixed<1>(body)[0];
}

ErrorReply DecodeErrorReply(ByteView body) {
    auto fixed = Fixed<ErrorReplyBodySize>(body);
    return ErrorReply{GetUInt32(fixed.data()), ReadText(fixed.data() + 4, TextFieldSize)};
}

GamePadRecord DecodeGamePadRecord(ByteView record) {
    auto fixed = Fixed<GamePadRecordSize>(record);
    GamePadRecord gamePad;
    std::copy_n(fixed.begin(), UUIDSize, gamePad.uuid.begin());
    gamePad.name = ReadText(fixed.data() + UUIDSize, TextFieldSize);
    return gamePad;
}

std::string DecodeNameRecord(ByteView record) {
    // ReadText returns its own string, so nothing points into the temporary array once it is gone.
    return ReadText(Fixed<NameRecordSize>(record).data(), NameRecordSize);
}

} // namespace Joyvane
