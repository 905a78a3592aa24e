/*
 * Gives the window tests their fixture, their sample files and a small client for the server's
 * network protocol. WindowTest::SetUp() starts a server on temporary folders, and OpenWindow()
 * then puts a window on it. OpenSession() and SelectConfiguration() act as a device would, over a
 * TCP connection of their own, so the session number is all that links one call to the next.
 * Failures in the helpers are mostly reported as test failures through EXPECT and ASSERT.
 */
#include "UiSupport.h"

#include <QAbstractItemView>
#include <QApplication>
#include <QBuffer>
#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QPushButton>
#include <QTest>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <array>
#include <cstring>
#include <fstream>
#include <iterator>

QByteArray Png(const QImage& image) {
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return bytes;
}

QImage PadImage(const QColor& colour) {
    QImage image(480, 320, QImage::Format_RGB32);
    image.fill(colour);
    return image;
}

// Writes the parts as plain files and has the ar program pack them, with gamepad.txt as the first
// member. Checks use EXPECT because ASSERT cannot be used in a function that returns a value.
std::string MakePackage(const QString& folder, const QString& fileName, const QByteArray& text,
                        const std::vector<std::pair<QString, QByteArray>>& members) {
    // Each package gets its own parts folder, since ar takes the member names from the files.
    QDir parts(folder);
    const QString partsName = fileName + ".parts";
    parts.mkpath(partsName);
    parts.cd(partsName);
    // r inserts the members, c creates the archive without a warning, S leaves out the symbol
    // table, and D writes zero times and owners, so equal input gives equal bytes.
    QStringList arguments{"rcSD", QDir(folder).filePath(fileName), "gamepad.txt"};
    std::vector<std::pair<QString, QByteArray>> files{{"gamepad.txt", text}};
    files.insert(files.end(), members.begin(), members.end());
    for (const auto& [name, bytes] : files) {
        QFile file(parts.filePath(name));
        EXPECT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(bytes);
        if (name != "gamepad.txt") {
            arguments << name;
        }
    }
    // ar would otherwise update an existing archive and keep members that are no longer wanted.
    QFile::remove(QDir(folder).filePath(fileName));
    QProcess ar;
    // Running inside the parts folder lets the arguments be bare file names.
    ar.setWorkingDirectory(parts.path());
    ar.start("ar", arguments);
    EXPECT_TRUE(ar.waitForFinished(10000));
    EXPECT_EQ(ar.exitCode(), 0) << ar.readAllStandardError().toStdString();
    return QDir(folder).filePath(fileName).toLocal8Bit().toStdString();
}

namespace {

// One blocking connection to the server on this machine, closed with the object. It cannot be
// copied, since two copies would close the same descriptor. A failed connect is only remembered,
// and shows when Send() returns false.
class Connection {
public:
    explicit Connection(int port) : fd(socket(AF_INET, SOCK_STREAM, 0)) {
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(static_cast<uint16_t>(port));
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        // Five seconds without data make recv() fail, so a silent server fails the test and does
        // not hang it.
        timeval timeout{5, 0};
        setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
        connected = connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
    }
    ~Connection() { close(fd); }
    Connection(const Connection&) = delete;
    Connection& operator=(const Connection&) = delete;

    // Puts a 16-byte header before the body: the type, the body's length, both in network byte
    // order, and eight zero bytes. A 48-byte body thus goes out as 64 bytes. A partial send counts
    // as failure.
    bool Send(uint32_t type, const std::vector<unsigned char>& body) {
        std::vector<unsigned char> message(16, 0);
        const uint32_t fields[] = {htonl(type), htonl(static_cast<uint32_t>(body.size()))};
        std::memcpy(message.data(), fields, sizeof fields);
        message.insert(message.end(), body.begin(), body.end());
        return connected &&
               send(fd, message.data(), message.size(), 0) == static_cast<ssize_t>(message.size());
    }

    // Reads exactly count bytes; empty when the connection failed first.
    std::vector<unsigned char> Receive(std::size_t count) {
        std::vector<unsigned char> bytes(count);
        std::size_t done = 0;
        while (done < count) {
            // TCP may deliver a reply in pieces, so the loop asks for what is still lacking. Zero
            // means the server closed the connection, and a negative result an error or the
            // timeout.
            const ssize_t result = recv(fd, bytes.data() + done, count - done, 0);
            if (result <= 0) {
                return {};
            }
            done += static_cast<std::size_t>(result);
        }
        return bytes;
    }

private:
    int fd;
    bool connected = false;
};

uint32_t BigEndian32(const unsigned char* bytes) {
    uint32_t value;
    // Copied and not read through a cast pointer, since the bytes may not be aligned for a
    // uint32_t.
    std::memcpy(&value, bytes, sizeof value);
    return ntohl(value);
}

std::vector<unsigned char> SessionField(uint32_t session) {
    std::vector<unsigned char> body(4);
    const uint32_t networkOrder = htonl(session);
    std::memcpy(body.data(), &networkOrder, sizeof networkOrder);
    return body;
}

} // namespace

// Opens a session as a device whose 16 identifier bytes all equal deviceByte, so different values
// stand for different devices. The name follows at offset 16, padded with zeros to the 48 bytes.
// The reply is a 16-byte header and the 4-byte session number; 0 is returned if it does not arrive
// whole.
uint32_t OpenSession(int port, unsigned char deviceByte) {
    Connection connection(port);
    std::vector<unsigned char> body(48, 0);
    std::fill(body.begin(), body.begin() + 16, deviceByte);
    std::memcpy(body.data() + 16, "ui test", 7);
    EXPECT_TRUE(connection.Send(1, body));
    const auto reply = connection.Receive(20);
    EXPECT_EQ(reply.size(), 20u);
    // EXPECT_EQ does not leave the function, so this keeps the reads below off a short reply.
    if (reply.size() != 20) {
        return 0;
    }
    EXPECT_EQ(BigEndian32(reply.data()), 8u);
    return BigEndian32(reply.data() + 16);
}

bool SelectConfiguration(int port, uint32_t session, const std::string& name) {
    Connection connection(port);
    std::vector<unsigned char> body = SessionField(session);
    body.resize(36, 0);
    // The name has bytes 4 to 35, 32 in all. At most 31 are copied, so a zero always ends it: a
    // 40-character name is cut to 31.
    std::memcpy(body.data() + 4, name.data(), std::min<std::size_t>(name.size(), 31));
    if (!connection.Send(5, body)) {
        return false;
    }
    const auto reply = connection.Receive(17);
    return reply.size() == 17 && BigEndian32(reply.data()) == 11;
}

// A file that cannot be opened gives an empty string, the same as an empty file.
std::string ReadFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

void WriteFile(const std::string& path, const std::string& contents) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << contents;
}

Joyvane::UUID BuiltInUuid() {
    return Joyvane::ParseUUID("16F628FA-215C-49D8-B651-E3DB524E3A3E");
}

// The gamepad has to be in the share folder before the server is made, since the server does not
// start without it. No window is opened here, so a test can prepare the server first.
void WindowTest::SetUp() {
    EnsureApplication();
    ASSERT_TRUE(folder.isValid());
    userFolder = folder.filePath("user/.JoyvaneServer").toStdString();
    shareFolder = folder.filePath("share").toStdString();
    QDir(folder.path()).mkpath("user");
    QDir(folder.path()).mkpath("share");
    ASSERT_TRUE(QFile::copy(JOYVANE_BUILT_IN_GAMEPAD,
                            QString::fromStdString(shareFolder + "/Default.gamepad")));
    auto recording = std::make_unique<RecordingInjector>();
    // The server takes ownership of the injector below; this plain pointer lets tests look at it
    // and is valid only while the server lives.
    injector = recording.get();
    server = std::make_unique<Server>("127.0.0.1", 0, userFolder, shareFolder, std::move(recording),
                                      Server::NoWebPort, pads.Maker());
    server->Start();
}

void WindowTest::OpenWindow() {
    window = std::make_unique<TestWindow>(server.get());
    window->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(window.get()));
}

void WindowTest::TearDown() {
    // The window holds a plain pointer to the server, so it goes first.
    window.reset();
    EXPECT_EQ(boxes.Pending(), 0u) << "answers left for boxes that never opened";
}

// Keys are used because they make the box report a choice by the user, which setCurrentIndex()
// does not do in full: it never emits activated(). For the entry at index 2, Home goes to entry 0
// and two presses of Down reach it.
void WindowTest::SelectConfigurationEntry(const QString& text) {
    auto* box = Child<QComboBox>("cbConfiguration");
    const int index = box->findText(text);
    // findText() gives -1 when no entry matches.
    ASSERT_GE(index, 0) << text.toStdString();
    // Keyboard selection on the closed box, as with the arrow keys: Home, then Down.
    box->setFocus();
    QTest::keyClick(box, Qt::Key_Home);
    for (int i = 0; i < index; ++i) {
        QTest::keyClick(box, Qt::Key_Down);
    }
}

// Sends real mouse events, so a disabled button does not react, as for a user.
void WindowTest::Click(const char* buttonName) {
    QTest::mouseClick(Child<QPushButton>(buttonName), Qt::LeftButton);
}
