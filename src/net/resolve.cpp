/*
 * Resolves a batch of host names on a detached thread while callers poll for the answers.
 * resolve_start fills a batch shared with the thread, which looks the names up in order and stores
 * each answer under the lock that resolve_result also takes.
 */
#include "net/resolve.h"

#include <enet/enet.h>

#include <mutex>
#include <thread>

static int system_lookup(const char* name, uint32_t* host) {
    ENetAddress address{};
    if (enet_address_set_host(&address, name) != 0) return 0;
    *host = address.host;
    return 1;
}
int (*resolve_hook_lookup)(const char* name, uint32_t* host) = system_lookup;

struct ResolveBatch {
    std::mutex lock;
    std::vector<std::string> names;  // read only after the start
    std::vector<int> states;
    std::vector<uint32_t> hosts;
};

bool resolve_numeric(const char* text, uint32_t* host) {
    ENetAddress address{};
    if (!text || enet_address_set_host_ip(&address, text) != 0) return false;
    *host = address.host;
    return true;
}

std::shared_ptr<ResolveBatch> resolve_start(const std::vector<std::string>& names) {
    auto batch = std::make_shared<ResolveBatch>();
    batch->names = names;
    batch->states.assign(names.size(), RESOLVE_PENDING);
    batch->hosts.assign(names.size(), 0);
    // The thread shares the batch: whoever lets go last frees it.
    int (*lookup)(const char*, uint32_t*) = resolve_hook_lookup;
    // The hook was copied on the caller's thread, so changing it later does not affect a running
    // batch.
    std::thread([batch, lookup] {
        for (size_t i = 0; i < batch->names.size(); i++) {
            // A caller that dropped the batch wants none of the remaining answers.
            if (batch.use_count() == 1) return;
            uint32_t host = 0;
            bool ok = lookup(batch->names[i].c_str(), &host) != 0;
            // Taken after the lookup, so polling never waits for the resolver, and state and host
            // change together.
            std::lock_guard<std::mutex> guard(batch->lock);
            batch->states[i] = ok ? RESOLVE_DONE : RESOLVE_FAILED;
            batch->hosts[i] = host;
        }
    }).detach();
    return batch;
}

int resolve_result(const std::shared_ptr<ResolveBatch>& batch, size_t index, uint32_t* host) {
    // The size is fixed before the thread starts, so it can be read without the lock.
    if (!batch || index >= batch->states.size()) return RESOLVE_FAILED;
    std::lock_guard<std::mutex> guard(batch->lock);
    if (batch->states[index] == RESOLVE_DONE && host) *host = batch->hosts[index];
    return batch->states[index];
}
