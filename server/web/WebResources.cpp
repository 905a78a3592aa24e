/*
 * Answers the web page's GET requests: Get routes a path to a file of the web folder, a JSON list
 * from the registry, or the layout and images of one gamepad. A Reply starts as 404 and becomes
 * 200 through Found, so a failed check just returns an empty one. MakeAnswers builds a gamepad's
 * layout and PNG images together, and FindAnswers keeps them in a map under a mutex until the
 * package's path, size or modification time differs. The URLs written into a layout lead back
 * through Get to those stored images.
 */
#include "WebResources.h"

#include "FileDataSource.h"
#include "GamePad.h"
#include "GamePadEntry.h"
#include "PixelImage.h"

#include <QBuffer>
#include <QImage>

#include <sys/stat.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <stdexcept>

using namespace Joyvane;

namespace {

// The page's files are small; anything larger is not sent whole into memory.
constexpr off_t MaxFileSize = 4 * 1024 * 1024;
// Used both to route requests and to build the image URLs in a layout, so the two agree.
const std::string GamePadsPath = "/api/gamepads";
const std::string PngType = "image/png";
const std::string JsonType = "application/json";

struct FileType {
    const char* extension;
    const char* contentType;
};

// Endings are compared with case, so "A.PNG" has no type and is not served. No ending here is the
// tail of another ("x.json" does not end in ".js"), so the order of the entries does not matter.
constexpr FileType FileTypes[] = {
    {".html", "text/html; charset=utf-8"},
    {".css", "text/css; charset=utf-8"},
    {".js", "text/javascript; charset=utf-8"},
    {".png", "image/png"},
    {".svg", "image/svg+xml"},
    {".ico", "image/x-icon"},
    {".json", "application/json"},
};

// Letters, digits, "-", "_" and dots, not first: one name inside the folder, never a path.
bool IsPlainName(const std::string& name) {
    if (name.empty() || name.front() == '.') {
        return false;
    }
    return std::all_of(name.begin(), name.end(), [](char c) {
        return std::isalnum(static_cast<unsigned char>(c)) || c == '-' || c == '_' || c == '.';
    });
}

const char* ContentType(const std::string& name) {
    for (const FileType& type : FileTypes) {
        if (name.ends_with(type.extension)) {
            return type.contentType;
        }
    }
    return nullptr;
}

std::string UpperUUID(const UUID& uuid) {
    std::string text = UnparseUUID(uuid);
    std::transform(text.begin(), text.end(), text.begin(),
                   [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
    return text;
}

// Gives an empty string for a missing image or one without pixels; callers turn that into null in
// the JSON and 404 for the image itself.
std::string Png(const std::shared_ptr<Image>& image) {
    if (!image || PixelImage::PixelsOf(*image).isNull()) {
        return {};
    }
    // The QBuffer writes into bytes through a pointer, so bytes is declared first and outlives it.
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    PixelImage::PixelsOf(*image).save(&buffer, "PNG");
    return std::string(bytes.constData(), static_cast<std::size_t>(bytes.size()));
}

WebResources::Reply Found(const std::string& contentType, std::string body) {
    return {200, contentType, std::move(body)};
}

} // namespace

// registry is kept by reference and must outlive this object.
WebResources::WebResources(Registry& registry, const std::string& webFolder)
    : registry(registry), webFolder(webFolder) {}

WebResources::Reply WebResources::Get(const std::string& path) {
    if (path == "/") {
        return File("index.html");
    }
    if (path == GamePadsPath) {
        return GamePadList();
    }
    if (path == "/api/configurations") {
        return ConfigurationList();
    }
    // The added slash keeps "/api/gamepadsX" out of this branch. "/api/gamepads/ID/image.png" is
    // passed on as "ID/image.png".
    if (path.starts_with(GamePadsPath + "/")) {
        return GamePad(path.substr(GamePadsPath.size() + 1));
    }
    // An unknown "/api/other" arrives in File as "api/other", where its slash fails IsPlainName
    // and gives 404.
    return File(path.substr(1));
}

WebResources::Reply WebResources::File(const std::string& name) const {
    const char* contentType = ContentType(name);
    if (!IsPlainName(name) || contentType == nullptr) {
        return {};
    }
    const std::string path = webFolder + "/" + name;
    struct stat status;
    // Checked before opening, so a folder or a device is not read. A file of exactly MaxFileSize
    // is still served.
    if (stat(path.c_str(), &status) != 0 || !S_ISREG(status.st_mode) ||
        status.st_size > MaxFileSize) {
        return {};
    }
    std::ifstream file(path, std::ios::binary);
    std::ostringstream content;
    content << file.rdbuf();
    // A file that did not open has its fail bit set here. Copying an empty file sets that bit on
    // content instead, so it is served with an empty body.
    if (!file) {
        return {};
    }
    return Found(contentType, content.str());
}

WebResources::Reply WebResources::GamePadList() {
    std::vector<GamePadEntry> entries;
    registry.GetGamePads(entries);
    std::string json = "[";
    for (const GamePadEntry& entry : entries) {
        // json holds just "[" before the first entry, so a size above 1 means that a comma is due.
        if (json.size() > 1) {
            json += ",";
        }
        json += "{\"uuid\":\"" + UpperUUID(entry.gamePad->GetUUID()) +
                "\",\"name\":" + JsonString(entry.gamePad->GetName()) + "}";
    }
    return Found(JsonType, json + "]");
}

WebResources::Reply WebResources::ConfigurationList() {
    std::vector<std::string> names;
    registry.GetConfigurationNames(names);
    // Orders by byte value, so "Zoom" comes before "arcade".
    std::sort(names.begin(), names.end());
    std::string json = "[";
    for (const std::string& name : names) {
        if (json.size() > 1) {
            json += ",";
        }
        json += JsonString(name);
    }
    return Found(JsonType, json + "]");
}

// Serves "ID" as the layout, "ID/image.png" as the gamepad's picture and "ID/buttons/3.png" as the
// picture of button 3; other forms give 404.
WebResources::Reply WebResources::GamePad(const std::string& rest) {
    const std::size_t slash = rest.find('/');
    UUID uuid{};
    try {
        // Without a slash the position is npos, and substr then takes the whole text.
        uuid = ParseUUID(rest.substr(0, slash));
    } catch (const std::runtime_error&) {
        return {};
    }
    // This shared pointer keeps the answers alive even if another request replaces the map's entry
    // meanwhile.
    std::shared_ptr<const GamePadAnswers> found = FindAnswers(uuid);
    if (!found) {
        return {};
    }
    if (slash == std::string::npos) {
        return Found(JsonType, found->layout);
    }
    const std::string part = rest.substr(slash + 1);
    if (part == "image.png") {
        return found->image.empty() ? Reply{} : Found(PngType, found->image);
    }
    const std::string prefix = "buttons/";
    const std::string suffix = ".png";
    // The size test demands at least one character between prefix and suffix: "buttons/.png" has
    // exactly 8 + 4 characters and is refused. std::stoul would throw on the empty text it leaves.
    if (!part.starts_with(prefix) || !part.ends_with(suffix) ||
        part.size() <= prefix.size() + suffix.size()) {
        return {};
    }
    const std::string digits =
        part.substr(prefix.size(), part.size() - prefix.size() - suffix.size());
    // Four digits at most keep std::stoul far from overflow, and the digit test keeps out signs
    // and blanks, which it would accept.
    if (digits.size() > 4 || !std::all_of(digits.begin(), digits.end(), [](char c) {
            return std::isdigit(static_cast<unsigned char>(c));
        })) {
        return {};
    }
    const std::size_t index = std::stoul(digits);
    if (index >= found->buttonImages.size() || found->buttonImages[index].empty()) {
        return {};
    }
    return Found(PngType, found->buttonImages[index]);
}

std::shared_ptr<const WebResources::GamePadAnswers> WebResources::FindAnswers(const UUID& uuid) {
    std::string path;
    try {
        path = registry.GetGamePadPath(uuid);
    } catch (const std::runtime_error&) {
        return nullptr;
    }
    // Taken before the package is read. If the file is replaced in between, the answers carry the
    // older time and size, and the next request makes them again.
    struct stat status;
    if (stat(path.c_str(), &status) != 0) {
        return nullptr;
    }
    // Held while the answers are made, so simultaneous requests for one gamepad build them once;
    // requests for other gamepads wait too.
    std::lock_guard<std::mutex> guard(answersLock);
    // Inserts a null entry for a new uuid, which the first test below treats as out of date.
    auto& cached = answers[uuid];
    if (!cached || cached->path != path || cached->size != status.st_size ||
        cached->modified.tv_sec != status.st_mtim.tv_sec ||
        cached->modified.tv_nsec != status.st_mtim.tv_nsec) {
        cached = MakeAnswers(path, status, UpperUUID(uuid));
        if (!cached) {
            // Removes the null entry. cached refers into the map and dangles after this, so
            // nullptr is returned directly.
            answers.erase(uuid);
            return nullptr;
        }
    }
    return cached;
}

std::shared_ptr<const WebResources::GamePadAnswers>
WebResources::MakeAnswers(const std::string& path, const struct stat& status,
                          const std::string& uuidText) {
    // Qualified because inside this class plain GamePad names the member function.
    std::unique_ptr<Joyvane::GamePad> gamePad;
    try {
        FileDataSource source(path);
        gamePad = std::make_unique<Joyvane::GamePad>(source, true);
    } catch (const std::runtime_error&) {
        return nullptr;
    }
    auto made = std::make_shared<GamePadAnswers>();
    made->path = path;
    made->modified = status.st_mtim;
    made->size = status.st_size;
    made->image = Png(gamePad->GetImage());
    const std::string base = GamePadsPath + "/" + uuidText;
    const std::shared_ptr<Image> image = gamePad->GetImage();
    const int width = image ? image->GetWidth() : 0;
    const int height = image ? image->GetHeight() : 0;
    std::string json =
        "{\"uuid\":\"" + uuidText + "\",\"name\":" + JsonString(gamePad->GetName()) +
        ",\"width\":" + std::to_string(width) + ",\"height\":" + std::to_string(height) +
        ",\"image\":" + (made->image.empty() ? std::string("null") : "\"" + base + "/image.png\"") +
        ",\"buttons\":[";
    for (int index = 0; index < gamePad->GetNumButtons(); ++index) {
        const GamePadButton& button = gamePad->GetButton(index);
        // Pushed even when empty, so that a position in buttonImages equals the button's index and
        // GamePad can look it up by the number in the URL.
        made->buttonImages.push_back(Png(button.image));
        const std::string imageUrl =
            made->buttonImages.back().empty()
                ? "null"
                : "\"" + base + "/buttons/" + std::to_string(index) + ".png\"";
        json += std::string(index > 0 ? "," : "") + "{\"index\":" + std::to_string(index) +
                ",\"x\":" + std::to_string(button.x) + ",\"y\":" + std::to_string(button.y) +
                ",\"width\":" + std::to_string(button.width) +
                ",\"height\":" + std::to_string(button.height) +
                ",\"trackpad\":" + (button.trackpad ? "true" : "false") + ",\"image\":" + imageUrl +
                ",\"imageX\":" + std::to_string(button.imageX) +
                ",\"imageY\":" + std::to_string(button.imageY) + "}";
    }
    json += "],\"sticks\":[";
    for (int index = 0; index < gamePad->GetNumSticks(); ++index) {
        const GamePadStick& stick = gamePad->GetStick(index);
        // The binding fixes the order of the stick's four buttons: up, down, left, right.
        const auto& [up, down, left, right] = stick.buttons;
        json += std::string(index > 0 ? "," : "") + "{\"index\":" + std::to_string(index) +
                ",\"x\":" + std::to_string(stick.x) + ",\"y\":" + std::to_string(stick.y) +
                ",\"radius\":" + std::to_string(stick.radius) + ",\"up\":" + std::to_string(up) +
                ",\"down\":" + std::to_string(down) + ",\"left\":" + std::to_string(left) +
                ",\"right\":" + std::to_string(right) + "}";
    }
    json += "],\"touchpad\":";
    if (const auto touchpad = gamePad->GetTouchpad()) {
        json += "{\"x\":" + std::to_string(touchpad->x) + ",\"y\":" + std::to_string(touchpad->y) +
                ",\"width\":" + std::to_string(touchpad->width) +
                ",\"height\":" + std::to_string(touchpad->height) + "}";
    } else {
        json += "null";
    }
    made->layout = json + "}";
    return made;
}

std::string WebResources::JsonString(const std::string& text) {
    std::string out = "\"";
    for (char c : text) {
        // Compared as unsigned, since a signed char from 0x80 up would be negative and pass for a
        // control character. Such bytes are copied unchanged, which keeps UTF-8 text whole.
        const auto byte = static_cast<unsigned char>(c);
        if (c == '"' || c == '\\') {
            out += '\\';
            out += c;
        } else if (byte < 0x20 || byte == 0x7F) {
            char escaped[8];
            std::snprintf(escaped, sizeof escaped, "\\u%04x", byte);
            out += escaped;
        } else {
            out += c;
        }
    }
    return out + "\"";
}
