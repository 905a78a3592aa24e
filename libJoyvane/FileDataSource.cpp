/*
 * Reads a file forward through stdio, reporting both the end of data and a read error as -1.
 */
#include "FileDataSource.h"

#include <stdexcept>

namespace Joyvane {

FileDataSource::FileDataSource(const std::string& path) : DataSource(path) {
    file = std::fopen(path.c_str(), "rb");
    if (file == nullptr) {
        throw std::runtime_error("Could not open file " + path + ".\n");
    }
}

FileDataSource::~FileDataSource() {
    // Never null here: the constructor throws when the open fails, and then no destructor runs.
    std::fclose(file);
}

int FileDataSource::Read(void* buffer, int length) {
    if (length <= 0) {
        return -1;
    }
    size_t count = std::fread(buffer, 1, static_cast<size_t>(length), file);
    return count == 0 ? -1 : static_cast<int>(count);
}

int FileDataSource::Skip(int count) {
    // A negative count would move backwards, which no source of the family does.
    if (count <= 0) {
        return 0;
    }
    long before = std::ftell(file);
    // A file that cannot seek, such as a pipe, ends here with 0 skipped.
    if (before < 0 || std::fseek(file, count, SEEK_CUR) != 0) {
        return 0;
    }
    long after = std::ftell(file);
    return after < before ? 0 : static_cast<int>(after - before);
}

} // namespace Joyvane
