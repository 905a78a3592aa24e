/*
 * Keeps a controller for each owner from its first use until its device has lingered and is
 * destroyed. Sit and Set make the Xbox-style kind, and SetMotion swaps in a motion controller
 * under the same player number. Remove and that swap both send the releases and move the old
 * controller to the retired list. The driving loop sleeps until NextRest or NextRetirement, then
 * calls Rest or DestroyRetired, and polls the descriptors from AddDescriptors before
 * HandleRequests. The lock serves the getters for names and problems; the retired list and rest
 * times are used without it, so they belong to the driving thread alone.
 */
#include "PadBank.h"

#include <algorithm>
#include <exception>

PadBank::PadBank(DeviceMaker maker, Rumble rumble, Lights lights)
    : maker(std::move(maker)), rumble(std::move(rumble)), lights(std::move(lights)) {}

PadBank::~PadBank() {
    RemoveAll();
}

// An owner who already has a controller is Taken straight away, even when all seats are in use.
PadBank::Seat PadBank::Sit(const Owner& owner) {
    if (controllers.contains(owner)) {
        return Seat::Taken;
    }
    if (!maker) {
        return Seat::Unavailable;
    }
    // Devices still lingering count: the kernel has them all the same.
    if (controllers.size() + retired.size() >= MaxControllers) {
        std::lock_guard guard(lock);
        turnedAway.insert(owner);
        return Seat::Full;
    }
    const PadIdentity& identity = XboxPadIdentity();
    const int player = LowestFreePlayer();
    std::unique_ptr<PadController> controller;
    // The device is made without holding the lock, so threads reading names or problems do not
    // wait for it. A failure leaves the controllers as they were and only records why.
    try {
        controller = std::make_unique<PadController>(maker(identity, identity.NameOf(player)),
                                                     identity, player);
    } catch (const std::exception& error) {
        std::lock_guard guard(lock);
        problem = error.what();
        return Seat::Unavailable;
    }
    std::lock_guard guard(lock);
    problem.clear();
    turnedAway.erase(owner);
    controllers.emplace(owner, std::move(controller));
    return Seat::Taken;
}

void PadBank::Set(const Owner& owner, const std::vector<PadSetting>& settings) {
    auto found = controllers.find(owner);
    if (found == controllers.end()) {
        // Releases alone make no controller: with nothing held before, there is nothing to let go
        // of.
        const bool holds = std::any_of(settings.begin(), settings.end(),
                                       [](const PadSetting& setting) { return setting.held; });
        if (!holds || Sit(owner) != Seat::Taken) {
            return;
        }
        found = controllers.find(owner);
    }
    found->second->Set(settings);
}

void PadBank::SetMotion(const Owner& owner, const PadMotion& motion, Clock::time_point now) {
    auto found = controllers.find(owner);
    if (found == controllers.end() || !found->second->HasMotion()) {
        // The refusal is checked before trying, or each motion message would attempt another
        // device. Motion from a refused owner is dropped here, while its buttons still go through
        // Set.
        if (!maker || motionRefused.contains(owner) || !MakeMotion(owner)) {
            return;
        }
        found = controllers.find(owner);
    }
    found->second->SetMotion(motion);
    const bool turning =
        std::any_of(motion.gyro.begin(), motion.gyro.end(), [](int16_t rate) { return rate != 0; });
    // Only rotation needs a deadline: a message at 1000 ms with any rate other than 0 rests at
    // 1200 ms unless another moves that on. One with no rotation cancels the deadline, as nothing
    // is left to stop.
    if (turning) {
        restAt[owner] = now + RestAfter;
    } else {
        restAt.erase(owner);
    }
}

bool PadBank::MakeMotion(const Owner& owner) {
    auto found = controllers.find(owner);
    // A replaced controller passes its player number on, so the player does not change when the
    // first motion arrives.
    const int player = found != controllers.end() ? found->second->GetPlayer() : LowestFreePlayer();
    const PadIdentity& identity = MotionPadIdentity();
    std::unique_ptr<PadController> controller;
    try {
        controller = std::make_unique<PadController>(maker(identity, identity.NameOf(player)),
                                                     identity, player);
    } catch (const std::exception& error) {
        motionRefused.insert(owner);
        std::lock_guard guard(lock);
        motionProblem = error.what();
        return false;
    }
    std::unique_ptr<PadController> replaced;
    if (found != controllers.end()) {
        // The new controller takes over what the old one holds; the old one lets go as it goes.
        controller->Hold(found->second->GetHeld());
        replaced = std::move(found->second);
    }
    {
        std::lock_guard guard(lock);
        controllers[owner] = std::move(controller);
    }
    if (replaced) {
        // The releases go out before the due time is worked out, so the full Linger follows the
        // last event.
        replaced->ReleaseAll();
        retired.push_back({Clock::now() + Linger, std::move(replaced)});
    }
    return true;
}

std::optional<PadBank::Clock::time_point> PadBank::NextRest() const {
    std::optional<Clock::time_point> next;
    // The map is ordered by owner, not by time, so every entry has to be looked at for the
    // earliest.
    for (const auto& [owner, at] : restAt) {
        next = next ? std::min(*next, at) : at;
    }
    return next;
}

// With deadlines at 1200 and 1350 ms, a call at 1300 stops the first and keeps the second. Stopped
// entries are erased, so each is stopped once until its phone turns again.
void PadBank::Rest(Clock::time_point now) {
    for (auto entry = restAt.begin(); entry != restAt.end();) {
        if (entry->second > now) {
            ++entry;
            continue;
        }
        if (auto found = controllers.find(entry->first); found != controllers.end()) {
            PadMotion resting = found->second->GetMotion();
            // Only the rotation is cleared; acceleration and fingers stay as last sent. Without
            // this the last rates would be repeated in every later report, and a phone gone quiet
            // in mid-turn would seem to turn on.
            resting.gyro = {};
            found->second->SetMotion(resting);
        }
        entry = restAt.erase(entry);
    }
}

void PadBank::Remove(const Owner& owner) {
    restAt.erase(owner);
    // Forgotten even when the owner has no controller, so an owner who comes back may try for a
    // motion controller again.
    motionRefused.erase(owner);
    std::unique_ptr<PadController> controller;
    {
        std::lock_guard guard(lock);
        turnedAway.erase(owner);
        auto found = controllers.find(owner);
        if (found == controllers.end()) {
            return;
        }
        // Taken out under the lock, but released after it, so that readers do not wait for the
        // device to be written.
        controller = std::move(found->second);
        controllers.erase(found);
    }
    controller->ReleaseAll();
    retired.push_back({Clock::now() + Linger, std::move(controller)});
}

void PadBank::RemoveAll() {
    restAt.clear();
    motionRefused.clear();
    std::map<Owner, std::unique_ptr<PadController>> removed;
    {
        std::lock_guard guard(lock);
        // Swapping empties the map in one step: readers find no controllers from here on, while
        // the releases below go out without the lock.
        removed.swap(controllers);
        turnedAway.clear();
    }
    for (const auto& [owner, controller] : removed) {
        controller->ReleaseAll();
    }
    // Each device waits for its own last events, so all of them take one Linger together.
    removed.clear();
    // Devices already lingering go too, without waiting until they are due.
    retired.clear();
}

void PadBank::DestroyRetired(Clock::time_point now) {
    // A device due exactly at now goes as well, so waking at the time NextRetirement gave is
    // enough to remove it.
    std::erase_if(retired, [&](const Retired& entry) { return entry.due <= now; });
}

std::optional<PadBank::Clock::time_point> PadBank::NextRetirement() const {
    if (retired.empty()) {
        return std::nullopt;
    }
    // Removed in order, each with the same Linger.
    return retired.front().due;
}

std::string PadBank::GetName(const Owner& owner) const {
    std::lock_guard guard(lock);
    auto found = controllers.find(owner);
    if (found == controllers.end()) {
        return {};
    }
    return found->second->GetName();
}

bool PadBank::IsTurnedAway(const Owner& owner) const {
    std::lock_guard guard(lock);
    return turnedAway.contains(owner);
}

std::string PadBank::GetProblem() const {
    std::lock_guard guard(lock);
    return problem;
}

void PadBank::NoteProblem(const std::string& why) {
    std::lock_guard guard(lock);
    problem = why;
}

std::string PadBank::GetMotionProblem() const {
    std::lock_guard guard(lock);
    return motionProblem;
}

void PadBank::NoteMotionProblem(const std::string& why) {
    std::lock_guard guard(lock);
    motionProblem = why;
}

void PadBank::AddDescriptors(std::vector<pollfd>& watched) const {
    for (const auto& [owner, controller] : controllers) {
        // A negative descriptor means there is nothing to poll. The list holds plain numbers, so
        // it must be built again after devices come or go.
        if (controller->GetDescriptor() >= 0) {
            watched.push_back({controller->GetDescriptor(), POLLIN, 0});
        }
    }
    // A game's upload to a device on its way out waits for an answer all the same.
    for (const Retired& entry : retired) {
        if (entry.controller->GetDescriptor() >= 0) {
            watched.push_back({entry.controller->GetDescriptor(), POLLIN, 0});
        }
    }
}

void PadBank::HandleRequests() {
    for (const auto& [owner, controller] : controllers) {
        // Requests are handled even without a rumble callback, since games wait for the answers.
        // The callbacks run while this loop walks the map, so they must not remove controllers.
        for (uint16_t milliseconds : controller->HandleRequests()) {
            if (rumble) {
                rumble(owner, milliseconds);
            }
        }
        if (std::optional<PadLights> shown = controller->TakeLights(); shown && lights) {
            lights(owner, *shown);
        }
    }
    // Their players are gone: nobody to vibrate.
    for (const Retired& entry : retired) {
        entry.controller->HandleRequests();
    }
}

int PadBank::LowestFreePlayer() const {
    // Lingering controllers keep their numbers: with 1 and 3 playing and 2 lingering the answer is
    // 4, and once 2 is destroyed it is 2. The loop ends because only finitely many numbers can be
    // taken.
    for (int player = 1;; ++player) {
        auto has = [&](const PadController& controller) {
            return controller.GetPlayer() == player;
        };
        const bool taken = std::any_of(controllers.begin(), controllers.end(),
                                       [&](const auto& entry) { return has(*entry.second); }) ||
                           std::any_of(retired.begin(), retired.end(), [&](const Retired& entry) {
                               return has(*entry.controller);
                           });
        if (!taken) {
            return player;
        }
    }
}
