/*
 * Keeps the web page's secret in memory and in a small file that survives restarts. Construction
 * takes the stored text if IsWellFormed accepts it, and otherwise makes and stores another.
 * Matches, Get and Renew share the text in memory under a mutex, while Store swaps the file by
 * rename, so that Read can be used on the same path by another process without a lock.
 */
#include "WebSecret.h"

#include <fcntl.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdio>
#include <stdexcept>

namespace {

constexpr std::size_t RandomBytes = 32;
// What RandomBytes give in base64url without padding; shorter text was never made here.
constexpr std::size_t SecretLength = 43;
// No file of ours is longer; a bigger one is not read whole.
constexpr std::size_t ReadLimit = 256;
// A character's position is its 6-bit value, and IsUrlSafe must accept these same 64 characters.
constexpr char Alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";

bool IsUrlSafe(char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
           c == '_';
}

// The file's text without one final newline; false when the file cannot be read.
bool ReadLine(const std::string& path, std::string& text) {
    // O_NOFOLLOW makes the open fail if path itself is a symbolic link. The constructor then
    // stores a new file, and rename replaces the link, not its target.
    int descriptor = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
    if (descriptor < 0) {
        return false;
    }
    // One byte beyond the limit, so an oversized file yields up to 257 characters and fails the
    // length check instead of being cut to something acceptable.
    std::array<char, ReadLimit + 1> buffer;
    std::size_t filled = 0;
    for (;;) {
        ssize_t count = read(descriptor, buffer.data() + filled, buffer.size() - filled);
        if (count < 0 && errno == EINTR) {
            continue;
        }
        if (count <= 0) {
            break;
        }
        filled += static_cast<std::size_t>(count);
        if (filled == buffer.size()) {
            break;
        }
    }
    close(descriptor);
    text.assign(buffer.data(), filled);
    if (!text.empty() && text.back() == '\n') {
        text.pop_back();
    }
    return true;
}

} // namespace

WebSecret::WebSecret(const std::string& path) : path(path) {
    std::string stored;
    if (!ReadLine(path, stored)) {
        secret = Make();
        Store(secret);
        return;
    }
    if (IsWellFormed(stored)) {
        secret = stored;
        // A copy left readable by others by hand is closed again.
        chmod(path.c_str(), S_IRUSR | S_IWUSR);
        return;
    }
    secret = Make();
    Store(secret);
    notice = "The web link's secret in " + path + " was " + (stored.empty() ? "empty" : "damaged") +
             "; a new link was made, so open the new address or scan the new QR code.";
}

std::string WebSecret::Get() const {
    std::lock_guard<std::mutex> guard(lock);
    return secret;
}

bool WebSecret::Matches(std::string_view candidate) const {
    std::lock_guard<std::mutex> guard(lock);
    // A length mismatch is recorded first, so a candidate that merely begins with the secret still
    // fails. Differences are gathered with OR and the loop has no early exit, so the time does not
    // tell how many characters were right.
    unsigned difference = candidate.size() == secret.size() ? 0 : 1;
    for (std::size_t i = 0; i < secret.size(); ++i) {
        char offered = i < candidate.size() ? candidate[i] : '\0';
        difference |= static_cast<unsigned char>(offered ^ secret[i]);
    }
    return difference == 0;
}

std::string WebSecret::Renew() {
    std::string renewed = Make();
    // Stored before the lock is taken: a failure throws with the old secret still in use, and
    // Matches does not wait for the disk.
    Store(renewed);
    std::lock_guard<std::mutex> guard(lock);
    secret = renewed;
    return renewed;
}

std::string WebSecret::Read(const std::string& path) {
    std::string stored;
    if (!ReadLine(path, stored)) {
        throw std::runtime_error("There is no web link yet: " + path +
                                 " is missing. Start joyvane-server once to make it.");
    }
    if (!IsWellFormed(stored)) {
        throw std::runtime_error("The web link's secret in " + path +
                                 " is damaged. Start joyvane-server to replace it.");
    }
    return stored;
}

bool WebSecret::IsWellFormed(std::string_view text) {
    if (text.size() != SecretLength) {
        return false;
    }
    for (char c : text) {
        if (!IsUrlSafe(c)) {
            return false;
        }
    }
    return true;
}

std::string WebSecret::Make() {
    std::array<unsigned char, RandomBytes> random;
    std::size_t filled = 0;
    while (filled < random.size()) {
        // getrandom may be interrupted or return fewer bytes than asked, so the loop goes on from
        // filled.
        ssize_t count = getrandom(random.data() + filled, random.size() - filled, 0);
        if (count < 0) {
            if (errno == EINTR) {
                continue;
            }
            throw std::runtime_error("Could not make a secret for the web link.");
        }
        filled += static_cast<std::size_t>(count);
    }
    std::string text;
    uint32_t bits = 0;
    int bitCount = 0;
    for (unsigned char byte : random) {
        // Old bits fall off the top harmlessly, as just the lowest bitCount bits are still needed.
        // Three bytes give four characters: 8 bits leave 2 over, then 10 leave 4, then 12 leave
        // none.
        bits = (bits << 8) | byte;
        bitCount += 8;
        while (bitCount >= 6) {
            bitCount -= 6;
            text.push_back(Alphabet[(bits >> bitCount) & 0x3F]);
        }
    }
    // 32 bytes are 256 bits: 42 characters take 252, and the last 4 are shifted left by 2 to form
    // the 43rd.
    if (bitCount > 0) {
        text.push_back(Alphabet[(bits << (6 - bitCount)) & 0x3F]);
    }
    return text;
}

void WebSecret::Store(const std::string& text) const {
    const std::string failure = "Could not store the web link's secret in " + path + ".";
    // Placed beside the target, because rename replaces a file in one step only within one file
    // system. mkstemp writes the real name over the X's.
    std::string temporaryPath = path + ".tmp-XXXXXX";
    // mkstemp makes the file with mode 0600, so the secret is never readable by others.
    int descriptor = mkstemp(temporaryPath.data());
    if (descriptor < 0) {
        throw std::runtime_error(failure);
    }
    const std::string line = text + "\n";
    bool written = write(descriptor, line.data(), line.size()) == static_cast<ssize_t>(line.size());
    // The call stands before "&& written" so that it runs even after a failed write; the same
    // order below makes sure the descriptor is closed. Syncing before the rename keeps a crash
    // from leaving the new name on unwritten data.
    written = fsync(descriptor) == 0 && written;
    written = close(descriptor) == 0 && written;
    if (!written || std::rename(temporaryPath.c_str(), path.c_str()) != 0) {
        unlink(temporaryPath.c_str());
        throw std::runtime_error(failure);
    }
}
