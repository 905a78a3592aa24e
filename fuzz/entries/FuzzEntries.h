#pragma once

#include <cstddef>
#include <cstdint>

// What the fuzzers and the fuzz regression test feed arbitrary bytes to. Each returns 0; a
// finding aborts the process (a sanitizer report, or Require below).
namespace Fuzz {

// A .gamepad package, text only and with its images.
int GamePadText(const uint8_t* data, size_t size);
int GamePadImages(const uint8_t* data, size_t size);
// A .config file, loaded, saved and loaded again.
int ConfigurationFile(const uint8_t* data, size_t size);
// Key names both ways and UUID text.
int KeyNames(const uint8_t* data, size_t size);
// A byte stream on one control connection of a running server.
int ControlConnection(const uint8_t* data, size_t size);
// A run of datagrams through the input loop's handler.
int InputDatagrams(const uint8_t* data, size_t size);
// The files of the device access rules, as text and read at start-up.
int DeviceAccessFiles(const uint8_t* data, size_t size);
// One WebSocket message of the web gamepad, decoded.
int WebMessages(const uint8_t* data, size_t size);
// What a connection to the web port sends: a request head, then WebSocket frames.
int WebPortStream(const uint8_t* data, size_t size);
// What a connection to the web port sends first when it starts a TLS handshake.
int WebTlsHandshake(const uint8_t* data, size_t size);
// The system's keyboard layout file, /etc/default/keyboard.
int KeyboardDefaults(const uint8_t* data, size_t size);

// Aborts with the broken rule: a finding that no sanitizer would see.
void Require(bool condition, const char* rule);

} // namespace Fuzz
