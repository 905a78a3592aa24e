#pragma once

#include <string>

// One server per user. The first start holds a lock on a file in the user's folder for as long
// as it runs (the system lets go of it when the process ends, however it ends) and, once a
// signal brings its window forward, writes its process ID there; a later start finds the lock
// held and can ask the first to come forward.
class SingleInstance {
public:
    static constexpr const char* FileName = "server.lock";

    // Takes the lock of folder's file, making the folder if need be; throws when the file
    // cannot be opened.
    explicit SingleInstance(const std::string& folder);
    ~SingleInstance();
    SingleInstance(const SingleInstance&) = delete;
    SingleInstance& operator=(const SingleInstance&) = delete;

    // Whether this process holds the lock.
    bool IsFirst() const { return first; }
    // The first's, once SIGUSR1 brings its window forward: writes this process's ID.
    void Announce();
    // A later start's: sends SIGUSR1 to the first. False when the first has not announced
    // itself (it is still starting) or is this very process.
    bool BringForward() const;

private:
    int file = -1;
    bool first = false;
};
