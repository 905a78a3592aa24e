#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace Joyvane {

// The code point that starts at text[offset], moving offset past it; nullopt for a byte that
// starts no well-formed character (an overlong form, a surrogate, a value past U+10FFFF or a
// cut sequence), and offset then moves past that one byte.
std::optional<char32_t> NextCodePoint(std::string_view text, std::size_t& offset);

// Appends the UTF-8 bytes of a code point up to U+10FFFF.
void AppendUtf8(std::string& out, char32_t codePoint);

// True when the bytes are well-formed UTF-8.
bool IsValidUtf8(std::string_view text);

} // namespace Joyvane
