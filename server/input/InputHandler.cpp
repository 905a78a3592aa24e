/*
 * Turns datagrams from the socket and items queued by other threads into key, mouse and controller
 * events. Run waits for either until the next timed step, then passes them through HandleDatagram
 * or HandleQueued to a handler that finds the sender's device and its binding. Button input ends
 * in Play, which compares what the button should hold with what it holds and injects the
 * difference; stick pushes also set controller axes and pointer speed directly. Holds, stick
 * states and the times DS2Key senders were last heard outlive a single event, so that Tick, Rebind
 * and the release methods can carry on or undo them.
 */
#include "InputHandler.h"

#include "ConfigurationKey.h"
#include "ConfigurationValue.h"
#include "KeyNames.h"
#include "Uuid.h"

#include <arpa/inet.h>
#include <poll.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <exception>
#include <numbers>
#include <stdexcept>
#include <variant>

using namespace Joyvane;

namespace {

const char* const ds2KeyConfigurationName = "DS2Key";
const char* const ds2KeyGamePadUUID = "16F628FA-215C-49D8-B651-E3DB524E3A3E";
// The growth applies per pass of the loop, not per unit of time: starting from 1, the whole-pixel
// step stays 1 for 14 passes and becomes 2 on the 15th, as 1.05 to the 15th is about 2.08.
constexpr float accelerationGrowth = 1.05f;
constexpr std::chrono::microseconds repeatPeriod{1000};
// A key-bound stick direction is pressed from half the way to the rim and let go below a third
// of it, so that a thumb resting near the threshold does not make it chatter.
constexpr float stickPressAt = 0.5f;
constexpr float stickReleaseAt = 0.35f;
// Eight ways, as a D-pad: a direction within 67.5 degrees of the push is pressed (two at the
// diagonals), and let go beyond 75 degrees.
const float stickPressWithin = std::cos(67.5f * std::numbers::pi_v<float> / 180.0f);
const float stickReleaseBeyond = std::cos(75.0f * std::numbers::pi_v<float> / 180.0f);
// Sources muted at once, as many as the discovery limiter keeps.
constexpr std::size_t MaxMuted = 1024;

// Speeds up every amount beyond one pixel; single precision throughout, like the clients
// expect.
int32_t ScaleMotion(int32_t amount, int speed) {
    if (amount >= -1 && amount <= 1) {
        return amount;
    }
    float value = static_cast<float>(amount);
    // This works out as speed times one less than the amount, with the sign kept: at speed 3, an
    // amount of 4 gives 3 * (4 * 0.75) = 9, and -4 gives -9.
    float scaled = static_cast<float>(speed) * (value * (1.0f + (-1.0f / std::fabs(value))));
    // Far beyond any screen, but the conversion back must stay defined.
    return static_cast<int32_t>(std::clamp(scaled, -2147483648.0f, 2147483520.0f));
}

} // namespace

InputHandler::InputHandler(const Parts& parts)
    : registry(parts.registry), sessions(parts.sessions), access(parts.access), queue(parts.queue),
      pads(parts.pads), injector(parts.injector), name(parts.name), mouseSpeed(parts.mouseSpeed) {}

long InputHandler::Run(Socket& socket, const std::atomic<bool>& stopping) {
    while (!stopping && socket.GetDescriptor() >= 0) {
        std::optional<Clock::time_point> step;
        // The step is planned before the wait, so the wait ends in time for it. Without a held
        // direction or a pushed stick there is no step, and the wait may last until input comes.
        if (IsHolding()) {
            Accelerate();
            step = Clock::now() + repeatPeriod;
        }
        // MustPoll has to run on every pass, even when nothing is due, because it also rebuilds
        // the descriptor list that WaitForInput fills in and polls.
        const std::optional<Clock::time_point> due = MustPoll() ? NextDue() : std::nullopt;
        std::optional<Clock::time_point> deadline = step;
        if (due && (!deadline || *due < *deadline)) {
            deadline = due;
        }
        const Ready ready = WaitForInput(socket, deadline);
        // A flood yields: the next wait answers the controllers and takes the display's events,
        // and a held direction steps on time.
        const bool yielded = ready.datagrams && ReceiveAll(socket, stopping);
        if (ready.queued || queue.HasWork()) {
            HandleQueued();
        }
        const Clock::time_point now = Clock::now();
        // A timeout may belong to the earlier due time, so the planned step is checked against the
        // clock as well. After a flood there was no timeout, and the time since the last step
        // decides. IsHolding is asked again because the input just handled may have let go.
        const bool stepDue =
            IsHolding() &&
            (ready.timedOut ? step && now >= *step : yielded && now >= lastStep + repeatPeriod);
        if (stepDue || (due && now >= *due)) {
            Tick(now, stepDue);
            injector.Flush();
        }
    }
    // Whatever ended the loop, nothing may stay pressed on the desktop. The flush comes last
    // because events may wait in the injector until then.
    ReleaseAll();
    injector.Flush();
    return 0;
}

bool InputHandler::MustPoll() {
    // Shrinking to three drops the controllers' descriptors of the previous pass and keeps the
    // slots that WaitForInput fills by index. The result only tells whether NextDue has a time to
    // find.
    watched.resize(3);
    pads.AddDescriptors(watched);
    return !ds2KeyHeard.empty() || pads.NextRetirement() || pads.NextRest();
}

std::optional<InputHandler::Clock::time_point> InputHandler::NextDue() const {
    std::optional<Clock::time_point> due = pads.NextRetirement();
    // Motion controllers whose phones went quiet come to rest.
    if (const auto rest = pads.NextRest(); rest && (!due || *rest < *due)) {
        due = rest;
    }
    // A DS2Key sender has no session whose end would release its holds, so a silence of
    // DS2KeyQuiet does it instead. The earliest of all these times wins.
    for (const auto& [sender, heard] : ds2KeyHeard) {
        if (!due || heard + DS2KeyQuiet < *due) {
            due = heard + DS2KeyQuiet;
        }
    }
    return due;
}

void InputHandler::Tick(Clock::time_point now, bool stepDue) {
    pads.DestroyRetired(now);
    pads.Rest(now);
    for (auto heard = ds2KeyHeard.begin(); heard != ds2KeyHeard.end();) {
        const uint32_t sender = heard->first;
        const bool quiet = heard->second + DS2KeyQuiet <= now;
        // Moved on before the release, because ReleaseHolds erases this sender's entry and the
        // iterator to it would no longer be valid.
        ++heard;
        if (quiet) {
            ReleaseHolds({0, sender});
        }
    }
    if (stepDue) {
        Repeat();
    }
}

InputHandler::Ready InputHandler::WaitForInput(Socket& socket,
                                               std::optional<Clock::time_point> deadline) {
    // The controllers' descriptors, added by MustPoll, follow these three: games'
    // force-feedback requests.
    watched[0] = {socket.GetDescriptor(), POLLIN, 0};
    // Closed since the loop looked: the wait would never see the socket again.
    if (watched[0].fd < 0) {
        // No flag is set, so Run handles nothing from the socket, and its loop condition then sees
        // the closed descriptor.
        return {};
    }
    // A descriptor of -1 may stand here: ppoll skips negative ones and reports no events for them.
    watched[1] = {injector.GetEventDescriptor(), POLLIN, 0};
    watched[2] = {queue.GetWakeDescriptor(), POLLIN, 0};
    // Display events and controller requests are served inside this loop and do not end the wait.
    // The time left is worked out again from the same deadline each time round, so a stream of
    // them cannot push the deadline back.
    for (;;) {
        timespec left{};
        if (deadline) {
            const auto remaining = std::chrono::duration_cast<std::chrono::nanoseconds>(
                std::max(Clock::duration::zero(), *deadline - Clock::now()));
            // ppoll wants whole seconds and the rest in nanoseconds: 1 ms becomes 0 s and
            // 1,000,000 ns. A deadline already past gives zero, and ppoll then only looks and
            // returns.
            left.tv_sec = static_cast<time_t>(remaining.count() / 1'000'000'000);
            left.tv_nsec = static_cast<long>(remaining.count() % 1'000'000'000);
        }
        int ready = ppoll(watched.data(), watched.size(), deadline ? &left : nullptr, nullptr);
        if (ready <= 0) {
            // Zero means the deadline came. A failure, such as a signal interrupting the wait,
            // returns with no flag set, so Run goes round and looks at stopping again.
            return {.timedOut = ready == 0};
        }
        if (watched[1].revents != 0) {
            injector.ReadEvents();
            watched[1].fd = injector.GetEventDescriptor();
        }
        if (std::any_of(watched.begin() + 3, watched.end(),
                        [](const pollfd& entry) { return entry.revents != 0; })) {
            // Answered at once: a game waits on every upload until it is.
            pads.HandleRequests();
        }
        // Any event counts, not just POLLIN: an error on the socket also ends the wait, instead of
        // waking ppoll again and again in here.
        if (watched[0].revents != 0 || watched[2].revents != 0) {
            return {.datagrams = watched[0].revents != 0, .queued = watched[2].revents != 0};
        }
    }
}

bool InputHandler::ReceiveAll(Socket& socket, const std::atomic<bool>& stopping) {
    bool first = true;
    int batches = 0;
    while (!stopping) {
        int count = socket.RecvBatch(batch, false);
        for (int i = 0; i < count; ++i) {
            // Each later datagram is a pass of its own whose wait ended at once.
            if (!first && IsHolding()) {
                Accelerate();
            }
            first = false;
            std::optional<Reply> reply =
                Handle(batch.GetData(i), batch.GetLength(i), batch.GetSender(i));
            // Only a discovery probe yields a reply, so the limiter is charged for probes and not
            // for input.
            if (reply && discoveryLimiter.Allow(batch.GetSender(i))) {
                socket.SendTo(reply->data(), static_cast<int>(reply->size()), batch.GetSender(i),
                              DiscoveryReplyPort);
            }
        }
        if (count > 0) {
            injector.Flush();
        }
        // While datagrams keep coming, other threads' work (releases above all) waits one batch
        // at most.
        if (queue.HasWork()) {
            HandleQueued();
        }
        // A batch that is not full means that nothing more was waiting; an empty or failed receive
        // ends here too. Only full batches count towards the limit below.
        if (count < DatagramBatch::Capacity) {
            return false;
        }
        if (++batches == MaxBatchesInARow) {
            // True tells Run that datagrams may still be waiting, and that it has to judge a held
            // direction's step by the clock, since no timeout will report it.
            return true;
        }
    }
    return false;
}

std::optional<InputHandler::Reply> InputHandler::Handle(const unsigned char* data, int length,
                                                        uint32_t sender) {
    return HandleDatagram(DecodeDatagram(data, length), sender);
}

void InputHandler::HandleQueued() {
    std::vector<InputQueue::Item> items = queue.Take();
    for (const InputQueue::Item& item : items) {
        if (const auto* release = std::get_if<InputQueue::Release>(&item)) {
            // The queue carries the address in host byte order, while holders are keyed by the
            // sender as the socket gives it, in network order. Without the conversion the holder
            // would not be found. The 0 of a session's release stays 0.
            ReleaseHolds({release->sessionID, htonl(release->ds2KeySender)});
        } else if (const auto* stick = std::get_if<InputQueue::Stick>(&item)) {
            // HandleStick is called directly and needs its own catch; datagrams are caught in
            // HandleDatagram. An exception that escaped would lose the items still left in the
            // batch.
            try {
                HandleStick(*stick);
            } catch (const std::exception&) {
                // A session that ended meanwhile: only this deflection is lost.
            }
        } else if (const auto* motion = std::get_if<InputQueue::Motion>(&item)) {
            HandleMotion(*motion);
        } else if (const auto* rebind = std::get_if<InputQueue::Rebind>(&item)) {
            Rebind(rebind->sessionID);
        } else {
            // No sender means that the input did not come over the socket: the mute and address
            // checks are skipped, and a text command, which needs a sender, does nothing.
            HandleDatagram(std::get<Datagram>(item), std::nullopt);
        }
    }
    if (!items.empty()) {
        injector.Flush();
    }
}

std::optional<InputHandler::Reply> InputHandler::HandleDatagram(const Datagram& datagram,
                                                                std::optional<uint32_t> sender) {
    try {
        if (std::holds_alternative<DiscoveryProbe>(datagram)) {
            return EncodeDiscoveryReply(name());
        }
        if (const auto* event = std::get_if<ButtonEvent>(&datagram)) {
            HandleButtonEvent(*event, sender);
        } else if (const auto* motion = std::get_if<PointerMotion>(&datagram)) {
            HandlePointerMotion(*motion, sender);
        } else if (const auto* report = std::get_if<IgnoredReport>(&datagram)) {
            // The report presses nothing, but the lookup still counts: it records input for a
            // device that may play, and rejects a sender that does not match the session.
            bool mayPress = false;
            FindInputDevice(report->sessionID, sender, false, mayPress);
        } else if (const auto* command = std::get_if<TextCommand>(&datagram); command && sender) {
            HandleTextCommand(*command, *sender);
        }
    } catch (const std::exception&) {
        // Unknown sessions, missing files, anything else: only this datagram is lost.
    }
    return std::nullopt;
}

std::shared_ptr<Device> InputHandler::FindInputDevice(uint32_t sessionID,
                                                      std::optional<uint32_t> sender, bool release,
                                                      bool& mayPress) {
    // The device and mayPress answer different questions. A device that may not play is still
    // returned, so that its releases go through; callers have to check mayPress before they press
    // anything.
    mayPress = false;
    // Releases pass even while the sender is muted, or a key pressed before the mute would stay
    // down.
    if (sender && !release && !mutedUntil.empty()) {
        const auto muted = mutedUntil.find(*sender);
        if (muted != mutedUntil.end() && std::chrono::steady_clock::now() < muted->second) {
            return nullptr;
        }
    }
    // Input is posted by the page of its own session alone; a datagram may come from anyone.
    std::shared_ptr<Device> device = sessions.FindSessionDevice(sessionID);
    if (!device || (sender && (device->GetKind() == DeviceKind::Web ||
                               device->GetAddress() != ntohl(*sender)))) {
        if (sender) {
            Reject(*sender);
        }
        return nullptr;
    }
    mayPress = access.Check(device->GetID()) == DeviceAccess::Verdict::Play;
    if (mayPress) {
        device->RecordInput();
    }
    return device;
}

void InputHandler::Reject(uint32_t sender) {
    const auto now = std::chrono::steady_clock::now();
    // Rejections within the sender's budget have no further effect. The first one beyond it mutes
    // the sender for MuteTime, which spares the session lookup for its presses and motion.
    if (rejected.Allow(sender, now)) {
        return;
    }
    // Bounded as the limiter's sources are: the expired go first, and beyond that a source
    // is only counted.
    if (mutedUntil.size() >= MaxMuted) {
        std::erase_if(mutedUntil, [&](const auto& entry) { return entry.second <= now; });
    }
    // A source already in the table may have its time renewed even when the table is full, since
    // that adds no entry.
    if (mutedUntil.size() < MaxMuted || mutedUntil.contains(sender)) {
        mutedUntil[sender] = now + MuteTime;
    }
}

void InputHandler::Accelerate() {
    acceleration *= accelerationGrowth;
    int speed = mouseSpeed();
    // The comparison uses the whole-pixel value, and the cap also cuts the fraction: at speed 3,
    // 3.07 becomes exactly 3, so the value does not grow without end while a direction stays held.
    if (static_cast<int>(acceleration) >= speed) {
        acceleration = static_cast<float>(speed);
    }
}

void InputHandler::Repeat() {
    // Run measures from here whether a step is due when a flood kept the wait from timing out.
    lastStep = Clock::now();
    const int32_t step = static_cast<int32_t>(acceleration);
    holds.ForEachDirection([&](int32_t code) { MoveInDirection(code, step); });
    // A stick moves the pointer at its own speed, from the top speed a held direction reaches.
    const auto [dx, dy] = stickHolds.Step(static_cast<float>(mouseSpeed()));
    Move(dx, dy);
}

void InputHandler::ReleaseAll() {
    stickHolds.Clear();
    pads.RemoveAll();
    // Inject puts controller outputs in this list, which is not passed on here: the controllers
    // have been removed above, so only keys and mouse buttons need a release event.
    std::vector<PadSetting> settings;
    for (const Holds::Held& held : holds.Clear()) {
        Inject(held, 0, settings);
    }
    ds2KeyHeard.clear();
}

void InputHandler::ReleaseHolds(const Holds::Holder& holder) {
    stickHolds.Forget(holder);
    pads.Remove({holder.sessionID, holder.ds2KeySender});
    std::vector<PadSetting> settings;
    for (const Holds::Held& held : holds.ReleaseAll(holder)) {
        Inject(held, 0, settings);
    }
    // Session 0 marks a DS2Key sender. Forgetting when it was last heard also takes its deadline
    // out of NextDue.
    if (holder.sessionID == 0) {
        ds2KeyHeard.erase(holder.ds2KeySender);
    }
}

void InputHandler::Rebind(uint32_t sessionID) {
    std::shared_ptr<Device> device;
    try {
        device = sessions.GetDevice(sessionID);
    } catch (const std::runtime_error&) {
        // Ended meanwhile: its release comes on its own.
        return;
    }
    std::shared_ptr<GamePad> gamePad = device->GetGamePad();
    std::shared_ptr<Configuration> configuration = device->GetConfiguration();
    const Holds::Holder holder{sessionID, 0};
    // ButtonsOf gives a list of its own, so Play may take holds out while this loop runs.
    for (int32_t button : holds.ButtonsOf(holder)) {
        std::vector<Holds::Held> outputs;
        if (gamePad) {
            if (auto value = Binding(*gamePad, configuration.get(), button)) {
                // No seat is asked for: new bindings may use a controller the player already has,
                // but a rebind does not claim one.
                outputs = Outputs(holder, *value, *gamePad, button, false, false);
            }
        }
        // Held on, as far as the button still holds them: only what it no longer names goes.
        Play(holder, button, outputs, 1, false);
    }
    // A stick still pushed moves the controller and the pointer as the new bindings say.
    for (uint8_t index : stickHolds.SticksOf(holder)) {
        if (gamePad && index < gamePad->GetNumSticks()) {
            // StickHolds remembers the raw position, so axes and pointer speed can be worked out
            // anew without waiting for the stick to move.
            Deflect(holder, *gamePad, configuration.get(), index, false, true);
        } else {
            // The new game pad has no such stick, or there is no game pad at all, so what the
            // stick drove is set to rest. Keys its directions held were already let go by the loop
            // over the buttons above.
            StickHolds::Stick& stick = stickHolds.Get(holder, index);
            stick.deflection = {};
            stick.pointerX = stick.pointerY = 0.0f;
            stick.pressed = {};
            stickHolds.Settle(holder, index);
            pads.Push({holder.sessionID, holder.ds2KeySender}, stickHolds.DeflectionOf(holder));
        }
    }
}

std::optional<ConfigurationValue>
InputHandler::Binding(const GamePad& gamePad, const Configuration* configuration, int32_t button) {
    ConfigurationValue value;
    if (button < 0) {
        return std::nullopt;
    }
    // The configuration's entry for this game pad and button wins, even for a button number beyond
    // the game pad's own. Without an entry the game pad's own keys apply, and only then must the
    // number be in range.
    if (!configuration || !configuration->GetValue({gamePad.GetUUID(), button}, value)) {
        if (button >= gamePad.GetNumButtons()) {
            return std::nullopt;
        }
        value.keys = gamePad.GetButton(button).keys;
    }
    return value;
}

void InputHandler::HandleMotion(const InputQueue::Motion& motion) {
    // A session that ended meanwhile finds no device: its motion has nowhere to go.
    bool mayPress = false;
    if (!FindInputDevice(motion.sessionID, std::nullopt, false, mayPress) || !mayPress) {
        return;
    }
    PadMotion phone;
    std::copy_n(motion.sensors.gyro, 3, phone.gyro.begin());
    std::copy_n(motion.sensors.accel, 3, phone.accel.begin());
    for (std::size_t i = 0; i < phone.fingers.size(); ++i) {
        const WebTouch::Finger& finger = motion.touch.fingers[i];
        phone.fingers[i] = {finger.down, finger.x, finger.y};
    }
    pads.SetMotion({motion.sessionID, 0}, phone, std::chrono::steady_clock::now());
}

void InputHandler::HandleButtonEvent(const ButtonEvent& event, std::optional<uint32_t> sender) {
    // For the lookup, a state of 0 or below is a release and gets past a mute. Only a positive
    // state may claim a controller further down, so letting go of a button never takes a seat.
    bool mayPress = false;
    std::shared_ptr<Device> device =
        FindInputDevice(event.sessionID, sender, event.state <= 0, mayPress);
    if (!device) {
        return;
    }
    std::shared_ptr<GamePad> gamePad = device->GetGamePad();
    if (!gamePad) {
        return;
    }
    std::shared_ptr<Configuration> configuration = device->GetConfiguration();
    std::optional<ConfigurationValue> value = Binding(*gamePad, configuration.get(), event.button);
    if (!value) {
        return;
    }
    const Holds::Holder holder{event.sessionID, 0};
    Play(holder, event.button,
         Outputs(holder, *value, *gamePad, event.button, false, mayPress && event.state > 0),
         event.state, mayPress);
}

void InputHandler::HandleStick(const InputQueue::Stick& message) {
    bool mayPress = false;
    // A page's own input: a centred stick lets go, as a release does.
    std::shared_ptr<Device> device = FindInputDevice(
        message.sessionID, std::nullopt, message.stick.x == 0 && message.stick.y == 0, mayPress);
    if (!device) {
        return;
    }
    std::shared_ptr<GamePad> gamePad = device->GetGamePad();
    // The index comes from the message and has to be checked before GetStick uses it, and before a
    // state is created for it in stickHolds.
    if (!gamePad || message.stick.stick >= gamePad->GetNumSticks()) {
        return;
    }
    const Holds::Holder holder{message.sessionID, 0};
    StickHolds::Stick& stick = stickHolds.Get(holder, message.stick.stick);
    // A device that may not play lets go, and never pushes.
    stick.x = mayPress ? message.stick.x : 0;
    stick.y = mayPress ? message.stick.y : 0;
    std::shared_ptr<Configuration> configuration = device->GetConfiguration();
    // A centred stick goes the same way: with a length of 0 every pressed direction falls below
    // its limit and is let go.
    Deflect(holder, *gamePad, configuration.get(), message.stick.stick, mayPress, false);
}

void InputHandler::Deflect(const Holds::Holder& holder, const GamePad& gamePad,
                           const Configuration* configuration, uint8_t index, bool mayPress,
                           bool rebinding) {
    const GamePadStick& mark = gamePad.GetStick(index);
    StickHolds::Stick& stick = stickHolds.Get(holder, index);
    const float x = static_cast<float>(stick.x) / WebStickRange;
    const float y = static_cast<float>(stick.y) / WebStickRange;
    const float length = std::hypot(x, y);
    // How far the push goes each way, in the order of the mark's directions.
    const std::array<float, 4> along{-y, y, -x, x};

    // Built up from zero each time, because several directions and slots add to the same values
    // below; leftovers would pile up from one message to the next.
    stick.deflection = {};
    stick.pointerX = stick.pointerY = 0.0f;
    for (std::size_t direction = 0; direction < along.size(); ++direction) {
        const int32_t button = mark.buttons[direction];
        std::optional<ConfigurationValue> value = Binding(gamePad, configuration, button);
        if (!value) {
            continue;
        }
        // A push to one side counts as 0 for the opposite direction, so left and right bound to
        // the two ends of one axis do not cancel each other.
        const float amount = std::max(0.0f, along[direction]);
        // What the direction presses past the threshold: all but the axes and the pointer.
        ConfigurationValue presses;
        // Each slot goes one of three ways: a controller axis adds to the deflection, a pointer
        // direction adds to the pointer speed, and anything else is kept in its slot as a key to
        // press past the threshold.
        for (std::size_t slot = 0; slot < value->keys.size(); ++slot) {
            const int32_t code = value->keys[slot];
            const std::optional<PadAxisPush> push =
                IsPadKey(code) ? PadAxisOf(static_cast<PadOutput>(code - PadKeyBase))
                               : std::nullopt;
            if (push) {
                stick.deflection[static_cast<int>(push->axis)] +=
                    push->sign * static_cast<int32_t>(std::lround(amount * PadAxisRange));
            } else if (code >= MouseUpKey && code <= MouseRightKey) {
                // Pointer coordinates grow to the right and downwards, so up and left count as
                // negative.
                const float sign = code == MouseUpKey || code == MouseLeftKey ? -1.0f : 1.0f;
                (code == MouseUpKey || code == MouseDownKey ? stick.pointerY : stick.pointerX) +=
                    sign * amount;
            } else if (!IsPointerDirectionKey(code)) {
                presses.keys[slot] = code;
            }
        }
        const bool wasPressed = stick.pressed[direction];
        // A push of 0.6 at 45 degrees gives 0.42 each way, above 0.6 * 0.38 = 0.23, so both
        // directions press. At 10 degrees off up, the sideways part is 0.10 and only up presses. A
        // direction already pressed holds on down to 0.6 * 0.26 = 0.16, and until the push itself
        // is shorter than 0.35.
        const bool pressed = wasPressed
                                 ? length >= stickReleaseAt && amount >= length * stickReleaseBeyond
                                 : length >= stickPressAt && amount >= length * stickPressWithin;
        // Presses and releases happen only when the threshold is crossed, not with each message of
        // a moving stick. A rebind presses nothing new, as Rebind has already dropped the keys no
        // longer bound.
        if (rebinding || pressed == wasPressed) {
            continue;
        }
        stick.pressed[direction] = pressed;
        Play(holder, button, Outputs(holder, presses, gamePad, button, false, mayPress && pressed),
             pressed ? 1 : 0, mayPress);
    }
    stickHolds.Settle(holder, index);
    pads.Push({holder.sessionID, holder.ds2KeySender}, stickHolds.DeflectionOf(holder));
}

void InputHandler::HandlePointerMotion(const PointerMotion& motion,
                                       std::optional<uint32_t> sender) {
    bool mayPress = false;
    // The returned device is not needed: mayPress stays false when none is found.
    FindInputDevice(motion.sessionID, sender, false, mayPress);
    if (!mayPress) {
        return;
    }
    int speed = mouseSpeed();
    Move(ScaleMotion(motion.dx, speed), ScaleMotion(motion.dy, speed));
}

void InputHandler::HandleTextCommand(const TextCommand& command, uint32_t sender) {
    // A blocked sender is not even listed; a waiting one is, so that the user can allow it.
    // Either still releases what it holds.
    const DeviceAccess::Verdict verdict = access.Check(ntohl(sender));
    if (verdict != DeviceAccess::Verdict::Refuse) {
        sessions.RecordDS2KeyInput(ntohl(sender));
    }
    const bool mayPress = verdict == DeviceAccess::Verdict::Play;
    // A release goes on even from a sender that may not play, so that access taken away in the
    // middle of a press leaves nothing held down.
    if (!mayPress && command.press) {
        return;
    }
    LoadDS2Key();
    if (!command.known) {
        return;
    }
    std::optional<ConfigurationValue> value =
        Binding(*ds2KeyGamePad, ds2KeyConfiguration.get(), command.button);
    if (!value) {
        return;
    }
    const Holds::Holder holder{0, sender};
    Play(holder, command.button,
         Outputs(holder, *value, *ds2KeyGamePad, command.button, true, command.press),
         command.press ? 1 : 0, mayPress);
    // The quiet timer starts only once the sender holds something; later commands renew it. It
    // keeps running after the last release, and when it expires ReleaseHolds also gives up the
    // sender's controller.
    if (holds.HoldsAnything(holder) || ds2KeyHeard.contains(sender)) {
        ds2KeyHeard[sender] = Clock::now();
    }
}

void InputHandler::LoadDS2Key() {
    if (ds2KeyGamePad) {
        return;
    }
    std::shared_ptr<Configuration> configuration =
        registry.LoadConfiguration(ds2KeyConfigurationName);
    std::shared_ptr<GamePad> gamePad = registry.LoadGamePad(ParseUUID(ds2KeyGamePadUUID));
    // Set only after both loads have succeeded. If one throws, the members stay empty and the next
    // command tries again, rather than finding a game pad without its configuration.
    ds2KeyConfiguration = configuration;
    ds2KeyGamePad = gamePad;
}

std::vector<Holds::Held> InputHandler::Outputs(const Holds::Holder& holder,
                                               const ConfigurationValue& value,
                                               const GamePad& gamePad, int32_t button, bool ds2Key,
                                               bool seat) {
    std::vector<Holds::Held> outputs;
    auto add = [&](int32_t code) {
        Holds::Held held{Holds::Kind::Key, code};
        // A console types keys only.
        if (IsPadKey(code)) {
            held = {Holds::Kind::PadOutput, code - PadKeyBase};
        } else if (!ds2Key && IsPointerDirectionKey(code)) {
            held.kind = Holds::Kind::Direction;
        } else if (!ds2Key && IsMouseButtonKey(code)) {
            held = {Holds::Kind::MouseButton, code - LeftButtonKey};
        }
        // Empty slots are skipped, and a code named twice counts once, so that Play does not
        // inject the same press twice.
        if (code != NoKey && std::find(outputs.begin(), outputs.end(), held) == outputs.end()) {
            outputs.push_back(held);
        }
    };
    const PadBank::Owner owner{holder.sessionID, holder.ds2KeySender};
    bool turnedAway = false;
    for (int32_t code : value.keys) {
        if (!IsPadKey(code)) {
            add(code);
        } else if (!turnedAway) {
            // Only a real press may claim a controller through Sit. Otherwise the player's present
            // standing is read, so that a release or a rebind finds the same outputs without
            // changing who has a seat.
            const PadBank::Seat got = seat                           ? pads.Sit(owner)
                                      : !pads.GetName(owner).empty() ? PadBank::Seat::Taken
                                      : pads.IsTurnedAway(owner)     ? PadBank::Seat::Full
                                                                     : PadBank::Seat::Unavailable;
            if (got == PadBank::Seat::Taken) {
                add(code);
            }
            // Once the answer is that all are taken, the binding's remaining controller keys are
            // skipped without asking again.
            turnedAway = got == PadBank::Seat::Full;
        }
    }
    // Every controller is taken: the player plays the button's own keys instead.
    if (turnedAway && button < gamePad.GetNumButtons()) {
        for (int32_t code : gamePad.GetButton(button).keys) {
            if (!IsPadKey(code)) {
                add(code);
            }
        }
    }
    return outputs;
}

namespace {

// Keys and controller outputs press on a positive state, mouse buttons and directions on any
// other than 0.
bool Presses(Holds::Kind kind, int32_t state) {
    return kind == Holds::Kind::Key || kind == Holds::Kind::PadOutput ? state > 0 : state != 0;
}

} // namespace

void InputHandler::Play(const Holds::Holder& holder, int32_t button,
                        const std::vector<Holds::Held>& outputs, int32_t state, bool mayPress) {
    std::vector<PadSetting> settings;
    // Slots release in the order they pressed.
    for (const Holds::Held& held : holds.HeldBy(holder, button)) {
        // A hold stays only if the new state still presses it and the outputs still name it. If a
        // button went from key A to key B while down, its next press first lets go of A and then
        // presses B. HeldBy returns a copy, so releasing inside the loop is fine.
        const bool kept = Presses(held.kind, state) &&
                          std::find(outputs.begin(), outputs.end(), held) != outputs.end();
        if (!kept && holds.Release(holder, button, held)) {
            Inject(held, state < 0 ? state : 0, settings);
        }
    }
    if (mayPress) {
        for (const Holds::Held& held : outputs) {
            if (Presses(held.kind, state)) {
                holds.Press(holder, button, held);
                // A repeated press leaves the hold as it is but is injected again; for a direction
                // this moves another pixel and restarts the acceleration.
                Inject(held, state, settings);
            }
        }
    }
    // Releases and presses of controller outputs are gathered and handed over in one call, after
    // both loops.
    if (!settings.empty()) {
        pads.Set({holder.sessionID, holder.ds2KeySender}, settings);
    }
}

void InputHandler::Inject(const Holds::Held& held, int32_t value,
                          std::vector<PadSetting>& settings) {
    switch (held.kind) {
    case Holds::Kind::MouseButton:
        injector.SendMouseEvent(held.code, value, 0, 0);
        break;
    case Holds::Kind::Key:
        injector.SendKeyEvent(held.code, value);
        break;
    case Holds::Kind::Direction:
        // A press moves one pixel at once; the repeat steps carry it on.
        acceleration = 1.0f;
        // The acceleration is shared by all directions and was reset above even for a release, so
        // a direction still held goes on from one pixel per step.
        if (value != 0) {
            MoveInDirection(held.code, static_cast<int32_t>(acceleration));
        }
        break;
    case Holds::Kind::PadOutput:
        // Nothing reaches the controller yet: the caller has to pass the gathered settings to
        // pads.Set, as Play does.
        settings.push_back({static_cast<PadOutput>(held.code), Presses(held.kind, value)});
        break;
    }
}

void InputHandler::MoveInDirection(int32_t code, int32_t amount) {
    switch (code) {
    case MouseUpKey:
        Move(0, -amount);
        break;
    case MouseDownKey:
        Move(0, amount);
        break;
    case MouseLeftKey:
        Move(-amount, 0);
        break;
    case MouseRightKey:
        Move(amount, 0);
        break;
    default:
        break;
    }
}

void InputHandler::Move(int32_t dx, int32_t dy) {
    // Opposite directions held together move the pointer there and back in separate calls; only a
    // move of zero both ways is dropped here. Button -1 names no button, so the event is motion
    // alone.
    if (dx != 0 || dy != 0) {
        injector.SendMouseEvent(-1, 0, dx, dy);
    }
}
