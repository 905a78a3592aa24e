// How often an idle server's threads wake: context switches of each of its threads over some
// seconds with no client at all, then with one page connected that beats every 500 ms as the
// page does. The page's client runs on a thread started later, which is not counted.
// Usage: wakeup-bench [seconds].

#include "BenchArguments.h"

#include "TestServer.h"
#include "WebTestClient.h"

#include "WebMessages.h"

#include <dirent.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <map>
#include <string>
#include <thread>

using namespace Joyvane;

namespace {

struct Task {
    std::string name;
    long switches = 0;
};

// Every thread of this process but the calling one, by thread ID.
std::map<int, Task> ReadTasks() {
    std::map<int, Task> tasks;
    DIR* folder = opendir("/proc/self/task");
    while (dirent* entry = folder != nullptr ? readdir(folder) : nullptr) {
        const int id = std::atoi(entry->d_name);
        if (id <= 0 || id == gettid()) {
            continue;
        }
        std::ifstream status("/proc/self/task/" + std::to_string(id) + "/status");
        Task task;
        for (std::string line; std::getline(status, line);) {
            if (line.starts_with("Name:")) {
                task.name = line.substr(6);
            } else if (line.find("ctxt_switches:") != std::string::npos) {
                task.switches += std::stol(line.substr(line.find(':') + 1));
            }
        }
        tasks[id] = task;
    }
    if (folder != nullptr) {
        closedir(folder);
    }
    return tasks;
}

// The switches of the server's threads (those of before) during seconds.
long Measure(const std::map<int, Task>& server, int seconds, const char* what) {
    const std::map<int, Task> before = ReadTasks();
    std::this_thread::sleep_for(std::chrono::seconds(seconds));
    const std::map<int, Task> after = ReadTasks();
    long total = 0;
    std::printf("%s, %d s:", what, seconds);
    for (const auto& [id, task] : server) {
        const auto start = before.find(id);
        const auto end = after.find(id);
        if (start != before.end() && end != after.end()) {
            const long switches = end->second.switches - start->second.switches;
            total += switches;
            std::printf(" %s %ld;", task.name.c_str(), switches);
        }
    }
    std::printf(" total %ld\n", total);
    return total;
}

} // namespace

int main(int argc, char** argv) {
    const BenchArguments arguments(argc, argv);
    const int seconds = arguments.Get(1, 10);
    JoyvaneTest::TestServer test{nullptr, 0};
    test.GetServer().Start();
    WebListener* web = test.GetServer().GetWebListener();
    const int port = web->GetPort();
    const std::string secret = web->GetSecret();
    // Let start-up settle before the server's threads are listed.
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    const std::map<int, Task> server = ReadTasks();
    Measure(server, seconds, "no client");

    std::atomic<bool> done{false};
    std::atomic<bool> ready{false};
    std::thread page([&] {
        JoyvaneTest::WebTestClient client(port);
        DeviceID id{};
        id.fill(7);
        client.Upgrade("/ws?k=" + secret);
        client.SendMessage(EncodeWebHello({id, UUID{}, "", "bench"}));
        // Ready, Takes and Status.
        client.ReadFrame();
        client.ReadFrame();
        client.ReadFrame();
        ready = true;
        while (!done) {
            client.SendMessage(EncodeWebHeartbeat());
            client.ReadFrame();
            std::this_thread::sleep_for(std::chrono::milliseconds(500));
        }
    });
    while (!ready) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    Measure(server, seconds, "one page beating every 500 ms");
    done = true;
    page.join();
    return 0;
}
