#include "Holds.h"

#include <algorithm>

void Holds::Press(const Holder& holder, const Held& held) {
    if (!IsHeldBy(holder, held)) {
        entries.push_back({holder, held});
        CountDirection(held, true);
    }
}

bool Holds::Release(const Holder& holder, const Held& held) {
    auto own = std::find_if(entries.begin(), entries.end(), [&](const Entry& entry) {
        return entry.holder == holder && entry.held == held;
    });
    if (own != entries.end()) {
        entries.erase(own);
        CountDirection(held, false);
    }
    return !IsHeld(held);
}

std::vector<Holds::Held> Holds::ReleaseAll(const Holder& holder) {
    auto own = std::stable_partition(entries.begin(), entries.end(),
                                     [&](const Entry& entry) { return !(entry.holder == holder); });
    std::vector<Held> released;
    for (auto entry = own; entry != entries.end(); ++entry) {
        released.push_back(entry->held);
        CountDirection(entry->held, false);
    }
    entries.erase(own, entries.end());
    std::erase_if(released, [&](const Held& held) { return IsHeld(held); });
    return released;
}

std::vector<Holds::Held> Holds::Clear() {
    std::vector<Held> released;
    for (const Entry& entry : entries) {
        if (std::find(released.begin(), released.end(), entry.held) == released.end()) {
            released.push_back(entry.held);
        }
    }
    entries.clear();
    directions.clear();
    return released;
}

bool Holds::IsHeldBy(const Holder& holder, const Held& held) const {
    return std::any_of(entries.begin(), entries.end(), [&](const Entry& entry) {
        return entry.holder == holder && entry.held == held;
    });
}

bool Holds::IsHeld(const Held& held) const {
    return std::any_of(entries.begin(), entries.end(),
                       [&](const Entry& entry) { return entry.held == held; });
}

void Holds::CountDirection(const Held& held, bool more) {
    if (held.kind != Kind::Direction) {
        return;
    }
    auto counted = std::find_if(directions.begin(), directions.end(), [&](const auto& direction) {
        return direction.first == held.code;
    });
    if (more) {
        if (counted == directions.end()) {
            directions.emplace_back(held.code, 1);
        } else {
            ++counted->second;
        }
    } else if (--counted->second == 0) {
        directions.erase(counted);
    }
}
