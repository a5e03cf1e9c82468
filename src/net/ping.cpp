#include "net/ping.h"

#include <enet/enet.h>
#include <nlohmann/json.hpp>

#include <chrono>
#include <cmath>
#include <cstdlib>
#include <cstdio>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "core/log.h"
#include "net/resolve.h"

PingLan ping_lan = {"255.255.255.255", PING_LAN_FIRST_PORT, PING_LAN_PORTS, 1.5f};

namespace {

struct PingTarget {
    ENetAddress address;
    float time_sent;
    char identifier[32];
    int retries;
    bool describe;  // asked "HELLOLAN" for its description instead of "HELLO"
};

// What the main thread hands over: a host still to resolve.
struct PingRequest {
    std::string host;
    int port;
    char identifier[32];
    bool describe;
};

// For the whole run. `lock` (the pinger's lock) guards the queue and the sockets and is held by
// the thread for a whole pass, callbacks included; the main thread never takes it while the
// thread runs, it only hands work over under `incoming_lock`, which nobody holds for long.
struct Pinger {
    std::mutex lock;
    std::vector<PingTarget> queue;
    ENetSocket ping_socket = ENET_SOCKET_NULL;
    ENetSocket lan_socket = ENET_SOCKET_NULL;
    bool ready = false;

    std::mutex incoming_lock;
    std::vector<PingRequest> incoming;
    bool reset_requested = false;
    bool running = false;
    bool stopping = false;
    PingDone done = nullptr;
    PingResult result = nullptr;
    std::thread thread;

    // A program that ends without ping_shutdown still waits for the thread's last pass.
    ~Pinger() {
        {
            std::lock_guard<std::mutex> guard(incoming_lock);
            stopping = true;
        }
        if (thread.joinable()) thread.join();
    }
} ping;

float now() {
    static const auto start = std::chrono::steady_clock::now();
    return std::chrono::duration<float>(std::chrono::steady_clock::now() - start).count();
}

void send_text(ENetSocket socket, const ENetAddress& to, const char* text) {
    ENetBuffer buffer;
    buffer.data = (void*)text;
    buffer.dataLength = strlen(text);
    enet_socket_send(socket, &to, &buffer, 1);
}

// Receives one datagram of up to 512 bytes into a zeroed buffer: its length, or 0 when none.
int receive(ENetSocket socket, char (&data)[513], ENetAddress* from) {
    memset(data, 0, sizeof data);
    ENetBuffer buffer;
    buffer.data = data;
    buffer.dataLength = 512;
    int length = enet_socket_receive(socket, from, &buffer, 1);
    return length > 0 ? length : 0;
}

void copy_text(char* out, size_t size, const nlohmann::json& object, const char* key) {
    out[0] = 0;
    auto it = object.find(key);
    if (it != object.end() && it->is_string()) snprintf(out, size, "%s", it->get_ref<const std::string&>().c_str());
}

int read_count(const nlohmann::json& object, const char* key) {
    auto it = object.find(key);
    if (it == object.end() || !it->is_number()) return 0;
    double value = it->get<double>();
    if (!(value > -1e6)) return value != value ? 0 : -1000000;
    return value < 1e6 ? (int)value : 1000000;
}

// The answer to "HELLO".
bool answer_is_hi(const char* datagram, int length) {
    // Servers send the word with or without its terminating zero.
    if (length != 2 && !(length == 3 && datagram[2] == 0)) return false;
    return datagram[0] == 'H' && datagram[1] == 'I';
}

// Names waiting for the system resolver, with the requests they came from.
struct PendingNames {
    std::shared_ptr<ResolveBatch> batch;
    std::vector<PingRequest> requests;
    std::vector<bool> taken;
};

void queue_target(const PingRequest& request, uint32_t host) {
    PingTarget target{};
    target.address.host = host;
    target.address.port = (enet_uint16)request.port;
    memcpy(target.identifier, request.identifier, sizeof target.identifier);
    target.time_sent = now();
    target.describe = request.describe;
    // A server the player named is asked again by the browser's next pass, not retried within
    // this one: one that is down costs a datagram a pass and no warnings.
    if (target.describe) target.retries = 3;
    send_text(ping.ping_socket, target.address, target.describe ? "HELLOLAN" : "HELLO");
    ping.queue.push_back(target);
}

// Takes over what the main thread queued and sends the first "HELLO" of each. Dotted addresses
// are used at once; names go to a resolver thread, so that neither this thread nor a shutdown
// that waits for it ever waits on the system resolver: their pings start when the answers come.
void take_incoming(std::vector<PendingNames>* pending) {
    std::vector<PingRequest> requests;
    {
        std::lock_guard<std::mutex> guard(ping.incoming_lock);
        if (ping.reset_requested) {
            ping.queue.clear();
            pending->clear();
            ping.reset_requested = false;
        }
        requests.swap(ping.incoming);
    }
    PendingNames names;
    std::vector<std::string> hosts;
    for (const PingRequest& request : requests) {
        uint32_t host = 0;
        if (resolve_numeric(request.host.c_str(), &host)) {
            queue_target(request, host);
        } else {
            names.requests.push_back(request);
            hosts.push_back(request.host);
        }
    }
    if (!hosts.empty()) {
        names.batch = resolve_start(hosts);
        names.taken.assign(hosts.size(), false);
        pending->push_back(std::move(names));
    }
    for (size_t b = pending->size(); b-- > 0;) {
        PendingNames& p = (*pending)[b];
        size_t left = 0;
        for (size_t i = 0; i < p.requests.size(); i++) {
            if (p.taken[i]) continue;
            uint32_t host = 0;
            int state = resolve_result(p.batch, i, &host);
            if (state == RESOLVE_PENDING) {
                left++;
                continue;
            }
            p.taken[i] = true;
            if (state == RESOLVE_DONE)
                queue_target(p.requests[i], host);
            else
                log_warn("Could not resolve server %s for a ping", p.requests[i].host.c_str());
        }
        if (!left) pending->erase(pending->begin() + (long)b);
    }
}

// The discovery address of a run: the environment's, else the copy the thread was given. A
// machine whose traffic must stay on the host (a build or test machine) forces discovery onto
// one address through the environment, whatever config.ini a run folder holds.
const char* lan_address(const PingLan& lan) {
    const char* forced = getenv("HEXCAIRN_LAN_DISCOVERY_ADDRESS");
    return forced && *forced ? forced : lan.address;
}

void broadcast(const PingLan& lan) {
    ENetAddress to{};
    const char* address = lan_address(lan);
    if (enet_address_set_host_ip(&to, address) != 0 && enet_address_set_host(&to, address) != 0) {
        log_warn("Could not use LAN discovery address %s", address);
        return;
    }
    for (int k = 0; k < lan.port_count; k++) {
        to.port = (enet_uint16)(lan.first_port + k);
        send_text(ping.lan_socket, to, "HELLOLAN");
    }
}

// `lan` is the thread's own copy of the discovery settings: the main thread may change
// ping_lan meanwhile.
void pinger_thread(PingLan lan) {
    float start = 0.0f;
    std::vector<PendingNames> pending;
    log_debug("Ping thread started");
    {
        std::lock_guard<std::mutex> guard(ping.lock);
        broadcast(lan);
        start = now();
    }
    for (;;) {
        std::unique_lock<std::mutex> pass(ping.lock);
        PingResult result;
        {
            std::lock_guard<std::mutex> guard(ping.incoming_lock);
            result = ping.result;
        }
        take_incoming(&pending);
        char data[513];
        ENetAddress from{};
        // Answers of listed servers; anything from a sender not in the queue is ignored.
        int strangers = 0;
        for (int length; (length = receive(ping.ping_socket, data, &from)) > 0;) {
            bool known = false;
            for (size_t i = ping.queue.size(); i-- > 0 && !known;) {
                PingTarget& t = ping.queue[i];
                if (t.address.host != from.host || t.address.port != from.port) continue;
                ServerEntry entry;
                if (t.describe) {
                    if (ping_lan_entry(data, length, from.host, from.port, now() - t.time_sent, &entry) && result) {
                        // The row keeps the name the player knows it by, and is no LAN find.
                        snprintf(entry.identifier, sizeof entry.identifier, "%s", t.identifier);
                        entry.country[0] = 0;
                        result(&entry, now() - t.time_sent, t.identifier);
                    }
                } else if (answer_is_hi(data, length) && result) {
                    result(nullptr, now() - t.time_sent, t.identifier);
                }
                ping.queue.erase(ping.queue.begin() + (long)i);
                known = true;
            }
            strangers += !known;
        }
        // One record a pass at most, whatever a flood of strangers sends.
        if (strangers) log_warn("Ignored %i ping answer(s) from senders that were not asked", strangers);
        bool resent = false;
        for (size_t i = ping.queue.size(); i-- > 0;) {
            PingTarget& t = ping.queue[i];
            if (now() - t.time_sent <= 2.0f) continue;
            if (t.retries < 3) {
                send_text(ping.ping_socket, t.address, t.describe ? "HELLOLAN" : "HELLO");
                t.time_sent = now();
                t.retries++;
                resent = true;
            } else {
                ping.queue.erase(ping.queue.begin() + (long)i);
            }
        }
        if (resent) log_warn("Ping timeout on some server(s), retrying");
        // LAN answers: several may arrive at once from the servers of a network.
        for (int k = 0, length; k < 16 && (length = receive(ping.lan_socket, data, &from)) > 0; k++) {
            ServerEntry entry;
            if (ping_lan_entry(data, length, from.host, from.port, now() - start, &entry)) {
                if (result) result(&entry, now() - start, nullptr);
            } else {
                log_warn("Ignored a LAN answer from %u:%u that is no server description", from.host, from.port);
            }
        }
        {
            std::lock_guard<std::mutex> guard(ping.incoming_lock);
            bool idle = ping.queue.empty() && ping.incoming.empty() && pending.empty() &&
                        now() - start >= lan.listen_seconds;
            if (ping.stopping || idle) {
                if (ping.done) ping.done();
                // The browser starts a pass every few seconds: at INFO these would drown the log a
                // player sends with a bug report.
                log_debug("Ping thread stopped");
                ping.running = false;
                return;
            }
        }
        pass.unlock();
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
}

void stop_thread() {
    {
        std::lock_guard<std::mutex> guard(ping.incoming_lock);
        ping.stopping = true;
    }
    if (ping.thread.joinable()) ping.thread.join();
}

}  // namespace

const char* ping_lan_address() { return lan_address(ping_lan); }

bool ping_lan_entry(const char* datagram, int length, uint32_t host, uint16_t port, float seconds, ServerEntry* out) {
    nlohmann::json object = nlohmann::json::parse(datagram, datagram + length, nullptr, false);
    if (!object.is_object()) return false;
    ServerEntry e{};
    e.ping = (int32_t)std::ceil(seconds * 1000.0f);
    snprintf(e.identifier, sizeof e.identifier, "qbx://%u:%u", host, (unsigned)port);
    copy_text(e.name, sizeof e.name, object, "name");
    copy_text(e.game_mode, sizeof e.game_mode, object, "game_mode");
    copy_text(e.map, sizeof e.map, object, "map");
    e.players_current = read_count(object, "players_current");
    e.players_max = read_count(object, "players_max");
    snprintf(e.country, sizeof e.country, "LAN");
    *out = e;
    return true;
}

void ping_setup() {
    if (ping.ready) return;
    enet_initialize();
    ping.ping_socket = enet_socket_create(ENET_SOCKET_TYPE_DATAGRAM);
    ping.lan_socket = enet_socket_create(ENET_SOCKET_TYPE_DATAGRAM);
    if (ping.ping_socket == ENET_SOCKET_NULL || ping.lan_socket == ENET_SOCKET_NULL) {
        log_error("Could not create the ping sockets");
        return;
    }
    enet_socket_set_option(ping.ping_socket, ENET_SOCKOPT_NONBLOCK, 1);
    enet_socket_set_option(ping.lan_socket, ENET_SOCKOPT_NONBLOCK, 1);
    enet_socket_set_option(ping.lan_socket, ENET_SOCKOPT_BROADCAST, 1);
    ping.ready = true;
    // A program that ends without ping_shutdown (a test) stops the thread before the log and the
    // other modules' state are torn down.
    static bool registered = false;
    if (!registered) {
        registered = true;
        std::atexit(stop_thread);
    }
}

static void enqueue(const char* host, int port, const char* identifier, bool describe) {
    if (!host || !identifier) return;
    PingRequest request{host, port, {}, describe};
    snprintf(request.identifier, sizeof request.identifier, "%s", identifier);
    std::lock_guard<std::mutex> guard(ping.incoming_lock);
    ping.incoming.push_back(std::move(request));
}

void ping_enqueue(const char* host, int port, const char* identifier) { enqueue(host, port, identifier, false); }

void ping_enqueue_description(const char* host, int port, const char* identifier) {
    enqueue(host, port, identifier, true);
}

void ping_run(PingDone done, PingResult result) {
    if (!ping.ready) return;
    {
        std::lock_guard<std::mutex> guard(ping.incoming_lock);
        ping.done = done;
        ping.result = result;
        if (ping.running) return;
        ping.running = true;
        ping.stopping = false;
    }
    // A thread that ended has nothing left to do but return.
    if (ping.thread.joinable()) ping.thread.join();
    ping.thread = std::thread(pinger_thread, ping_lan);
}

void ping_reset() {
    std::lock_guard<std::mutex> guard(ping.incoming_lock);
    ping.incoming.clear();
    ping.reset_requested = true;
}

bool ping_running() {
    std::lock_guard<std::mutex> guard(ping.incoming_lock);
    return ping.running;
}

void ping_shutdown() {
    stop_thread();
    std::lock_guard<std::mutex> guard(ping.lock);
    if (ping.ping_socket != ENET_SOCKET_NULL) enet_socket_destroy(ping.ping_socket);
    if (ping.lan_socket != ENET_SOCKET_NULL) enet_socket_destroy(ping.lan_socket);
    ping.ping_socket = ping.lan_socket = ENET_SOCKET_NULL;
    ping.ready = false;
}
