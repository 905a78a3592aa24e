// Where keysyms sit in keyboard layouts that libxkbcommon compiles from their names, where
// the desktop's layout comes from, and which way input is injected.

#include "InputRoute.h"
#include "KeyboardLayout.h"

#include "Files.h"
#include "TempFolder.h"

#include <gtest/gtest.h>

#include <linux/input.h>
#include <xkbcommon/xkbcommon-keysyms.h>

#include <cstdlib>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

using Stroke = KeyboardLayout::Stroke;

struct Placement {
    const char* layout;
    const char* variant;
    int32_t keysym;
    std::optional<Stroke> stroke;
};

TEST(KeyboardLayoutTest, FindsTheKeyAndModifiersOfEachKeysymInItsLayout) {
    const std::vector<Placement> placements = {
        {"us", "", XKB_KEY_z, Stroke{KEY_Z, {}}},
        {"de", "", XKB_KEY_z, Stroke{KEY_Y, {}}},
        {"fr", "", XKB_KEY_z, Stroke{KEY_W, {}}},
        {"us", "", XKB_KEY_Z, Stroke{KEY_Z, {KEY_LEFTSHIFT}}},
        {"de", "", XKB_KEY_Z, Stroke{KEY_Y, {KEY_LEFTSHIFT}}},
        {"us", "", XKB_KEY_Return, Stroke{KEY_ENTER, {}}},
        {"us", "", XKB_KEY_exclam, Stroke{KEY_1, {KEY_LEFTSHIFT}}},
        // French digits are shifted.
        {"fr", "", XKB_KEY_1, Stroke{KEY_1, {KEY_LEFTSHIFT}}},
        {"fr", "", XKB_KEY_ampersand, Stroke{KEY_1, {}}},
        // AltGr: the German @ and euro sign.
        {"de", "", XKB_KEY_at, Stroke{KEY_Q, {KEY_RIGHTALT}}},
        {"de", "", XKB_KEY_EuroSign, Stroke{KEY_E, {KEY_RIGHTALT}}},
        {"de", "", XKB_KEY_adiaeresis, Stroke{KEY_APOSTROPHE, {}}},
        {"de", "nodeadkeys", XKB_KEY_asciicircum, Stroke{KEY_GRAVE, {}}},
        // Modifiers themselves, as a binding may hold them.
        {"us", "", XKB_KEY_Shift_L, Stroke{KEY_LEFTSHIFT, {}}},
        {"us", "", XKB_KEY_Control_R, Stroke{KEY_RIGHTCTRL, {}}},
        // What the layout lacks.
        {"us", "", XKB_KEY_adiaeresis, std::nullopt},
        {"us", "", XKB_KEY_EuroSign, std::nullopt},
        {"de", "", XKB_KEY_Greek_alpha, std::nullopt},
        {"us", "", 0, std::nullopt},
        {"us", "", -1, std::nullopt},
    };
    for (const Placement& placement : placements) {
        SCOPED_TRACE(std::string(placement.layout) + " " + placement.variant + " " +
                     std::to_string(placement.keysym));
        const auto layout =
            KeyboardLayout::FromNames({"", "", placement.layout, placement.variant, ""});
        const auto found = layout->Find(placement.keysym);
        ASSERT_EQ(found.has_value(), placement.stroke.has_value());
        if (found) {
            EXPECT_EQ(found->key, placement.stroke->key);
            EXPECT_EQ(found->modifiers, placement.stroke->modifiers);
        }
    }
}

TEST(KeyboardLayoutTest, AnUnknownLayoutIsAnError) {
    EXPECT_THROW(KeyboardLayout::FromNames({"", "", "no-such-layout", "", ""}), std::runtime_error);
}

// Sets or clears variables for one test and puts them back after it.
class Environment {
public:
    Environment(const std::vector<std::pair<std::string, std::string>>& changes) {
        for (const auto& [name, value] : changes) {
            const char* old = std::getenv(name.c_str());
            saved.emplace_back(name, old ? std::optional<std::string>(old) : std::nullopt);
            if (value.empty()) {
                unsetenv(name.c_str());
            } else {
                setenv(name.c_str(), value.c_str(), 1);
            }
        }
    }
    ~Environment() {
        for (const auto& [name, value] : saved) {
            if (value) {
                setenv(name.c_str(), value->c_str(), 1);
            } else {
                unsetenv(name.c_str());
            }
        }
    }

private:
    std::vector<std::pair<std::string, std::optional<std::string>>> saved;
};

TEST(KeyboardLayoutTest, TheDesktopLayoutComesFromTheVariablesThenTheDefaultsFileThenUs) {
    const JoyvaneTest::TempFolder folder("joyvane-layout");
    const std::string french = folder.Path() + "/french";
    JoyvaneTest::WriteFile(french, "# KEYBOARD CONFIGURATION FILE\nXKBMODEL=\"pc105\"\n"
                                   "XKBLAYOUT=\"fr\"\nXKBVARIANT=\"\"\nXKBOPTIONS=\"\"\n");
    const std::string unknown = folder.Path() + "/unknown";
    JoyvaneTest::WriteFile(unknown, "XKBLAYOUT=\"no-such-layout\"\n");
    const std::string missing = folder.Path() + "/missing";
    const struct {
        std::string variable;
        std::string file;
        unsigned int zKey;
        std::string description;
    } cases[] = {
        {"de", french, KEY_Y, "the layout de"},
        {"", french, KEY_W, "the layout fr"},
        {"", unknown, KEY_Z, "the layout us"},
        {"", missing, KEY_Z, "the layout us"},
    };
    for (const auto& source : cases) {
        SCOPED_TRACE(source.variable + " " + source.file);
        const Environment environment({{"DISPLAY", ""}, {"XKB_DEFAULT_LAYOUT", source.variable}});
        const auto layout = KeyboardLayout::FromDesktop(source.file);
        EXPECT_EQ(layout->Find(XKB_KEY_z)->key, source.zKey);
        EXPECT_EQ(layout->GetDescription(), source.description);
    }
}

TEST(InputRouteTest, ChoosesTheWayFromTheEnvironment) {
    using Way = InputRoute::Way;
    const struct {
        const char* input;
        const char* session;
        const char* display;
        Way way;
    } cases[] = {
        {"xtest", "wayland", nullptr, Way::XTest}, {"uinput", "x11", ":0", Way::Uinput},
        {nullptr, "wayland", ":0", Way::Uinput},   {nullptr, "x11", ":0", Way::XTest},
        {nullptr, nullptr, ":0", Way::XTest},      {nullptr, "x11", nullptr, Way::Uinput},
        {nullptr, "tty", "", Way::Uinput},         {"", "x11", ":0", Way::XTest},
        {"XTEST", "wayland", ":0", Way::Uinput},   {"other", "x11", ":1", Way::XTest},
    };
    for (const auto& environment : cases) {
        SCOPED_TRACE(std::string(environment.input ? environment.input : "(unset)") + " " +
                     (environment.session ? environment.session : "(unset)") + " " +
                     (environment.display ? environment.display : "(unset)"));
        EXPECT_EQ(InputRoute::Choose(environment.input, environment.session, environment.display),
                  environment.way);
    }
}

TEST(InputRouteTest, SaysWhereInputGoesAndWhyUinputIsNotUsed) {
    const std::string missing = "/nonexistent/uinput";
    const struct {
        std::string input;
        std::string display;
        std::vector<std::string> parts;
    } cases[] = {
        {"xtest", ":5", {"Input goes to the X display (XTest)."}},
        {"uinput",
         ":5",
         {"Input goes to the X display (XTest). The virtual keyboard and mouse (uinput) cannot "
          "be made. /nonexistent/uinput does not exist",
          "modprobe uinput"}},
        {"uinput", "", {"Input goes nowhere: there is no X display either.", "modprobe uinput"}},
        {"sideways", ":5", {"JOYVANE_INPUT=sideways is neither xtest nor uinput.", "(XTest)"}},
    };
    for (const auto& environment : cases) {
        SCOPED_TRACE(environment.input + " " + environment.display);
        const Environment changes({{"JOYVANE_INPUT", environment.input},
                                   {"DISPLAY", environment.display},
                                   {"XDG_SESSION_TYPE", ""}});
        const InputRoute route = InputRoute::FromEnvironment(missing);
        ASSERT_NE(route.injector, nullptr);
        EXPECT_TRUE(route.injector->CanType(XKB_KEY_z));
        for (const std::string& part : environment.parts) {
            EXPECT_NE(route.line.find(part), std::string::npos) << route.line;
        }
    }
}

} // namespace
