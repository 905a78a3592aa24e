#include "PadBank.h"

#include <algorithm>
#include <exception>

PadBank::PadBank(DeviceMaker maker, Rumble rumble, Lights lights)
    : maker(std::move(maker)), rumble(std::move(rumble)), lights(std::move(lights)) {}

void PadBank::Set(const Owner& owner, const std::vector<PadSetting>& settings) {
    auto found = controllers.find(owner);
    if (found == controllers.end()) {
        const bool holds = std::any_of(settings.begin(), settings.end(),
                                       [](const PadSetting& setting) { return setting.held; });
        if (!holds || !maker) {
            return;
        }
        const PadIdentity& identity = XboxPadIdentity();
        const int player = LowestFreePlayer();
        std::unique_ptr<PadController> controller;
        try {
            controller = std::make_unique<PadController>(maker(identity, identity.NameOf(player)),
                                                         identity, player);
        } catch (const std::exception& error) {
            std::lock_guard guard(lock);
            problem = error.what();
            return;
        }
        std::lock_guard guard(lock);
        problem.clear();
        found = controllers.emplace(owner, std::move(controller)).first;
    }
    found->second->Set(settings);
}

void PadBank::SetMotion(const Owner& owner, const PadMotion& motion, Clock::time_point now) {
    auto found = controllers.find(owner);
    if (found == controllers.end() || !found->second->HasMotion()) {
        if (!maker || motionRefused.contains(owner) || !MakeMotion(owner)) {
            return;
        }
        found = controllers.find(owner);
    }
    found->second->SetMotion(motion);
    const bool turning =
        std::any_of(motion.gyro.begin(), motion.gyro.end(), [](int16_t rate) { return rate != 0; });
    if (turning) {
        restAt[owner] = now + RestAfter;
    } else {
        restAt.erase(owner);
    }
}

bool PadBank::MakeMotion(const Owner& owner) {
    auto found = controllers.find(owner);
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
    std::lock_guard guard(lock);
    controllers[owner] = std::move(controller);
    return true;
}

std::optional<PadBank::Clock::time_point> PadBank::NextRest() const {
    std::optional<Clock::time_point> next;
    for (const auto& [owner, at] : restAt) {
        next = next ? std::min(*next, at) : at;
    }
    return next;
}

void PadBank::Rest(Clock::time_point now) {
    for (auto entry = restAt.begin(); entry != restAt.end();) {
        if (entry->second > now) {
            ++entry;
            continue;
        }
        if (auto found = controllers.find(entry->first); found != controllers.end()) {
            PadMotion resting = found->second->GetMotion();
            resting.gyro = {};
            found->second->SetMotion(resting);
        }
        entry = restAt.erase(entry);
    }
}

void PadBank::Remove(const Owner& owner) {
    restAt.erase(owner);
    motionRefused.erase(owner);
    auto found = controllers.find(owner);
    if (found == controllers.end()) {
        return;
    }
    std::unique_ptr<PadController> controller = std::move(found->second);
    std::lock_guard guard(lock);
    controllers.erase(found);
}

void PadBank::RemoveAll() {
    restAt.clear();
    motionRefused.clear();
    std::map<Owner, std::unique_ptr<PadController>> removed;
    {
        std::lock_guard guard(lock);
        removed.swap(controllers);
    }
}

std::string PadBank::GetName(const Owner& owner) const {
    std::lock_guard guard(lock);
    auto found = controllers.find(owner);
    if (found == controllers.end()) {
        return {};
    }
    return found->second->GetName();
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
        if (controller->GetDescriptor() >= 0) {
            watched.push_back({controller->GetDescriptor(), POLLIN, 0});
        }
    }
}

void PadBank::HandleRequests() {
    for (const auto& [owner, controller] : controllers) {
        for (uint16_t milliseconds : controller->HandleRequests()) {
            if (rumble) {
                rumble(owner, milliseconds);
            }
        }
        if (std::optional<PadLights> shown = controller->TakeLights(); shown && lights) {
            lights(owner, *shown);
        }
    }
}

int PadBank::LowestFreePlayer() const {
    for (int player = 1;; ++player) {
        bool taken = false;
        for (const auto& [owner, controller] : controllers) {
            taken = taken || controller->GetPlayer() == player;
        }
        if (!taken) {
            return player;
        }
    }
}
