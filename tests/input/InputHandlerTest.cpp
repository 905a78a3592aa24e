#include "TestServer.h"
#include "WaitFor.h"

#include "InputHandler.h"
#include "SessionTable.h"
#include "RecordingInjector.h"
#include "RecordingPads.h"

#include "Datagrams.h"
#include "KeyNames.h"

#include <X11/keysym.h>
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <linux/input.h>

#include <pthread.h>
#include <time.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <climits>
#include <functional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

using namespace Joyvane;
using JoyvaneTest::TestServer;
using Event = RecordingInjector::Event;

namespace {

ConfigurationValue Keys(int32_t a, int32_t b = NoKey, int32_t c = NoKey) {
    return ConfigurationValue{{a, b, c}};
}

Event Key(int32_t keysym, int32_t value) {
    return RecordingInjector::KeyEvent(keysym, value);
}
Event Button(int32_t button, int32_t value) {
    return RecordingInjector::MouseEvent(button, value, 0, 0);
}
Event Motion(int32_t dx, int32_t dy) {
    return RecordingInjector::MouseEvent(-1, 0, dx, dy);
}

class InputHandlerTest : public ::testing::Test {
protected:
    void SetUp() override { session = fixture.OpenSession(true); }

    void Send(const unsigned char* data, int length) {
        handler.Handle(data, length, htonl(INADDR_LOOPBACK));
    }
    template <std::size_t Size> void Send(const std::array<unsigned char, Size>& bytes) {
        Send(bytes.data(), static_cast<int>(Size));
    }
    void Text(const std::string& text) {
        Send(reinterpret_cast<const unsigned char*>(text.data()), static_cast<int>(text.size()));
    }
    void Press(int32_t button, int32_t state = 1) {
        Send(EncodeButtonEvent({session, button, state}));
    }
    void Release(int32_t button) { Press(button, 0); }
    void Configure(const std::vector<std::pair<int32_t, ConfigurationValue>>& bindings) {
        fixture.StoreConfiguration("Test", bindings);
        fixture.GetDevice(session)->SetConfiguration(fixture.GetServer().LoadConfiguration("Test"));
    }
    // One pass of the loop that timed out.
    std::vector<Event> Pass() {
        handler.Accelerate();
        handler.Repeat();
        return injector.TakeEvents();
    }

    TestServer fixture;
    RecordingInjector injector;
    InputHandler handler{fixture.GetServer().GetInputParts(injector)};
    uint32_t session = 0;
};

TEST_F(InputHandlerTest, HeldDirectionAcceleratesToTheMouseSpeed) {
    Configure({{0, Keys(MouseUpKey)}});
    Press(0);
    EXPECT_EQ(injector.TakeEvents(), std::vector<Event>{Motion(0, -1)});
    // Pass at which each step size begins, with the default speed of 5.
    const int firstPassOfStep[] = {0, 1, 15, 23, 29, 33};
    for (int pass = 1; pass <= 60; ++pass) {
        int expected = 5;
        while (firstPassOfStep[expected] > pass) {
            --expected;
        }
        ASSERT_EQ(Pass(), std::vector<Event>{Motion(0, -expected)}) << "pass " << pass;
    }
    Release(0);
    EXPECT_TRUE(injector.TakeEvents().empty());
    EXPECT_FALSE(handler.IsHolding());
}

TEST_F(InputHandlerTest, SpeedOneNeverGrowsTheStep) {
    fixture.GetServer().SetMouseSpeed(1);
    Configure({{0, Keys(MouseRightKey)}});
    Press(0);
    injector.TakeEvents();
    for (int pass = 1; pass <= 200; ++pass) {
        ASSERT_EQ(Pass(), std::vector<Event>{Motion(1, 0)}) << "pass " << pass;
    }
}

// Each button that holds a direction moves the pointer by it, and it stays held while any
// of them holds it.
TEST_F(InputHandlerTest, TwoButtonsOnOneDirectionMoveTwiceUntilBothLetGo) {
    Configure({{0, Keys(MouseUpKey)}, {1, Keys(MouseUpKey)}});
    Press(0);
    Press(1);
    injector.TakeEvents();
    EXPECT_EQ(Pass(), (std::vector<Event>{Motion(0, -1), Motion(0, -1)}));
    Release(1);
    EXPECT_TRUE(handler.IsHolding());
    EXPECT_EQ(Pass(), std::vector<Event>{Motion(0, -1)});
    Release(0);
    EXPECT_FALSE(handler.IsHolding());
    EXPECT_TRUE(Pass().empty());
}

TEST_F(InputHandlerTest, PressingOrReleasingADirectionRestartsAcceleration) {
    Configure({{0, Keys(MouseUpKey)}, {2, Keys(MouseRightKey)}});
    Press(0);
    for (int pass = 1; pass <= 20; ++pass) {
        Pass();
    }
    EXPECT_EQ(Pass(), std::vector<Event>{Motion(0, -2)});
    Press(2);
    EXPECT_EQ(injector.TakeEvents(), std::vector<Event>{Motion(1, 0)});
    EXPECT_EQ(Pass(), (std::vector<Event>{Motion(0, -1), Motion(1, 0)}));
    for (int pass = 1; pass <= 20; ++pass) {
        Pass();
    }
    Release(2);
    EXPECT_TRUE(injector.TakeEvents().empty());
    EXPECT_EQ(Pass(), std::vector<Event>{Motion(0, -1)});
}

TEST_F(InputHandlerTest, SlotsPressAndReleaseInTheSameOrder) {
    Configure({{8, Keys(XK_Shift_L, XK_a)}});
    Press(8);
    Release(8);
    EXPECT_EQ(injector.TakeEvents(), (std::vector<Event>{Key(XK_Shift_L, 1), Key(XK_a, 1),
                                                         Key(XK_Shift_L, 0), Key(XK_a, 0)}));
}

TEST_F(InputHandlerTest, MouseButtonsAndKeysTakeTheStateAsSent) {
    Configure({{8, Keys(LeftButtonKey, RightButtonKey, MiddleButtonKey)}, {9, Keys(XK_b)}});
    Press(8, -1);
    Release(8);
    // A negative state releases a key, here one never pressed: nothing to let go of.
    Press(9, -1);
    Press(9, 65535);
    Press(9, -1);
    EXPECT_EQ(injector.TakeEvents(),
              (std::vector<Event>{Button(0, -1), Button(1, -1), Button(2, -1), Button(0, 0),
                                  Button(1, 0), Button(2, 0), Key(XK_b, 65535), Key(XK_b, -1)}));
}

TEST_F(InputHandlerTest, ConfigurationEntriesOverrideTheDefaultKeys) {
    struct Case {
        const char* what;
        bool configure;
        int32_t button;
        std::vector<Event> expected;
    };
    const Case cases[] = {
        {"no configuration: default key of button 8", false, 8, {Key(XK_Z, 1)}},
        {"no configuration: default key of button 0", false, 0, {Key(XK_Up, 1)}},
        {"configuration without entry: default", true, 9, {Key(XK_X, 1)}},
        {"configuration entry", true, 8, {Key(XK_q, 1), Key(XK_w, 1)}},
        {"entry beyond the button list", true, 40, {Key(XK_e, 1)}},
        {"beyond the button list without entry", true, 17, {}},
        {"far beyond the button list", true, INT_MAX, {}},
        {"negative index with an entry", true, -1, {}},
        {"most negative index", true, INT_MIN, {}},
    };
    for (const Case& c : cases) {
        if (c.configure) {
            Configure({{8, Keys(XK_q, XK_w)}, {40, Keys(XK_e)}, {-1, Keys(XK_r)}});
        } else {
            fixture.GetDevice(session)->SetConfiguration(nullptr);
        }
        Press(c.button);
        EXPECT_EQ(injector.TakeEvents(), c.expected) << c.what;
        Release(c.button);
        injector.TakeEvents();
    }
}

TEST_F(InputHandlerTest, SessionsWithoutDeviceOrGamePadInjectNothing) {
    uint32_t withoutGamePad = fixture.OpenSession(false);
    Send(EncodeButtonEvent({withoutGamePad, 8, 1}));
    Send(EncodeButtonEvent({session + 1000, 8, 1}));
    Send(EncodePointerMotion({session + 1000, 5, 5, 0}));
    EXPECT_TRUE(injector.GetEvents().empty());
    Press(8);
    EXPECT_EQ(injector.TakeEvents(), std::vector<Event>{Key(XK_Z, 1)});
    // A session replaced by a newer one of the same device stops working.
    Server& server = fixture.GetServer();
    server.OpenSession(fixture.GetDevice(session)->GetID(), "again");
    Press(8);
    EXPECT_TRUE(injector.GetEvents().empty());
}

TEST_F(InputHandlerTest, PointerMotionIsScaledByTheMouseSpeed) {
    struct Case {
        int32_t dx, dy;
        int speed;
        std::vector<Event> expected;
    };
    const Case cases[] = {
        {2, -3, 5, {Motion(5, -9)}},
        {1, -1, 5, {Motion(1, -1)}},
        {4, 5, 5, {Motion(15, 20)}},
        {6, 7, 5, {Motion(25, 30)}},
        {10, -5, 5, {Motion(45, -20)}},
        {0, 2, 5, {Motion(0, 5)}},
        {3, 0, 1, {Motion(1, 0)}},
        {0, 0, 5, {}},
        // Clamped to the largest amounts that a float converts back exactly.
        {INT_MAX, INT_MIN, 10, {Motion(2147483520, INT_MIN)}},
    };
    for (const Case& c : cases) {
        fixture.GetServer().SetMouseSpeed(c.speed);
        Send(EncodePointerMotion({session, c.dx, c.dy, 1000}));
        EXPECT_EQ(injector.TakeEvents(), c.expected) << c.dx << "," << c.dy;
    }
}

TEST_F(InputHandlerTest, ShortDatagramsAreDropped) {
    auto event = EncodeButtonEvent({session, 8, 1});
    auto motion = EncodePointerMotion({session, 5, 5, 0});
    for (int length = 0; length < ButtonEventSize; ++length) {
        Send(event.data(), length);
    }
    for (int length = 0; length < PointerMotionSize; ++length) {
        Send(motion.data(), length);
    }
    EXPECT_TRUE(injector.GetEvents().empty());
    Send(event.data(), ButtonEventSize);
    EXPECT_EQ(injector.TakeEvents(), std::vector<Event>{Key(XK_Z, 1)});
}

TEST_F(InputHandlerTest, ProbesAreAnsweredWithTheServerName) {
    fixture.GetServer().SetName("Living room");
    auto probe = EncodeDiscoveryProbe();
    auto reply = handler.Handle(probe.data(), DiscoveryProbeSize);
    ASSERT_TRUE(reply.has_value());
    DiscoveryReply decoded;
    ASSERT_TRUE(DecodeDiscoveryReply(reply->data(), DiscoveryReplySize, decoded));
    EXPECT_EQ(decoded.name, "Living room");
    auto wrong = EncodeDiscoveryProbe(0x1189AF81);
    EXPECT_FALSE(handler.Handle(wrong.data(), DiscoveryProbeSize).has_value());
    EXPECT_FALSE(handler.Handle(probe.data(), DiscoveryProbeSize - 1).has_value());
}

class DS2KeyTest : public InputHandlerTest {};

TEST_F(DS2KeyTest, AWaitingSenderReleasesWhatItHoldsAndPressesNothing) {
    fixture.StoreConfiguration("DS2Key", {{8, Keys(XK_b)}});
    Text("/ba0");
    EXPECT_EQ(injector.TakeEvents(), std::vector<Event>{Key(XK_b, 1)});
    fixture.GetServer().GetDeviceAccess().SetAskFirst(true);
    Text("/bb0");
    EXPECT_TRUE(injector.TakeEvents().empty());
    Text("/ba1");
    EXPECT_EQ(injector.TakeEvents(), std::vector<Event>{Key(XK_b, 0)});
}

TEST_F(DS2KeyTest, ASenderDroppedFromTheListLetsGoOfWhatItHolds) {
    fixture.StoreConfiguration("DS2Key", {{8, Keys(XK_b)}, {9, Keys(XK_c)}});
    auto command = [&](const std::string& text, uint32_t address) {
        handler.Handle(reinterpret_cast<const unsigned char*>(text.data()),
                       static_cast<int>(text.size()), htonl(address));
    };
    const uint32_t first = 0x0A000001;
    command("/ba0", first);
    // As many other senders as the list keeps, each tapping another key, push the first out.
    for (uint32_t i = 1; i <= SessionTable::MaxDS2KeySenders; ++i) {
        command("/bb0", first + i);
        command("/bb1", first + i);
    }
    handler.HandleQueued();
    const std::vector<Event> events = injector.TakeEvents();
    ASSERT_FALSE(events.empty());
    EXPECT_EQ(events.front(), Key(XK_b, 1));
    EXPECT_EQ(events.back(), Key(XK_b, 0));
}

TEST_F(DS2KeyTest, CommandsWaitForTheConfigurationAndKeepTheFirstOneFound) {
    Text("/du0");
    Text("/ba0");
    EXPECT_TRUE(injector.GetEvents().empty());
    fixture.StoreConfiguration("DS2Key", {{8, Keys(XK_Shift_L, XK_a)}});
    Text("/du0");
    Text("/du1");
    Text("/ba0");
    Text("/ba1");
    EXPECT_EQ(injector.TakeEvents(),
              (std::vector<Event>{Key(XK_Up, 1), Key(XK_Up, 0), Key(XK_Shift_L, 1), Key(XK_a, 1),
                                  Key(XK_Shift_L, 0), Key(XK_a, 0)}));
    fixture.StoreConfiguration("DS2Key", {{8, Keys(XK_b)}});
    Text("/ba0");
    EXPECT_EQ(injector.TakeEvents(), (std::vector<Event>{Key(XK_Shift_L, 1), Key(XK_a, 1)}));
}

TEST_F(DS2KeyTest, EveryCommandReachesItsButton) {
    fixture.StoreConfiguration("DS2Key", {});
    auto gamePad = fixture.GetServer().LoadGamePad(TestServer::BuiltInUUID());
    const std::pair<const char*, int> commands[] = {
        {"/du", 0},  {"/dr", 2},  {"/dd", 4},  {"/dl", 6},  {"/ba", 8},  {"/bb", 9},
        {"/bx", 10}, {"/by", 11}, {"/bl", 12}, {"/br", 13}, {"/bt", 14}, {"/be", 15},
    };
    for (const auto& [name, button] : commands) {
        int32_t keysym = gamePad->GetButton(button).keys[0];
        Text(std::string(name) + "0");
        Text(std::string(name) + "1 and more");
        EXPECT_EQ(injector.TakeEvents(), (std::vector<Event>{Key(keysym, 1), Key(keysym, 0)}))
            << name;
    }
}

TEST_F(DS2KeyTest, MalformedCommandsAreDropped) {
    fixture.StoreConfiguration("DS2Key", {});
    const std::string dropped[] = {"/",
                                   "/du",
                                   "/du2",
                                   "/DU0",
                                   "/xx0",
                                   "du0",
                                   std::string(20, '/'),
                                   "/du0" + std::string(16, ' ')};
    for (const std::string& text : dropped) {
        Text(text);
        EXPECT_TRUE(injector.TakeEvents().empty()) << text;
    }
}

// The loop on a real socket: what it pressed is released when it ends.
TEST_F(InputHandlerTest, LoopEndReleasesWhatItHolds) {
    Configure({{8, Keys(XK_Shift_L, XK_a)}, {9, Keys(LeftButtonKey, XK_b)}, {10, Keys(XK_a)}});
    Socket socket;
    socket.Bind("127.0.0.1", 0, true);
    std::atomic<bool> stopping{false};
    long result = -1;
    std::thread loop([&] { result = handler.Run(socket, stopping); });

    Socket client;
    client.Bind("127.0.0.1", 0, true);
    const std::pair<int32_t, int32_t> presses[] = {{9, 1}, {8, 1}, {10, 1}, {9, 0}};
    for (const auto& [button, state] : presses) {
        auto bytes = EncodeButtonEvent({session, button, state});
        client.SendTo(bytes.data(), ButtonEventSize, inet_addr("127.0.0.1"), socket.GetLocalPort());
    }
    ASSERT_TRUE(injector.WaitForEvents(7, 5000));
    stopping = true;
    socket.Close();
    loop.join();
    EXPECT_EQ(result, 0);
    std::vector<Event> events = injector.GetEvents();
    std::vector<Event> released(events.begin() + 7, events.end());
    EXPECT_EQ(released, (std::vector<Event>{Key(XK_Shift_L, 0), Key(XK_a, 0)}));
}

// An input loop on its own socket and thread. Datagrams sent before it starts all wait for its
// first wake-up, so they make batches whatever the speed of the machine.
class LoopOnSocket {
public:
    explicit LoopOnSocket(InputHandler& handler) : handler(handler) {
        socket.Bind("127.0.0.1", 0, true);
        socket.SetReceiveBuffer(1 << 20);
    }
    ~LoopOnSocket() { Stop(); }

    int GetPort() const { return socket.GetLocalPort(); }
    std::thread& GetThread() { return thread; }
    void Start() {
        thread = std::thread([&] { handler.Run(socket, stopping); });
    }
    void Stop() {
        if (thread.joinable()) {
            stopping = true;
            socket.Shutdown();
            thread.join();
        }
    }

private:
    InputHandler& handler;
    Socket socket;
    std::atomic<bool> stopping{false};
    std::thread thread;
};

class InputLoopTest : public InputHandlerTest {
protected:
    using Bytes = std::vector<unsigned char>;

    void SetUp() override {
        InputHandlerTest::SetUp();
        client.Bind("127.0.0.1", 0, true);
    }

    void Queue(const LoopOnSocket& loop, const Bytes& bytes) {
        ASSERT_EQ(client.SendTo(bytes.data(), static_cast<int>(bytes.size()),
                                inet_addr("127.0.0.1"), loop.GetPort()),
                  static_cast<int>(bytes.size()));
    }
    template <std::size_t Size> static Bytes ToBytes(const std::array<unsigned char, Size>& array) {
        return Bytes(array.begin(), array.end());
    }
    static Bytes ToBytes(const std::string& text) { return Bytes(text.begin(), text.end()); }
    Bytes Button(int32_t button, int32_t state) {
        return ToBytes(EncodeButtonEvent({session, button, state}));
    }

    Socket client;
};

TEST_F(InputLoopTest, BatchesInjectWhatOnePassPerDatagramWould) {
    Configure({{8, Keys(XK_Shift_L, XK_a)},
               {9, Keys(LeftButtonKey, XK_b)},
               {10, Keys(MouseUpKey)},
               {11, Keys(MouseRightKey)}});
    fixture.StoreConfiguration("DS2Key", {{8, Keys(XK_c)}});
    // Every kind of datagram. One direction is held from the first to the last and another is
    // pressed and released early, so that the step of the first repeat after the batch shows
    // how many passes the loop counted since.
    auto datagram = [&](int i) -> Bytes {
        if (i == 0) {
            return Button(11, 1);
        }
        if (i == 20 || i == 30) {
            return Button(10, i == 20 ? 1 : 0);
        }
        switch (i % 10) {
        case 0:
            return Button(8, 1);
        case 1:
            return ToBytes(EncodePointerMotion({session, 3, -2, 0}));
        case 2:
            return ToBytes(std::string("/ba0"));
        case 3:
            return Button(8, 0);
        case 4:
            return ToBytes(std::string("zz"));
        case 5:
            return Button(9, 1);
        case 6:
            return ToBytes(EncodeButtonEvent({session + 1000, 8, 1}));
        case 7:
            return Button(9, 0);
        case 8:
            return ToBytes(std::string("/ba1"));
        default:
            return ToBytes(EncodeIgnoredReport({session, {}}));
        }
    };
    // Around the size of one receive, and several receives.
    for (int count : {1, DatagramBatch::Capacity - 1, DatagramBatch::Capacity,
                      DatagramBatch::Capacity + 1, 3 * DatagramBatch::Capacity + 10}) {
        // What the loop did before batching: one pass per datagram, each accelerating first
        // while something is held, then the first pass that times out.
        RecordingInjector onePerPass;
        InputHandler reference(fixture.GetServer().GetInputParts(onePerPass));
        RecordingInjector batched;
        InputHandler looped(fixture.GetServer().GetInputParts(batched));
        LoopOnSocket loop(looped);
        for (int i = 0; i < count; ++i) {
            Bytes bytes = datagram(i);
            if (reference.IsHolding()) {
                reference.Accelerate();
            }
            reference.Handle(bytes.data(), static_cast<int>(bytes.size()), htonl(INADDR_LOOPBACK));
            Queue(loop, bytes);
        }
        reference.Accelerate();
        reference.Repeat();
        std::vector<Event> expected = onePerPass.TakeEvents();

        loop.Start();
        ASSERT_TRUE(batched.WaitForFlushed(expected.size(), 5000)) << count;
        loop.Stop();
        std::vector<Event> events = batched.TakeEvents();
        events.resize(expected.size());
        EXPECT_EQ(events, expected) << count << " datagrams";
    }
}

// CPU time the thread used.
std::chrono::nanoseconds CpuTime(std::thread& thread) {
    clockid_t clock;
    timespec time{};
    if (pthread_getcpuclockid(thread.native_handle(), &clock) == 0) {
        clock_gettime(clock, &time);
    }
    return std::chrono::seconds(time.tv_sec) + std::chrono::nanoseconds(time.tv_nsec);
}

TEST_F(InputLoopTest, FlushesOncePerReceiveAndNeverWaitsForMore) {
    for (int count : {1, 40, DatagramBatch::Capacity, 2 * DatagramBatch::Capacity + 1}) {
        RecordingInjector batched;
        InputHandler looped(fixture.GetServer().GetInputParts(batched));
        LoopOnSocket loop(looped);
        for (int i = 0; i < count; ++i) {
            Queue(loop, Button(8, i % 2 == 0 ? 1 : 0));
        }
        loop.Start();
        ASSERT_TRUE(batched.WaitForFlushed(count, 5000)) << count;
        int receives = (count + DatagramBatch::Capacity - 1) / DatagramBatch::Capacity;
        EXPECT_EQ(batched.GetFlushes(), static_cast<std::size_t>(receives)) << count;

        // A lone press arriving at the idle loop reaches the display at once.
        Queue(loop, Button(8, 1));
        ASSERT_TRUE(batched.WaitForFlushed(count + 1, 5000)) << count;
        EXPECT_EQ(batched.GetEvents().back(), Key(XK_Z, 1));
        EXPECT_EQ(batched.GetFlushes(), static_cast<std::size_t>(receives + 1)) << count;

        // Idle again, the loop sleeps until the next datagram.
        auto before = CpuTime(loop.GetThread());
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        EXPECT_LT(CpuTime(loop.GetThread()) - before, std::chrono::milliseconds(20)) << count;
    }
}

// Calls a function at every flush of the loop, with the number of flushes so far.
class OnEveryFlush : public RecordingInjector {
public:
    explicit OnEveryFlush(std::function<void(std::size_t)> action) : action(std::move(action)) {}
    void Flush() override {
        RecordingInjector::Flush();
        action(GetFlushes());
    }

private:
    std::function<void(std::size_t)> action;
};

TEST_F(InputLoopTest, WorkFromOtherThreadsWaitsOneReceiveAtMostBehindAFlood) {
    Server& server = fixture.GetServer();
    OnEveryFlush flood([&](std::size_t flushes) {
        if (flushes == 1) {
            server.PostInput(ButtonEvent{session, 8, 0});
        }
    });
    InputHandler looped(server.GetInputParts(flood));
    auto press = EncodeButtonEvent({session, 8, 1});
    looped.Handle(press.data(), ButtonEventSize, htonl(INADDR_LOOPBACK));
    // Three full receives of motion wait on the socket; the release is posted as the first
    // one is flushed.
    LoopOnSocket loop(looped);
    const int motions = 3 * DatagramBatch::Capacity;
    for (int i = 0; i < motions; ++i) {
        Queue(loop, ToBytes(EncodePointerMotion({session, 1, 0, 0})));
    }
    loop.Start();
    ASSERT_TRUE(flood.WaitForFlushed(motions + 2, 5000));
    loop.Stop();
    const std::vector<Event> events = flood.GetEvents();
    const auto release = std::find(events.begin(), events.end(), Key(XK_Z, 0));
    ASSERT_NE(release, events.end());
    EXPECT_EQ(release - events.begin(), 1 + DatagramBatch::Capacity);
}

// A flood of datagrams yields to games: a force-feedback upload that arrives while full batches
// keep coming is answered after MaxBatchesInARow of them, not once the flood is read.
TEST(InputLoopFlood, AForceFeedbackUploadIsAnsweredWhileTheFloodLasts) {
    RecordingPads pads;
    TestServer fixture{nullptr, Server::NoWebPort, pads.Maker()};
    Server& server = fixture.GetServer();
    fixture.StoreConfiguration("Pads", {{8, Keys(PadKey(PadOutput::A))}});
    const uint32_t session = fixture.OpenPlayer("Pads");
    std::vector<std::size_t> answersAtFlush;
    OnEveryFlush watch([&](std::size_t flushes) {
        if (flushes == 1) {
            pads.Request(0, {PadRequest::Kind::Upload, 7, 0, FF_RUMBLE, 300, 1, 1, 0});
        }
        answersAtFlush.push_back(pads.GetPads().at(0).answers.size());
    });
    InputHandler looped(server.GetInputParts(watch));
    auto press = EncodeButtonEvent({session, 8, 1});
    looped.Handle(press.data(), ButtonEventSize, htonl(INADDR_LOOPBACK));
    ASSERT_EQ(pads.GetPads().size(), 1u);

    LoopOnSocket loop(looped);
    Socket client;
    client.Bind("127.0.0.1", 0, true);
    const int motions = 3 * InputHandler::MaxBatchesInARow * DatagramBatch::Capacity;
    auto motion = EncodePointerMotion({session, 1, 0, 0});
    for (int i = 0; i < motions; ++i) {
        ASSERT_EQ(
            client.SendTo(motion.data(), PointerMotionSize, inet_addr("127.0.0.1"), loop.GetPort()),
            PointerMotionSize);
    }
    loop.Start();
    ASSERT_TRUE(watch.WaitForFlushed(motions, 10000));
    loop.Stop();
    const auto answered = std::find(answersAtFlush.begin(), answersAtFlush.end(), 1u);
    ASSERT_NE(answered, answersAtFlush.end());
    EXPECT_LE(answered - answersAtFlush.begin(), InputHandler::MaxBatchesInARow)
        << "answered at flush " << answered - answersAtFlush.begin() + 1 << " of "
        << answersAtFlush.size();
}

// Work that another thread posts reaches the idle loop at once, whether the loop waits in its
// receive alone or polls beside the repeats of a held direction.
TEST_F(InputLoopTest, PostedWorkWakesTheIdleLoop) {
    Configure({{8, Keys(XK_a)}, {10, Keys(MouseUpKey)}});
    Server& server = fixture.GetServer();
    for (bool holdingDirection : {false, true}) {
        RecordingInjector recorded;
        InputHandler looped(server.GetInputParts(recorded));
        LoopOnSocket loop(looped);
        loop.Start();
        if (holdingDirection) {
            Queue(loop, Button(10, 1));
        }
        Queue(loop, Button(8, 1));
        auto injected = [&](const Event& event) {
            return JoyvaneTest::WaitFor(
                [&] {
                    const std::vector<Event> events = recorded.GetEvents();
                    return std::find(events.begin(), events.end(), event) != events.end();
                },
                std::chrono::seconds(5));
        };
        ASSERT_TRUE(injected(Key(XK_a, 1))) << holdingDirection;
        server.PostInput(ButtonEvent{session, 8, 0});
        EXPECT_TRUE(injected(Key(XK_a, 0))) << holdingDirection;
    }
}

// Work that another thread posts reaches the loop whichever address its socket is bound to:
// the wake-up is no datagram that an address, a firewall or a full buffer could lose.
TEST_F(InputLoopTest, PostedWorkReachesALoopThatNoDatagramCanReach) {
    Configure({{8, Keys(XK_a)}});
    RecordingInjector recorded;
    InputHandler looped(fixture.GetServer().GetInputParts(recorded));
    Socket socket;
    socket.Bind("127.0.0.3", 0, true);
    std::atomic<bool> stopping{false};
    std::thread loop([&] { looped.Run(socket, stopping); });
    fixture.GetServer().PostInput(ButtonEvent{session, 8, 1});
    EXPECT_TRUE(recorded.WaitForEvents(1, 5000));
    fixture.GetServer().PostInput(ButtonEvent{session, 8, 0});
    EXPECT_TRUE(recorded.WaitForEvents(2, 5000));
    stopping = true;
    socket.Shutdown();
    loop.join();
    EXPECT_EQ(recorded.GetEvents(), (std::vector<Event>{Key(XK_a, 1), Key(XK_a, 0)}));
}

// A key and a mouse button that sessions hold: the button of the configuration below that
// holds it, and its press and release as injected.
struct HoldCase {
    const char* what;
    int32_t button;
    Event press;
    Event release;
};
const HoldCase HoldCases[] = {
    {"key", 9, Key(XK_a, 1), Key(XK_a, 0)},
    {"mouse button", 10, Button(0, 1), Button(0, 0)},
};

// What each session holds, driven through the handler without its loop: the queue that other
// threads fill is handled by HandleQueued, as the loop does when woken.
class SessionHolds : public ::testing::Test {
protected:
    void SetUp() override {
        // Button 8: shift and "a"; 9: "a" alone; 10: the left mouse button; 11: pointer up.
        fixture.StoreConfiguration("Holds", {{8, Keys(XK_Shift_L, XK_a)},
                                             {9, Keys(XK_a)},
                                             {10, Keys(LeftButtonKey)},
                                             {11, Keys(MouseUpKey)}});
    }

    // A session of a new device with the built-in gamepad and the configuration above.
    uint32_t Open(std::function<void()> closeConnection = nullptr) {
        return fixture.OpenPlayer("Holds", std::move(closeConnection));
    }
    void Press(uint32_t session, int32_t button, int32_t state = 1) {
        auto bytes = EncodeButtonEvent({session, button, state});
        handler.Handle(bytes.data(), ButtonEventSize, htonl(INADDR_LOOPBACK));
    }
    void Release(uint32_t session, int32_t button) { Press(session, button, 0); }
    // One pass of the loop that timed out while something was held.
    std::vector<Event> Pass() {
        handler.Accelerate();
        handler.Repeat();
        return injector.TakeEvents();
    }

    TestServer fixture;
    Server& server = fixture.GetServer();
    RecordingInjector injector;
    InputHandler handler{server.GetInputParts(injector)};
};

TEST_F(SessionHolds, AReleaseNeverLiftsWhatAnotherSessionHolds) {
    const uint32_t first = Open();
    const uint32_t second = Open();
    for (const HoldCase& c : HoldCases) {
        Press(first, c.button);
        Press(second, c.button);
        EXPECT_EQ(injector.TakeEvents(), (std::vector<Event>{c.press, c.press})) << c.what;
        Release(first, c.button);
        EXPECT_TRUE(injector.TakeEvents().empty()) << c.what;
        // A second release from the session that no longer holds it lifts nothing either.
        Release(first, c.button);
        EXPECT_TRUE(injector.TakeEvents().empty()) << c.what;
        Release(second, c.button);
        EXPECT_EQ(injector.TakeEvents(), std::vector<Event>{c.release}) << c.what;
    }
    // A direction held by both moves the pointer by each, until neither holds it.
    Press(first, 11);
    Press(second, 11);
    injector.TakeEvents();
    EXPECT_EQ(Pass(), (std::vector<Event>{Motion(0, -1), Motion(0, -1)}));
    Release(first, 11);
    EXPECT_EQ(Pass(), std::vector<Event>{Motion(0, -1)});
    Release(second, 11);
    EXPECT_FALSE(handler.IsHolding());
}

// A press repeated by the network, or a re-tap after a lost release: one release takes the
// hold out, and another session's release then lifts the key.
TEST_F(SessionHolds, ARepeatedPressIsTakenOutByOneRelease) {
    const uint32_t first = Open();
    const uint32_t second = Open();
    for (const HoldCase& c : HoldCases) {
        Press(first, c.button);
        Press(first, c.button);
        Release(first, c.button);
        EXPECT_EQ(injector.TakeEvents(), (std::vector<Event>{c.press, c.press, c.release}))
            << c.what;
        Press(second, c.button);
        Release(second, c.button);
        EXPECT_EQ(injector.TakeEvents(), (std::vector<Event>{c.press, c.release})) << c.what;
    }
    Press(first, 11);
    Press(first, 11);
    Release(first, 11);
    EXPECT_FALSE(handler.IsHolding());
}

// A device waiting to be allowed, or no longer allowed once the box is ticked, presses
// nothing, but what it holds is released by its own releases.
TEST_F(SessionHolds, AWaitingDeviceReleasesWhatItHoldsAndPressesNothing) {
    const uint32_t session = Open();
    Press(session, 8);
    Press(session, 11);
    injector.TakeEvents();
    server.GetDeviceAccess().SetAskFirst(true);
    // Nor does it release what it never held.
    Press(session, 10);
    Release(session, 10);
    auto motion = EncodePointerMotion({session, 5, 5, 0});
    handler.Handle(motion.data(), PointerMotionSize, htonl(INADDR_LOOPBACK));
    EXPECT_TRUE(injector.TakeEvents().empty());
    Release(session, 8);
    Release(session, 11);
    EXPECT_EQ(injector.TakeEvents(), (std::vector<Event>{Key(XK_Shift_L, 0), Key(XK_a, 0)}));
    EXPECT_FALSE(handler.IsHolding());
}

// Within one session too, a key that two held buttons share stays down until both let go.
TEST_F(SessionHolds, WithinOneSessionAKeyStaysWhileAnyButtonHoldsIt) {
    const uint32_t session = Open();
    Press(session, 8);
    Press(session, 9);
    Release(session, 9);
    EXPECT_EQ(injector.TakeEvents(),
              (std::vector<Event>{Key(XK_Shift_L, 1), Key(XK_a, 1), Key(XK_a, 1)}));
    Release(session, 8);
    EXPECT_EQ(injector.TakeEvents(), (std::vector<Event>{Key(XK_Shift_L, 0), Key(XK_a, 0)}));
}

// A binding changed while its button is held: the old key goes at once, as soon as the input
// thread hears of the change, and the button's release lets go of nothing else. Without that
// word the release still lets go of what the press held.
TEST_F(SessionHolds, ABindingChangedWhileHeldLetsGoOfTheOldKey) {
    fixture.StoreConfiguration("Other", {{8, Keys(XK_Shift_L, XK_x)}, {10, Keys(XK_c)}});
    const struct {
        const char* what;
        std::function<void(uint32_t session)> change;
        std::vector<Event> atChange;
    } cases[] = {
        {"configuration selected",
         [&](uint32_t session) {
             fixture.GetDevice(session)->SetConfiguration(server.LoadConfiguration("Other"));
             server.BindingsChanged(session);
         },
         {Key(XK_a, 0), Button(0, 0)}},
        {"gamepad fetched again, default configuration",
         [&](uint32_t session) {
             auto device = fixture.GetDevice(session);
             device->SetConfiguration(nullptr);
             device->SetGamePad(server.LoadGamePad(TestServer::BuiltInUUID()));
             server.BindingsChanged(session);
         },
         {Key(XK_Shift_L, 0), Key(XK_a, 0), Button(0, 0)}},
        {"changed without a word",
         [&](uint32_t session) {
             fixture.GetDevice(session)->SetConfiguration(server.LoadConfiguration("Other"));
         },
         {}},
    };
    for (const auto& c : cases) {
        const uint32_t session = Open();
        Press(session, 8);
        Press(session, 10);
        injector.TakeEvents();
        c.change(session);
        handler.HandleQueued();
        EXPECT_EQ(injector.TakeEvents(), c.atChange) << c.what;
        Release(session, 8);
        Release(session, 10);
        std::vector<Event> all = c.atChange;
        const std::vector<Event> released = injector.TakeEvents();
        all.insert(all.end(), released.begin(), released.end());
        const std::vector<Event> pressed{Key(XK_Shift_L, 0), Key(XK_a, 0), Button(0, 0)};
        EXPECT_TRUE(all.size() == pressed.size() &&
                    std::is_permutation(all.begin(), all.end(), pressed.begin()))
            << c.what << ": exactly what was pressed is let go, once";
        server.Disconnect(session);
        handler.HandleQueued();
    }
}

// Each way a session ends, with what the closer of its connection sees and whether its ID
// still works afterwards.
struct Ending {
    const char* name;
    bool withConnection;
    // Ends the session of the given device; the fixture's server and a way to open more.
    std::function<void(Server&, uint32_t session, const std::function<uint32_t()>& open)> end;
    int closerCalls;
    bool sessionStaysValid;
};

class SessionEnding : public SessionHolds, public ::testing::WithParamInterface<Ending> {};

TEST_P(SessionEnding, ReleasesWhatTheSessionHoldsAndNothingElse) {
    const Ending& ending = GetParam();
    int closerCalls = 0;
    const uint32_t ended =
        Open(ending.withConnection ? [&] { ++closerCalls; } : std::function<void()>());
    const uint32_t other = Open();
    Press(ended, 8);  // shift and "a"
    Press(ended, 10); // left button
    Press(ended, 11); // up
    Press(other, 9);  // "a" too
    injector.TakeEvents();
    ASSERT_TRUE(handler.IsHolding());

    ending.end(server, ended, [&] { return Open(); });
    handler.HandleQueued();
    // In order of pressing, without the "a" that the other session still holds.
    EXPECT_EQ(injector.TakeEvents(), (std::vector<Event>{Key(XK_Shift_L, 0), Button(0, 0)}));
    EXPECT_FALSE(handler.IsHolding());
    EXPECT_EQ(closerCalls, ending.closerCalls);

    Release(other, 9);
    EXPECT_EQ(injector.TakeEvents(), std::vector<Event>{Key(XK_a, 0)});
    Press(ended, 9);
    EXPECT_EQ(injector.TakeEvents().size(), ending.sessionStaysValid ? 1u : 0u);
    // Nothing is closed a second time, whatever happens to the session later.
    server.Disconnect(ended);
    handler.HandleQueued();
    EXPECT_EQ(closerCalls, ending.closerCalls);
}

INSTANTIATE_TEST_SUITE_P(
    Endings, SessionEnding,
    ::testing::Values(
        // A control connection goes on serving after its session is replaced.
        Ending{"Replacement", true,
               [](Server& server, uint32_t session, const std::function<uint32_t()>&) {
                   auto device = server.GetDeviceBySession(session);
                   EXPECT_NE(server.OpenSession(device->GetID(), "restarted"), 0u);
               },
               0, false},
        Ending{"Disconnect", true,
               [](Server& server, uint32_t session, const std::function<uint32_t()>&) {
                   server.Disconnect(session);
               },
               1, false},
        Ending{"ConnectionClosed", true,
               [](Server& server, uint32_t session, const std::function<uint32_t()>&) {
                   server.ConnectionClosed(session);
               },
               0, true},
        // The ended session is the least recently active of its address: once devices of
        // that address that played fill its share, the next one removes it.
        Ending{"Removal", false,
               [](Server& server, uint32_t session, const std::function<uint32_t()>& open) {
                   for (std::size_t opened = 0; opened < SessionTable::MaxSessionsPerAddress;
                        ++opened) {
                       server.GetDeviceBySession(session);
                       server.GetDeviceBySession(open())->RecordInput();
                       std::vector<SessionInfo> rows;
                       server.GetSessions(rows);
                       if (std::none_of(rows.begin(), rows.end(), [&](const SessionInfo& row) {
                               return row.sessionID == session;
                           })) {
                           break;
                       }
                   }
                   EXPECT_THROW(server.GetDeviceBySession(session), std::runtime_error);
               },
               0, false}),
    [](const ::testing::TestParamInfo<Ending>& info) { return std::string(info.param.name); });

} // namespace
