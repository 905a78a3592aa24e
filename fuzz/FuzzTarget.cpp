/*
 * Hands each libFuzzer input to the entry that JOYVANE_FUZZ_ENTRY names.
 */
#include "FuzzEntries.h"

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    return Fuzz::JOYVANE_FUZZ_ENTRY(data, size);
}
