// The server browser's costs on the main thread: one frame of its widgets with 1,000 listed
// servers, the re-filtering of 1,000 entries for a typed character, and how long the main thread
// waits while 1,000 listed servers are pinged (scripted peers on 127.0.0.1).
#include <arpa/inet.h>
#include <benchmark/benchmark.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <ctime>
#include <thread>
#include <vector>

#include "core/config.h"
#include "net/ping.h"
#include "ui/hud.h"
#include "ui/imui.h"
#include "ui/run.h"
#include "ui/serverlist.h"

namespace {

// CPU time of the calling thread in milliseconds: time spent asleep or waiting for a lock does not
// count, so only differences between two calls on the same thread mean anything.
double thread_cpu_ms() {
    timespec t;
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return t.tv_sec * 1e3 + t.tv_nsec / 1e6;
}

// The run folder holds config.ini and the fonts the widgets use.
void setup_once() {
    static bool done = false;
    if (done) return;
    // Marked before the work starts, so a failed step is not tried again by the next benchmark; a
    // missing run folder is only printed.
    done = true;
    if (chdir(HEXCAIRN_RUN_DIR) != 0) perror(HEXCAIRN_RUN_DIR);
    // The defaults come first and the file is read over them; the benchmark's own settings follow,
    // so that the file cannot replace them.
    settings = config_defaults();
    config_reload();
    settings.server_list_url[0] = 0;
    // Discovery goes to a port nobody answers on.
    snprintf(settings.lan_address, sizeof settings.lan_address, "127.0.0.1");
    ping_lan.first_port = 9;
    ping_lan.port_count = 1;
    ping_setup();
    hud_init();
}

// Replaces the list with count made-up servers, the same ones at each call. It takes
// server_list_lock itself, and that mutex is not recursive, so a caller must not hold it yet.
void fill(int count) {
    std::lock_guard<std::mutex> guard(server_list_lock);
    run.server_list.entries.clear();
    for (int i = 0; i < count; i++) {
        ServerEntry e{};
        e.players_current = i % 33;
        e.players_max = 32;
        snprintf(e.name, sizeof e.name, "Server number %d of the list", i);
        snprintf(e.map, sizeof e.map, "map%d", i % 17);
        snprintf(e.game_mode, sizeof e.game_mode, i % 2 ? "ctf" : "tc");
        // Every fifth entry has no ping (-1), the others 20 to 319: entry 5 gets -1, entry 7 gets
        // 27.
        e.ping = i % 5 ? 20 + i % 300 : -1;
        snprintf(e.identifier, sizeof e.identifier, "qbx://10.%d.%d.1:32887", i / 250, i % 250);
        snprintf(e.country, sizeof e.country, "DE");
        run.server_list.entries.push_back(e);
    }
    // Sorted and given a new version under the same lock as the refill, so no other holder of the
    // lock sees the new entries unsorted or with the old version.
    serverlist_sort_default(run.server_list.entries);
    run.server_list.version++;
}

void BM_ServerBrowser1000(benchmark::State& state) {
    setup_once();
    hud_switch(&hud_serverlist);  // entering the browser empties its table
    fill(1000);
    double cpu = 0;
    int frames = 0;
    for (auto _ : state) {
        double start = thread_cpu_ms();
        hud_widgets_frame(&hud_serverlist, 800, 600);
        cpu += thread_cpu_ms() - start;
        frames++;
    }
    state.counters["frame_cpu_ms"] = cpu / frames;
    // The frame must have drawn the table's rows: the first server's row is marked.
    ImVec4 row;
    // The name is copied under the lock, so the check below needs neither the lock nor a reference
    // into the list.
    std::string first;
    {
        std::lock_guard<std::mutex> guard(server_list_lock);
        first = run.server_list.entries[0].name;
    }
    if (!imui_marked(hud_serverlist.ui_context, first.c_str(), &row)) state.SkipWithError("no rows were drawn");
}
BENCHMARK(BM_ServerBrowser1000)->Unit(benchmark::kMillisecond)->MinTime(1.0);

void BM_Refilter1000(benchmark::State& state) {
    setup_once();
    fill(1000);
    // Typing "number 1" one character at a time, then deleting it again.
    const char* typed = "number 1";
    char filter[16] = {};
    size_t length = 0;
    bool growing = true;
    // Held over the whole loop, so the timing has the filtering alone without the cost of locking;
    // fill has to run before this.
    std::lock_guard<std::mutex> guard(server_list_lock);
    size_t rows = 0;
    for (auto _ : state) {
        // The filter goes from "n" up to the 8 characters of "number 1", then back down to empty,
        // and starts again: 16 iterations a round, half of them growing. The terminator of typed
        // turns the direction, so length stays within 0 to 8.
        if (growing) {
            filter[length] = typed[length];
            filter[++length] = 0;
            growing = typed[length] != 0;
        } else {
            filter[--length] = 0;
            growing = length == 0;
        }
        // The sizes are summed and handed to DoNotOptimize so that the filtering cannot be dropped
        // as unused.
        rows += serverlist_filtered(filter).size();
    }
    benchmark::DoNotOptimize(rows);
}
BENCHMARK(BM_Refilter1000)->Unit(benchmark::kMicrosecond);

// UDP peers on 127.0.0.1 that answer every "HELLO" with "HI".
struct Peers {
    std::vector<int> sockets;
    std::vector<int> ports;
    std::atomic<bool> stopping{false};
    std::thread thread;
    explicit Peers(int count) {
        // A socket per peer: more descriptors than the usual soft limit of 1,024.
        rlimit limit;
        if (getrlimit(RLIMIT_NOFILE, &limit) == 0 && limit.rlim_cur < limit.rlim_max) {
            limit.rlim_cur = limit.rlim_max;
            setrlimit(RLIMIT_NOFILE, &limit);
        }
        for (int i = 0; i < count; i++) {
            int fd = socket(AF_INET, SOCK_DGRAM, 0);
            // The port stays zero, so the system picks a free one for each socket; getsockname
            // reads it back for the ports list, which runs parallel to sockets.
            sockaddr_in a{};
            a.sin_family = AF_INET;
            a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
            bind(fd, (sockaddr*)&a, sizeof a);
            socklen_t size = sizeof a;
            getsockname(fd, (sockaddr*)&a, &size);
            sockets.push_back(fd);
            ports.push_back(ntohs(a.sin_port));
        }
        // Started only once sockets is complete, since the thread reads it without a lock. It
        // holds this, so the object has to stay where it is.
        thread = std::thread([this] {
            std::vector<pollfd> fds;
            for (int fd : sockets) fds.push_back({fd, POLLIN, 0});
            char data[64];
            while (!stopping) {
                // The 20 ms timeout lets the thread look at stopping even when nothing arrives,
                // which bounds the wait in the destructor.
                if (poll(fds.data(), fds.size(), 20) <= 0) continue;
                for (pollfd& p : fds) {
                    if (!(p.revents & POLLIN)) continue;
                    sockaddr_in from{};
                    socklen_t size = sizeof from;
                    ssize_t n = recvfrom(p.fd, data, sizeof data, 0, (sockaddr*)&from, &size);
                    // A request is known by its length of 5 bytes alone. The answer leaves by the
                    // socket that was asked, so it comes from the port that was pinged.
                    if (n == 5) sendto(p.fd, "HI", 2, 0, (sockaddr*)&from, size);
                }
            }
        });
    }
    ~Peers() {
        stopping = true;
        // Joined before the sockets are closed, so the thread never polls a closed descriptor,
        // which the system could already have given out again.
        thread.join();
        for (int fd : sockets) close(fd);
    }
};

void BM_Ping1000MainThread(benchmark::State& state) {
    setup_once();
    Peers peers(1000);
    // Largest values over all iterations, not means: a single long stall is what a player would
    // notice.
    double enqueue_max = 0, lock_max = 0, frame_max = 0;
    int measured = 0;
    for (auto _ : state) {
        fill(0);
        // Copies of the identifiers in the order of peers.ports, so the enqueueing below can go
        // without the list's lock.
        std::vector<std::string> identifiers;
        {
            std::lock_guard<std::mutex> guard(server_list_lock);
            for (size_t i = 0; i < peers.ports.size(); i++) {
                ServerEntry e{};
                e.players_max = 32;
                e.ping = -1;
                snprintf(e.name, sizeof e.name, "Peer %zu", i);
                snprintf(e.identifier, sizeof e.identifier, "qbx://127.0.0.1:%d", peers.ports[i]);
                run.server_list.entries.push_back(e);
                identifiers.push_back(e.identifier);
            }
            run.server_list.version++;
        }
        // What the browser does on the main thread when the list arrives.
        auto start = std::chrono::steady_clock::now();
        for (size_t i = 0; i < identifiers.size(); i++) ping_enqueue("127.0.0.1", peers.ports[i], identifiers[i].c_str());
        ping_run(hud_serverlist_ping_done, hud_serverlist_ping_result);
        enqueue_max = std::max(enqueue_max, std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count());
        // Frames of the browser while the answers come in: the longest wait for the table's lock
        // and the longest whole frame.
        auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        // Ends when the pings are done, or after ten seconds so that lost answers cannot hang the
        // benchmark.
        while (ping_running() && std::chrono::steady_clock::now() < until) {
            auto frame_start = std::chrono::steady_clock::now();
            server_list_lock.lock();
            double wait = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - frame_start).count();
            server_list_lock.unlock();
            lock_max = std::max(lock_max, wait);
            hud_widgets_frame(&hud_serverlist, 800, 600);
            // Counted from before the lock was taken, so the whole frame includes the wait
            // measured above; the sleep that follows is in neither figure.
            frame_max = std::max(frame_max, std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - frame_start).count());
            measured++;
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
        int answered = 0;
        {
            std::lock_guard<std::mutex> guard(server_list_lock);
            // Entries started at -1, so a ping of zero or more means that an answer reached the
            // list. The counter keeps the last iteration's number.
            for (const ServerEntry& e : run.server_list.entries) answered += e.ping >= 0;
        }
        state.counters["answered"] = answered;
    }
    state.counters["enqueue_ms"] = enqueue_max;
    state.counters["lock_wait_max_ms"] = lock_max;
    state.counters["frame_max_ms"] = frame_max;
    state.counters["frames"] = measured;
}
BENCHMARK(BM_Ping1000MainThread)->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace
