/*
 * Builds whole input reports for a HID device from button events and motion, and reads the
 * driver's output reports back into requests. Send and SendMotion each store the newest values,
 * then SendState writes a report made afresh from the resting one, so only the stored values,
 * touch numbers, sequence count and clock carry over between reports. NextRequest works the other
 * way, answering feature requests itself and handing readable output reports to the caller. Both
 * directions take offsets, masks and scales from the identity's HID tables, which are held by
 * reference and must outlive the device.
 */
#include "MotionPadDevice.h"

#include <linux/input.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdio>

namespace {

constexpr double StandardGravity = 9.80665;
// The touch number's bits in a finger's contact byte; the top bit says it is lifted.
constexpr uint8_t TouchNumberBits = 0x7F;
constexpr uint8_t Lifted = 0x80;
constexpr uint8_t HatCentred = 8;

// Locally administered (0x02 first), "JV", then a count of the controllers made: never a real
// controller's, and never one that a controller still being removed has.
std::array<uint8_t, 6> NextAddress() {
    // Atomic, so controllers made on different threads still get different counts. The first gets
    // count 1 and shows as 02:4a:56:00:00:01.
    static std::atomic<uint32_t> made{0};
    const uint32_t count = ++made;
    return {static_cast<uint8_t>(count),
            static_cast<uint8_t>(count >> 8),
            static_cast<uint8_t>(count >> 16),
            0x56,
            0x4A,
            0x02};
}

// As the kernel shows an address: most significant byte first.
std::string AddressText(const std::array<uint8_t, 6>& address) {
    // Six pairs of digits, five colons and the terminating zero: 12 + 5 + 1 = 18.
    char text[18];
    std::snprintf(text, sizeof text, "%02x:%02x:%02x:%02x:%02x:%02x", address[5], address[4],
                  address[3], address[2], address[1], address[0]);
    return text;
}

// The CRC-32 (IEEE 802.3, as zlib's) of the seed byte and the report but its last 4 bytes,
// which it fills, least significant byte first.
void Sign(std::vector<uint8_t>& report, uint8_t seed) {
    uint32_t crc = 0xFFFFFFFF;
    const auto add = [&crc](uint8_t byte) {
        crc ^= byte;
        for (int bit = 0; bit < 8; ++bit) {
            // 0 - (crc & 1) is all ones when the low bit is set and zero otherwise, so the
            // polynomial goes in only for a set bit, without a branch.
            crc = (crc >> 1) ^ (0xEDB88320 & (0 - (crc & 1)));
        }
    };
    add(seed);
    // The report must already have its 4 checksum bytes at the end; with fewer than 4 bytes this
    // subtraction would wrap.
    const std::size_t end = report.size() - 4;
    std::for_each(report.begin(), report.begin() + static_cast<std::ptrdiff_t>(end), add);
    crc = ~crc;
    for (std::size_t i = 0; i < 4; ++i) {
        report[end + i] = static_cast<uint8_t>(crc >> (8 * i));
    }
}

// Works on a copy, so the identity's shared tables stay as they are for the next controller. The
// address has to go in before signing because the checksum covers it; a seed of 0 means these
// reports carry no checksum.
std::vector<std::vector<uint8_t>> WithAddress(const PadIdentity::Hid& hid,
                                              const std::array<uint8_t, 6>& address) {
    std::vector<std::vector<uint8_t>> features = hid.features;
    for (std::vector<uint8_t>& feature : features) {
        if (feature.at(0) == hid.addressReport) {
            std::copy(address.begin(), address.end(), feature.begin() + hid.addressOffset);
        }
        if (hid.featureCrcSeed != 0) {
            Sign(feature, hid.featureCrcSeed);
        }
    }
    return features;
}

// Reads identity.hid unchecked: the constructors call value() on it first, which throws when it is
// empty.
UhidDevice::Setup MakeSetup(const PadIdentity& identity, const std::string& name,
                            const std::string& uniq) {
    return {name,
            uniq,
            identity.device.bus,
            identity.device.vendor,
            identity.device.product,
            identity.device.version,
            identity.hid->descriptor};
}

// Values out of range stop at the limit instead of wrapping: 40000.0 gives 32767, not a negative
// number.
int16_t Clamp16(double value) {
    return static_cast<int16_t>(std::clamp(std::lround(value), -32768L, 32767L));
}

// Least significant byte first: -2 is 0xFFFE and is stored as FE FF.
void Put16(std::vector<uint8_t>& report, std::size_t offset, int16_t value) {
    report[offset] = static_cast<uint8_t>(value);
    report[offset + 1] = static_cast<uint8_t>(static_cast<uint16_t>(value) >> 8);
}

// The index is the hat's value, clockwise from up: 0 is up, 2 right, 4 down, 6 left, and (1, 1)
// gives 3. Any pair not listed, (0, 0) among them, is centred.
uint8_t HatValue(int32_t x, int32_t y) {
    static constexpr struct {
        int32_t x, y;
    } directions[] = {{0, -1}, {1, -1}, {1, 0}, {1, 1}, {0, 1}, {-1, 1}, {-1, 0}, {-1, -1}};
    for (uint8_t i = 0; i < std::size(directions); ++i) {
        if (directions[i].x == x && directions[i].y == y) {
            return i;
        }
    }
    return HatCentred;
}

} // namespace

// Members are initialised in the order the class declares them, and this depends on it: uniq is
// made from address, and device from uniq. An identity without HID tables throws at value(),
// before any device is made.
MotionPadDevice::MotionPadDevice(const PadIdentity& identity, const std::string& name,
                                 const std::string& node)
    : identity(identity), hid(identity.hid.value()), address(NextAddress()),
      uniq(AddressText(address)), features(WithAddress(hid, address)),
      device(MakeSetup(identity, name, uniq), node) {}

MotionPadDevice::MotionPadDevice(const PadIdentity& identity, const std::string& name,
                                 int descriptor)
    : identity(identity), hid(identity.hid.value()), address(NextAddress()),
      uniq(AddressText(address)), features(WithAddress(hid, address)),
      device(MakeSetup(identity, name, uniq), descriptor) {}

void MotionPadDevice::Send(const std::vector<PadEvent>& events) {
    for (const PadEvent& event : events) {
        // Events name only what changed while a report states everything, so earlier values have
        // to stay here.
        values[{event.type, event.code}] = event.value;
    }
    SendState();
}

void MotionPadDevice::SendMotion(const PadMotion& next) {
    for (std::size_t i = 0; i < next.fingers.size(); ++i) {
        // Compares with the previous motion, so it must run before motion is replaced. A finger
        // keeps its number while it stays down and after it lifts; only a new touch takes the
        // next, and 127 is followed by 0.
        if (next.fingers[i].down && !motion.fingers[i].down) {
            touchNumbers[i] = nextTouch++ & TouchNumberBits;
        }
    }
    motion = next;
    SendState();
}

void MotionPadDevice::SendState() {
    device.Input(StateReport());
}

std::vector<uint8_t> MotionPadDevice::StateReport() {
    std::vector<uint8_t> report = hid.restingInput;
    const auto value = [&](uint16_t type, unsigned int code) {
        auto found = values.find({type, static_cast<uint16_t>(code)});
        return found == values.end() ? 0 : found->second;
    };
    for (const PadIdentity::Hid::Byte& axis : hid.axes) {
        // An axis that was never sent keeps its resting byte, since reading it as 0 could mean a
        // pushed stick.
        if (values.contains({EV_ABS, static_cast<uint16_t>(axis.code)})) {
            const UinputDevice::Axis& range = identity.GetAxis(axis.code);
            const int64_t span = int64_t{range.maximum} - range.minimum;
            const int64_t offset = int64_t{value(EV_ABS, axis.code)} - range.minimum;
            // Scales the axis range to 0 to 255, with half the span added to round to nearest. For
            // -32768 to 32767, a value of 0 has offset 32768 and gives 128. The value must lie
            // within the range, or the cast wraps.
            report[axis.offset] = static_cast<uint8_t>((offset * 255 + span / 2) / span);
        }
    }
    for (const PadIdentity::Hid::Bit& button : hid.buttons) {
        // A code that is an axis (a trigger) sets its bit while it is pulled at all.
        const bool isAxis = std::any_of(hid.axes.begin(), hid.axes.end(),
                                        [&](const auto& axis) { return axis.code == button.code; });
        if (value(isAxis ? EV_ABS : EV_KEY, button.code) != 0) {
            report[button.offset] |= button.mask;
        }
    }
    // The hat owns only the low four bits; the high four keep the buttons set above.
    report[hid.hatOffset] =
        static_cast<uint8_t>((report[hid.hatOffset] & 0xF0) |
                             HatValue(value(EV_ABS, ABS_HAT0X), value(EV_ABS, ABS_HAT0Y)));
    report[hid.sequenceOffset] = sequence++;
    for (std::size_t axis = 0; axis < 3; ++axis) {
        // Dividing by 10 takes the rate as tenths of a degree per second: 900 is 90 degrees per
        // second, which at 16 units per degree gives 1440.
        Put16(report, hid.gyroOffset + 2 * axis,
              Clamp16(motion.gyro[axis] * hid.gyroPerDegreePerSecond / 10.0));
        // Acceleration counts in hundredths of a metre per second squared, so 981 is about 1 g and
        // comes out close to accelPerG.
        Put16(report, hid.accelOffset + 2 * axis,
              Clamp16(motion.accel[axis] * hid.accelPerG / (100.0 * StandardGravity)));
    }
    const auto elapsed = std::chrono::duration_cast<std::chrono::microseconds>(
        std::chrono::steady_clock::now() - made);
    // Time since construction in thirds of a microsecond, so 1 ms is 3000. The cast keeps the low
    // 32 bits, and the count starts over about every 24 minutes.
    const auto thirds = static_cast<uint32_t>(elapsed.count() * 3);
    for (std::size_t i = 0; i < 4; ++i) {
        report[hid.timeOffset + i] = static_cast<uint8_t>(thirds >> (8 * i));
    }
    for (std::size_t i = 0; i < motion.fingers.size(); ++i) {
        const PadMotion::Finger& finger = motion.fingers[i];
        uint8_t* point = &report[hid.touchOffset + 4 * i];
        // Maps 0 to 65535 onto the pad's first to last column: with a width of 1920, 65535 gives
        // 1919.
        const uint32_t x = finger.x * uint32_t(hid.touchpadWidth - 1) / 65535;
        const uint32_t y = finger.y * uint32_t(hid.touchpadHeight - 1) / 65535;
        point[0] = static_cast<uint8_t>(touchNumbers[i] | (finger.down ? 0 : Lifted));
        // Two 12-bit coordinates share three bytes, the middle one holding the top of x and the
        // bottom of y: x 0x123 and y 0x456 become 23 61 45.
        point[1] = static_cast<uint8_t>(x);
        point[2] = static_cast<uint8_t>(((x >> 8) & 0x0F) | ((y & 0x0F) << 4));
        point[3] = static_cast<uint8_t>(y >> 4);
    }
    if (hid.inputCrcSeed != 0) {
        // Has to stay last, as the checksum covers every byte written above.
        Sign(report, hid.inputCrcSeed);
    }
    return report;
}

// An output report that cannot be read is skipped and the loop goes on, so an empty result means
// the device has nothing more waiting.
std::optional<PadRequest> MotionPadDevice::NextRequest() {
    while (std::optional<UhidDevice::Request> request = device.Next()) {
        switch (request->kind) {
        case UhidDevice::Request::Kind::GetReport:
            device.AnswerGet(request->id, Feature(request->report));
            break;
        case UhidDevice::Request::Kind::SetReport:
            // Nothing a game sets changes what the controller reports.
            device.AnswerSet(request->id, true);
            break;
        case UhidDevice::Request::Kind::Output:
            if (std::optional<PadRequest> output = ReadOutput(request->data)) {
                return output;
            }
            break;
        case UhidDevice::Request::Kind::Other:
            break;
        }
    }
    return std::nullopt;
}

// Null when no feature has that number; otherwise it points into features, which stays unchanged
// after construction.
const std::vector<uint8_t>* MotionPadDevice::Feature(uint8_t report) const {
    for (const std::vector<uint8_t>& feature : features) {
        if (feature.at(0) == report) {
            return &feature;
        }
    }
    return nullptr;
}

std::optional<PadRequest> MotionPadDevice::ReadOutput(const std::vector<uint8_t>& data) const {
    // The size is checked before any byte is read, so outputSize must reach past every offset used
    // below.
    if (data.size() < hid.outputSize || data[0] != hid.outputReport) {
        return std::nullopt;
    }
    // The low four bits of the second byte tell which of two layouts this is, and so where the
    // common part begins.
    const std::size_t start =
        (data[1] & 0x0F) == hid.outputShortTag ? hid.outputShortStart : hid.outputStart;
    const uint8_t* common = data.data() + start;
    const auto isSet = [&](const PadIdentity::Hid::Part& part) {
        return (common[part.flagOffset] & part.flagMask) != 0;
    };
    PadRequest request{.kind = PadRequest::Kind::Output};
    const bool motorsSet = std::any_of(hid.motorFlags.begin(), hid.motorFlags.end(), isSet);
    // A report with no flags at all also counts as setting the motors, leaving both magnitudes at
    // their defaults. One that flags only the lights leaves the motors alone.
    request.setsMotors =
        motorsSet || std::none_of(hid.flagOffsets.begin(), hid.flagOffsets.end(),
                                  [&](std::size_t offset) { return common[offset] != 0; });
    // 257 reaches both ends of the range: 0 stays 0 and 255 becomes 65535, where 256 would stop at
    // 65280.
    if (motorsSet) {
        // From the report's 0 to 255 to the 16 bits of a force-feedback magnitude.
        request.strongMagnitude = static_cast<uint16_t>(common[hid.strongMotorOffset] * 257);
        request.weakMagnitude = static_cast<uint16_t>(common[hid.weakMotorOffset] * 257);
    }
    if (isSet(hid.colour)) {
        const uint8_t* colour = common + hid.colour.offset;
        request.colour = std::array<uint8_t, 3>{colour[0], colour[1], colour[2]};
    }
    if (isSet(hid.playerLights)) {
        const uint8_t pattern = common[hid.playerLights.offset] & 0x1F;
        auto found = std::find(hid.playerPatterns.begin(), hid.playerPatterns.end(), pattern);
        // Players count from 1 by the pattern's place in the table, so the third pattern is player
        // 3; an unknown pattern gives 0.
        request.player = static_cast<uint8_t>(
            found == hid.playerPatterns.end() ? 0 : found - hid.playerPatterns.begin() + 1);
    }
    return request;
}
