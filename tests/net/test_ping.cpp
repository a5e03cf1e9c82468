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
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "core/log.h"
#include "support/render_log.h"
#include "support/server_harness.h"

namespace {

// A scripted UDP peer on 127.0.0.1: records what arrives and answers with what `reply` says
// (after `delay_ms`; an empty reply sends nothing).
struct UdpPeer {
    int fd = -1;
    int port = 0;
    std::function<std::string(const std::string&)> reply;
    int delay_ms = 0;
    std::mutex lock;
    std::vector<std::string> received;
    std::atomic<bool> stopping{false};
    std::thread thread;

    explicit UdpPeer(std::function<std::string(const std::string&)> answer, int delay = 0)
        : reply(std::move(answer)), delay_ms(delay) {
        fd = harness_bind_loopback(SOCK_DGRAM, &port);
        thread = std::thread([this] {
            char data[600];
            while (!stopping) {
                pollfd p{fd, POLLIN, 0};
                if (poll(&p, 1, 20) <= 0) continue;
                sockaddr_in from{};
                socklen_t from_size = sizeof from;
                ssize_t n = recvfrom(fd, data, sizeof data, 0, (sockaddr*)&from, &from_size);
                if (n < 0) continue;
                std::string message(data, (size_t)n);
                {
                    std::lock_guard<std::mutex> guard(lock);
                    received.push_back(message);
                }
                std::string answer = reply(message);
                if (delay_ms) std::this_thread::sleep_for(std::chrono::milliseconds(delay_ms));
                if (!answer.empty()) sendto(fd, answer.data(), answer.size(), 0, (sockaddr*)&from, from_size);
            }
        });
    }
    ~UdpPeer() {
        stopping = true;
        thread.join();
        close(fd);
    }
    std::vector<std::string> messages() {
        std::lock_guard<std::mutex> guard(lock);
        return received;
    }
};

// What the callbacks saw.
std::mutex seen_lock;
std::vector<ServerEntry> seen_lan;
std::vector<std::pair<std::string, float>> seen_pings;
std::atomic<int> done_calls{0};

void on_result(const ServerEntry* entry, float seconds, const char* identifier) {
    std::lock_guard<std::mutex> guard(seen_lock);
    if (entry) seen_lan.push_back(*entry);
    if (identifier) seen_pings.emplace_back(identifier, seconds);
}
void on_done() { done_calls++; }

struct Pinger : ::testing::Test {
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
        harness_wait_until([] { return !ping_running(); }, 15);
        ping_reset();
        ping_lan = saved;
    }
    void run_until_done() {
        ping_run(on_done, on_result);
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
    int ms = (int)std::ceil(seen_pings[0].second * 1000.0f);
    EXPECT_GE(ms, 40);
    EXPECT_LE(ms, 55);
    EXPECT_EQ(server.messages(), std::vector<std::string>{"HELLO"});
}

TEST_F(Pinger, WrongAnswersEndTheServersTurnWithoutAPing) {
    UdpPeer echo([](const std::string& m) { return m; });
    UdpPeer longer([](const std::string&) { return std::string("HIX"); });
    UdpPeer zero([](const std::string&) { return std::string("HI\0", 3); });
    ping_enqueue("127.0.0.1", echo.port, "echo");
    ping_enqueue("127.0.0.1", longer.port, "longer");
    ping_enqueue("127.0.0.1", zero.port, "zero");
    run_until_done();
    std::lock_guard<std::mutex> guard(seen_lock);
    EXPECT_TRUE(seen_pings.empty());
    for (UdpPeer* peer : {&echo, &longer, &zero}) EXPECT_EQ(peer->messages().size(), 1u) << "no retries";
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
    EXPECT_LT(seconds, 10.0);
    EXPECT_EQ(capture.count("Ping timeout on some server(s), retrying"), 3);
    std::lock_guard<std::mutex> guard(seen_lock);
    EXPECT_TRUE(seen_pings.empty());
}

TEST_F(Pinger, ALanServerAnswersTheBroadcastWithItsDescription) {
    UdpPeer lan([](const std::string& m) {
        return m == "HELLOLAN" ? std::string(R"({"name":"Basement","game_mode":"ctf","map":"hills",)"
                                             R"("players_current":3,"players_max":16})")
                               : std::string();
    });
    UdpPeer junk([](const std::string&) { return std::string("not json"); });
    ping_lan.first_port = lan.port;
    run_until_done();
    std::lock_guard<std::mutex> guard(seen_lock);
    ASSERT_EQ(seen_lan.size(), 1u);
    const ServerEntry& e = seen_lan[0];
    EXPECT_STREQ(e.country, "LAN");
    EXPECT_STREQ(e.name, "Basement");
    EXPECT_STREQ(e.map, "hills");
    EXPECT_STREQ(e.game_mode, "ctf");
    EXPECT_EQ(e.players_current, 3);
    EXPECT_EQ(e.players_max, 16);
    // The host as the socket layer stores 127.0.0.1, printed as one number.
    EXPECT_EQ(std::string(e.identifier), "qbx://" + std::to_string(htonl(INADDR_LOOPBACK)) + ":" + std::to_string(lan.port));
    EXPECT_GE(e.ping, 0);
    EXPECT_EQ(lan.messages(), std::vector<std::string>{"HELLOLAN"});
}

TEST(PingLanEntry, DescriptionsAreCutToTheirFieldsAndJunkIsRefused) {
    ServerEntry e;
    std::string long_name(50, 'n');
    std::string text = R"({"name":")" + long_name + R"(","game_mode":"territory","map":7,"players_current":1e300})";
    ASSERT_TRUE(ping_lan_entry(text.data(), (int)text.size(), 1, 2, 0.0405f, &e));
    EXPECT_EQ(std::string(e.name), std::string(31, 'n'));
    EXPECT_STREQ(e.game_mode, "territo");
    EXPECT_STREQ(e.map, "");
    EXPECT_EQ(e.players_current, 1000000);
    EXPECT_EQ(e.ping, 41);
    EXPECT_STREQ(e.identifier, "qbx://1:2");
    for (std::string bad : {"", "[1,2]", "{", "\"text\"", "HI"})
        EXPECT_FALSE(ping_lan_entry(bad.data(), (int)bad.size(), 1, 2, 0, &e)) << bad;
}

}  // namespace
