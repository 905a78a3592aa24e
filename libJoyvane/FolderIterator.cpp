/*
 * Steps through a folder with the current entry read in advance. Reaching the end closes the
 * handle and nulls it, which is what IsValid tests, so a folder that cannot be opened looks like
 * an empty one.
 */
#include "FolderIterator.h"

namespace Joyvane {

FolderIterator::FolderIterator(const std::string& path) : folder(opendir(path.c_str())) {
    if (folder != nullptr) {
        Next();
    }
}

FolderIterator::~FolderIterator() {
    if (folder != nullptr) {
        closedir(folder);
    }
}

bool FolderIterator::IsValid() const {
    return folder != nullptr;
}

void FolderIterator::Next() {
    if (folder == nullptr) {
        return;
    }
    if (const dirent* entry = readdir(folder)) {
        entryName = entry->d_name;
        return;
    }
    closedir(folder);
    folder = nullptr;
}

} // namespace Joyvane
