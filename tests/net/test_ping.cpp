/*
 * Runs the pinger against small UDP peers on the loopback address and checks what it hands to its
 * two callbacks. The fixture first points discovery at this machine; a test then queues servers or
 * changes the discovery settings, starts the run and waits for the done callback before it reads
 * the collected results. Settings have to be in place before the run starts, because the thread
 * keeps the ones it started with. The last test calls the description parser directly and needs no
 * thread.
 */
#include "net/ping.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cmath>
#include <chrono>
#include <functional>
#include <iterator>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "core/log.h"
#include "net/resolve.h"
#include "support/render_log.h"
#include "support/server_harness.h"
#include "support/udp_peer.h"

namespace {

// What the callbacks saw.
std::mutex seen_lock;
// Guarded by seen_lock, as is seen_pings; done_calls is atomic instead, so the wait loops can poll
// it without the lock.
std::vector<ServerEntry> seen_lan;
std::vector<std::pair<std::string, float>> seen_pings;
std::atomic<int> done_calls{0};

// One callback serves both kinds of result: a discovered LAN server comes with an entry, a
// measured ping with an identifier. Each pointer is tested on its own, and the entry is stored by
// value.
void on_result(const ServerEntry* entry, float seconds, const char* identifier) {
    std::lock_guard<std::mutex> guard(seen_lock);
    if (entry) seen_lan.push_back(*entry);
    if (identifier) seen_pings.emplace_back(identifier, seconds);
}
void on_done() { done_calls++; }

struct Pinger : ::testing::Test {
    // Initialised when the fixture is constructed, before SetUp overwrites the global, so TearDown
    // can put the original settings back.
    PingLan saved = ping_lan;
    void SetUp() override {
        {
            std::lock_guard<std::mutex> guard(seen_lock);
            seen_lan.clear();
            seen_pings.clear();
        }
        done_calls = 0;
        // Discovery goes to a port of this machine nobody answers on, unless a test says otherwise.
        snprintf(ping_lan.address, sizeof ping_lan.address, "127.0.0.1");
        ping_lan.first_port = harness_free_port();
        ping_lan.port_count = 1;
        ping_lan.listen_seconds = 0.2f;
        ping_setup();
    }
    void TearDown() override {
        // The thread has to be finished before the pinger is reset and the settings are restored
        // under it.
        harness_wait_until([] { return !ping_running(); }, 15);
        ping_reset();
        ping_lan = saved;
    }
    void run_until_done() {
        ping_run(on_done, on_result);
        // The limit must stay above the slowest run, the silent server's, which takes about 8
        // seconds.
        ASSERT_TRUE(harness_wait_until([] { return done_calls > 0; }, 15)) << "the pinger ends by itself";
    }
};

TEST_F(Pinger, AnAnswerAfter40msGivesAPingOf40) {
    UdpPeer server([](const std::string& m) { return m == "HELLO" ? std::string("HI") : std::string(); }, 40);
    ping_enqueue("127.0.0.1", server.port, "qbx://127.0.0.1:1");
    run_until_done();
    std::lock_guard<std::mutex> guard(seen_lock);
    ASSERT_EQ(seen_pings.size(), 1u);
    EXPECT_EQ(seen_pings[0].first, "qbx://127.0.0.1:1");
    // Rounded up to whole milliseconds: 0.0403 s counts as 41. The upper bound of 55 leaves 15 ms
    // for scheduling delays.
    int ms = (int)std::ceil(seen_pings[0].second * 1000.0f);
    EXPECT_GE(ms, 40);
    EXPECT_LE(ms, 55);
    EXPECT_EQ(server.messages(), std::vector<std::string>{"HELLO"});
}

TEST_F(Pinger, HiWithOrWithoutItsZeroIsAnAnswerAnythingElseEndsTheTurnWithoutAPing) {
    // Answers with a zero inside are built with an explicit length, since a plain literal would
    // end at its first zero and turn the case into "HI".
    struct {
        std::string answer;
        bool ping;
    } const cases[] = {
        {"HI", true}, {std::string("HI\0", 3), true}, {"HELLO", false}, {"HIX", false},
        {std::string("HI\0X", 4), false}, {std::string("HI\0\0", 4), false}, {"H", false},
    };
    std::vector<std::unique_ptr<UdpPeer>> peers;
    for (size_t i = 0; i < std::size(cases); i++) {
        std::string answer = cases[i].answer;
        peers.push_back(std::make_unique<UdpPeer>([answer](const std::string&) { return answer; }));
        // The index serves as identifier, so results can be matched to their cases in whatever
        // order the answers arrive.
        ping_enqueue("127.0.0.1", peers.back()->port, std::to_string(i).c_str());
    }
    run_until_done();
    std::lock_guard<std::mutex> guard(seen_lock);
    for (size_t i = 0; i < std::size(cases); i++) {
        bool pinged = false;
        for (const auto& seen : seen_pings) pinged |= seen.first == std::to_string(i);
        EXPECT_EQ(pinged, cases[i].ping) << i;
        EXPECT_EQ(peers[i]->messages().size(), 1u) << i << ": no retries";
    }
}

TEST_F(Pinger, ASilentServerGetsFourHellosTwoSecondsApart) {
    UdpPeer silent([](const std::string&) { return std::string(); });
    LogCapture capture;
    auto start = std::chrono::steady_clock::now();
    ping_enqueue("127.0.0.1", silent.port, "silent");
    run_until_done();
    double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    EXPECT_EQ(silent.messages(), std::vector<std::string>(4, "HELLO"));
    EXPECT_GT(seconds, 7.5);
    // Hellos at about 0, 2, 4 and 6 seconds, then a last wait until 8. The first hello is no
    // retry, hence three log lines for four messages.
    EXPECT_LT(seconds, 10.0);
    EXPECT_EQ(capture.count("Ping timeout on some server(s), retrying"), 3);
    std::lock_guard<std::mutex> guard(seen_lock);
    EXPECT_TRUE(seen_pings.empty());
}

// Two peers on neighbouring ports, both reached by one discovery: a server and a program that
// answers with something that is no description.
TEST_F(Pinger, ALanServerAnswersTheBroadcastWithItsDescriptionAndJunkIsIgnored) {
    auto describe = [](const std::string& m) {
        return m == "HELLOLAN" ? std::string(R"({"name":"Basement","game_mode":"ctf","map":"hills",)"
                                             R"("players_current":3,"players_max":16})")
                               : std::string();
    };
    auto junk_answer = [](const std::string&) { return std::string("not json"); };
    std::unique_ptr<UdpPeer> lan, junk;
    // The second peer needs exactly the port after the first one's, which may be taken. A negative
    // fd means it was not obtained, and the next attempt starts over with a new pair.
    for (int attempt = 0; attempt < 20 && !junk; attempt++) {
        lan = std::make_unique<UdpPeer>(describe);
        auto next = std::make_unique<UdpPeer>(junk_answer, 0, lan->port + 1);
        if (next->fd >= 0) junk = std::move(next);
    }
    ASSERT_TRUE(junk) << "two neighbouring free ports";
    ping_lan.first_port = lan->port;
    ping_lan.port_count = 2;
    LogCapture capture;
    run_until_done();
    EXPECT_EQ(junk->messages(), std::vector<std::string>{"HELLOLAN"}) << "the junk peer was asked too";
    EXPECT_EQ(capture.count("that is no server description"), 1);
    std::lock_guard<std::mutex> guard(seen_lock);
    // Both peers answered, yet one entry arrives: the junk reply is logged and never reaches the
    // callback.
    ASSERT_EQ(seen_lan.size(), 1u);
    const ServerEntry& e = seen_lan[0];
    EXPECT_STREQ(e.country, "LAN");
    EXPECT_STREQ(e.name, "Basement");
    EXPECT_STREQ(e.map, "hills");
    EXPECT_STREQ(e.game_mode, "ctf");
    EXPECT_EQ(e.players_current, 3);
    EXPECT_EQ(e.players_max, 16);
    // The host as the socket layer stores 127.0.0.1, printed as one number.
    EXPECT_EQ(std::string(e.identifier), "qbx://" + std::to_string(htonl(INADDR_LOOPBACK)) + ":" + std::to_string(lan->port));
    EXPECT_GE(e.ping, 0);
    EXPECT_EQ(lan->messages(), std::vector<std::string>{"HELLOLAN"});
}

TEST_F(Pinger, TheThreadKeepsTheDiscoverySettingsItStartedWith) {
    // The browser writes the settings while a thread may be running (its start, a refresh).
    ping_run(on_done, on_result);
    // The writes go on for at least 100 ms, overlapping the 0.2 s of listening. A thread that
    // picked up the new 60 s would miss the 3 s limit below.
    for (int i = 0; i < 50; i++) {
        snprintf(ping_lan.address, sizeof ping_lan.address, "127.0.0.%d", 1 + i % 2);
        ping_lan.listen_seconds = 60.0f;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    // It listens as long as it was told at its start, not as long as the settings say now.
    EXPECT_TRUE(harness_wait_until([] { return done_calls > 0; }, 3));
}

// One lookup takes 1 s, well over the 0.3 s that shutdown is allowed, so waiting for even a single
// name would fail the test.
int slow_failing_lookup(const char*, uint32_t*) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1000));
    return 0;
}

TEST_F(Pinger, ShutdownAbandonsNamesStillBeingResolved) {
    // Hides the fixture's member of the same name; TearDown still restores the discovery settings
    // from that member.
    auto saved = resolve_hook_lookup;
    resolve_hook_lookup = slow_failing_lookup;
    for (int i = 0; i < 5; i++) ping_enqueue(("slow" + std::to_string(i) + ".name").c_str(), 32887, "qbx://slow.name");
    ping_run(on_done, on_result);
    EXPECT_TRUE(ping_running());  // the names keep it busy
    // Gives the lookups time to get under way, so that shutdown meets them in progress.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    auto start = std::chrono::steady_clock::now();
    ping_shutdown();
    EXPECT_LT(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count(), 0.3);
    EXPECT_FALSE(ping_running());
    resolve_hook_lookup = saved;
    ping_setup();  // for the tests after this one
}

TEST(PingLanEntry, DescriptionsAreCutToTheirFieldsAndJunkIsRefused) {
    ServerEntry e;
    std::string long_name(50, 'n');
    std::string text = R"({"name":")" + long_name + R"(","game_mode":"territory","map":7,"players_current":1e300})";
    ASSERT_TRUE(ping_lan_entry(text.data(), (int)text.size(), 1, 2, 0.0405f, &e));
    // Text is cut to leave room for the closing zero: 50 letters become 31, and "territory"
    // becomes "territo". A map that is a number instead of text leaves the field empty, and 1e300
    // players are limited to 1000000.
    EXPECT_EQ(std::string(e.name), std::string(31, 'n'));
    EXPECT_STREQ(e.game_mode, "territo");
    EXPECT_STREQ(e.map, "");
    EXPECT_EQ(e.players_current, 1000000);
    // 0.0405 s is 40.5 ms, rounded up.
    EXPECT_EQ(e.ping, 41);
    EXPECT_STREQ(e.identifier, "qbx://1:2");
    // Well-formed JSON is refused too when it is an array or a string rather than an object.
    for (std::string bad : {"", "[1,2]", "{", "\"text\"", "HI"})
        EXPECT_FALSE(ping_lan_entry(bad.data(), (int)bad.size(), 1, 2, 0, &e)) << bad;
}

}  // namespace
