#include "StringUtilities.h"

#include <cassert>
#include <cctype>
#include <cstring>

namespace Joyvane {

namespace {

// Bytes above 127 are not white space; the cast keeps isspace defined for them.
bool IsSpace(char c) {
    return std::isspace(static_cast<unsigned char>(c)) != 0;
}

} // namespace

char* Trim(char* string) {
    char* end = string + std::strlen(string);
    while (end > string && IsSpace(end[-1])) {
        *--end = '\0';
    }
    while (IsSpace(*string)) {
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

} // namespace Joyvane
