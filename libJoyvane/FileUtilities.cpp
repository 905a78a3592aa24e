/*
 * Small file helpers over stdio and POSIX calls that share no state. A missing HOME or a copy
 * whose files cannot be opened throws, while later failures of a copy, a deletion or a save come
 * back as false.
 */
#include "FileUtilities.h"
#include "FileDataSink.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <stdexcept>

namespace Joyvane {

std::string UserFolderPath() {
    const char* home = std::getenv("HOME");
    if (home == nullptr) {
        throw std::runtime_error("Could not determine user's HOME directory.");
    }
    return std::string(home) + "/.JoyvaneServer";
}

std::string ShareFolderPath() {
    return JOYVANE_SHARE_DIR;
}

void MakeFolder(const std::string& path, mode_t mode) {
    // A folder that already exists is left as it is, and no failure is reported.
    mkdir(path.c_str(), mode);
}

bool FileExists(const std::string& path) {
    std::FILE* file = std::fopen(path.c_str(), "r");
    if (file == nullptr) {
        return false;
    }
    std::fclose(file);
    return true;
}

bool CopyFile(const std::string& source, const std::string& destination) {
    std::FILE* in = std::fopen(source.c_str(), "rb");
    if (in == nullptr) {
        throw std::runtime_error(source + ": File not found.");
    }
    std::FILE* out = std::fopen(destination.c_str(), "wb");
    if (out == nullptr) {
        // The exception would otherwise leave the source file open.
        std::fclose(in);
        throw std::runtime_error(destination + ": File could not be opened for writing.");
    }
    char chunk[1024];
    bool whole = true;
    for (;;) {
        const std::size_t count = std::fread(chunk, 1, sizeof chunk, in);
        if (count == 0) {
            break;
        }
        if (std::fwrite(chunk, 1, count, out) != count) {
            whole = false;
            break;
        }
    }
    // A count of 0 ends the loop both at the end of the file and on an error; this tells them
    // apart.
    if (std::ferror(in)) {
        whole = false;
    }
    std::fclose(in);
    // Buffered bytes reach the disk only here, so a full disk may show up first at close.
    if (std::fclose(out) != 0) {
        whole = false;
    }
    return whole;
}

bool DeleteFile(const std::string& path) {
    return unlink(path.c_str()) == 0;
}

bool WriteFileAtomically(const std::string& path, const std::function<bool(DataSink&)>& write) {
    // Short whatever the file's name, so that every name the file system takes can be saved.
    const std::size_t slash = path.rfind('/');
    // The slash is kept, so "a/b.txt" gives "a/.saving-XXXXXX", and a bare name gives a file in
    // the current folder. Staying in the same folder lets rename replace the target in one step.
    std::string temporaryPath =
        (slash == std::string::npos ? std::string() : path.substr(0, slash + 1)) + ".saving-XXXXXX";
    // mkstemp creates the file and writes its real name over the six X's, so the string has to be
    // writable.
    const int descriptor = mkstemp(temporaryPath.data());
    if (descriptor < 0) {
        return false;
    }
    // Just the name is needed, as the sink opens the file itself.
    close(descriptor);
    bool saved = false;
    try {
        FileDataSink sink(temporaryPath);
        saved = write(sink);
        // Close comes first in the expression so that it runs even when write returned false.
        saved = sink.Close() && saved;
    } catch (const std::runtime_error&) {
        saved = false;
    }
    if (!saved || std::rename(temporaryPath.c_str(), path.c_str()) != 0) {
        unlink(temporaryPath.c_str());
        return false;
    }
    return true;
}

} // namespace Joyvane
