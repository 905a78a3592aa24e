#include "ControlPort.h"
#include "RequestHandler.h"

#include <arpa/inet.h>
#include <poll.h>
#include <sys/socket.h>

#include <algorithm>
#include <chrono>
#include <stdexcept>
#include <thread>
#include <unordered_map>
#include <utility>

namespace {

// Room for a burst of clients connecting at once (several phones back on the network after a
// drop); a short queue would leave the late ones waiting seconds for their SYN to be resent.
constexpr int ListenBacklog = SOMAXCONN;
// After a failed accept (descriptors or memory running out, a peer that gave up before it was
// taken), so that a lasting shortage does not spin a core.
constexpr auto AcceptRetryPause = std::chrono::milliseconds(50);

// Whether the peer of a connection has closed its side; never waits.
bool HasHungUp(const Socket& socket) {
    pollfd watched{socket.GetDescriptor(), POLLRDHUP, 0};
    return poll(&watched, 1, 0) > 0 && (watched.revents & (POLLRDHUP | POLLHUP | POLLERR)) != 0;
}

} // namespace

ControlPort::ControlPort(Registry& registry, SessionTable& sessions, const std::string& host,
                         int port, const std::atomic<bool>& stopping)
    : registry(registry), sessions(sessions), stopping(stopping) {
    listenSocket.Bind(host, port, false);
    listenSocket.Listen(ListenBacklog);
}

ControlPort::~ControlPort() {
    Stop();
}

void ControlPort::Start() {
    if (!acceptThread) {
        acceptThread = std::make_unique<Thread>([this] { AcceptLoop(); });
    }
}

void ControlPort::Stop() {
    // Shutting a socket down wakes the threads blocked on it; its descriptor is closed only
    // once they are joined, so that no thread can meet a reused descriptor number.
    listenSocket.Shutdown();
    {
        std::lock_guard<std::mutex> lock(clientLock);
        for (const auto& client : clients) {
            client->socket.Shutdown();
        }
    }
    if (acceptThread) {
        acceptThread->Join();
        acceptThread.reset();
    }
    std::list<std::shared_ptr<Client>> last;
    {
        std::lock_guard<std::mutex> lock(clientLock);
        last.swap(clients);
    }
    for (const auto& client : last) {
        client->thread->Join();
    }
    listenSocket.Close();
}

void ControlPort::AcceptLoop() {
    while (!stopping) {
        auto client = std::make_shared<Client>();
        try {
            listenSocket.Accept(&client->socket);
        } catch (const std::runtime_error&) {
            // Only Stop ends accepting; any other failure passes.
            if (!stopping) {
                std::this_thread::sleep_for(AcceptRetryPause);
            }
            continue;
        }
        client->address = client->socket.GetPeerAddress();
        std::unique_lock<std::mutex> lock(clientLock);
        ReapFinishedClients();
        const bool room = MakeRoomForClient(client->address, lock);
        // Checked under clientLock, after any wait: Stop shuts down every listed client after
        // it is set.
        if (stopping) {
            return;
        }
        if (!room) {
            // Closed at once as the record goes.
            continue;
        }
        Client& added = *clients.emplace_back(std::move(client));
        try {
            Socket* socket = &added.socket;
            added.thread = std::make_unique<Thread>([this, socket] { ClientLoop(socket); });
        } catch (const std::runtime_error&) {
            // No thread to serve it: drop this connection and keep accepting.
            clients.pop_back();
        }
    }
}

bool ControlPort::MakeRoomForClient(uint32_t address, std::unique_lock<std::mutex>& lock) {
    auto fromAddress = [&](auto counted) {
        return static_cast<std::size_t>(
            std::count_if(clients.begin(), clients.end(), [&](const auto& listed) {
                return listed->address == address && counted(*listed);
            }));
    };
    // A connection whose peer has hung up and whose thread has not finished yet is gone
    // already; it is looked for only at the limit, to keep each accept cheap.
    if (fromAddress([](const Client&) { return true; }) >= MaxConnectionsPerAddress &&
        fromAddress([](const Client& listed) { return !HasHungUp(listed.socket); }) >=
            MaxConnectionsPerAddress) {
        return false;
    }
    if (clients.size() < MaxConnections) {
        return true;
    }
    // The newcomer's own address gives way first with a connection that is gone already; its
    // thread has yet to see the hang-up (a client that connects again at once, as an app does).
    const auto hungUp = std::find_if(clients.begin(), clients.end(), [&](const auto& listed) {
        return listed->address == address && HasHungUp(listed->socket);
    });
    if (hungUp != clients.end()) {
        Dismiss(*hungUp, lock);
        return true;
    }
    std::unordered_map<uint32_t, std::size_t> byAddress;
    for (const auto& listed : clients) {
        ++byAddress[listed->address];
    }
    const std::size_t newcomers = byAddress[address];
    const auto most =
        std::max_element(byAddress.begin(), byAddress.end(),
                         [](const auto& a, const auto& b) { return a.second < b.second; });
    if (most->second <= newcomers + 1) {
        // Giving way would only move the excess from one address to another.
        return false;
    }
    const auto oldest = std::find_if(clients.begin(), clients.end(), [&](const auto& listed) {
        return listed->address == most->first;
    });
    Dismiss(*oldest, lock);
    return true;
}

void ControlPort::Dismiss(std::shared_ptr<Client> leaving, std::unique_lock<std::mutex>& lock) {
    // Its thread wakes and finishes at once; waiting for it keeps the threads within the
    // limit. A session opened on it goes on by datagrams.
    leaving->socket.Shutdown();
    clientFinished.wait(lock, [&] { return leaving->finished; });
    ReapFinishedClients();
}

void ControlPort::ClientLoop(Socket* client) {
    std::shared_ptr<Client> record;
    {
        std::lock_guard<std::mutex> lock(clientLock);
        record = FindClient(client);
    }
    // Stop took the list before this thread began: the connection is only closed.
    if (!record) {
        FinishClient(client);
        return;
    }
    // Ends the connection from another thread; once this thread has closed the socket, its
    // descriptor number may belong to another connection and is not touched.
    auto closeConnection = [this, record] {
        std::lock_guard<std::mutex> lock(clientLock);
        if (!record->finished) {
            record->socket.Shutdown();
        }
    };
    try {
        RequestHandler handler(registry, sessions, *client, ntohl(record->address),
                               closeConnection);
        while (!stopping && handler.HandleRequest()) {
        }
    } catch (...) {
        // Whatever the handler throws ends this connection only.
    }
    FinishClient(client);
}

std::shared_ptr<ControlPort::Client> ControlPort::FindClient(const Socket* socket) const {
    for (const auto& listed : clients) {
        if (&listed->socket == socket) {
            return listed;
        }
    }
    return nullptr;
}

void ControlPort::FinishClient(Socket* client) {
    std::lock_guard<std::mutex> lock(clientLock);
    // Closed at once, so that a client that left holds no descriptor until the next accept.
    if (std::shared_ptr<Client> record = FindClient(client)) {
        record->finished = true;
        clientFinished.notify_all();
    }
    client->Close();
}

void ControlPort::ReapFinishedClients() {
    for (auto it = clients.begin(); it != clients.end();) {
        if ((*it)->finished) {
            (*it)->thread->Join();
            it = clients.erase(it);
        } else {
            ++it;
        }
    }
}
