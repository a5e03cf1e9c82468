// Reads arbitrary bytes as a recording: the header, every record's bounds, the end record. The
// reader must never read past the bytes, and a file it accepts must list records that lie inside
// it, in time order.
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "net/demo.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    Demo demo;
    DemoStatus status = demo_parse(std::vector<uint8_t>(data, data + size), &demo);
    if (!demo_playable(status) && status != DEMO_CORRUPT && status != DEMO_TOO_LARGE && !demo.records.empty()) abort();
    uint32_t last = 0;
    for (const DemoRecord& r : demo.records) {
        if ((uint64_t)r.offset + r.length > demo.bytes.size() || r.time_ms < last) abort();
        last = r.time_ms;
        const uint8_t* payload = demo.bytes.data() + r.offset;
        if (r.type == DEMO_RECORD_END) {
            DemoEnd end;
            demo_end_decode(payload, r.length, &end);
        } else if (r.type == DEMO_RECORD_STEP) {
            DemoStep step;
            demo_step_decode(payload, r.length, &step);
        } else if (r.type == DEMO_RECORD_PLAYERS) {
            std::vector<DemoPlayerState> players;
            if (demo_players_decode(payload, r.length, &players) && players.size() > 255) abort();
        }
    }
    demo_status_text(status);
    return 0;
}
