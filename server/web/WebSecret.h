#pragma once

#include <mutex>
#include <string>
#include <string_view>

// The web page's secret: 256 random bits as URL-safe text, alone on one line of a file of mode
// 0600. The text is never written anywhere else and never logged.
class WebSecret {
public:
    // Its file's name in the per-user data folder.
    static constexpr const char* FileName = "web-secret";

    // Reads the secret at path, or makes and stores a new one when the file is missing, empty
    // or damaged (then GetNotice says so). Throws when a new secret cannot be stored.
    explicit WebSecret(const std::string& path);
    WebSecret(const WebSecret&) = delete;
    WebSecret& operator=(const WebSecret&) = delete;

    std::string Get() const;
    // Compares in a time that depends on the stored secret's length only.
    bool Matches(std::string_view candidate) const;
    // Makes, stores and returns a new secret; throws when it cannot be stored, keeping the old.
    std::string Renew();
    // Empty, or why the stored secret was replaced at construction.
    std::string GetNotice() const { return notice; }

    // For clients: the secret stored at path; throws a message for the user when there is none.
    static std::string Read(const std::string& path);
    // True for text that is a secret this class could have made.
    static bool IsWellFormed(std::string_view text);

private:
    static std::string Make();
    // Replaces the file at once, so that no reader ever sees half a secret.
    void Store(const std::string& text) const;

    std::string path;
    std::string secret;
    std::string notice;
    mutable std::mutex lock;
};
