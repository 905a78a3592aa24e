/*
 * Builds gamepad packages as ar archives in memory and gives tests a temporary folder to write,
 * load and compare them in. Archive lays out the raw bytes, and TextPackage wraps it for a single
 * text member. The fixture's Load writes such bytes to the package path and constructs a GamePad
 * from that file, and LoadError turns a runtime_error from it into a string to compare with
 * LineError.
 */
#include "PackageWriter.h"
#include "FileDataSource.h"
#include "GamePad.h"

#include <QBuffer>
#include <QImage>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <stdexcept>

namespace {

// Cuts or pads with spaces to exactly width characters, as header fields have no separators: "0"
// at width 6 becomes "0" and five spaces.
std::string Field(const std::string& text, size_t width) {
    std::string field = text.substr(0, width);
    field.resize(width, ' ');
    return field;
}

} // namespace

std::string Archive(const std::vector<Member>& members) {
    std::string bytes = "!<arch>\n";
    for (const Member& member : members) {
        const std::string size =
            member.sizeField.empty() ? std::to_string(member.data.size()) : member.sizeField;
        bytes += Field(member.name, 16) + Field("0", 12) + Field("0", 6) + Field("0", 6) +
                 Field("100644", 8) + Field(size, 10) + member.endMarker + member.data;
        // Members start at even offsets. Five bytes of data get one padding byte, yet the default
        // size field still says 5.
        if (member.data.size() % 2 != 0) {
            bytes += member.padding;
        }
    }
    return bytes;
}

std::string TextPackage(const std::string& text) {
    return Archive({{"gamepad.txt/", text}});
}

std::string Png(int width, int height, QColor colour) {
    QImage image(width, height, QImage::Format_RGB32);
    image.fill(colour);
    QBuffer buffer;
    buffer.open(QIODevice::WriteOnly);
    if (!image.save(&buffer, "PNG")) {
        throw std::runtime_error("cannot encode PNG");
    }
    return buffer.data().toStdString();
}

std::string PackageFolder::Path(const std::string& name) const {
    return folder.filePath(QString::fromStdString(name)).toStdString();
}

std::string PackageFolder::WriteFile(const std::string& name, const std::string& contents) const {
    // The temporary stream is closed at the end of this statement, so the contents are flushed
    // before a caller opens the path.
    std::ofstream(Path(name), std::ios::binary | std::ios::trunc) << contents;
    return Path(name);
}

std::string PackageFolder::ReadFile(const std::string& path) const {
    std::stringstream contents;
    contents << std::ifstream(path, std::ios::binary).rdbuf();
    return contents.str();
}

std::shared_ptr<Joyvane::GamePad> PackageFolder::Load(const std::string& bytes, bool loadImages) {
    // Each call overwrites the same file, which lets LineError predict the path in the message.
    WriteFile("test.gamepad", bytes);
    Joyvane::FileDataSource source(PackagePath());
    return std::make_shared<Joyvane::GamePad>(source, loadImages);
}

std::string PackageFolder::LoadError(const std::string& bytes, bool loadImages) {
    try {
        // The loaded pad is dropped, and exceptions of other types pass through to the test.
        Load(bytes, loadImages);
    } catch (const std::runtime_error& error) {
        return error.what();
    }
    return "";
}

std::string PackageFolder::PackWithAr(const std::vector<std::string>& files) {
    // Changing into the folder first lets files be given by bare name. S leaves out the symbol
    // table and D zeroes timestamps and owner ids, so the output is repeatable. The single quotes
    // allow spaces in names, but not a single quote.
    std::string command = "cd '" + folder.path().toStdString() + "' && ar rcSD made.gamepad";
    for (const std::string& file : files) {
        command += " '" + file + "'";
    }
    if (std::system(command.c_str()) != 0) {
        throw std::runtime_error("ar failed: " + command);
    }
    return ReadFile(Path("made.gamepad"));
}

std::string PackageFolder::LineError(int line, const std::string& message) const {
    return "Error loading gamepad \"" + PackagePath() + "\": Parse error gamepad.txt on line " +
           std::to_string(line) + ": " + message;
}
