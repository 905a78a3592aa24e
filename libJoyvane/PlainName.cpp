#include "PlainName.h"

#include "Utf8.h"

namespace Joyvane {

namespace {

constexpr char32_t ReplacementCharacter = 0xFFFD;

// C0 and C1 controls, DEL, and the line and paragraph separators: each breaks or moves text.
bool IsBreaking(char32_t c) {
    return c < 0x20 || (c >= 0x7F && c <= 0x9F) || c == 0x2028 || c == 0x2029;
}

// Bidirectional marks, embeddings, overrides and isolates reorder what follows them (a name
// that ends in "3pm.exe" shown as "exe.mp3"); zero-width spaces, joiners of words and byte
// order marks make two names that look alike differ.
bool IsHidden(char32_t c) {
    return c == 0x061C || c == 0x200B || c == 0x200E || c == 0x200F ||
           (c >= 0x202A && c <= 0x202E) || (c >= 0x2060 && c <= 0x2064) ||
           (c >= 0x2066 && c <= 0x2069) || c == 0xFEFF;
}

} // namespace

std::string PlainName(std::string_view name) {
    std::string out;
    bool pendingSpace = false;
    for (std::size_t offset = 0; offset < name.size();) {
        char32_t c = NextCodePoint(name, offset).value_or(ReplacementCharacter);
        if (IsHidden(c)) {
            continue;
        }
        if (c == ' ' || IsBreaking(c)) {
            pendingSpace = !out.empty();
            continue;
        }
        std::string next = pendingSpace ? " " : "";
        AppendUtf8(next, c);
        if (out.size() + next.size() > MaxNameBytes) {
            break;
        }
        out += next;
        pendingSpace = false;
    }
    return out;
}

} // namespace Joyvane
