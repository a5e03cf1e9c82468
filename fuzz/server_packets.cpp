// Packets from two clients into the server's game: whatever they send, the server neither
// crashes nor reads out of bounds. Input: records of (sender and tick byte, length byte,
// packet bytes), each followed by a game tick.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "net/packet.h"
#include "sv_game.h"
#include "sv_map.h"
#include "world/map.h"

namespace {

std::vector<uint8_t> empty_map;

// Two players in the game on the empty map, one per team.
const SvGame& pristine() {
    static SvGame game = [] {
        map_init();
        map_vxl_write(&empty_map);
        sv_map_load_bytes(empty_map.data(), empty_map.size(), "fuzz");
        sv_map_snapshot();
        SvGame g;
        SvConfig config;
        sv_game_init(&g, config);
        for (int id = 0; id < 2; id++) {
            sv_game_connect(&g, id);
            std::vector<uint8_t> cached = packet_build(PacketMapCached{1});
            sv_game_receive(&g, id, cached.data(), cached.size());
            PacketExistingPlayer join{};
            join.player_id = (uint8_t)id;
            join.team = (uint8_t)id;
            join.name[0] = (char)('a' + id);
            std::vector<uint8_t> bytes = packet_build(join);
            sv_game_receive(&g, id, bytes.data(), bytes.size());
        }
        g.outbox.clear();
        return g;
    }();
    return game;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const SvGame& start = pristine();
    // Back to the empty map when the last input changed blocks.
    if (sv_map.dirty) {
        map_vxl_load(empty_map.data(), empty_map.size());
        sv_map.dirty = false;
    }
    SvGame game = start;
    double now = 1.0;
    size_t at = 0;
    while (at + 2 <= size) {
        int sender = data[at] & 1;
        int ticks = data[at] >> 1 & 7;
        size_t n = data[at + 1];
        at += 2;
        if (n > size - at) n = size - at;
        sv_game_receive(&game, sender, data + at, n);
        at += n;
        for (int t = 0; t <= ticks; t++) {
            now += 1.0 / 60;
            sv_game_tick(&game, now, 1.0f / 60);
        }
        game.outbox.clear();
        game.kicks.clear();
    }
    return 0;
}
