/*
 * Prints the broken rule to stderr before aborting, so the log names it.
 */
#include "FuzzEntries.h"

#include <cstdio>
#include <cstdlib>

namespace Fuzz {

void Require(bool condition, const char* rule) {
    if (!condition) {
        std::fprintf(stderr, "fuzz finding: broken rule: %s\n", rule);
        std::abort();
    }
}

} // namespace Fuzz
