// Feeds arbitrary sequences of server packets through the client's dispatcher into the real
// handlers, with a map loaded. Input: records of a little-endian u16 length followed by that
// many bytes (one whole packet: id byte, then payload); a short last record takes the rest.
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "core/log.h"
#include "game/game.h"
#include "game/player.h"
#include "net/connection.h"
#include "net/download.h"
#include "net/handlers.h"
#include "net/network.h"
#include "world/map.h"

namespace {

float fuzz_clock() {
    static float t = 0;
    return t += 0.01f;
}

void setup_once() {
    static bool done = false;
    if (done) return;
    done = true;
    log_set_level(LOG_FATAL);
    // Cache files written by the map transfer go to a folder of the fuzzer's own.
    std::string dir = (std::filesystem::temp_directory_path() / "hexcairn-fuzz-net").string();
    std::error_code error;
    std::filesystem::remove_all(dir, error);  // maps cached by an earlier run
    std::filesystem::create_directories(dir + "/cache");
    std::filesystem::current_path(dir);
    map_init();
    handlers_install(network_handlers);
    network_clock = fuzz_clock;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    setup_once();
    player_init();
    game_state = GameState{};
    game.local_player_id = 0;
    size_t at = 0;
    while (at < size) {
        size_t n = size - at >= 2 ? (size_t)(data[at] | data[at + 1] << 8) : 0;
        at += size - at >= 2 ? 2 : size - at;
        if (n > size - at) n = size - at;
        network_dispatch(data + at, (int)n);
        at += n;
    }
    connection = Connection{};
    return 0;
}
