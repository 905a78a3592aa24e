#pragma once

#include "Registry.h"

#include "Uuid.h"

#include <sys/stat.h>

#include <ctime>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

// What the web listener answers to a GET that carried the secret: the page's files from the web
// folder, and the server's gamepads and configurations as JSON and PNG.
class WebResources {
public:
    struct Reply {
        int status = 404;
        std::string contentType;
        std::string body;
    };

    WebResources(Registry& registry, const std::string& webFolder);
    WebResources(const WebResources&) = delete;
    WebResources& operator=(const WebResources&) = delete;

    // path is the request's decoded path, "/" or "/NAME" or "/api/...".
    Reply Get(const std::string& path);

    // JSON string literal of text, quotes included.
    static std::string JsonString(const std::string& text);

private:
    // One gamepad package, turned into the answers the page asks for, while its file is unchanged.
    struct GamePadAnswers {
        std::string path;
        timespec modified{};
        off_t size = 0;
        std::string layout;
        std::string image;
        // Empty for a button without an image.
        std::vector<std::string> buttonImages;
    };

    Reply File(const std::string& name) const;
    Reply GamePadList();
    Reply ConfigurationList();
    // rest is what follows "/api/gamepads/".
    Reply GamePad(const std::string& rest);
    // The answers for uuid, made again when its package changed; null when it is not installed or
    // does not load.
    std::shared_ptr<const GamePadAnswers> FindAnswers(const Joyvane::UUID& uuid);
    static std::shared_ptr<const GamePadAnswers>
    MakeAnswers(const std::string& path, const struct stat& status, const std::string& uuidText);

    Registry& registry;
    std::string webFolder;
    std::map<Joyvane::UUID, std::shared_ptr<const GamePadAnswers>> answers;
    std::mutex answersLock;
};
