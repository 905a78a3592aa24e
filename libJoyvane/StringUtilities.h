#pragma once

namespace Joyvane {

// Overwrites trailing white space with zero bytes and returns the first non-blank character.
char* Trim(char* string);

// True when the string is not empty and holds only the digits 0 to 9.
bool IsNumeric(const char* string);

} // namespace Joyvane
