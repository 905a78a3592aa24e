// The real joyvane-server with a configuration of controller outputs and two players on
// loopback, seen by a game through Debian's SDL2: a controller per player with that player's
// input only, rumble answered at once, and every controller gone when the server stops.

#include "EvdevReader.h"
#include "VmServer.h"

#include "KeyNames.h"
#include "WebMessages.h"

#include <SDL.h>
#include <gtest/gtest.h>
#include <libevdev/libevdev.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <functional>
#include <initializer_list>
#include <memory>
#include <ostream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace {

using namespace std::chrono_literals;
using Joyvane::PadOutput;
using JoyvaneTest::EvdevReader;
using JoyvaneTest::VmServer;

// Buttons of the built-in gamepad and the controller outputs the test binds to them.
enum Button : int32_t { Up = 0, Right = 2, Down = 4, A = 8, B = 9, X = 10, Y = 11 };

VmServer::Bindings PadBindings() {
    const std::pair<Button, std::initializer_list<PadOutput>> outputs[] = {
        {Up, {PadOutput::Up}},
        {Right, {PadOutput::Right}},
        {Down, {PadOutput::Down}},
        {A, {PadOutput::A}},
        {B, {PadOutput::RightStickDown}},
        {X, {PadOutput::LeftStickUp, PadOutput::LeftStickLeft}},
        {Y, {PadOutput::RightTrigger}},
    };
    VmServer::Bindings bindings;
    for (const auto& [button, held] : outputs) {
        Joyvane::ConfigurationValue value;
        std::size_t slot = 0;
        for (PadOutput output : held) {
            value.keys[slot++] = Joyvane::PadKey(output);
        }
        bindings.push_back({button, value});
    }
    return bindings;
}

// Keeps SDL's events moving, as a game's loop does, until the condition holds or the limit
// passes.
bool PumpUntil(const std::function<bool()>& condition, std::chrono::milliseconds limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    for (;;) {
        SDL_PumpEvents();
        SDL_GameControllerUpdate();
        if (condition()) {
            return true;
        }
        if (std::chrono::steady_clock::now() >= deadline) {
            return false;
        }
        SDL_Delay(10);
    }
}

// What a game reads of one controller.
struct PadState {
    bool a, dpadUp, dpadDown, dpadRight;
    int leftX, leftY, rightY, rightTrigger;

    bool operator==(const PadState&) const = default;
};

PadState Read(SDL_GameController* pad) {
    const auto button = [pad](SDL_GameControllerButton which) {
        return SDL_GameControllerGetButton(pad, which) == 1;
    };
    const auto axis = [pad](SDL_GameControllerAxis which) {
        return static_cast<int>(SDL_GameControllerGetAxis(pad, which));
    };
    return {button(SDL_CONTROLLER_BUTTON_A),         button(SDL_CONTROLLER_BUTTON_DPAD_UP),
            button(SDL_CONTROLLER_BUTTON_DPAD_DOWN), button(SDL_CONTROLLER_BUTTON_DPAD_RIGHT),
            axis(SDL_CONTROLLER_AXIS_LEFTX),         axis(SDL_CONTROLLER_AXIS_LEFTY),
            axis(SDL_CONTROLLER_AXIS_RIGHTY),        axis(SDL_CONTROLLER_AXIS_TRIGGERRIGHT)};
}

std::ostream& operator<<(std::ostream& out, const PadState& state) {
    return out << "A " << state.a << ", D-pad up " << state.dpadUp << " down " << state.dpadDown
               << " right " << state.dpadRight << ", left stick " << state.leftX << ","
               << state.leftY << ", right stick y " << state.rightY << ", right trigger "
               << state.rightTrigger;
}

const PadState Centred{false, false, false, false, 0, 0, 0, 0};

class PadsInGames : public ::testing::Test {
protected:
    void SetUp() override {
        // Without udev SDL watches /dev/input itself, as in a container or a sandboxed game.
        setenv("SDL_JOYSTICK_DISABLE_UDEV", "1", 1);
        ASSERT_EQ(SDL_Init(SDL_INIT_GAMECONTROLLER), 0) << SDL_GetError();
    }
    void TearDown() override {
        for (SDL_GameController* controller : opened) {
            SDL_GameControllerClose(controller);
        }
        SDL_Quit();
    }

    // The game controller that SDL makes of the named pad, once both have it; the pad's events
    // go to reader when given.
    SDL_GameController* Open(const std::string& name,
                             std::unique_ptr<EvdevReader>* reader = nullptr) {
        auto device = EvdevReader::Find(name, 20s);
        if (!device) {
            ADD_FAILURE() << name << " never appeared";
            return nullptr;
        }
        SDL_GameController* found = nullptr;
        PumpUntil(
            [&] {
                for (int i = 0; i < SDL_NumJoysticks() && found == nullptr; ++i) {
                    const char* path = SDL_JoystickPathForIndex(i);
                    if (path != nullptr && device->GetNode() == path && SDL_IsGameController(i)) {
                        found = SDL_GameControllerOpen(i);
                    }
                }
                return found != nullptr;
            },
            10s);
        if (found == nullptr) {
            ADD_FAILURE() << "SDL made no game controller of " << name;
            return nullptr;
        }
        opened.push_back(found);
        if (reader != nullptr) {
            *reader = std::move(device);
        }
        return found;
    }

    std::vector<SDL_GameController*> opened;
};

TEST_F(PadsInGames, EachPlayerIsAGameControllerOfTheirOwn) {
    VmServer server(PadBindings());
    const uint32_t ann = server.Join(1);
    const uint32_t ben = server.Join(2);
    ASSERT_NE(ann, 0u) << server.GetProgram().OutputSoFar();
    ASSERT_NE(ben, 0u);

    // Each controller appears at its player's first controller output, numbered in that order.
    server.Press(ben, Up, 1);
    std::unique_ptr<EvdevReader> bensDevice;
    SDL_GameController* bens = Open("Joyvane Pad 1", &bensDevice);
    ASSERT_NE(bens, nullptr);
    server.Press(ann, A, 1);
    SDL_GameController* anns = Open("Joyvane Pad 2");
    ASSERT_NE(anns, nullptr);
    EXPECT_STREQ(SDL_GameControllerName(anns), "X360 Controller");
    EXPECT_EQ(SDL_GameControllerGetType(anns), SDL_CONTROLLER_TYPE_XBOX360);

    PadState annWants = Centred;
    annWants.a = true;
    annWants.rightTrigger = 32767;
    annWants.rightY = 32767;
    PadState benWants = Centred;
    benWants.dpadUp = benWants.dpadRight = true;
    benWants.leftX = benWants.leftY = -32768;
    server.Press(ann, Y, 1);
    server.Press(ann, B, 1);
    server.Press(ben, Right, 1);
    server.Press(ben, X, 1);
    EXPECT_TRUE(PumpUntil([&] { return Read(anns) == annWants && Read(bens) == benWants; }, 10s))
        << "Ann's: " << Read(anns) << "\nBen's: " << Read(bens);

    // Opposite directions leave the D-pad centred on that axis; letting go is seen at once.
    server.Press(ben, Down, 1);
    server.Press(ann, A, 0);
    benWants.dpadUp = false;
    annWants.a = false;
    EXPECT_TRUE(PumpUntil([&] { return Read(anns) == annWants && Read(bens) == benWants; }, 10s))
        << "Ann's: " << Read(anns) << "\nBen's: " << Read(bens);

    // The server answers the game's upload at once (the kernel would fail it after 30 s).
    EXPECT_TRUE(SDL_GameControllerHasRumble(anns));
    EXPECT_EQ(SDL_GameControllerRumble(anns, 0xFFFF, 0x8000, 500), 0) << SDL_GetError();
    EXPECT_EQ(SDL_GameControllerRumble(anns, 0, 0, 0), 0) << SDL_GetError();
    EXPECT_EQ(SDL_GameControllerRumble(bens, 0x4000, 0x4000, 200), 0) << SDL_GetError();

    // Stopping the server takes every controller away, after letting go of what they held.
    bensDevice->ReadUntilQuiet(200ms, 5s);
    server.GetProgram().Interrupt();
    // However long the emulated machine takes to stop: a device that went first never reads
    // centred.
    const std::vector<unsigned int> benHeld{ABS_X, ABS_Y, ABS_HAT0X, ABS_HAT0Y};
    bensDevice->WaitFor(
        [&](const input_event&) {
            return std::all_of(benHeld.begin(), benHeld.end(), [&](unsigned int axis) {
                return libevdev_get_event_value(bensDevice->Get(), EV_ABS, axis) == 0;
            });
        },
        30s);
    for (const unsigned int axis : benHeld) {
        EXPECT_EQ(libevdev_get_event_value(bensDevice->Get(), EV_ABS, axis), 0) << axis;
    }
    const auto ended = server.GetProgram().Wait(60s);
    EXPECT_TRUE(ended.finished);
    EXPECT_EQ(ended.status, 0) << ended.err;
    EXPECT_EQ(ended.err.find("Players get no game controllers"), std::string::npos) << ended.err;
    EXPECT_TRUE(PumpUntil([] { return SDL_NumJoysticks() == 0; }, 10s)) << SDL_NumJoysticks();
    EXPECT_FALSE(EvdevReader::Exists("Joyvane Pad 1"));
    EXPECT_FALSE(EvdevReader::Exists("Joyvane Pad 2"));
}

// Twenty players tap A: sixteen get controllers, the other four play the built-in
// gamepad's own key for A ("Z") on the virtual keyboard; at stop every controller goes within
// one wait of the kernel for the last events, not one such wait per controller.
TEST_F(PadsInGames, SixteenControllersAndTheOthersPlayKeys) {
    VmServer server(PadBindings(), {"JOYVANE_INPUT=uinput", "XKB_DEFAULT_LAYOUT=us"});
    auto keyboard = EvdevReader::Find("Joyvane Virtual Keyboard", 60s);
    ASSERT_TRUE(keyboard) << server.GetProgram().OutputSoFar();
    const int players = 20;
    const int controllers = 16;
    std::vector<uint32_t> sessions;
    for (int player = 1; player <= players; ++player) {
        sessions.push_back(server.Join(static_cast<uint8_t>(player)));
        ASSERT_NE(sessions.back(), 0u) << player;
    }
    // Each taps A in turn: the kernel would take four presses of one held key as one.
    for (uint32_t session : sessions) {
        server.Press(session, A, 1);
        server.Press(session, A, 0);
    }
    for (int number = 1; number <= controllers; ++number) {
        EXPECT_TRUE(EvdevReader::Find("Joyvane Pad " + std::to_string(number), 20s)) << number;
    }
    int keyPresses = 0;
    keyboard->WaitFor(
        [&](const input_event& event) {
            keyPresses += event.type == EV_KEY && event.code == KEY_Z && event.value == 1;
            return keyPresses == players - controllers;
        },
        20s);
    EXPECT_EQ(keyPresses, players - controllers);
    // Nothing more comes: no seventeenth controller, no Shift.
    for (const input_event& event : keyboard->ReadUntilQuiet(1s, 10s)) {
        EXPECT_FALSE(event.type == EV_KEY && event.value == 1) << event.code;
    }
    EXPECT_FALSE(EvdevReader::Exists("Joyvane Pad 17"));

    const auto stopped = std::chrono::steady_clock::now();
    server.GetProgram().Interrupt();
    bool gone = false;
    while (!gone && std::chrono::steady_clock::now() - stopped < 30s) {
        gone = true;
        for (int number = 1; number <= controllers && gone; ++number) {
            gone = !EvdevReader::Exists("Joyvane Pad " + std::to_string(number));
        }
        std::this_thread::sleep_for(10ms);
    }
    const auto took = std::chrono::steady_clock::now() - stopped;
    EXPECT_TRUE(gone);
    // Under an emulated processor that shares the machine with other tests the time says little:
    // it is reported, and only a stop that hangs fails.
    EXPECT_LT(took, 10s) << std::chrono::duration_cast<std::chrono::milliseconds>(took).count()
                         << " ms";
    EXPECT_TRUE(server.GetProgram().Wait(60s).finished);
}

// SDL as games use it on a desktop, with udev: a PlayStation controller is read through its
// hidraw node (SDL's own driver), which reports the motion sensors.
class MotionInGames : public PadsInGames {
protected:
    void SetUp() override {
        unsetenv("SDL_JOYSTICK_DISABLE_UDEV");
        ASSERT_EQ(SDL_Init(SDL_INIT_GAMECONTROLLER | SDL_INIT_SENSOR), 0) << SDL_GetError();
    }
};

// A phone's motion, as a game sees it: the kernel's hid-playstation driver makes the motion
// controller, its motion sensors and its touchpad from the server's uhid device, and SDL opens
// it as a PlayStation controller with a gyroscope and an accelerometer.
TEST_F(MotionInGames, APhonesMotionMakesAMotionControllerWithSensors) {
    VmServer server(PadBindings());
    auto page = server.OpenPage(3);
    ASSERT_NE(page, nullptr) << server.GetProgram().OutputSoFar();
    // 90 degrees per second about x, gravity along y: the phone held flat, face up, tilting.
    const Joyvane::WebSensors tilting{{900, 0, 0}, {0, 981, 0}};
    ASSERT_TRUE(page->SendMessage(Joyvane::EncodeWebSensors(tilting)));

    const std::string name = "Joyvane Motion Pad 1";
    auto pad = EvdevReader::Find(name, 20s);
    ASSERT_NE(pad, nullptr) << name << " never appeared\n" << server.GetProgram().OutputSoFar();
    auto sensors = EvdevReader::Find(name + " Motion Sensors", 10s);
    ASSERT_NE(sensors, nullptr);
    auto touchpad = EvdevReader::Find(name + " Touchpad", 10s);
    ASSERT_NE(touchpad, nullptr);
    EXPECT_TRUE(libevdev_has_property(sensors->Get(), INPUT_PROP_ACCELEROMETER));
    const std::string uniq = libevdev_get_uniq(pad->Get()) ? libevdev_get_uniq(pad->Get()) : "";
    EXPECT_FALSE(uniq.empty());
    EXPECT_STREQ(libevdev_get_uniq(sensors->Get()), uniq.c_str());
    EXPECT_STREQ(libevdev_get_uniq(touchpad->Get()), uniq.c_str());

    // The sensors' values in the driver's units, read by their resolution.
    const auto near = [&](unsigned int axis, double wanted) {
        const int resolution = libevdev_get_abs_resolution(sensors->Get(), axis);
        const double value =
            double(libevdev_get_event_value(sensors->Get(), EV_ABS, axis)) / resolution;
        return std::abs(value - wanted) <= std::max(0.02 * std::abs(wanted), 0.05);
    };
    // The phone keeps sending, as a page does, until the readings arrive.
    const auto feed = [&](const Joyvane::WebSensors* reading, const std::function<bool()>& until,
                          std::chrono::milliseconds limit) {
        const auto deadline = std::chrono::steady_clock::now() + limit;
        while (std::chrono::steady_clock::now() < deadline) {
            page->SendMessage(reading ? Joyvane::EncodeWebSensors(*reading)
                                      : Joyvane::EncodeWebHeartbeat());
            sensors->ReadUntilQuiet(10ms, 50ms);
            if (until()) {
                return true;
            }
        }
        return false;
    };
    EXPECT_TRUE(feed(
        &tilting,
        [&] { return near(ABS_RX, 90) && near(ABS_RY, 0) && near(ABS_Y, 1) && near(ABS_X, 0); },
        10s))
        << "gyro x " << libevdev_get_event_value(sensors->Get(), EV_ABS, ABS_RX) << ", accel y "
        << libevdev_get_event_value(sensors->Get(), EV_ABS, ABS_Y);
    EXPECT_EQ(libevdev_get_abs_resolution(sensors->Get(), ABS_RX), 1024);
    EXPECT_EQ(libevdev_get_abs_resolution(sensors->Get(), ABS_Y), 8192);

    // A phone that goes quiet (heartbeats only) leaves the controller at rest, not turning.
    EXPECT_TRUE(feed(
        nullptr, [&] { return near(ABS_RX, 0); }, 5s))
        << libevdev_get_event_value(sensors->Get(), EV_ABS, ABS_RX);
    EXPECT_TRUE(near(ABS_Y, 1)) << "gravity stays";

    SDL_GameController* game = nullptr;
    ASSERT_TRUE(PumpUntil(
        [&] {
            page->SendMessage(Joyvane::EncodeWebSensors(tilting));
            for (int i = 0; i < SDL_NumJoysticks() && game == nullptr; ++i) {
                if (SDL_IsGameController(i) &&
                    SDL_GameControllerTypeForIndex(i) == SDL_CONTROLLER_TYPE_PS5) {
                    game = SDL_GameControllerOpen(i);
                }
            }
            return game != nullptr;
        },
        20s))
        << "SDL made no PS5 controller of " << SDL_NumJoysticks() << " joysticks";
    opened.push_back(game);
    // SDL offers the sensors once the controller's full reports come, as a phone sends them.
    ASSERT_TRUE(PumpUntil(
        [&] {
            page->SendMessage(Joyvane::EncodeWebSensors(tilting));
            return SDL_GameControllerHasSensor(game, SDL_SENSOR_GYRO) &&
                   SDL_GameControllerHasSensor(game, SDL_SENSOR_ACCEL);
        },
        10s))
        << SDL_GameControllerName(game) << " at " << SDL_GameControllerPath(game);
    ASSERT_EQ(SDL_GameControllerSetSensorEnabled(game, SDL_SENSOR_GYRO, SDL_TRUE), 0);
    ASSERT_EQ(SDL_GameControllerSetSensorEnabled(game, SDL_SENSOR_ACCEL, SDL_TRUE), 0);
    float gyro[3] = {}, accel[3] = {};
    EXPECT_TRUE(PumpUntil(
        [&] {
            page->SendMessage(Joyvane::EncodeWebSensors(tilting));
            SDL_GameControllerGetSensorData(game, SDL_SENSOR_GYRO, gyro, 3);
            SDL_GameControllerGetSensorData(game, SDL_SENSOR_ACCEL, accel, 3);
            // SDL's units: radians per second, m/s^2.
            return std::abs(gyro[0] - 1.5708f) < 0.03f && std::abs(gyro[1]) < 0.03f &&
                   std::abs(accel[1] - 9.81f) < 0.1f && std::abs(accel[0]) < 0.1f;
        },
        10s))
        << "gyro " << gyro[0] << "," << gyro[1] << "," << gyro[2] << " accel " << accel[0] << ","
        << accel[1] << "," << accel[2];

    // The buttons and sticks still arrive.
    page->SendMessage(Joyvane::EncodeWebButton({A, true}));
    page->SendMessage(Joyvane::EncodeWebButton({X, true}));
    EXPECT_TRUE(PumpUntil(
        [&] {
            return SDL_GameControllerGetButton(game, SDL_CONTROLLER_BUTTON_A) == 1 &&
                   SDL_GameControllerGetAxis(game, SDL_CONTROLLER_AXIS_LEFTX) < -30000 &&
                   SDL_GameControllerGetAxis(game, SDL_CONTROLLER_AXIS_LEFTY) < -30000;
        },
        10s));

    // A game's rumble vibrates the phone until it stops; the lights show on the page.
    ASSERT_EQ(SDL_GameControllerRumble(game, 0xFFFF, 0x8000, 0), 0) << SDL_GetError();
    const auto readUntil = [&](const Joyvane::Bytes& wanted, bool& lightsSeen) {
        for (int frames = 0; frames < 50; ++frames) {
            const JoyvaneTest::WebTestClient::Frame frame = page->ReadFrame();
            if (frame.opcode < 0) {
                return false;
            }
            lightsSeen = lightsSeen || frame.payload.at(0) == Joyvane::WebLightsType;
            if (frame.payload == wanted) {
                return true;
            }
        }
        return false;
    };
    bool lightsSeen = false;
    EXPECT_TRUE(readUntil(Joyvane::EncodeWebVibrate(0xFFFF), lightsSeen));
    ASSERT_EQ(SDL_GameControllerRumble(game, 0, 0, 0), 0) << SDL_GetError();
    EXPECT_TRUE(readUntil(Joyvane::EncodeWebVibrate(0), lightsSeen));
    EXPECT_TRUE(lightsSeen);

    // Stopping the server takes the controller and its devices away.
    server.GetProgram().Interrupt();
    const auto ended = server.GetProgram().Wait(60s);
    EXPECT_TRUE(ended.finished);
    EXPECT_EQ(ended.status, 0) << ended.err;
    EXPECT_TRUE(PumpUntil([] { return SDL_NumJoysticks() == 0; }, 10s)) << SDL_NumJoysticks();
    for (const std::string& gone : {name, name + " Motion Sensors", name + " Touchpad"}) {
        EXPECT_FALSE(EvdevReader::Exists(gone)) << gone;
    }
}

} // namespace
