/*
 * Writes bytes to a file through stdio and remembers a failure until Close reports it.
 */
#include "FileDataSink.h"

#include <stdexcept>

namespace Joyvane {

FileDataSink::FileDataSink(const std::string& path) : DataSink(path) {
    file = std::fopen(path.c_str(), "wb");
    if (file == nullptr) {
        throw std::runtime_error("Could not open file " + path + ".\n");
    }
}

FileDataSink::~FileDataSink() {
    Close();
}

int FileDataSink::Write(const void* data, int length) {
    if (length <= 0) {
        return -1;
    }
    if (file == nullptr) {
        failed = true;
        return -1;
    }
    size_t count = std::fwrite(data, 1, static_cast<size_t>(length), file);
    // A short write still returns its count, so the flag is what carries the loss to Close.
    if (count < static_cast<size_t>(length)) {
        failed = true;
    }
    return count == 0 ? -1 : static_cast<int>(count);
}

bool FileDataSink::Close() {
    if (file != nullptr) {
        if (std::fflush(file) != 0) {
            failed = true;
        }
        if (std::fclose(file) != 0) {
            failed = true;
        }
        // Makes a second Close, such as the destructor's, skip the file and just report the flag.
        file = nullptr;
    }
    return !failed;
}

} // namespace Joyvane
