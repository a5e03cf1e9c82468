#pragma once
// Host names resolved away from the threads that must not wait: a batch of names goes to a
// detached thread of its own, the caller polls for the answers and may drop its handle at any
// time (the thread then ends unseen once the system resolver answers).
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

struct ResolveBatch;

enum ResolveState { RESOLVE_PENDING = 0, RESOLVE_DONE = 1, RESOLVE_FAILED = -1 };

// A dotted IPv4 address: true with its host as the socket layer stores it, without asking the
// system resolver.
bool resolve_numeric(const char* text, uint32_t* host);
// Starts resolving the names in order on a thread of their own.
std::shared_ptr<ResolveBatch> resolve_start(const std::vector<std::string>& names);
// The system resolver's answer for one name (enet_address_set_host); tests put a slow or failing
// one in its place. Called on the batch's thread: 1 and the host, or 0.
extern int (*resolve_hook_lookup)(const char* name, uint32_t* host);
// The state of name `index` of the batch, and its host once RESOLVE_DONE.
int resolve_result(const std::shared_ptr<ResolveBatch>& batch, size_t index, uint32_t* host);
