// The scripted players of the soak run (bench/soak): hexcairn-soak-players PORT PLAYERS SECONDS
// joins PLAYERS players to the server on 127.0.0.1:PORT, lets them walk, turn and build for
// SECONDS seconds, printing once a minute how many are still connected, and ends. Exit status 0
// when every player joined and stayed connected. hexcairn-soak-players --free-port prints a UDP
// port of 127.0.0.1 that nothing is bound to.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "support/server_harness.h"

int main(int argc, char** argv) {
    if (argc == 2 && !strcmp(argv[1], "--free-port")) {
        printf("%d\n", harness_free_port());
        return 0;
    }
    if (argc != 4) {
        fprintf(stderr, "usage: hexcairn-soak-players PORT PLAYERS SECONDS\n");
        return 2;
    }
    const int port = atoi(argv[1]), players = atoi(argv[2]), seconds = atoi(argv[3]);
    if (port <= 0 || port > 65535 || players < 1 || players > 32 || seconds < 1) {
        fprintf(stderr, "hexcairn-soak-players: port 1..65535, 1..32 players, a positive time\n");
        return 2;
    }
    BotCrowd crowd;
    crowd.keep_packets = false;
    const int joined = bot_crowd_join(&crowd, port, players, "soak");
    printf("%d of %d players joined\n", joined, players);
    fflush(stdout);
    using Clock = std::chrono::steady_clock;
    const auto start = Clock::now(), end = start + std::chrono::seconds(seconds);
    auto report = start + std::chrono::minutes(1);
    int connected = joined;
    while (Clock::now() < end) {
        bot_crowd_step(&crowd);
        if (Clock::now() >= report) {
            report += std::chrono::minutes(1);
            connected = 0;
            for (const TestClient& c : crowd.bots) connected += c.connected;
            printf("%lds: %d players connected, %d block changes sent\n",
                   (long)std::chrono::duration_cast<std::chrono::seconds>(Clock::now() - start).count(), connected,
                   crowd.changes);
            fflush(stdout);
        }
    }
    connected = 0;
    for (const TestClient& c : crowd.bots) connected += c.connected;
    printf("done: %d players connected, %d block changes sent\n", connected, crowd.changes);
    bot_crowd_close(&crowd);
    return joined == players && connected == players ? 0 : 1;
}
