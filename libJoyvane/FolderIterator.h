#pragma once

#include <dirent.h>

#include <string>

namespace Joyvane {

// Walks the entries of a folder in the file system's order, "." and ".." included.
class FolderIterator {
public:
    explicit FolderIterator(const std::string& path);
    ~FolderIterator();
    FolderIterator(const FolderIterator&) = delete;
    FolderIterator& operator=(const FolderIterator&) = delete;

    bool IsValid() const;
    const std::string& GetEntryName() const { return entryName; }
    void Next();

private:
    std::string entryName;
    DIR* folder = nullptr;
};

} // namespace Joyvane
