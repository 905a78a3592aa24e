#pragma once

namespace Joyvane {

// Case changes and character classes of plain ASCII, byte by byte, whatever the locale: file
// contents, key names and wire texts must not read differently on a Turkish desktop, where the
// C library lower-cases "I" to a dotless i that no single byte holds.
char AsciiUpper(char c);
char AsciiLower(char c);
bool IsAsciiSpace(char c);

// Overwrites trailing white space with zero bytes and returns the first non-blank character.
char* Trim(char* string);

// True when the string is not empty and holds only the digits 0 to 9.
bool IsNumeric(const char* string);

// strtol as it reads in the "C" locale, whatever locale the program runs in.
long ReadLong(const char* text, int base);

} // namespace Joyvane
