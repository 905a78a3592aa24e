#pragma once

#include "MessageHeader.h"
#include "Uuid.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace Joyvane {

// The control connection's wire layouts. Every message opens with a MessageHeader; integers
// are big-endian; text fields are fixed-width and NUL-terminated, so at most 31 bytes of a
// 32-byte field count. Decoders read bytes past the end of what they are given as zero,
// the way the server reads a body into a zero-filled buffer, so any input is safe.

using Bytes = std::vector<unsigned char>;
using ByteView = std::span<const unsigned char>;

constexpr uint32_t MaxRequestBodySize = 48;
constexpr std::size_t TextFieldSize = 32;
constexpr std::size_t GamePadRecordSize = 48;
constexpr std::size_t NameRecordSize = 32;
constexpr std::size_t ErrorReplyBodySize = 36;
// The name a client selects for the gamepad's own keys; always first in a configuration list.
inline constexpr char DefaultConfigurationName[] = "<Default>";

struct OpenSessionRequest {
    std::array<unsigned char, 16> deviceID{};
    std::string name;
};

struct GamePadRequest {
    uint32_t sessionID = 0;
    UUID uuid{};
};

struct SelectConfigurationRequest {
    uint32_t sessionID = 0;
    std::string name;
};

struct GamePadRecord {
    UUID uuid{};
    std::string name;
};

struct ErrorReply {
    uint32_t code = 0;
    std::string text;
};

// Request bodies, the bytes after the header.
OpenSessionRequest DecodeOpenSessionRequest(ByteView body);
// The body of GamePadListRequest and ConfigurationListRequest: a session ID.
uint32_t DecodeSessionRequest(ByteView body);
GamePadRequest DecodeGamePadRequest(ByteView body);
SelectConfigurationRequest DecodeSelectConfigurationRequest(ByteView body);

// Whole requests, header included.
Bytes EncodeOpenSessionRequest(const OpenSessionRequest& request, uint64_t timestamp);
Bytes EncodeGamePadListRequest(uint32_t sessionID, uint64_t timestamp);
Bytes EncodeGamePadRequest(const GamePadRequest& request, uint64_t timestamp);
Bytes EncodeConfigurationListRequest(uint32_t sessionID, uint64_t timestamp);
Bytes EncodeSelectConfigurationRequest(const SelectConfigurationRequest& request,
                                       uint64_t timestamp);

// Whole replies, header and records included. A GamePadDataReply is followed on the wire by
// the package's bytes, which are not part of it.
Bytes EncodeSessionReply(uint32_t sessionID, uint64_t timestamp);
Bytes EncodeGamePadListReply(const std::vector<GamePadRecord>& gamePads, uint64_t timestamp);
// The stored names follow the record of DefaultConfigurationName.
Bytes EncodeConfigurationListReply(const std::vector<std::string>& names, uint64_t timestamp);
Bytes EncodeSelectConfigurationReply(uint64_t timestamp);
Bytes EncodeGamePadDataReply(uint32_t size, uint64_t timestamp);
Bytes EncodeErrorReply(const std::string& text, uint64_t timestamp);

// Reply parts, for clients. The 4-byte body of SessionReply (session ID), GamePadListReply and
// ConfigurationListReply (record count) and GamePadDataReply (package size).
uint32_t DecodeReplyValue(ByteView body);
uint8_t DecodeSelectConfigurationReply(ByteView body);
ErrorReply DecodeErrorReply(ByteView body);
GamePadRecord DecodeGamePadRecord(ByteView record);
std::string DecodeNameRecord(ByteView record);

} // namespace Joyvane
