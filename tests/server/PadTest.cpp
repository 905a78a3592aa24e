/*
 * Checks how held outputs become input events and how games' rumble and light requests travel back
 * to players. A recording device stands in for the real one: controllers get it from Maker(), and
 * a test reads what reached it through GetPads(). Requests go the other way, queued with Request()
 * and taken by HandleRequests(). The bank tests add ownership: who gets which number, when a
 * removed device goes, and when a turning one is stilled. Retirement and rest take the time as an
 * argument, so no test sleeps. The last part checks the sentences the window shows when
 * controllers cannot be made.
 */
#include "PadBank.h"
#include "PadController.h"
#include "PadIdentity.h"
#include "RecordingPads.h"
#include "Server.h"
#include "UinputDevice.h"

#include "KeyNames.h"

#include <gtest/gtest.h>

#include <linux/input.h>

#include <cerrno>
#include <cstdint>
#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <initializer_list>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace {

using Joyvane::PadOutput;
using Owner = PadBank::Owner;
using Events = std::vector<PadEvent>;

PadEvent Key(uint16_t code, int32_t value) {
    return {EV_KEY, code, value};
}
PadEvent Abs(uint16_t code, int32_t value) {
    return {EV_ABS, code, value};
}

// A controller on a recording device, and what that device was sent.
class PadFixture : public testing::Test {
protected:
    PadFixture()
        : controller(pads.Maker()(XboxPadIdentity(), "Joyvane Pad 1"), XboxPadIdentity(), 1) {}

    // Index 0 is the fixture's own controller, since its device is made first, in the constructor.
    // The result is a copy, so it has to be fetched again after further calls.
    std::vector<Events> Reports() const { return pads.GetPads().at(0).reports; }
    std::vector<std::pair<PadRequest, int32_t>> Answers() const {
        return pads.GetPads().at(0).answers;
    }
    void Hold(std::initializer_list<PadOutput> outputs) {
        for (PadOutput output : outputs) {
            controller.Set(output, true);
        }
    }

    // Must stay declared before controller: members are built in this order, so Maker() runs on a
    // finished object, and destroyed in reverse, so the controller goes while its recorder still
    // exists.
    RecordingPads pads;
    PadController controller;
};

using PadMappingTest = PadFixture;

TEST_F(PadMappingTest, EachOutputAloneSetsItsButtonOrAxisAndReleasingRestoresIt) {
    const std::pair<PadOutput, PadEvent> cases[] = {
        {PadOutput::A, Key(BTN_A, 1)},
        {PadOutput::B, Key(BTN_B, 1)},
        {PadOutput::X, Key(BTN_X, 1)},
        {PadOutput::Y, Key(BTN_Y, 1)},
        {PadOutput::LB, Key(BTN_TL, 1)},
        {PadOutput::RB, Key(BTN_TR, 1)},
        {PadOutput::Back, Key(BTN_SELECT, 1)},
        {PadOutput::Start, Key(BTN_START, 1)},
        {PadOutput::Guide, Key(BTN_MODE, 1)},
        {PadOutput::L3, Key(BTN_THUMBL, 1)},
        {PadOutput::R3, Key(BTN_THUMBR, 1)},
        {PadOutput::Up, Abs(ABS_HAT0Y, -1)},
        {PadOutput::Down, Abs(ABS_HAT0Y, 1)},
        {PadOutput::Left, Abs(ABS_HAT0X, -1)},
        {PadOutput::Right, Abs(ABS_HAT0X, 1)},
        {PadOutput::LeftStickUp, Abs(ABS_Y, -32768)},
        {PadOutput::LeftStickDown, Abs(ABS_Y, 32767)},
        {PadOutput::LeftStickLeft, Abs(ABS_X, -32768)},
        {PadOutput::LeftStickRight, Abs(ABS_X, 32767)},
        {PadOutput::RightStickUp, Abs(ABS_RY, -32768)},
        {PadOutput::RightStickDown, Abs(ABS_RY, 32767)},
        {PadOutput::RightStickLeft, Abs(ABS_RX, -32768)},
        {PadOutput::RightStickRight, Abs(ABS_RX, 32767)},
        {PadOutput::LeftTrigger, Abs(ABS_Z, 255)},
        {PadOutput::RightTrigger, Abs(ABS_RZ, 255)},
    };
    // Ties the table to the enumeration: an output added without a case here fails at once instead
    // of going untested.
    ASSERT_EQ(std::size(cases), static_cast<std::size_t>(Joyvane::PadOutputCount));
    for (const auto& [output, pressed] : cases) {
        // One controller serves all the cases and its reports pile up, so each case looks only at
        // those added after this count.
        const std::size_t before = Reports().size();
        controller.Set(output, true);
        // Held twice is still one press.
        controller.Set(output, true);
        controller.Set(output, false);
        const std::vector<Events> reports = Reports();
        // Three Set calls must give two reports, because the repeated press sends nothing. The
        // check is fatal since the next lines index both reports.
        ASSERT_EQ(reports.size(), before + 2) << Joyvane::KeyToName(Joyvane::PadKey(output));
        EXPECT_EQ(reports[before], Events{pressed});
        // Zero is both a released button and a centred axis. LeftStickUp, for example, sends ABS_Y
        // -32768 and then ABS_Y 0.
        EXPECT_EQ(reports[before + 1], (Events{{pressed.type, pressed.code, 0}}));
        // Every value the mapping sends lies in the range the device offers.
        const UinputDevice::Identity& device = XboxPadIdentity().device;
        if (pressed.type == EV_ABS) {
            const UinputDevice::Axis& axis = XboxPadIdentity().GetAxis(pressed.code);
            EXPECT_GE(pressed.value, axis.minimum);
            EXPECT_LE(pressed.value, axis.maximum);
        } else {
            const std::pair<unsigned int, unsigned int> code{pressed.type, pressed.code};
            EXPECT_NE(std::count(device.codes.begin(), device.codes.end(), code), 0);
        }
    }
}

TEST_F(PadMappingTest, OppositesCentreAndNeighboursMakeDiagonals) {
    // The state lists only what should be left away from zero, so an empty one means that
    // everything is back at rest.
    struct Case {
        std::initializer_list<PadOutput> held;
        Events state;
    } cases[] = {
        {{PadOutput::Left, PadOutput::Right}, {}},
        {{PadOutput::Up, PadOutput::Down}, {}},
        {{PadOutput::Up, PadOutput::Right}, {Abs(ABS_HAT0X, 1), Abs(ABS_HAT0Y, -1)}},
        {{PadOutput::Down, PadOutput::Left}, {Abs(ABS_HAT0X, -1), Abs(ABS_HAT0Y, 1)}},
        {{PadOutput::Up, PadOutput::Down, PadOutput::Left}, {Abs(ABS_HAT0X, -1)}},
        {{PadOutput::LeftStickLeft, PadOutput::LeftStickRight}, {}},
        {{PadOutput::LeftStickUp, PadOutput::LeftStickLeft},
         {Abs(ABS_X, -32768), Abs(ABS_Y, -32768)}},
        {{PadOutput::RightStickDown, PadOutput::RightStickRight, PadOutput::RightStickUp},
         {Abs(ABS_RX, 32767)}},
        {{PadOutput::LeftTrigger, PadOutput::RightTrigger}, {Abs(ABS_Z, 255), Abs(ABS_RZ, 255)}},
    };
    for (const Case& c : cases) {
        // A fresh controller for each case, as outputs held by an earlier one would otherwise add
        // to this one's state.
        PadController pad(pads.Maker()(XboxPadIdentity(), "pad"), XboxPadIdentity(), 2);
        for (PadOutput output : c.held) {
            pad.Set(output, true);
        }
        // Whatever was sent along the way, the device ends in the expected state.
        std::map<std::pair<uint16_t, uint16_t>, int32_t> last;
        const RecordingPads::Pad made = pads.GetPads().back();
        for (const Events& report : made.reports) {
            for (const PadEvent& event : report) {
                // Later events overwrite earlier ones, leaving the final value of each code.
                // RightStickDown, RightStickRight and RightStickUp together must end with ABS_RY
                // at 0 and ABS_RX at 32767.
                last[{event.type, event.code}] = event.value;
            }
        }
        // Dropping the zeros makes an axis that moved and came back equal to one that was never
        // sent.
        std::erase_if(last, [](const auto& entry) { return entry.second == 0; });
        std::map<std::pair<uint16_t, uint16_t>, int32_t> expected;
        for (const PadEvent& event : c.state) {
            expected[{event.type, event.code}] = event.value;
        }
        EXPECT_EQ(last, expected) << c.held.size() << " outputs, first "
                                  << Joyvane::KeyToName(Joyvane::PadKey(*c.held.begin()));
    }
}

TEST_F(PadMappingTest, ReleaseAllAndDestructionLetGoOfEverythingInOneReport) {
    Hold({PadOutput::A, PadOutput::LeftStickUp, PadOutput::Right, PadOutput::RightTrigger});
    controller.ReleaseAll();
    // The order is fixed and is not that of the presses: the button first, then the axes by rising
    // code. Right was pressed before RightTrigger, yet ABS_RZ (5) comes before ABS_HAT0X (16).
    EXPECT_EQ(Reports().back(),
              (Events{Key(BTN_A, 0), Abs(ABS_Y, 0), Abs(ABS_RZ, 0), Abs(ABS_HAT0X, 0)}));
    const std::size_t count = Reports().size();
    controller.ReleaseAll();
    EXPECT_EQ(Reports().size(), count) << "nothing held, nothing sent";

    {
        // The inner scope ends this controller's life before the checks below, so that they see
        // what its destructor sent.
        PadController other(pads.Maker()(XboxPadIdentity(), "other"), XboxPadIdentity(), 2);
        other.Set(PadOutput::B, true);
        other.Set(PadOutput::LeftTrigger, true);
    }
    const RecordingPads::Pad other = pads.GetPads().back();
    EXPECT_TRUE(other.destroyed);
    EXPECT_EQ(other.reports.back(), (Events{Key(BTN_B, 0), Abs(ABS_Z, 0)}));
}

using PadRumbleTest = PadFixture;

// The length is in milliseconds. The type defaults to rumble, so only the case that wants another
// kind of effect has to name one.
PadRequest Upload(uint32_t requestID, int16_t effect, uint16_t length, uint16_t strong,
                  uint16_t weak, uint16_t type = FF_RUMBLE) {
    return {PadRequest::Kind::Upload, requestID, effect, type, length, strong, weak, 0};
}
PadRequest Erase(uint32_t requestID, int16_t effect) {
    return {PadRequest::Kind::Erase, requestID, effect};
}
PadRequest Play(int16_t effect, int32_t count) {
    // A count of 0 stops the effect. No request ID is set, because playing, unlike uploading and
    // erasing, is not answered.
    return {.kind = PadRequest::Kind::Play, .effect = effect, .count = count};
}

TEST_F(PadRumbleTest, UploadsAndErasesAreAnsweredAtOnceAndBadOnesRefused) {
    // Slots 0 to 15 are accepted. The cases stand on both sides of each end: -1 and 16 are
    // refused, as is an effect type other than rumble.
    const std::pair<PadRequest, int32_t> cases[] = {
        {Upload(1, 0, 500, 0x8000, 0), 0},
        {Upload(2, 15, 0, 0, 0xFFFF), 0},
        {Upload(3, 16, 500, 1, 1), -EINVAL},
        {Upload(4, -1, 500, 1, 1), -EINVAL},
        {Upload(5, 3, 500, 1, 1, FF_PERIODIC), -EINVAL},
        {Erase(6, 15), 0},
        {Erase(7, 16), -EINVAL},
        // Erasing a slot that holds nothing is no error: the kernel knows its own slots.
        {Erase(8, 9), 0},
    };
    for (const auto& [request, result] : cases) {
        pads.Request(0, request);
    }
    // One call takes everything queued above. The result lists vibrations to pass on, and uploads
    // or erasures of effects that are not playing cause none.
    EXPECT_TRUE(controller.HandleRequests().empty());
    const auto answers = Answers();
    ASSERT_EQ(answers.size(), std::size(cases));
    for (std::size_t i = 0; i < answers.size(); ++i) {
        // Compares the request together with its result, so an answer of the right value given to
        // the wrong request, or out of order, fails too.
        EXPECT_EQ(answers[i], cases[i]) << "request " << cases[i].first.requestID;
    }
    // Nothing waits any more.
    EXPECT_TRUE(controller.HandleRequests().empty());
    EXPECT_EQ(Answers().size(), std::size(cases));
}

TEST_F(PadRumbleTest, PlayedEffectsVibrateForTheirLengthAndStopsStill) {
    // The vibrations are milliseconds, where 0 means stop. An effect of length 0 has no end and
    // becomes 65535, the most a uint16_t holds. The cases share one controller and its slots, so
    // each uses slots of its own; otherwise an effect uploaded by an earlier case could play in a
    // later one.
    struct Case {
        const char* title;
        std::vector<PadRequest> requests;
        std::vector<uint16_t> vibrations;
    } cases[] = {
        {"a rumble plays for its length", {Upload(1, 0, 250, 0x4000, 0), Play(0, 1)}, {250}},
        {"an endless one for as long as can be said", {Upload(1, 1, 0, 0, 1), Play(1, 1)}, {65535}},
        {"stopping it", {Upload(1, 2, 900, 1, 0), Play(2, 1), Play(2, 0)}, {900, 0}},
        {"a silent effect stops the motors", {Upload(1, 3, 900, 0, 0), Play(3, 1)}, {0}},
        {"erasing the playing effect stops it",
         {Upload(1, 4, 900, 9, 9), Play(4, 1), Erase(2, 4)},
         {900, 0}},
        {"stopping another effect leaves it",
         {Upload(1, 5, 900, 9, 9), Upload(2, 6, 100, 9, 9), Play(5, 1), Play(6, 0)},
         {900}},
        {"an effect never uploaded plays nothing", {Play(7, 1), Play(99, 1), Play(-3, 1)}, {}},
        {"an erased one neither", {Upload(1, 8, 900, 9, 9), Erase(2, 8), Play(8, 1)}, {}},
        {"a new upload of a slot changes its length",
         {Upload(1, 9, 900, 9, 9), Upload(2, 9, 40, 9, 9), Play(9, 1)},
         {40}},
    };
    for (const Case& c : cases) {
        for (const PadRequest& request : c.requests) {
            pads.Request(0, request);
        }
        // A batch gives its vibrations in the order of the requests that caused them: upload, play
        // and stop of a 900 ms effect return 900 and then 0.
        EXPECT_EQ(controller.HandleRequests(), c.vibrations) << c.title;
    }
}

class PadBankTest : public testing::Test {
protected:
    // The callbacks only note who was told what, in order, so that a test can compare the whole
    // sequence afterwards.
    PadBankTest()
        : bank(
              pads.Maker(),
              [this](const Owner& owner, uint16_t milliseconds) {
                  rumbles.emplace_back(owner, milliseconds);
              },
              [this](const Owner& owner, const PadLights& lights) {
                  shown.emplace_back(owner, lights);
              }) {}

    RecordingPads pads;
    std::vector<std::pair<Owner, uint16_t>> rumbles;
    std::vector<std::pair<Owner, PadLights>> shown;
    // Declared last so that it is built after, and destroyed before, the recorder and the two
    // vectors that its callbacks append to.
    PadBank bank;
};

TEST_F(PadBankTest, PlayersGetTheLowestFreeNumberAndTheirOwnController) {
    // Both fields tell owners apart: sender has 0 in the first and is known by the second alone,
    // which is why {0, 0} below must not find its controller.
    const Owner first{11, 0}, second{12, 0}, sender{0, 0x7F000002}, fourth{14, 0};
    // A release alone makes no controller.
    bank.Set(first, PadOutput::A, false);
    EXPECT_TRUE(pads.GetPads().empty());
    bank.Set(first, PadOutput::A, true);
    bank.Set(second, PadOutput::B, true);
    bank.Set(sender, PadOutput::X, true);
    EXPECT_EQ(bank.GetName(first), "Joyvane Pad 1");
    EXPECT_EQ(bank.GetName(second), "Joyvane Pad 2");
    EXPECT_EQ(bank.GetName(sender), "Joyvane Pad 3");
    EXPECT_EQ(bank.GetName({0, 0}), "");
    EXPECT_EQ(bank.GetName({99, 0}), "");

    bank.Remove(second);
    EXPECT_EQ(bank.GetName(second), "");
    // Its device lingers for its last events, under its number.
    bank.Set(fourth, PadOutput::Y, true);
    // Numbers 1 and 3 are in use and 2 still belongs to the lingering device, so the lowest free
    // one is 4.
    EXPECT_EQ(bank.GetName(fourth), "Joyvane Pad 4");
    bank.Remove(fourth);
    // Both removals happened before this reading of the clock, so now plus Linger has reached the
    // due time of each without any waiting. Numbers 2 and 4 become free together and the lower one
    // is given out next.
    bank.DestroyRetired(PadBank::Clock::now() + PadBank::Linger);
    bank.Set(fourth, PadOutput::Y, true);
    EXPECT_EQ(bank.GetName(fourth), "Joyvane Pad 2") << "the freed number is reused";

    const auto made = pads.GetPads();
    // Five devices for four owners, in the order they were made: fourth appears twice, first as
    // number 4 and after its return as number 2.
    ASSERT_EQ(made.size(), 5u);
    const std::pair<const char*, Events> expected[] = {
        {"Joyvane Pad 1", {Key(BTN_A, 1)}}, {"Joyvane Pad 2", {Key(BTN_B, 1)}},
        {"Joyvane Pad 3", {Key(BTN_X, 1)}}, {"Joyvane Pad 4", {Key(BTN_Y, 1)}},
        {"Joyvane Pad 2", {Key(BTN_Y, 1)}},
    };
    for (std::size_t i = 0; i < made.size(); ++i) {
        EXPECT_EQ(made[i].name, expected[i].first);
        // Each player's input reaches only their own controller.
        ASSERT_FALSE(made[i].reports.empty()) << i;
        EXPECT_EQ(made[i].reports.front(), expected[i].second) << i;
    }
    EXPECT_TRUE(made[1].destroyed);
    EXPECT_EQ(made[1].reports.back(), Events{Key(BTN_B, 0)}) << "released before it went";

    bank.Remove(first);
    // The controller of first is only lingering at this point. The loop below expects it destroyed
    // as well, so RemoveAll does not leave lingering devices to a later DestroyRetired.
    bank.RemoveAll();
    for (const RecordingPads::Pad& pad : pads.GetPads()) {
        EXPECT_TRUE(pad.destroyed) << pad.name;
        EXPECT_EQ(pad.reports.back().front().value, 0) << pad.name;
    }
    EXPECT_EQ(bank.GetName(first), "");
}

TEST_F(PadBankTest, ADeviceThatCannotBeMadeDropsTheOutputAndSaysWhy) {
    pads.FailWith("Cannot open /dev/uinput.");
    bank.Set({5, 0}, PadOutput::A, true);
    // Letting go after the failed press must be harmless too, and must leave the reason in place
    // for GetProblem.
    bank.Set({5, 0}, PadOutput::A, false);
    EXPECT_TRUE(pads.GetPads().empty());
    EXPECT_EQ(bank.GetName({5, 0}), "");
    EXPECT_EQ(bank.GetProblem(), "Cannot open /dev/uinput.");

    // A device made later clears the problem.
    bank.NoteProblem("Found before any was asked for.");
    EXPECT_EQ(bank.GetProblem(), "Found before any was asked for.");
    // A second recorder that has not been told to fail, declared before its bank so that it
    // outlives it. The first controller made there wipes the noted problem.
    RecordingPads working;
    PadBank later(working.Maker(), nullptr);
    later.NoteProblem("Found before any was asked for.");
    later.Set({5, 0}, PadOutput::A, true);
    EXPECT_EQ(later.GetProblem(), "");

    // A bank without a maker drops outputs quietly: no controller, and no problem to report
    // either.
    PadBank without(nullptr, nullptr);
    without.Set({5, 0}, PadOutput::A, true);
    EXPECT_EQ(without.GetName({5, 0}), "");
    EXPECT_EQ(without.GetProblem(), "");
}

// A removed controller lets go at once; its device goes after Linger on the caller's clock,
// never by waiting: the input thread removes controllers between other players' presses.
TEST_F(PadBankTest, ARemovedControllerLetsGoAtOnceAndGoesAfterItsLinger) {
    const Owner leaving{31, 0}, staying{32, 0};
    bank.Set(leaving, PadOutput::A, true);
    bank.Set(staying, PadOutput::B, true);
    EXPECT_FALSE(bank.NextRetirement());
    // Remove reads the clock itself, so its exact moment is unknown here. Readings before and
    // after it enclose the due time checked below.
    const auto before = PadBank::Clock::now();
    bank.Remove(leaving);
    bank.Set(staying, PadOutput::B, false);
    auto made = pads.GetPads();
    EXPECT_EQ(made[0].reports.back(), Events{Key(BTN_A, 0)});
    EXPECT_FALSE(made[0].destroyed);
    EXPECT_EQ(made[1].reports.back(), Events{Key(BTN_B, 0)}) << "the other plays on meanwhile";
    ASSERT_TRUE(bank.NextRetirement());
    const auto due = *bank.NextRetirement();
    EXPECT_GE(due, before + PadBank::Linger);
    EXPECT_LE(due, PadBank::Clock::now() + PadBank::Linger);

    // The due time itself counts as reached: one millisecond earlier the device stays, and exactly
    // then it goes.
    bank.DestroyRetired(due - std::chrono::milliseconds(1));
    EXPECT_FALSE(pads.GetPads()[0].destroyed);
    bank.DestroyRetired(due);
    EXPECT_TRUE(pads.GetPads()[0].destroyed);
    EXPECT_FALSE(pads.GetPads()[1].destroyed);
    EXPECT_FALSE(bank.NextRetirement());
}

// At most MaxControllers at once, lingering ones counted: the next player is turned away, and
// noted as such until it gets a seat or is removed.
TEST_F(PadBankTest, PlayersBeyondTheLimitAreTurnedAwayUntilASeatIsFree) {
    // Fills every seat and stops at the first refusal, since the rest of the test means nothing
    // with seats left over.
    for (uint32_t session = 1; session <= PadBank::MaxControllers; ++session) {
        ASSERT_EQ(bank.Sit({session, 0}), PadBank::Seat::Taken) << session;
    }
    EXPECT_EQ(bank.Sit({1, 0}), PadBank::Seat::Taken) << "a player keeps their own";
    const Owner late{100, 0}, sender{0, 0x0A000009};
    EXPECT_EQ(bank.Sit(late), PadBank::Seat::Full);
    // Pressing an output asks for a seat just as Sit does, so a player refused this way has to be
    // noted as turned away as well.
    bank.Set(sender, PadOutput::A, true);
    EXPECT_EQ(bank.GetName(sender), "");
    EXPECT_TRUE(bank.IsTurnedAway(late));
    EXPECT_TRUE(bank.IsTurnedAway(sender));
    EXPECT_FALSE(bank.IsTurnedAway({1, 0}));
    EXPECT_EQ(pads.GetPads().size(), PadBank::MaxControllers);

    bank.Remove({1, 0});
    EXPECT_EQ(bank.Sit(late), PadBank::Seat::Full) << "the removed one still lingers";
    // Number 1 is freed only here, which is why late gets the name Joyvane Pad 1 below rather than
    // a number above the limit.
    bank.DestroyRetired(PadBank::Clock::now() + PadBank::Linger);
    EXPECT_EQ(bank.Sit(late), PadBank::Seat::Taken);
    EXPECT_FALSE(bank.IsTurnedAway(late));
    EXPECT_EQ(bank.GetName(late), "Joyvane Pad 1");
    // The sender never had a controller. Removing it has to clear the note all the same, or it
    // would stay turned away after leaving.
    bank.Remove(sender);
    EXPECT_FALSE(bank.IsTurnedAway(sender));
}

// The window reads names while the input thread makes and removes controllers.
TEST_F(PadBankTest, NamesAreReadSafelyWhileControllersComeAndGo) {
    // Atomic because one thread writes it while the other polls it; with a plain bool this would
    // be a data race.
    std::atomic<bool> done{false};
    std::thread reader([&] {
        while (!done) {
            for (uint32_t session = 1; session <= 3; ++session) {
                const std::string name = bank.GetName({session, 0});
                // A name is either absent or whole. Which of the two the reader meets depends on
                // timing, so both are accepted.
                EXPECT_TRUE(name.empty() || name.starts_with("Joyvane Pad ")) << name;
                bank.IsTurnedAway({session, 0});
            }
        }
    });
    for (int round = 0; round < 3000; ++round) {
        // Cycles through sessions 1, 2, 3, 1 and so on, the same ones the reader asks for, so that
        // reads fall on controllers being made and removed.
        const Owner owner{static_cast<uint32_t>(round % 3 + 1), 0};
        bank.Set(owner, PadOutput::A, true);
        bank.Remove(owner);
        bank.DestroyRetired(PadBank::Clock::now() + PadBank::Linger);
    }
    // Has to be set before join, which would otherwise wait forever for a loop that never ends.
    done = true;
    reader.join();
    EXPECT_EQ(bank.GetName({1, 0}), "");
}

// The window says why players get no controllers once: not again where the line on input
// already gave the same reason.
TEST(PadLineTest, SaysTheReasonOnce) {
    const std::string why = UinputDevice::UnavailableMessage(EACCES);
    // The problem is left out only where the input line already contains that same text. In the
    // last case uinput works for keyboard and mouse but fails for controllers, so the whole reason
    // is given.
    const struct {
        std::string inputLine;
        std::string problem;
        std::string line;
    } cases[] = {
        {"Input goes to the X display (XTest).", "", ""},
        {"", why, "Players get no game controllers: " + why},
        {"Input goes to the X display (XTest).", why, "Players get no game controllers: " + why},
        {"Input goes to the X display (XTest). The virtual keyboard and mouse (uinput) cannot be "
         "made. " +
             why,
         why, "Players get no game controllers either."},
        {"Input goes to the virtual keyboard and mouse (uinput).",
         "The virtual input device cannot be made (creation): No space left on device",
         "Players get no game controllers: The virtual input device cannot be made (creation): No "
         "space left on device"},
    };
    for (const auto& [inputLine, problem, line] : cases) {
        EXPECT_EQ(Server::PadLine(inputLine, problem), line) << inputLine << " / " << problem;
    }
    // Without /dev/uhid players get Xbox-style controllers: said only when they get any.
    const std::string uhid = UinputDevice::UnavailableMessage(EACCES, "/dev/uhid", "uhid");
    EXPECT_EQ(Server::PadLine("", "", uhid),
              "Players get Xbox-style controllers, not motion controllers: " + uhid);
    // With no controllers at all, the uhid reason is dropped: which style players would have got
    // no longer matters.
    EXPECT_EQ(Server::PadLine("", why, uhid), "Players get no game controllers: " + why);
    // The message has to carry the complete udev rule, word for word, since a user would copy it
    // as it stands.
    EXPECT_NE(uhid.find("KERNEL==\"uhid\", SUBSYSTEM==\"misc\", TAG+=\"uaccess\", "
                        "OPTIONS+=\"static_node=uhid\""),
              std::string::npos)
        << uhid;
}

TEST_F(PadBankTest, RequestsOfEveryControllerAreAnsweredAndRumbleNamesItsOwner) {
    bank.Set({21, 0}, PadOutput::A, true);
    bank.Set({22, 0}, PadOutput::A, true);
    std::vector<pollfd> watched;
    bank.AddDescriptors(watched);
    ASSERT_EQ(watched.size(), 2u);
    // A timeout of 0 only looks and does not wait, so this shows that making controllers and
    // pressing outputs leaves the descriptors quiet.
    EXPECT_EQ(poll(watched.data(), watched.size(), 0), 0) << "nothing waits yet";

    pads.Request(1, Upload(7, 0, 300, 1, 1));
    pads.Request(1, Play(0, 1));
    pads.Request(0, Upload(8, 4, 300, 1, 1));
    // Three requests wait, but poll counts ready descriptors, so the answer is 2. The 1000 ms are
    // only an upper limit.
    ASSERT_EQ(poll(watched.data(), watched.size(), 1000), 2);
    bank.HandleRequests();
    EXPECT_EQ(pads.GetPads()[0].answers.size(), 1u);
    EXPECT_EQ(pads.GetPads()[1].answers.size(), 1u);
    // Index 1 is the second device made, that of {22, 0}. The effect on the other device was
    // uploaded but not played, so its owner hears nothing.
    EXPECT_EQ(rumbles, (std::vector<std::pair<Owner, uint16_t>>{{{22, 0}, 300}}));
    // A request left behind would keep its descriptor readable and wake a polling loop again and
    // again.
    EXPECT_EQ(poll(watched.data(), watched.size(), 0), 0) << "everything was taken";
}

// Varies only the turning rate and keeps the acceleration constant, so Turning(0) is exactly what
// a controller should report once it is at rest.
PadMotion Turning(int16_t rate) {
    PadMotion motion;
    motion.gyro = {rate, 0, 0};
    motion.accel = {0, 981, 0};
    return motion;
}

// A phone's first motion makes its player's controller a motion controller: the same player
// number, holding what the old one held, which lets go as it goes.
TEST_F(PadBankTest, APhonesMotionMakesItsControllerAMotionControllerHoldingTheSame) {
    const Owner phone{31, 0}, other{32, 0}, newcomer{33, 0};
    const auto now = PadBank::Clock::now();
    bank.Set(phone, PadOutput::A, true);
    bank.Set(other, PadOutput::B, true);
    // The replacement takes over number 1 although the old device still lingers under it. A new
    // player would be given a different number in the same situation.
    bank.SetMotion(phone, Turning(900), now);
    EXPECT_EQ(bank.GetName(phone), "Joyvane Motion Pad 1");
    EXPECT_EQ(bank.GetName(other), "Joyvane Pad 2");
    bank.SetMotion(phone, Turning(450), now);
    bank.Set(phone, PadOutput::X, true);
    bank.SetMotion(newcomer, Turning(0), now);
    EXPECT_EQ(bank.GetName(newcomer), "Joyvane Motion Pad 3") << "made at the first motion";
    // The replaced one let go at once and goes after the kernel's wait for its last events.
    EXPECT_TRUE(bank.NextRetirement());
    bank.DestroyRetired(PadBank::Clock::now() + PadBank::Linger);

    auto made = pads.GetPads();
    // In the order they were made: the phone's first controller, the other player's, the phone's
    // motion controller and the newcomer's.
    ASSERT_EQ(made.size(), 4u);
    EXPECT_FALSE(made[0].motion);
    EXPECT_TRUE(made[0].destroyed);
    EXPECT_EQ(made[0].reports.back(), Events{Key(BTN_A, 0)});
    EXPECT_FALSE(made[1].destroyed);
    EXPECT_TRUE(made[2].motion);
    EXPECT_EQ(made[2].name, "Joyvane Motion Pad 1");
    // The held A is pressed again on the new device before X arrives; without that, a game would
    // see the button released in the middle of play.
    EXPECT_EQ(made[2].reports, (std::vector<Events>{{Key(BTN_A, 1)}, {Key(BTN_X, 1)}}));
    // The motion that caused the switch is passed on as well, not used up by making the device.
    EXPECT_EQ(made[2].motions, (std::vector<PadMotion>{Turning(900), Turning(450)}));
    EXPECT_TRUE(made[3].motion);

    bank.Remove(phone);
    bank.DestroyRetired(PadBank::Clock::now() + PadBank::Linger);
    made = pads.GetPads();
    EXPECT_TRUE(made[2].destroyed);
    EXPECT_EQ(made[2].reports.back(), (Events{Key(BTN_A, 0), Key(BTN_X, 0)}));
}

TEST_F(PadBankTest, WithoutUhidThePlayerKeepsAnXboxStyleControllerAndTheWindowSaysWhy) {
    const std::string why = UinputDevice::UnavailableMessage(EACCES, "/dev/uhid", "uhid");
    pads.FailMotionWith(why);
    const Owner phone{41, 0};
    const auto now = PadBank::Clock::now();
    bank.Set(phone, PadOutput::A, true);
    // Three motions in a row, as a phone keeps sending them. The first failure must be remembered,
    // and the controller in use must survive it.
    for (int i = 0; i < 3; ++i) {
        bank.SetMotion(phone, Turning(900), now);
    }
    EXPECT_EQ(bank.GetName(phone), "Joyvane Pad 1");
    EXPECT_EQ(bank.GetMotionProblem(), why);
    // The two reasons are kept apart: a missing motion controller must not read as though there
    // were no controllers at all.
    EXPECT_EQ(bank.GetProblem(), "") << "controllers are still made";
    auto made = pads.GetPads();
    ASSERT_EQ(made.size(), 1u) << "not tried again for every motion";
    EXPECT_FALSE(made[0].destroyed);
    EXPECT_FALSE(bank.NextRest()) << "nothing turns";

    // A new session of the phone tries again.
    bank.Remove(phone);
    bank.DestroyRetired(PadBank::Clock::now() + PadBank::Linger);
    pads.FailMotionWith("");
    bank.SetMotion(phone, Turning(900), now);
    EXPECT_EQ(bank.GetName(phone), "Joyvane Motion Pad 1");
}

TEST_F(PadBankTest, AMotionControllerWhosePhoneGoesQuietStopsTurningButFeelsGravity) {
    const Owner phone{51, 0}, still{52, 0};
    const auto now = PadBank::Clock::now();
    bank.SetMotion(phone, Turning(900), now);
    bank.SetMotion(still, Turning(0), now);
    // The due time is counted from the time passed to SetMotion, so it can be compared exactly. A
    // controller whose last motion had no turning has nothing to stop and is not counted.
    ASSERT_EQ(bank.NextRest(), now + PadBank::RestAfter) << "only the turning one rests";
    bank.Rest(now + PadBank::RestAfter - std::chrono::milliseconds(1));
    EXPECT_EQ(pads.GetPads()[0].motions.size(), 1u);
    bank.Rest(now + PadBank::RestAfter);
    auto made = pads.GetPads();
    // Resting repeats the last motion with the turning set to zero and the acceleration kept.
    // Without it a game would go on turning at the last rate received.
    EXPECT_EQ(made[0].motions, (std::vector<PadMotion>{Turning(900), Turning(0)}));
    EXPECT_EQ(made[1].motions.size(), 1u);
    EXPECT_FALSE(bank.NextRest());

    // Each motion puts the rest off; the end of the session forgets it.
    bank.SetMotion(phone, Turning(10), now + std::chrono::seconds(1));
    EXPECT_EQ(bank.NextRest(), now + std::chrono::seconds(1) + PadBank::RestAfter);
    bank.Remove(phone);
    EXPECT_FALSE(bank.NextRest());
}

TEST_F(PadBankTest, AGamesRumbleAndLightsReachTheOwnerWhenTheyChange) {
    const Owner phone{61, 0};
    bank.SetMotion(phone, Turning(0), PadBank::Clock::now());
    // Builds a report that may or may not concern the motors. Where it does not, its zero
    // magnitudes must not be taken for a stop.
    const auto output = [](uint16_t strong, uint16_t weak, bool motors) {
        return PadRequest{.kind = PadRequest::Kind::Output,
                          .strongMagnitude = strong,
                          .weakMagnitude = weak,
                          .setsMotors = motors};
    };
    PadRequest lights = output(0, 0, false);
    lights.colour = std::array<uint8_t, 3>{0, 0, 128};
    lights.player = 1;
    PadRequest player = output(0, 0, false);
    player.player = 2;
    // Rumble is passed on when it starts or stops, not when its strength changes: 0xFFFF starts
    // it, 0x100 on both motors alters nothing, the two reports without motors are ignored, and the
    // last one stops it.
    for (const PadRequest& request :
         {lights, lights, output(0xFFFF, 0, true), output(0x100, 0x100, true), output(0, 0, false),
          player, output(0, 0, true)}) {
        pads.Request(0, request);
    }
    bank.HandleRequests();
    // These numbers are durations, not strengths. An output report gives no length, so a start is
    // passed on as 65535 ms and a stop as 0.
    EXPECT_EQ(rumbles, (std::vector<std::pair<Owner, uint16_t>>{{phone, 0xFFFF}, {phone, 0}}));
    // The colour comes from the first reports and the player number 2 from the later one, which
    // set no colour and so left the blue alone.
    EXPECT_EQ(shown, (std::vector<std::pair<Owner, PadLights>>{{phone, {{0, 0, 128}, 2}}}))
        << "one report of the lights as they stand after the requests";
    EXPECT_TRUE(pads.GetPads()[0].answers.empty()) << "output reports want no answer";
}

} // namespace
