#include "PadBank.h"

#include <algorithm>
#include <exception>

PadBank::PadBank(DeviceMaker maker, Rumble rumble)
    : maker(std::move(maker)), rumble(std::move(rumble)) {}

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

void PadBank::Remove(const Owner& owner) {
    auto found = controllers.find(owner);
    if (found == controllers.end()) {
        return;
    }
    std::unique_ptr<PadController> controller = std::move(found->second);
    std::lock_guard guard(lock);
    controllers.erase(found);
}

void PadBank::RemoveAll() {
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
    return XboxPadIdentity().NameOf(found->second->GetPlayer());
}

std::string PadBank::GetProblem() const {
    std::lock_guard guard(lock);
    return problem;
}

void PadBank::NoteProblem(const std::string& why) {
    std::lock_guard guard(lock);
    problem = why;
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
