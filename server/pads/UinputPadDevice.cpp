/*
 * Carries controller events to a uinput device and brings games' force feedback back as
 * PadRequests. NextRequest begins an upload or erase with the kernel and keeps its structure under
 * the request number; Answer looks it up there, fills in the result and ends it. An upload or
 * erase handed out therefore needs an Answer, while a play needs none.
 */
#include "UinputPadDevice.h"

#include <sys/ioctl.h>
#include <unistd.h>

namespace {

// Works on a copy, since the identity is const and can serve several controllers that differ in
// name.
UinputDevice::Identity Named(const PadIdentity& identity, const std::string& name) {
    UinputDevice::Identity named = identity.device;
    named.name = name;
    return named;
}

} // namespace

UinputPadDevice::UinputPadDevice(const PadIdentity& identity, const std::string& name,
                                 const std::string& node)
    : device(Named(identity, name), node) {}

void UinputPadDevice::Send(const std::vector<PadEvent>& events) {
    for (const PadEvent& event : events) {
        device.Write(event.type, event.code, event.value);
    }
    // Closes the report, so that readers take the events above as one simultaneous change.
    device.Sync();
}

std::optional<PadRequest> UinputPadDevice::NextRequest() {
    const int descriptor = device.GetDescriptor();
    input_event event{};
    // Events of other kinds are read and dropped. The loop ends at the first failed or short read,
    // so returning without waiting depends on a non-blocking descriptor.
    while (read(descriptor, &event, sizeof event) == static_cast<ssize_t>(sizeof event)) {
        if (event.type == EV_UINPUT && event.code == UI_FF_UPLOAD) {
            uinput_ff_upload upload{};
            upload.request_id = static_cast<uint32_t>(event.value);
            if (ioctl(descriptor, UI_BEGIN_FF_UPLOAD, &upload) < 0) {
                // A request that could not be begun is not stored, so it is never handed out for
                // an answer.
                continue;
            }
            // Kept whole because the ending ioctl takes the same structure back, with its result
            // filled in.
            uploads[upload.request_id] = upload;
            const ff_effect& effect = upload.effect;
            // The effect's parameters are a union, so the magnitudes are read for a rumble alone;
            // another type reports 0 for both.
            const bool rumble = effect.type == FF_RUMBLE;
            return PadRequest{PadRequest::Kind::Upload,
                              upload.request_id,
                              effect.id,
                              effect.type,
                              effect.replay.length,
                              rumble ? effect.u.rumble.strong_magnitude : uint16_t{0},
                              rumble ? effect.u.rumble.weak_magnitude : uint16_t{0},
                              0};
        }
        if (event.type == EV_UINPUT && event.code == UI_FF_ERASE) {
            uinput_ff_erase erase{};
            erase.request_id = static_cast<uint32_t>(event.value);
            if (ioctl(descriptor, UI_BEGIN_FF_ERASE, &erase) < 0) {
                continue;
            }
            erases[erase.request_id] = erase;
            return PadRequest{.kind = PadRequest::Kind::Erase,
                              .requestID = erase.request_id,
                              .effect = static_cast<int16_t>(erase.effect_id)};
        }
        if (event.type == EV_FF) {
            return PadRequest{.kind = PadRequest::Kind::Play,
                              .effect = static_cast<int16_t>(event.code),
                              .count = event.value};
        }
    }
    return std::nullopt;
}

void UinputPadDevice::Answer(const PadRequest& request, int32_t result) {
    const int descriptor = device.GetDescriptor();
    // Both the kind and the number must match. The entry goes once answered, so a repeated answer
    // or an unknown number does nothing.
    if (auto upload = uploads.find(request.requestID);
        request.kind == PadRequest::Kind::Upload && upload != uploads.end()) {
        upload->second.retval = result;
        ioctl(descriptor, UI_END_FF_UPLOAD, &upload->second);
        uploads.erase(upload);
    } else if (auto erase = erases.find(request.requestID);
               request.kind == PadRequest::Kind::Erase && erase != erases.end()) {
        erase->second.retval = result;
        ioctl(descriptor, UI_END_FF_ERASE, &erase->second);
        erases.erase(erase);
    }
}
