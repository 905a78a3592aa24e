/*
 * Locale-independent character tests, trimming and number reading for plain C strings.
 */
#include "StringUtilities.h"

#include <locale.h>
#include <stdlib.h>

#include <cassert>
#include <cstring>

namespace Joyvane {

char AsciiUpper(char c) {
    return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c;
}

char AsciiLower(char c) {
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

// The range from tab to carriage return is codes 9 to 13.
bool IsAsciiSpace(char c) {
    return c == ' ' || (c >= '\t' && c <= '\r');
}

// Edits the caller's buffer and returns a pointer into it; an all-blank string ends up empty, and
// the second loop stops at its zero byte.
char* Trim(char* string) {
    char* end = string + std::strlen(string);
    while (end > string && IsAsciiSpace(end[-1])) {
        *--end = '\0';
    }
    while (IsAsciiSpace(*string)) {
        ++string;
    }
    return string;
}

bool IsNumeric(const char* string) {
    assert(string != nullptr);
    if (*string == '\0') {
        return false;
    }
    for (; *string != '\0'; ++string) {
        if (*string < '0' || *string > '9') {
            return false;
        }
    }
    return true;
}

long ReadLong(const char* text, int base) {
    // The "C" locale object is never freed: it lives as long as the program.
    static const locale_t cLocale = newlocale(LC_ALL_MASK, "C", nullptr);
    // Text that does not start with a number gives 0, the same as a real 0.
    return strtol_l(text, nullptr, base, cLocale);
}

} // namespace Joyvane
