/*
 * Prints each check's outcome and latches allMet to false after a miss.
 */
#include "Verdicts.h"

#include <cstdio>

void Verdicts::Check(const char* target, bool met) {
    std::printf("  %-46s %s\n", target, met ? "met" : "MISSED");
    allMet = allMet && met;
}
