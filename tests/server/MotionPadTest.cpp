// The motion controller's HID tables and reports against a recording of /dev/uhid (one end of
// a socket pair that keeps each event whole, as the node does), without the kernel: what the
// kernel's hid-playstation driver would be told, and what it would make of it.

#include "MotionPadDevice.h"
#include "PadController.h"
#include "PadIdentity.h"

#include "KeyNames.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <linux/input.h>
#include <linux/uhid.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>
#include <zlib.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <initializer_list>
#include <map>
#include <optional>
#include <stdexcept>
#include <tuple>
#include <memory>
#include <regex>
#include <string>
#include <utility>
#include <vector>

namespace {

using Joyvane::PadOutput;
using Bytes = std::vector<uint8_t>;

const PadIdentity& Motion() {
    return MotionPadIdentity();
}
// The identity must carry a HID part, as it is dereferenced without a check.
const PadIdentity::Hid& Hid() {
    return *MotionPadIdentity().hid;
}

// The sizes hid-playstation checks over Bluetooth (report number and CRC included), from its
// source.
constexpr std::size_t DriverInputSize = 78;
constexpr std::size_t DriverOutputSize = 78;
// Keyed by report number, which is also byte 0 of each feature report in the tables.
const std::map<uint8_t, std::size_t> DriverFeatureSizes{{0x05, 41}, {0x09, 20}, {0x20, 64}};

// The bits each report of a HID report descriptor carries, by (main item, report number):
// only what sizes need (Report Size, Report Count, Report ID and the three main items).
std::map<std::pair<uint8_t, uint8_t>, std::size_t> ReportBits(const Bytes& descriptor) {
    // Size, count and report number stay in force until an item changes them, as HID global items
    // do, so they live outside the loop and one setting can serve several main items.
    std::map<std::pair<uint8_t, uint8_t>, std::size_t> bits;
    uint32_t size = 0, count = 0;
    uint8_t report = 0;
    for (std::size_t at = 0; at < descriptor.size();) {
        const uint8_t prefix = descriptor[at];
        // The low two bits of an item's first byte give the length of its data, where 3 means four
        // bytes. The other six bits say which item it is: 0x95 is Report Count (0x94) with one
        // byte of data.
        const std::size_t length = (prefix & 3) == 3 ? 4 : prefix & 3;
        uint32_t value = 0;
        for (std::size_t i = 0; i < length; ++i) {
            // Item data is little-endian. The checked access throws if the descriptor ends in the
            // middle of an item, which fails the test instead of reading past the end.
            value |= uint32_t{descriptor.at(at + 1 + i)} << (8 * i);
        }
        const uint8_t tag = prefix & 0xFC;
        if (tag == 0x74) {
            size = value;
        } else if (tag == 0x94) {
            count = value;
        } else if (tag == 0x84) {
            report = static_cast<uint8_t>(value);
        } else if (tag == 0x80 || tag == 0x90 || tag == 0xB0) {
            // One report may be made of several fields, so their bits add up: size 8 and count 77
            // add 616 bits, or 77 bytes.
            bits[{tag, report}] += size * count;
        }
        at += 1 + length;
    }
    return bits;
}

TEST(MotionPadTables, TheDescriptorDeclaresEveryReportTheDriverReadsAtItsSize) {
    const auto bits = ReportBits(Hid().descriptor);
    // The driver's sizes count the report number, which the descriptor does not declare as data,
    // hence the - 1: 78 bytes become 77 * 8 = 616 bits. The maps are compared whole, so a report
    // the driver does not expect fails the test just as a missing one does.
    const std::map<std::pair<uint8_t, uint8_t>, std::size_t> expected{
        {{0x80, 0x31}, (DriverInputSize - 1) * 8},
        {{0x90, 0x31}, (DriverOutputSize - 1) * 8},
        {{0xB0, 0x05}, (41 - 1) * 8},
        {{0xB0, 0x09}, (20 - 1) * 8},
        {{0xB0, 0x20}, (64 - 1) * 8},
    };
    EXPECT_EQ(bits, expected);
    EXPECT_EQ(Hid().restingInput.size(), DriverInputSize);
    EXPECT_EQ(Hid().restingInput.at(0), 0x31);
    EXPECT_EQ(Hid().outputReport, 0x31);
    ASSERT_EQ(Hid().features.size(), DriverFeatureSizes.size());
    for (const Bytes& feature : Hid().features) {
        // A feature whose number is not in the map makes at() throw, which fails the test too.
        EXPECT_EQ(feature.size(), DriverFeatureSizes.at(feature.at(0))) << int(feature[0]);
    }
    // The driver binds by these, on Bluetooth, where it reads report 49 of 78 bytes.
    EXPECT_EQ(Motion().device.bus, BUS_BLUETOOTH);
    EXPECT_EQ(Motion().device.vendor, 0x054c);
    EXPECT_EQ(Motion().device.product, 0x0ce6);
}

// hid-playstation's ps_check_crc32 over Bluetooth: zlib's CRC-32 of the seed and the report but
// its last 4 bytes, which hold it.
bool DriverAcceptsCrc(const Bytes& report, uint8_t seed) {
    // Without this, size() - 4 would wrap around to a huge length.
    if (report.size() < 4) {
        return false;
    }
    // Passing the first result on as the start value gives the CRC of the seed and the report as
    // if they were one run of bytes. The tests use seed 0xA1 for input reports and 0xA3 for
    // feature reports.
    uLong crc = crc32(0, &seed, 1);
    crc = crc32(crc, report.data(), static_cast<uInt>(report.size() - 4));
    uint32_t stored = 0;
    // Copied, not cast, since the CRC of a 78-byte report sits at offset 74, which is not a
    // multiple of 4.
    std::memcpy(&stored, report.data() + report.size() - 4, 4);
    return stored == crc;
}

// One end of a socket pair for the device, the other for the test, which reads what the
// device writes and writes what the kernel would ask.
class MotionPadFixture : public testing::Test {
protected:
    MotionPadFixture() {
        int ends[2];
        if (socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, ends) != 0) {
            throw std::runtime_error("no socket pair");
        }
        // Tests call NextRequest when nothing is waiting and expect no request; a read on a
        // blocking socket would hang there.
        fcntl(ends[0], F_SETFL, O_NONBLOCK);
        kernel = ends[1];
        device = std::make_unique<MotionPadDevice>(Motion(), "Joyvane Motion Pad 1", ends[0]);
    }
    ~MotionPadFixture() override {
        // Once Controller() has been called, the controller holds the device and the second reset
        // does nothing. Both go before the kernel end is closed, so that anything they write on
        // their way out still has a reader's end to go to.
        controller.reset();
        device.reset();
        close(kernel);
    }

    // The next event the device wrote; type 0 when none came within a second.
    uhid_event Read() {
        uhid_event event{};
        // The time limit turns a silent device into a failed expectation instead of a test that
        // hangs. The event was zeroed above, which is where type 0 comes from.
        pollfd watched{kernel, POLLIN, 0};
        if (poll(&watched, 1, 1000) == 1) {
            EXPECT_GT(read(kernel, &event, sizeof event), 0);
        }
        return event;
    }
    // The next input report the device sent, skipping its creation.
    Bytes ReadReport() {
        uhid_event event = Read();
        while (event.type == UHID_CREATE2) {
            event = Read();
        }
        // After a timeout the event is all zeroes, so this fails and the returned report is empty.
        EXPECT_EQ(event.type, UHID_INPUT2);
        return Bytes(event.u.input2.data, event.u.input2.data + event.u.input2.size);
    }
    // Looks without waiting, so it sees only what the device has already written.
    bool Pending() const {
        pollfd watched{kernel, POLLIN, 0};
        return poll(&watched, 1, 0) == 1;
    }
    void Ask(const uhid_event& event) {
        ASSERT_EQ(write(kernel, &event, sizeof event), static_cast<ssize_t>(sizeof event));
    }
    // Only builds the request; Ask sends it. The reply has to carry the same id.
    uhid_event GetReport(uint32_t id, uint8_t report) {
        uhid_event event{};
        event.type = UHID_GET_REPORT;
        event.u.get_report.id = id;
        event.u.get_report.rnum = report;
        event.u.get_report.rtype = UHID_FEATURE_REPORT;
        return event;
    }
    // The device driven by a controller, as the program drives it.
    PadController& Controller() {
        // The first call moves the device into the controller and leaves the device member null. A
        // test therefore uses either device or Controller(), and must finish with device before
        // its first call here.
        if (!controller) {
            controller = std::make_unique<PadController>(std::move(device), Motion(), 1);
        }
        return *controller;
    }

    int kernel = -1;
    std::unique_ptr<MotionPadDevice> device;
    std::unique_ptr<PadController> controller;
};

using MotionPadDeviceTest = MotionPadFixture;

TEST_F(MotionPadDeviceTest, MakesTheDeviceAndAnswersTheDriversFeatureRequestsFromTheTables) {
    // The constructor writes the creation event, so it is waiting before the test has asked for
    // anything.
    const uhid_event create = Read();
    ASSERT_EQ(create.type, UHID_CREATE2);
    EXPECT_STREQ(reinterpret_cast<const char*>(create.u.create2.name), "Joyvane Motion Pad 1");
    EXPECT_EQ(create.u.create2.bus, BUS_BLUETOOTH);
    EXPECT_EQ(create.u.create2.vendor, 0x054cu);
    EXPECT_EQ(create.u.create2.product, 0x0ce6u);
    // Checked before the data is copied, since the size sets how much is read.
    ASSERT_EQ(create.u.create2.rd_size, Hid().descriptor.size());
    EXPECT_EQ(Bytes(create.u.create2.rd_data, create.u.create2.rd_data + create.u.create2.rd_size),
              Hid().descriptor);
    const std::string uniq = device->GetUniq();
    EXPECT_STREQ(reinterpret_cast<const char*>(create.u.create2.uniq), uniq.c_str());
    // The first three bytes are fixed and the last three vary. A first byte of 02 marks a locally
    // administered address, one that belongs to no maker's range.
    EXPECT_TRUE(std::regex_match(uniq, std::regex("02:4a:56(:[0-9a-f]{2}){3}"))) << uniq;

    // The driver asks in this order; one it does not know gets an error.
    const std::pair<uint8_t, std::size_t> asked[] = {{0x09, 20}, {0x20, 64}, {0x05, 41}, {0x42, 0}};
    // Goes up with each request, so a reply that carried a fixed or stale id would be caught.
    uint32_t id = 100;
    for (const auto& [report, size] : asked) {
        Ask(GetReport(id, report));
        // This call is what makes the device read the request and write its reply, so it has to
        // come before Read.
        EXPECT_FALSE(device->NextRequest()) << "answered inside, nothing for the controller";
        const uhid_event reply = Read();
        ASSERT_EQ(reply.type, UHID_GET_REPORT_REPLY) << int(report);
        EXPECT_EQ(reply.u.get_report_reply.id, id);
        if (size == 0) {
            EXPECT_NE(reply.u.get_report_reply.err, 0) << int(report);
        } else {
            EXPECT_EQ(reply.u.get_report_reply.err, 0) << int(report);
            ASSERT_EQ(reply.u.get_report_reply.size, size) << int(report);
            EXPECT_EQ(reply.u.get_report_reply.data[0], report);
            EXPECT_TRUE(DriverAcceptsCrc(
                Bytes(reply.u.get_report_reply.data, reply.u.get_report_reply.data + size), 0xA3))
                << int(report);
        }
        if (report == 0x09) {
            // The driver shows bytes 1 to 6, last first, as the controller's uniq.
            const uint8_t* address = reply.u.get_report_reply.data + 1;
            // Six pairs of digits, five colons and the NUL make 18.
            char shown[18];
            // The address is stored backwards: for a uniq that starts 02:4a:56, byte 6 of the
            // report is 0x02 and byte 5 is 0x4a.
            std::snprintf(shown, sizeof shown, "%02x:%02x:%02x:%02x:%02x:%02x", address[5],
                          address[4], address[3], address[2], address[1], address[0]);
            EXPECT_EQ(shown, uniq);
        }
        ++id;
    }

    // The driver refuses a second controller of one address.
    int ends[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, ends), 0);
    // Made from the same identity as the first, so the address has to differ per device and cannot
    // come from the tables alone.
    MotionPadDevice other(Motion(), "Joyvane Motion Pad 2", ends[0]);
    EXPECT_NE(other.GetUniq(), uniq);
    close(ends[1]);
}

// What hid-playstation makes of a raw reading with the calibration it was given (its
// dualsense_get_calibration_data and dualsense_parse_report).
struct DriverCalibration {
    // Reads the calibration report: gyro biases from byte 1, the plus and minus gyro readings of
    // each axis from byte 7, the two reference speeds at 19 and 21, and the plus and minus
    // accelerometer readings of each axis from byte 23. The values are signed 16-bit little-endian
    // numbers. No plus reading may equal its minus reading, as their difference is divided by
    // later.
    explicit DriverCalibration(const Bytes& feature) {
        const auto at = [&](std::size_t offset) {
            return static_cast<int16_t>(feature.at(offset) | feature.at(offset + 1) << 8);
        };
        const int speed2x = at(19) + at(21);
        for (int axis = 0; axis < 3; ++axis) {
            gyroBias[axis] = at(1 + 2 * axis);
            gyroNumerator[axis] = speed2x * 1024;
            gyroDenominator[axis] = at(7 + 4 * axis) - at(9 + 4 * axis);
            const int range2g = at(23 + 4 * axis) - at(25 + 4 * axis);
            // The bias is the middle of the readings at +1 g and -1 g: with 10100 and -9900 the
            // range is 20000 and the bias 100. A raw 10100 then gives 16384 * 10000 / 20000 =
            // 8192, which is 1 g.
            accelBias[axis] = at(23 + 4 * axis) - range2g / 2;
            accelNumerator[axis] = 2 * 8192;
            accelDenominator[axis] = range2g;
        }
    }
    // Computes x * numerator / denominator without forming the full product, which can overflow an
    // int. With speeds of 500 and 500 and readings of 10000 and -10000, x is 1024000 and the
    // denominator 20000. A raw 200 then gives 51 * 200 + 4000 * 200 / 20000 = 10240, or 10 degrees
    // per second.
    static int MultFrac(int x, int numerator, int denominator) {
        return (x / denominator) * numerator + ((x % denominator) * numerator) / denominator;
    }
    int Gyro(int axis, int16_t raw) const {
        return MultFrac(gyroNumerator[axis], raw - gyroBias[axis], gyroDenominator[axis]);
    }
    int Accel(int axis, int16_t raw) const {
        return MultFrac(accelNumerator[axis], raw - accelBias[axis], accelDenominator[axis]);
    }

    int gyroBias[3], gyroNumerator[3], gyroDenominator[3];
    int accelBias[3], accelNumerator[3], accelDenominator[3];
};

// The cast to 16 bits brings back the sign: bytes FF FF give -1, not 65535.
int16_t Raw16(const Bytes& report, std::size_t offset) {
    return static_cast<int16_t>(report.at(offset) | report.at(offset + 1) << 8);
}

// The driver's units: 1024 per degree per second, 8192 per g.
TEST_F(MotionPadDeviceTest, TheDriverReadsThePhonesMotionInItsOwnUnits) {
    // Relies on the calibration report being first in the feature table.
    const DriverCalibration driver(Hid().features.at(0));
    // The phone's gyro counts tenths of a degree per second, so 900 is 90, and its accelerometer
    // gives about 981 for 1 g, so 1962 is 2 g. The large values, 2000 degrees per second and 4 g,
    // would show a reading that overflowed its 16 bits.
    const struct {
        PadMotion motion;
        int gyro[3];     // degrees per second
        double accel[3]; // g
    } cases[] = {
        {{{900, 0, 0}, {0, 981, 0}, {}}, {90, 0, 0}, {0, 1.0, 0}},
        {{{0, -900, 3600}, {-981, 0, 1962}, {}}, {0, -90, 360}, {-1.0, 0, 2.0}},
        {{{-20000, 5, 0}, {0, 0, -3922}, {}}, {-2000, 0, 0}, {0, 0, -4.0}},
        {{{}, {}, {}}, {0, 0, 0}, {0, 0, 0}},
    };
    for (const auto& c : cases) {
        Controller().SetMotion(c.motion);
        const Bytes report = ReadReport();
        for (int axis = 0; axis < 3; ++axis) {
            // The table holds whole degrees, so the expected value adds the tenths from the input:
            // a reading of 5 adds 5 * 1024 / 10 = 512. The tolerance of 52 is 1024 / 20, rounded
            // up.
            const int gyro = driver.Gyro(axis, Raw16(report, Hid().gyroOffset + 2 * axis));
            // Half a tenth of a degree per second, as the phone's unit is a tenth.
            EXPECT_NEAR(gyro, c.gyro[axis] * 1024 + c.motion.gyro[axis] % 10 * 1024 / 10, 52)
                << "gyro " << axis << " of " << c.motion.gyro[axis];
            // 981 and 3922 are only close to whole multiples of 1 g, so 0.002 g, about 16 of the
            // driver's units, is allowed.
            const int accel = driver.Accel(axis, Raw16(report, Hid().accelOffset + 2 * axis));
            EXPECT_NEAR(accel, c.accel[axis] * 8192, 8192 * 0.002)
                << "accel " << axis << " of " << c.motion.accel[axis];
        }
    }
}

TEST_F(MotionPadDeviceTest, EachReportCarriesButtonsDpadSticksAndTriggersWholeAtTheirPlaces) {
    const Bytes& resting = Hid().restingInput;
    // changed lists only the bytes that differ from the resting report. Byte 9 holds the face
    // buttons in its high half and the d-pad direction in its low half, clockwise from 0 for up,
    // with 8 for none: A alone is 0x20 + 8 = 0x28, and A with down is 0x20 + 4 = 0x24. Left and
    // right together cancel out. Stick bytes run from 0 at left or up to 255 at right or down, and
    // a trigger sets both its own byte and a bit in byte 10.
    const struct {
        std::initializer_list<PadOutput> held;
        std::map<std::size_t, uint8_t> changed;
    } cases[] = {
        {{PadOutput::A}, {{9, 0x28}}},
        {{PadOutput::B}, {{9, 0x48}}},
        {{PadOutput::X}, {{9, 0x18}}},
        {{PadOutput::Y}, {{9, 0x88}}},
        {{PadOutput::LB, PadOutput::RB}, {{10, 0x03}}},
        {{PadOutput::Back, PadOutput::Start}, {{10, 0x30}}},
        {{PadOutput::L3, PadOutput::R3}, {{10, 0xC0}}},
        {{PadOutput::Guide}, {{11, 0x01}}},
        {{PadOutput::Up}, {{9, 0x00}}},
        {{PadOutput::Up, PadOutput::Right}, {{9, 0x01}}},
        {{PadOutput::Down, PadOutput::Left}, {{9, 0x05}}},
        {{PadOutput::Left, PadOutput::Right}, {}},
        {{PadOutput::A, PadOutput::Down}, {{9, 0x24}}},
        {{PadOutput::LeftStickLeft, PadOutput::LeftStickDown}, {{2, 0}, {3, 255}}},
        {{PadOutput::RightStickRight, PadOutput::RightStickUp}, {{4, 255}, {5, 0}}},
        {{PadOutput::LeftTrigger}, {{6, 255}, {10, 0x04}}},
        {{PadOutput::RightTrigger}, {{7, 255}, {10, 0x08}}},
    };
    for (const auto& c : cases) {
        // The controller is shared by all cases, so what the last one held must be let go first.
        Controller().ReleaseAll();
        for (PadOutput output : c.held) {
            Controller().Set(output, true);
        }
        // One report per change: the last is the whole state.
        Bytes report = ReadReport();
        // Releasing and each Set may have written reports of their own, so the queue is emptied to
        // reach the final state; this also leaves nothing for the next case.
        while (Pending()) {
            report = ReadReport();
        }
        Bytes expected = resting;
        for (const auto& [offset, value] : c.changed) {
            expected[offset] = value;
        }
        ASSERT_EQ(report.size(), expected.size());
        EXPECT_TRUE(DriverAcceptsCrc(report, 0xA1));
        // Stops before the last four bytes, the CRC, which was checked above and changes with the
        // counters.
        for (std::size_t offset = 0; offset + 4 < report.size(); ++offset) {
            // The sequence number and the four time bytes move on from report to report, so they
            // cannot match the resting ones.
            const bool counter = offset == Hid().sequenceOffset ||
                                 (offset >= Hid().timeOffset && offset < Hid().timeOffset + 4);
            if (!counter) {
                EXPECT_EQ(int(report[offset]), int(expected[offset]))
                    << "byte " << offset << " with " << c.held.size() << " held, first "
                    << Joyvane::KeyToName(Joyvane::PadKey(*c.held.begin()));
            }
        }
    }
}

TEST_F(MotionPadDeviceTest, FingersReachTheTouchpadAndEachTouchIsNew) {
    // Unpacks one 4-byte touch point: the touch number, whose bit 0x80 means lifted, then x and y
    // of 12 bits each, sharing the third byte. For x 1919 (0x77F) and y 539 (0x21B) the last three
    // bytes are 7F B7 21.
    const auto point = [](const Bytes& report, int finger) {
        const uint8_t* p = &report.at(Hid().touchOffset + 4 * finger);
        return std::tuple(p[0], p[1] | (p[2] & 0x0F) << 8, (p[2] >> 4) | p[3] << 4);
    };
    PadMotion motion;
    // Positions run from 0 to 65535 and are scaled to 0 to 1919 across and 0 to 1079 down. The far
    // edge must land on 1919, not 1920, and 32768 * 1079 / 65535 = 539.5 is cut to 539.
    motion.fingers[0] = {true, 65535, 32768};
    Controller().SetMotion(motion);
    Bytes report = ReadReport();
    EXPECT_EQ(point(report, 0), std::tuple(uint8_t{0}, 1919, 539));
    EXPECT_EQ(std::get<0>(point(report, 1)) & 0x80, 0x80) << "the second finger is lifted";

    motion.fingers[1] = {true, 0, 65535};
    Controller().SetMotion(motion);
    report = ReadReport();
    EXPECT_EQ(point(report, 0), std::tuple(uint8_t{0}, 1919, 539)) << "the first stays";
    EXPECT_EQ(point(report, 1), std::tuple(uint8_t{1}, 0, 1079));

    motion.fingers[0].down = false;
    Controller().SetMotion(motion);
    EXPECT_EQ(std::get<0>(point(ReadReport(), 0)) & 0x80, 0x80);
    // Both fingers draw from one count: 0 and 1 are taken, so the first finger comes back as 2
    // while the second, still down, keeps 1.
    motion.fingers[0] = {true, 100, 100};
    Controller().SetMotion(motion);
    report = ReadReport();
    EXPECT_EQ(std::get<0>(point(report, 0)), 2) << "a new touch, a new number";
    EXPECT_EQ(std::get<0>(point(report, 1)), 1);
}

TEST_F(MotionPadDeviceTest, ReportsCountAndTheirTimeGoesOn) {
    Controller().SetMotion({});
    const Bytes first = ReadReport();
    Controller().Set(PadOutput::A, true);
    const Bytes second = ReadReport();
    // The cast lets 255 be followed by 0; without it the sum would be an int of 256 and no byte
    // could equal it.
    EXPECT_EQ(uint8_t(first[Hid().sequenceOffset] + 1), second[Hid().sequenceOffset]);
    const auto time = [](const Bytes& report) {
        uint32_t value = 0;
        std::memcpy(&value, &report[Hid().timeOffset], 4);
        return value;
    };
    // Equal times are allowed, since the two reports may be sent too close together for the clock
    // to move.
    EXPECT_LE(time(first), time(second));
}

Bytes Output(std::initializer_list<std::pair<std::size_t, uint8_t>> set,
             std::size_t size = DriverOutputSize) {
    Bytes report(size, 0);
    report[0] = 0x31;
    report[2] = 0x10;
    // Applied after the defaults, so a case can replace them, as the ones in SDL's form do with
    // byte 2. An offset beyond size throws.
    for (const auto& [offset, value] : set) {
        report.at(offset) = value;
    }
    return report;
}

TEST_F(MotionPadDeviceTest, GamesOutputReportsBecomeRumbleAndLights) {
    // A motor byte is spread over 16 bits by repeating it, so 0x80 becomes 0x8080 and 0xFF becomes
    // 0xFFFF and full strength stays full.
    PadRequest rumble{.kind = PadRequest::Kind::Output,
                      .strongMagnitude = 0xFFFF,
                      .weakMagnitude = 0x8080,
                      .setsMotors = true};
    // Differs from nothing below in setsMotors: this one stops the motors, while nothing leaves
    // them as they are.
    PadRequest still{.kind = PadRequest::Kind::Output, .setsMotors = true};
    PadRequest nothing{.kind = PadRequest::Kind::Output};
    PadRequest blue = nothing;
    blue.colour = std::array<uint8_t, 3>{0, 0, 128};
    const auto player = [&](uint8_t number) {
        PadRequest request = nothing;
        request.player = number;
        return request;
    };
    // Offsets of the driver's dualsense_output_report_bt (report number, sequence, tag 0x10,
    // then the common part), and of SDL's (report number, 0x02, then the common part).
    const struct {
        const char* what;
        // In the driver's form bytes 3, 4 and 41 say which values count: in byte 4, 0x04 is for
        // the colour in bytes 47 to 49 and 0x10 for the player lights in byte 46. Bytes 5 and 6
        // are the weak and the strong motor. SDL's common part starts one byte earlier, so each of
        // these offsets is one lower there. Lights 0x3F, less the brightness bit 0x20, are the
        // five lights of player 5.
        Bytes report;
        // No value means that the report is not taken at all, which is not the same as a request
        // that sets nothing.
        std::optional<PadRequest> expected;
    } cases[] = {
        {"rumble as older firmware takes it", Output({{3, 0x03}, {5, 0x80}, {6, 0xFF}}), rumble},
        {"rumble as current firmware takes it",
         Output({{3, 0x02}, {41, 0x04}, {5, 0x80}, {6, 0xFF}}), rumble},
        {"motors stopped", Output({{3, 0x01}}), still},
        {"motors not set", Output({{4, 0x04}, {5, 0x80}, {6, 0xFF}}),
         [&] {
             // Byte 4 announces a colour and the colour bytes are zero, so black is what was asked
             // for. The motor bytes are filled in but not announced, and must be ignored.
             PadRequest black = nothing;
             black.colour = std::array<uint8_t, 3>{0, 0, 0};
             return black;
         }()},
        {"nothing set: SDL's stop", Output({{1, 0x02}, {2, 0x00}, {4, 0x80}, {5, 0xFF}}), still},
        {"the light", Output({{4, 0x04}, {47, 0}, {48, 0}, {49, 128}}), blue},
        {"player 1", Output({{4, 0x10}, {46, 0x04}}), player(1)},
        {"player 2", Output({{4, 0x10}, {46, 0x0A}}), player(2)},
        {"player 5, with the brightness bit", Output({{4, 0x10}, {46, 0x3F}}), player(5)},
        {"lights of no player", Output({{4, 0x10}, {46, 0x01}}), player(0)},
        {"rumble as SDL sends it", Output({{1, 0x02}, {2, 0x03}, {4, 0x80}, {5, 0xFF}}), rumble},
        {"SDL's light and player", Output({{1, 0x02}, {3, 0x14}, {45, 0x0A}, {48, 128}}),
         [&] {
             // Byte 3 is 0x14, the colour flag 0x04 and the player flag 0x10 together, so a single
             // report has to yield both.
             PadRequest both = blue;
             both.player = 2;
             return both;
         }()},
        {"cut short", Output({{3, 0x01}, {6, 0xFF}}, 77), std::nullopt},
        {"another report", Bytes(78, 0x05), std::nullopt},
    };
    for (const auto& c : cases) {
        uhid_event event{};
        event.type = UHID_OUTPUT;
        std::memcpy(event.u.output.data, c.report.data(), c.report.size());
        // The device has to judge by this size: the case cut to 77 bytes differs from a whole
        // report in nothing else that would refuse it.
        event.u.output.size = static_cast<uint16_t>(c.report.size());
        event.u.output.rtype = UHID_OUTPUT_REPORT;
        Ask(event);
        EXPECT_EQ(device->NextRequest(), c.expected) << c.what;
        // One report makes at most one request, and nothing is left over for the next case.
        EXPECT_FALSE(device->NextRequest()) << c.what;
    }
}

} // namespace
