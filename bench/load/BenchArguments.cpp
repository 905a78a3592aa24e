/*
 * Reads positional arguments with atoi, so text that is no number gives 0, not the fallback.
 */
#include "BenchArguments.h"

#include <cstdlib>

int BenchArguments::Get(int index, int fallback) const {
    return argc > index ? std::atoi(argv[index]) : fallback;
}
