/*
 * Runs the sub-commands of the command-line client and holds the table that describes them.
 * Commands() pairs each specification with a function that takes the parsed line, does the work
 * and returns 0; failures leave as exceptions. Commands that need a control connection go through
 * InSession, which connects and supplies a session ID. Button and pointer commands first use
 * OpenGamePadSession to fetch the gamepad in such a session, then send datagrams from a separate
 * socket. Option names and positional indices used in the functions must match the table.
 */
#include "Commands.h"
#include "ClientIdentity.h"
#include "ControlClient.h"
#include "KeptSession.h"

#include "Socket.h"
#include "NetworkAddresses.h"
#include "WebCertificate.h"
#include "WebLink.h"
#include "WebSecret.h"

#include "Datagrams.h"
#include "FileDataSink.h"
#include "FileDataSource.h"
#include "FileUtilities.h"
#include "GamePad.h"
#include "KeyNames.h"
#include "PngImageDecoder.h"

#include <arpa/inet.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <iostream>
#include <limits>
#include <set>
#include <stdexcept>
#include <thread>

using namespace Joyvane;

namespace {

// 32-bit limits held in 64 bits, because the getters take 64-bit bounds. A value is checked before
// it is narrowed, so 2147483648 is refused rather than wrapped to a negative number.
constexpr int64_t Int32Min = std::numeric_limits<int32_t>::min();
constexpr int64_t Int32Max = std::numeric_limits<int32_t>::max();
// The built-in gamepad, which also serves DS2Key's buttons.
constexpr const char* BuiltInGamePad = "16F628FA-215C-49D8-B651-E3DB524E3A3E";

// Several commands share these, so a changed default changes for each of them. They are built
// during static initialisation and copied by the first call of Commands(), which therefore must
// not come from another file's static initialiser.
const OptionSpec hostOption{"host", "", "HOST", "127.0.0.1", "Address of the server."};
const OptionSpec portOption{"port", "", "PORT", "8989", "Port of the server."};
const OptionSpec timeoutOption{"timeout", "", "SECONDS", "3", "How long to wait for the server."};
const OptionSpec quietOption{"quiet", "-q", "", "", "Print nothing when it works."};

std::vector<OptionSpec> SessionOptions() {
    // InSession reads all four of these, so a command that calls it needs them in its
    // specification.
    return {hostOption,
            portOption,
            timeoutOption,
            {"name", "", "NAME", DefaultDeviceName(), "Device name shown by the server."}};
}

// The datagram commands open a session that has fetched a gamepad, or buttons do nothing.
std::vector<OptionSpec> DatagramOptions() {
    std::vector<OptionSpec> options = SessionOptions();
    // OpenGamePadSession reads this option and the next one.
    options.push_back(
        {"gamepad", "", "UUID", BuiltInGamePad, "Gamepad whose buttons the indices name."});
    options.push_back({"configuration", "", "NAME", "",
                       "Select this configuration first (default: keep the session's choice)."});
    options.push_back(quietOption);
    return options;
}

// Only commands that end in Report take --quiet; for the listing commands the output is the
// result. The list is taken by value, so a temporary from SessionOptions() can be extended and
// handed back.
std::vector<OptionSpec> WithQuiet(std::vector<OptionSpec> options) {
    options.push_back(quietOption);
    return options;
}

int Port(const CommandLine& line) {
    return static_cast<int>(line.GetInteger("port", 1, 65535));
}

// Turns the parser's error into a UsageError, so that a mistyped UUID counts as a mistake in the
// command line. The text in what opens the message, as in "--gamepad must be a UUID".
UUID ParseUUIDArgument(const std::string& what, const std::string& text) {
    try {
        return ParseUUID(text);
    } catch (const std::runtime_error&) {
        throw UsageError(what + " must be a UUID such as " + BuiltInGamePad + ", not '" + text +
                         "'.");
    }
}

std::string AddressText(uint32_t address) {
    char text[INET_ADDRSTRLEN] = {};
    inet_ntop(AF_INET, &address, text, sizeof text);
    return text;
}

// "HOST:PORT" as the user gave them.
std::string ServerText(const CommandLine& line) {
    return line.GetString("host") + ":" + line.GetString("port");
}

// One line saying what a command did, unless --quiet.
void Report(const CommandLine& line, const std::string& text) {
    if (!line.GetFlag("quiet")) {
        std::cout << text << std::endl;
    }
}

// Runs request(client, sessionID) in this device's kept session with the server of the line.
template <typename Request> auto InSession(const CommandLine& line, Request request) {
    // Connects before the kept session is set up, so an unreachable server fails here. The session
    // works with this client, which is therefore declared first and destroyed last.
    ControlClient client(line.GetString("host"), Port(line), line.GetMilliseconds("timeout"));
    // The resolved address, not the host text, identifies the kept session, so two names for one
    // address share it.
    KeptSession session(client, Socket::Resolve(line.GetString("host")), Port(line),
                        line.GetString("name"));
    return session.Run([&](uint32_t sessionID) { return request(client, sessionID); });
}

// The library's file streams, failing with the system's reason, such as "No such file or
// directory", which their own message leaves out.
template <typename File> std::unique_ptr<File> OpenFile(const std::string& path) {
    // Cleared first, or an error left by an earlier call could be reported as the reason for this
    // failure.
    errno = 0;
    try {
        return std::make_unique<File>(path);
    } catch (const std::runtime_error& error) {
        // Saved before the message is built, since building strings may change errno.
        const int reason = errno;
        // With no reason from the system, the stream's own exception goes on unchanged.
        if (reason == 0) {
            throw;
        }
        throw std::runtime_error("Could not open file " + path + ": " + std::strerror(reason) +
                                 ".");
    }
}

// The session's gamepad as the server sends it, for its buttons (pictures are skipped). It is
// kept in an anonymous memory file, which the library's file streams read back.
std::unique_ptr<GamePad> FetchGamePad(ControlClient& client, uint32_t sessionID, const UUID& uuid) {
    const int memory = memfd_create("gamepad", MFD_CLOEXEC);
    if (memory < 0) {
        throw std::runtime_error(std::string("Could not keep the gamepad: ") +
                                 std::strerror(errno) + ".");
    }
    // Opening this path gives a new open file with its own position, so the source reads from the
    // start although the sink has written to the end. Descriptor 5, for example, gives
    // "/proc/self/fd/5"; it has to stay open until the source is opened, or the path stops naming
    // the file.
    const std::string path = "/proc/self/fd/" + std::to_string(memory);
    try {
        {
            // The inner block destroys the sink before the source opens, so that no bytes are
            // still waiting in it when reading starts.
            const auto sink = OpenFile<FileDataSink>(path);
            client.FetchGamePad(sessionID, uuid, *sink);
        }
        const auto source = OpenFile<FileDataSource>(path);
        auto gamePad = std::make_unique<GamePad>(UnparseUUID(uuid));
        gamePad->Load(*source, nullptr);
        close(memory);
        return gamePad;
    } catch (...) {
        // Catches exceptions of every type, so a failed download or load does not leak the
        // descriptor.
        close(memory);
        throw;
    }
}

// Opens the session with its gamepad (or buttons do nothing) and, first, checks that the
// gamepad has the button the command names.
uint32_t OpenGamePadSession(const CommandLine& line, std::optional<int32_t> button = {}) {
    // Parsed before the connection is made, so a bad UUID costs no request.
    const UUID uuid = ParseUUIDArgument("--gamepad", line.GetString("gamepad"));
    return InSession(line, [&](ControlClient& client, uint32_t sessionID) {
        const std::unique_ptr<GamePad> gamePad = FetchGamePad(client, sessionID, uuid);
        // Indices start at 0, so with 12 buttons 11 passes and 12 is refused. ButtonIndex has
        // already kept out negative numbers; Move passes no button and skips the check.
        if (button && *button >= gamePad->GetNumButtons()) {
            throw std::runtime_error("The gamepad \"" + gamePad->GetName() + "\" has no button " +
                                     std::to_string(*button) + ": its buttons are 0 to " +
                                     std::to_string(gamePad->GetNumButtons() - 1) +
                                     ". Nothing was sent.");
        }
        // Comes after the button check, so a refused button leaves the session's configuration as
        // it was. An empty name, the default, sends no request.
        if (const std::string& name = line.GetString("configuration"); !name.empty()) {
            client.SelectConfiguration(sessionID, name);
        }
        return sessionID;
    });
}

// Each datagram gets a new socket on a port the system picks, since the bound port is 0. A full
// send only means that the system took the datagram; UDP does not report whether it arrived.
void SendDatagram(const CommandLine& line, const unsigned char* data, int length) {
    Socket socket;
    socket.Bind("0.0.0.0", 0, true);
    if (socket.SendTo(data, length, Socket::Resolve(line.GetString("host")), Port(line)) !=
        length) {
        throw std::runtime_error("Could not send the datagram to " + line.GetString("host") + ".");
    }
}

// A state of 1 presses the button and 0 releases it.
void SendButton(const CommandLine& line, uint32_t sessionID, int32_t button, int32_t state) {
    const auto datagram = EncodeButtonEvent({sessionID, button, state});
    SendDatagram(line, datagram.data(), static_cast<int>(datagram.size()));
}

// The upper bound only keeps the cast lossless; whether the gamepad has the button is checked in
// OpenGamePadSession.
int32_t ButtonIndex(const CommandLine& line) {
    return static_cast<int32_t>(line.GetPositionalInteger(0, 0, Int32Max));
}

// Sends one probe, then collects replies until the time is up, so it goes on waiting after the
// first server has answered. No valid reply at all is an error.
int Discover(const CommandLine& line) {
    const int timeout = line.GetMilliseconds("timeout");
    Socket socket;
    try {
        // Bound before the probe goes out, so that a fast reply finds the port open.
        socket.Bind("0.0.0.0", DiscoveryReplyPort, true);
    } catch (const std::runtime_error& error) {
        throw std::runtime_error("Cannot listen for replies on UDP port " +
                                 std::to_string(DiscoveryReplyPort) + ": " + error.what());
    }
    const auto probe = EncodeDiscoveryProbe();
    if (socket.SendTo(probe.data(), DiscoveryProbeSize,
                      Socket::Resolve(line.GetString("broadcast")),
                      Port(line)) != DiscoveryProbeSize) {
        throw std::runtime_error("Could not send the discovery probe to " +
                                 line.GetString("broadcast") + ": " + std::strerror(errno) +
                                 ". To ask one server, give its address with --broadcast "
                                 "(127.0.0.1 for this computer's).");
    }
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout);
    std::set<uint32_t> answered;
    for (;;) {
        // Worked out anew each round; otherwise every reply would restart the full wait. With 2.5
        // seconds to go, left is 2500000 and wait becomes 2 seconds and 500000 microseconds.
        const auto left = std::chrono::duration_cast<std::chrono::microseconds>(
                              deadline - std::chrono::steady_clock::now())
                              .count();
        timeval wait{static_cast<time_t>(left / 1000000), static_cast<suseconds_t>(left % 1000000)};
        // The test of left comes first, so a negative timeval never reaches WaitReadable.
        if (left <= 0 || !socket.WaitReadable(&wait)) {
            break;
        }
        unsigned char buffer[DatagramCapacity];
        uint32_t address = 0;
        DiscoveryReply reply;
        const int length = socket.RecvFrom(buffer, sizeof buffer, address);
        // Datagrams that do not decode are ignored and the wait goes on. The set lets each address
        // through once, even if it replies twice.
        if (DecodeDiscoveryReply(buffer, length, reply) && answered.insert(address).second) {
            // Flushed with each line, so servers appear while the search continues.
            std::cout << AddressText(address) << "\t" << reply.name << std::endl;
        }
    }
    if (answered.empty()) {
        throw std::runtime_error("No server answered within " + line.GetString("timeout") +
                                 " seconds.");
    }
    return 0;
}

int ListGamePads(const CommandLine& line) {
    // The whole list arrives before the first line is printed, so a connection that fails halfway
    // prints no partial list.
    const auto records = InSession(line, [](ControlClient& client, uint32_t sessionID) {
        return client.ListGamePads(sessionID);
    });
    for (const GamePadRecord& record : records) {
        std::cout << UnparseUUID(record.uuid) << "\t" << record.name << "\n";
    }
    return 0;
}

// Nothing is left at path when the download fails.
uint32_t FetchToFile(ControlClient& client, uint32_t sessionID, const UUID& uuid,
                     const std::string& path) {
    // Opened outside the try, so a path that cannot be opened is not deleted.
    const auto sink = OpenFile<FileDataSink>(path);
    try {
        const uint32_t size = client.FetchGamePad(sessionID, uuid, *sink);
        // Closing can be the step that fails, as buffered bytes may be written only then, so its
        // result counts. errno is cleared so that the message gives a reason only when one was set
        // during Close.
        errno = 0;
        if (!sink->Close()) {
            throw std::runtime_error(path + ": Could not write the gamepad" +
                                     (errno != 0 ? std::string(": ") + std::strerror(errno) : "") +
                                     ".");
        }
        return size;
    } catch (const std::runtime_error&) {
        // Closed before the delete, even when the Close above has just failed; the first error is
        // the one rethrown. A file that stood at path before the command is deleted as well.
        sink->Close();
        DeleteFile(path);
        throw;
    }
}

int Fetch(const CommandLine& line) {
    const UUID uuid = ParseUUIDArgument("UUID", line.GetPositional(0));
    const std::string& path = line.GetString("output");
    const uint32_t size = InSession(line, [&](ControlClient& client, uint32_t sessionID) {
        return FetchToFile(client, sessionID, uuid, path);
    });
    Report(line, "Saved gamepad " + UnparseUUID(uuid) + " to " + path + " (" +
                     std::to_string(size) + " bytes).");
    return 0;
}

int ListConfigurations(const CommandLine& line) {
    const auto names = InSession(line, [](ControlClient& client, uint32_t sessionID) {
        return client.ListConfigurations(sessionID);
    });
    for (const std::string& name : names) {
        std::cout << name << "\n";
    }
    return 0;
}

int Select(const CommandLine& line) {
    const std::string& name = line.GetPositional(0);
    // Waits for the server's reply, so the report below appears only after the server has accepted
    // the name.
    InSession(line, [&](ControlClient& client, uint32_t sessionID) {
        client.SelectConfiguration(sessionID, name);
    });
    Report(line, "Selected configuration " + name + " on " + ServerText(line) + ".");
    return 0;
}

int Press(const CommandLine& line) {
    const int32_t button = ButtonIndex(line);
    // The session opens while the arguments are evaluated, before SendButton runs, so an exception
    // there means that no datagram is sent. Only the press goes out; the release is a command of
    // its own.
    SendButton(line, OpenGamePadSession(line, button), button, 1);
    Report(line, "Pressed button " + std::to_string(button) + " on " + ServerText(line) + ".");
    return 0;
}

int Release(const CommandLine& line) {
    const int32_t button = ButtonIndex(line);
    SendButton(line, OpenGamePadSession(line, button), button, 0);
    Report(line, "Released button " + std::to_string(button) + " on " + ServerText(line) + ".");
    return 0;
}

int Tap(const CommandLine& line) {
    const int32_t button = ButtonIndex(line);
    // Parsed before the session opens, so a bad --hold fails with nothing sent. The range is 0 to
    // one minute in milliseconds; 0 sends the release straight after the press.
    const auto hold = std::chrono::milliseconds(line.GetInteger("hold", 0, 60000));
    // One session ID serves both datagrams, so the release belongs to the session of the press.
    const uint32_t sessionID = OpenGamePadSession(line, button);
    SendButton(line, sessionID, button, 1);
    std::this_thread::sleep_for(hold);
    SendButton(line, sessionID, button, 0);
    Report(line, "Tapped button " + std::to_string(button) + " on " + ServerText(line) + ".");
    return 0;
}

int Move(const CommandLine& line) {
    const auto dx = static_cast<int32_t>(line.GetPositionalInteger(0, Int32Min, Int32Max));
    const auto dy = static_cast<int32_t>(line.GetPositionalInteger(1, Int32Min, Int32Max));
    // Both distances are read before this opens the session, so a bad number costs no connection.
    // No button index is checked, yet the gamepad is still fetched.
    const auto datagram = EncodePointerMotion({OpenGamePadSession(line), dx, dy, 0});
    SendDatagram(line, datagram.data(), static_cast<int>(datagram.size()));
    Report(line, "Moved the pointer by " + std::to_string(dx) + ", " + std::to_string(dy) + " on " +
                     ServerText(line) + ".");
    return 0;
}

// Sends the argument's characters as they stand, without a session and without a terminating null.
int DS2Key(const CommandLine& line) {
    const std::string& command = line.GetPositional(0);
    const Datagram decoded = DecodeDatagram(reinterpret_cast<const unsigned char*>(command.data()),
                                            static_cast<int>(command.size()));
    const auto* text = std::get_if<TextCommand>(&decoded);
    // The length is compared too, so a command with extra characters after it is refused. The
    // pointer is null when the text decodes as another kind of datagram, so it is tested before
    // known is read.
    if (command.size() != TextCommandSize || text == nullptr || !text->known) {
        throw UsageError("'" + command + "' is not a DS2Key command such as /du0 or /ba1.");
    }
    SendDatagram(line, reinterpret_cast<const unsigned char*>(command.data()),
                 static_cast<int>(command.size()));
    Report(line, "Sent " + command + " to " + ServerText(line) + ".");
    return 0;
}

// A slot without a key shows as "-" and keeps its place: two slots with the first one empty give
// "-," followed by the second key's name.
std::string KeysText(const GamePadButton& button) {
    std::string text;
    for (int32_t key : button.keys) {
        text += (text.empty() ? "" : ",") + (key == NoKey ? std::string("-") : KeyToName(key));
    }
    return text;
}

// Works on a local file and needs no server. Loading comes before the first print, so a package
// that makes Load throw is not half described.
int Validate(const CommandLine& line) {
    const auto source = OpenFile<FileDataSource>(line.GetPositional(0));
    GamePad gamePad("");
    const PngImageDecoder decoder;
    gamePad.Load(*source, &decoder);
    const auto image = gamePad.GetImage();
    std::cout << "Name: " << gamePad.GetName() << "\n"
              << "UUID: " << UnparseUUID(gamePad.GetUUID()) << "\n"
              << "Image: "
              << (image
                      ? std::to_string(image->GetWidth()) + "x" + std::to_string(image->GetHeight())
                      : std::string("none"))
              << "\n"
              << "Buttons: " << gamePad.GetNumButtons() << "\n";
    for (int i = 0; i < gamePad.GetNumButtons(); ++i) {
        const GamePadButton& button = gamePad.GetButton(i);
        // The rectangle is printed as left, top, right and bottom: x 10, y 20, width 30 and height
        // 40 give 10,20,40,60. The touchpad below has the same form.
        std::cout << "  " << i << ": " << button.x << "," << button.y << ","
                  << button.x + button.width << "," << button.y + button.height << " keys "
                  << KeysText(button) << (button.trackpad ? " trackpad" : "") << "\n";
    }
    if (gamePad.GetNumSticks() > 0) {
        std::cout << "Sticks: " << gamePad.GetNumSticks() << "\n";
    }
    for (int i = 0; i < gamePad.GetNumSticks(); ++i) {
        const GamePadStick& stick = gamePad.GetStick(i);
        // The names bind by position, so they rely on stick.buttons holding up, down, left and
        // right in this order.
        const auto& [up, down, left, right] = stick.buttons;
        std::cout << "  " << i << ": centre " << stick.x << "," << stick.y << " radius "
                  << stick.radius << " buttons up " << up << ", down " << down << ", left " << left
                  << ", right " << right << "\n";
    }
    if (const auto touchpad = gamePad.GetTouchpad()) {
        std::cout << "Touchpad: " << touchpad->x << "," << touchpad->y << ","
                  << touchpad->x + touchpad->width << "," << touchpad->y + touchpad->height << "\n";
    }
    return 0;
}

// Whether something accepts connections on port of this computer, as the web gamepad does.
bool IsListening(int port) {
    constexpr int Patience = 1000;
    try {
        Socket probe;
        // Nothing is sent, so true does not prove that the listener is the web gamepad. Any
        // runtime_error counts as not listening, a time-out included.
        probe.Connect("127.0.0.1", port, Patience);
        return true;
    } catch (const std::runtime_error&) {
        return false;
    }
}

// Makes the links on this computer and asks the server for nothing; the only contact is the trial
// connection in IsListening. The address list has to be complete before --choose is checked
// against it.
int Pair(const CommandLine& line) {
    const std::string secret = WebSecret::Read(UserFolderPath() + "/" + WebSecret::FileName);
    const int port = static_cast<int>(line.GetInteger("port", 1, 65535));
    const bool local = line.GetFlag("local");
    std::vector<uint32_t> addresses = LocalIPv4Addresses();
    if (addresses.empty() && !local) {
        throw std::runtime_error("This desktop has no IPv4 address but loopback: connect it to the "
                                 "network of the phone first, or give --local for a link that "
                                 "this computer's own browser opens.");
    }
    if (local) {
        addresses.push_back(INADDR_LOOPBACK);
    }
    // The list has at least one entry by now, so the range is never empty and chosen - 1 is a
    // valid index. Two network addresses with --local allow 1 to 3, and 3 picks the loopback
    // address.
    const int64_t chosen = line.GetInteger("choose", 1, static_cast<int64_t>(addresses.size()));
    const bool secure = line.GetFlag("secure");
    // Only a warning, as the links can be printed before the server starts. It goes to standard
    // error and stays out of redirected output.
    if (!IsListening(port)) {
        std::cerr << "joyvane-client pair: warning: no server answers on port " << port
                  << " of this computer, so these links do not work until joyvane-server "
                     "runs.\n";
    }
    const std::string page = secure ? "the web gamepad's secure page" : "the web gamepad";
    std::cout << (addresses.size() == 1 && local
                      ? "Open " + page + " in this computer's own browser:\n"
                      : "Open " + page + " in the browser of a phone on the same network:\n");
    for (std::size_t i = 0; i < addresses.size(); ++i) {
        std::cout << "  " << i + 1 << ". "
                  << WebLink::PageAddress(addresses[i], port, secret, secure)
                  << (addresses[i] == INADDR_LOOPBACK ? " (this computer only)" : "") << "\n";
    }
    if (secure) {
        // Made here as the server would make it, so that the server serves what is printed.
        WebCertificate certificate(UserFolderPath());
        certificate.Update(WebCertificate::DesktopNames());
        std::cout << "\nThe phone warns once about the desktop's certificate: continue when its "
                     "SHA-256 fingerprint starts with\n  "
                  << certificate.GetFingerprint() << "\n";
    }
    const std::string link = WebLink::PageAddress(addresses[chosen - 1], port, secret, secure);
    if (addresses[chosen - 1] == INADDR_LOOPBACK) {
        std::cout << "\nAddress " << chosen
                  << " opens the page in this computer's own browser; a phone cannot reach it.\n";
        return 0;
    }
    std::cout << "\nOr scan the QR code of address " << chosen << ":\n"
              << WebLink::QrTerminalText(link, isatty(STDOUT_FILENO) != 0);
    return 0;
}

} // namespace

const std::vector<Command>& Commands() {
    // Built on the first call and kept until the program ends. A CommandLine holds a reference to
    // its CommandSpec, so the table must not change or go away while a line is in use.
    static const std::vector<Command> commands = [] {
        std::vector<OptionSpec> fetchOptions = WithQuiet(SessionOptions());
        // The final true marks the option as required; it is the only one in the table.
        fetchOptions.push_back({"output", "-o", "FILE", "", "Where to write the package.", true});
        std::vector<OptionSpec> tapOptions = DatagramOptions();
        tapOptions.push_back(
            {"hold", "", "MS", "100", "Milliseconds between the press and the release."});
        // Positionals stand in the order in which the functions index them: for move, DX is 0 and
        // DY is 1. An option renamed here must also be renamed in the getters that look it up by
        // its text.
        return std::vector<Command>{
            {{"discover",
              "Send a discovery probe and list the servers that answer on UDP port 8990.",
              {},
              {{"broadcast", "", "ADDRESS", "255.255.255.255", "Where to send the probe."},
               portOption,
               timeoutOption}},
             Discover},
            {{"gamepads", "List the gamepads installed on the server.", {}, SessionOptions()},
             ListGamePads},
            {{"fetch", "Download a gamepad package.", {"UUID"}, fetchOptions}, Fetch},
            {{"configurations", "List the server's key configurations.", {}, SessionOptions()},
             ListConfigurations},
            {{"select",
              "Choose a configuration for this device's session.",
              {"NAME"},
              WithQuiet(SessionOptions())},
             Select},
            {{"press", "Press a gamepad button.", {"INDEX"}, DatagramOptions()}, Press},
            {{"release", "Release a gamepad button.", {"INDEX"}, DatagramOptions()}, Release},
            {{"tap", "Press and release a gamepad button.", {"INDEX"}, tapOptions}, Tap},
            {{"move",
              "Move the pointer by DX, DY (scaled by the server's mouse speed).",
              {"DX", "DY"},
              DatagramOptions()},
             Move},
            {{"ds2key",
              "Send a DS2Key text command such as /du0 (press up) or /du1.",
              {"COMMAND"},
              {hostOption, portOption, quietOption}},
             DS2Key},
            {{"validate", "Load a .gamepad package with its images and describe it.", {"FILE"}, {}},
             Validate},
            {{"pair",
              "Print the web gamepad's addresses and a QR code, from this user's "
              "~/.JoyvaneServer/web-secret.",
              {},
              {{"port", "", "PORT", "8988", "Web port of the server."},
               {"choose", "", "N", "1", "Which address the QR code holds (1 is the first)."},
               {"local", "", "", "", "Add 127.0.0.1, for this computer's own browser."},
               {"secure", "", "", "",
                "The secure page's https addresses and its certificate's fingerprint."}}},
             Pair},
        };
    }();
    return commands;
}
