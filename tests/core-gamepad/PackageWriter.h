#pragma once

#include <QColor>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace Joyvane {
class GamePad;
}

// One archive member as the test writer lays it out; the fields allow the odd cases that
// GNU ar never writes.
struct Member {
    std::string name;
    std::string data;
    // Empty: the length of data.
    std::string sizeField = "";
    std::string endMarker = "`\n";
    // Follows data of odd length.
    char padding = '\n';
};

std::string Archive(const std::vector<Member>& members);

// An archive holding only the text member.
std::string TextPackage(const std::string& text);

// A PNG image of one colour.
std::string Png(int width, int height, QColor colour = Qt::darkGreen);

class PackageFolder : public ::testing::Test {
protected:
    std::string Path(const std::string& name) const;
    std::string WriteFile(const std::string& name, const std::string& contents) const;
    std::string ReadFile(const std::string& path) const;

    // Writes the bytes as a package file and loads it.
    std::shared_ptr<Joyvane::GamePad> Load(const std::string& bytes, bool loadImages);
    // The message Load throws, or "" when it loads.
    std::string LoadError(const std::string& bytes, bool loadImages);
    // Runs GNU ar in the folder to pack the named files, in this order, into a package.
    std::string PackWithAr(const std::vector<std::string>& files);

    std::string PackagePath() const { return Path("test.gamepad"); }
    std::string LineError(int line, const std::string& message) const;

    QTemporaryDir folder;
};
