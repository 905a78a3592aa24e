/*
 * Holds HOME in an optional, so that a variable that was unset is unset again, not left empty.
 */
#include "SavedHome.h"

#include <cstdlib>

namespace JoyvaneTest {

SavedHome::SavedHome() {
    if (const char* value = std::getenv("HOME")) {
        home = value;
    }
}

SavedHome::~SavedHome() {
    if (home) {
        setenv("HOME", home->c_str(), 1);
    } else {
        unsetenv("HOME");
    }
}

} // namespace JoyvaneTest
