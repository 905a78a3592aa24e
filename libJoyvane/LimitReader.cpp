#include "LimitReader.h"

#include <algorithm>

namespace Joyvane {

LimitReader::LimitReader(DataSource& inner, int length)
    : DataSource(inner.GetName()), inner(inner), remaining(std::max(length, 0)) {}

LimitReader::~LimitReader() {
    Skip(remaining);
}

int LimitReader::Read(void* buffer, int length) {
    if (remaining == 0) {
        return -1;
    }
    int result = inner.Read(buffer, std::clamp(length, 0, remaining));
    if (result > 0) {
        remaining -= result;
    }
    return result;
}

int LimitReader::Skip(int count) {
    if (remaining == 0) {
        return 0;
    }
    int result = inner.Skip(std::clamp(count, 0, remaining));
    if (result > 0) {
        remaining -= result;
    }
    return std::max(result, 0);
}

} // namespace Joyvane
