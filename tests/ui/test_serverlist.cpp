#include "game/game.h"
#include "ui/run.h"
#include "ui/serverlist.h"

#include <gtest/gtest.h>
#include <GL/glew.h>
#include <GLFW/glfw3.h>
#include <imgui_internal.h>
#include <lodepng.h>
#include <unistd.h>

#include <chrono>
#include <thread>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <iterator>
#include <string>

#include "app/main.h"
#include "core/config.h"
#include "core/window.h"
#include "game/chat.h"
#include "net/network.h"
#include "support/gl_context.h"
#include "support/http_server.h"
#include "support/net_peer.h"
#include "support/menu_layout.h"
#include "support/render_log.h"
#include "support/server_harness.h"
#include "support/udp_peer.h"
#include "ui/menu_prompt.h"
#include "ui/favourites.h"
#include "ui/ui_driver.h"

namespace {

ServerEntry server(const char* name, int players, int max, int ping, const char* country = "DE",
                   const char* map = "hills", const char* mode = "ctf") {
    ServerEntry e{};
    e.players_current = players;
    e.players_max = max;
    snprintf(e.name, sizeof e.name, "%s", name);
    snprintf(e.map, sizeof e.map, "%s", map);
    snprintf(e.game_mode, sizeof e.game_mode, "%s", mode);
    e.ping = ping;
    snprintf(e.identifier, sizeof e.identifier, "qbx://10.0.0.%d:32887", players + 1);
    snprintf(e.country, sizeof e.country, "%s", country);
    return e;
}

std::vector<std::string> names(const std::vector<ServerEntry>& entries) {
    std::vector<std::string> out;
    for (const ServerEntry& e : entries) out.push_back(e.name);
    return out;
}

TEST(ServerListOrder, DefaultAndColumnSorts) {
    std::vector<ServerEntry> list = {
        server("Busy", 20, 32, 80), server("Quiet", 1, 32, 30), server("Lan", 0, 8, 5, "LAN"),
        server("Unmeasured", 20, 32, -1), server("Also busy", 20, 32, 80),
    };
    serverlist_sort_default(list);
    EXPECT_EQ(names(list), (std::vector<std::string>{"Lan", "Unmeasured", "Also busy", "Busy", "Quiet"}));
    struct {
        int column;
        std::vector<std::string> order;
    } cases[] = {
        {0, {"Unmeasured", "Also busy", "Busy", "Quiet", "Lan"}},
        {1, {"Also busy", "Busy", "Lan", "Quiet", "Unmeasured"}},
        {4, {"Unmeasured", "Lan", "Quiet", "Also busy", "Busy"}},
    };
    for (const auto& c : cases) {
        std::vector<ServerEntry> sorted = list;
        serverlist_sort_default(sorted);
        serverlist_sort_column(sorted, c.column);
        EXPECT_EQ(names(sorted), c.order) << c.column;
    }
    // Names as a player reads them, whatever their case.
    std::vector<ServerEntry> cased = {server("Zeta", 1, 8, 5), server("beta", 2, 8, 5), server("Hexcairn", 3, 8, 5),
                                      server("Alpha", 4, 8, 5)};
    serverlist_sort_column(cased, 1);
    EXPECT_EQ(names(cased), (std::vector<std::string>{"Alpha", "beta", "Hexcairn", "Zeta"}));
}

// Favourites, then the servers joined lately (newest first), then the default order; both kept
// in the run folder's file across runs, the recent ones bounded to ten.
TEST(ServerListFavourites, StarredAndRecentComeFirstAndAreKept) {
    TempFolder folder;
    WorkingDirectory cwd(folder.path);
    favourites_load();
    EXPECT_TRUE(::run.favourites.starred.empty());
    std::vector<ServerEntry> list = {server("Full", 5, 32, 50), server("Quiet", 1, 32, 20), server("Busy", 9, 32, 90)};
    favourites_joined(list[1].identifier);  // Quiet
    favourites_toggle(list[0].identifier);  // Full, starred
    serverlist_sort_default(list);
    EXPECT_EQ(names(list), (std::vector<std::string>{"Full", "Quiet", "Busy"}));
    favourites_toggle("qbx://10.0.0.6:32887");  // Full again: no longer starred
    EXPECT_FALSE(favourites_starred("qbx://10.0.0.6:32887"));
    for (int i = 0; i < 12; i++) favourites_joined(("qbx://10.1.0." + std::to_string(i) + ":32887").c_str());
    favourites_joined("qbx://10.1.0.5:32887");  // once, at the front
    ASSERT_EQ(::run.favourites.recent.size(), 10u);
    EXPECT_EQ(::run.favourites.recent[0], "qbx://10.1.0.5:32887");
    EXPECT_EQ(::run.favourites.recent[1], "qbx://10.1.0.11:32887");
    EXPECT_EQ(favourites_rank("qbx://10.1.0.11:32887"), 2);
    EXPECT_EQ(favourites_rank("qbx://10.0.0.2:32887"), FAVOURITES_RECENT_MAX + 1) << "Quiet fell off the ten";
    favourites_toggle("qbx://10.9.9.9:32887");
    favourites_toggle("bad address");  // no spaces in the file's addresses
    favourites_toggle("");             // nor empty ones
    favourites_toggle("h");            // a one-letter host name is an address
    EXPECT_TRUE(favourites_starred("h"));
    favourites_toggle("h");
    const Favourites saved = ::run.favourites;
    favourites_load();
    EXPECT_EQ(::run.favourites.starred, saved.starred);
    EXPECT_EQ(::run.favourites.recent, saved.recent);
    EXPECT_EQ(::run.favourites.starred, (std::vector<std::string>{"qbx://10.9.9.9:32887"}));
    // A damaged file keeps what it can read.
    write_text(FAVOURITES_FILE, "favourite\nrecent qbx://1.2.3.4:1 trailing\nnonsense x\n");
    favourites_load();
    EXPECT_TRUE(::run.favourites.starred.empty());
    EXPECT_EQ(::run.favourites.recent, (std::vector<std::string>{"qbx://1.2.3.4:1"}));
    ::run.favourites = Favourites{};
}

// The filtered rows follow every change of the list, also one that keeps its length (the list's
// version grows), and every change of the filter.
TEST(ServerListRows, TheFilteredRowsFollowTheListAndTheFilter) {
    std::lock_guard<std::mutex> lock(server_list_lock);
    const ServerList kept = ::run.server_list;
    ::run.server_list.entries = {server("Alpha", 1, 8, 20), server("Beta", 2, 8, 20), server("Gamma", 3, 8, 20)};
    ::run.server_list.version++;
    EXPECT_EQ(serverlist_filtered("ta"), (std::vector<int>{1}));
    snprintf(::run.server_list.entries[2].name, sizeof ::run.server_list.entries[2].name, "Delta");
    ::run.server_list.version++;
    EXPECT_EQ(serverlist_filtered("ta"), (std::vector<int>{1, 2})) << "the same length, a new version";
    ::run.server_list.entries.pop_back();
    EXPECT_EQ(serverlist_filtered("ta"), (std::vector<int>{1})) << "a shorter list";
    EXPECT_EQ(serverlist_filtered("alp"), (std::vector<int>{0})) << "another filter";
    EXPECT_EQ(serverlist_filtered(""), (std::vector<int>{0, 1}));
    ::run.server_list = kept;
    ::run.server_list.version++;
}

TEST(ServerListRows, FilterDimAndPingColours) {
    ServerEntry a = server("Alpha", 3, 32, 50);
    snprintf(a.identifier, sizeof a.identifier, "qbx://192.0.2.7:32887");
    EXPECT_TRUE(serverlist_matches(a, ""));
    EXPECT_TRUE(serverlist_matches(a, "192.0.2"));  // only in the identifier
    EXPECT_TRUE(serverlist_matches(a, "hil"));
    EXPECT_TRUE(serverlist_matches(a, "ct"));
    EXPECT_TRUE(serverlist_matches(a, "alpha")) << "case ignored";
    EXPECT_TRUE(serverlist_matches(a, "HIL"));
    EXPECT_FALSE(serverlist_matches(a, "alphas"));
    EXPECT_FALSE(serverlist_dim(a));
    EXPECT_TRUE(serverlist_dim(server("Empty", 0, 32, 5)));
    EXPECT_TRUE(serverlist_dim(server("Full", 32, 32, 5)));
    struct {
        int ping;
        bool dim;
        uint32_t colour;
    } cases[] = {
        {-1, false, 0xFF00FF00u}, {109, false, 0xFF00FF00u}, {110, false, 0xFF00FFFFu},
        {199, false, 0xFF00FFFFu}, {200, false, 0xFF0000FFu}, {50, true, 0xFF007F00u}, {250, true, 0xFF00007Fu},
    };
    for (const auto& c : cases) EXPECT_EQ(serverlist_ping_colour(c.ping, c.dim), c.colour) << c.ping;
    EXPECT_EQ(serverlist_ping_text(server("x", 1, 2, -1)), "?");
    EXPECT_EQ(serverlist_ping_text(server("x", 1, 2, 42)), "42ms");
    EXPECT_EQ(serverlist_players_text(server("x", 3, 32, 1)), "3/32");
    EXPECT_EQ(serverlist_players_text(server("x", -1, 32, 1)), "-");
}

// The browser's status line counts in words: one player and one server are singular.
TEST(ServerListRows, TheStatusLineCountsPlayersAndServers) {
    struct Case {
        std::vector<ServerEntry> entries;
        const char* status;
    };
    const Case cases[] = {
        {{}, "No servers"},
        {{server("A", 1, 8, 3)}, "1 player on 1 server"},
        {{server("A", 0, 8, 3)}, "0 players on 1 server"},
        {{server("A", 1, 8, 3), server("B", -1, 8, 3)}, "1 player on 2 servers"},
        {{server("A", 3, 8, 3), server("B", 5, 8, 3)}, "8 players on 2 servers"},
    };
    for (const Case& c : cases) {
        char status[64];
        serverlist_status(c.entries, status, sizeof status);
        EXPECT_STREQ(status, c.status);
    }
}

TEST(ServerListPings, ResultsUpdateTheRowAndLanServersComeFirst) {
    {
        std::lock_guard<std::mutex> guard(server_list_lock);
        ::run.server_list.entries = {server("Alpha", 3, 32, -1), server("Beta", 5, 32, -1)};
        serverlist_sort_column(::run.server_list.entries, 1);
    }
    std::string alpha = server("Alpha", 3, 32, -1).identifier;
    hud_serverlist_ping_result(nullptr, 0.0401f, alpha.c_str());
    ServerEntry lan = server("Basement", 1, 8, 3, "LAN");
    hud_serverlist_ping_result(&lan, 0.003f, nullptr);
    hud_serverlist_ping_result(&lan, 0.004f, nullptr);  // a second answer replaces the row
    std::lock_guard<std::mutex> guard(server_list_lock);
    serverlist_sort_if_pending();  // as the next frame does
    EXPECT_EQ(names(::run.server_list.entries), (std::vector<std::string>{"Basement", "Beta", "Alpha"}));
    EXPECT_EQ(::run.server_list.entries[2].ping, 41);
    ::run.server_list.entries.clear();
}

// The server a player joined by its address and the same one found on the local network (its
// host as the socket layer prints it) are one row, the kept one.
TEST(ServerListPings, AKeptServerFoundOnTheNetworkIsOneRow) {
    ::run.favourites = Favourites{{}, {"qbx://127.0.0.1:32887"}};
    {
        std::lock_guard<std::mutex> guard(server_list_lock);
        ::run.server_list.entries.clear();
        serverlist_add_kept(::run.server_list.entries);
    }
    ServerEntry lan = server("Own game", 2, 16, 3, "LAN");
    snprintf(lan.identifier, sizeof lan.identifier, "qbx://%u:32887", 0x0100007Fu);  // 127.0.0.1
    hud_serverlist_ping_result(&lan, 0.003f, nullptr);
    std::lock_guard<std::mutex> guard(server_list_lock);
    ASSERT_EQ(::run.server_list.entries.size(), 1u);
    EXPECT_STREQ(::run.server_list.entries[0].name, "Own game");
    EXPECT_STREQ(::run.server_list.entries[0].identifier, "qbx://127.0.0.1:32887");
    EXPECT_TRUE(serverlist_kept(::run.server_list.entries[0]));
    ::run.server_list.entries.clear();
    ::run.favourites = Favourites{};
}

// The screen against a list served from this machine.
struct Browser : ::testing::Test {
    UiFolder run;
    UiDriver ui;
    HttpTestServer web;
    // An empty `list` with `no_list` set: no server list, as a fresh run folder has.
    void start(const std::string& list, int status = 200, bool no_list = false) {
        web.route("/servers.json", {status, status == 200 ? "OK" : "Unavailable", {}, list});
        snprintf(settings.server_list_url, sizeof settings.server_list_url, "%s",
                 no_list ? "" : web.url("/servers.json").c_str());
        snprintf(settings.lan_address, sizeof settings.lan_address, "127.0.0.1");
        // Servers of other programs on this machine must not answer the discovery here.
        ping_lan.first_port = harness_free_port();
        ping_lan.port_count = 1;
        ping_setup();
        main_hooks_install();  // the window hands its keys to the screens as the program wires it
        hud_init();
    }
    bool frames_until(const std::function<bool()>& ready) {
        return harness_wait_until([&] {
            ui.frames(1);
            return ready();
        }, 10);
    }
    size_t rows() {
        std::lock_guard<std::mutex> guard(server_list_lock);
        return ::run.server_list.entries.size();
    }
    PingLan saved = ping_lan;
    void TearDown() override {
        hud_ui_input = {};
        chat_popup("", 0.0f, 0);  // no notice of one test is left over for the next
        ping_reset();
        harness_wait_until([] { return !ping_running(); }, 10);
        ping_lan = saved;
    }
};

std::string listed(int count) {
    std::string body = "[";
    for (int i = 0; i < count; i++)
        body += std::string(i ? "," : "") + R"({"players_current":)" + std::to_string(i % 7) +
                R"(,"players_max":16,"name":"Server )" + std::to_string(i) +
                R"(","map":"map)" + std::to_string(i % 3) + R"(","game_mode":"ctf","identifier":"qbx://127.0.0.1:)" +
                std::to_string(harness_free_port()) + R"(","country":"DE"})";
    return body + "]";
}

// A click on a row's star keeps the server among the favourites and lists it first; it does
// not join. A second click lets it go.
TEST_F(Browser, TheStarTogglesAFavouriteWithoutJoining) {
    ::run.favourites = Favourites{};
    start(listed(5));
    ASSERT_TRUE(frames_until([&] { return rows() == 5; }));
    ui.frames(1);
    ImVec4 star, first;
    ASSERT_TRUE(ui.rect("star Server 3", &star));
    ASSERT_TRUE(ui.click("star Server 3"));
    ui.frames(2);
    EXPECT_EQ(hud_active, &hud_serverlist) << "no join";
    EXPECT_EQ(network_connect_status() == NETWORK_CONNECT_PENDING, false);
    ASSERT_EQ(::run.favourites.starred.size(), 1u);
    ASSERT_TRUE(ui.rect("star Server 3", &star));
    for (const char* other : {"Server 0", "Server 1", "Server 2", "Server 4"}) {
        ASSERT_TRUE(ui.rect(other, &first)) << other;
        EXPECT_LT(star.y, first.y) << "the favourite is listed before " << other;
    }
    ASSERT_TRUE(ui.click("star Server 3"));
    EXPECT_TRUE(::run.favourites.starred.empty());
    ::run.favourites = Favourites{};
}

// The servers of servers.txt are rows of their own, pinged at their address, whether or not a
// list holds them: a server that answers shows its description, one that does not says so, and
// one the list holds too is its one row.
ServerEntry row_of(const std::string& identifier) {
    std::lock_guard<std::mutex> guard(server_list_lock);
    for (const ServerEntry& e : ::run.server_list.entries)
        if (identifier == e.identifier) return e;
    return ServerEntry{};
}

int rows_of(const std::string& identifier) {
    std::lock_guard<std::mutex> guard(server_list_lock);
    return (int)std::count_if(::run.server_list.entries.begin(), ::run.server_list.entries.end(),
                              [&](const ServerEntry& e) { return identifier == e.identifier; });
}

TEST_F(Browser, TheKeptServersAreRowsPingedAtTheirAddressWithOrWithoutAList) {
    UdpPeer own([](const std::string& m) {
        return m == "HELLOLAN" ? std::string(R"({"name":"Own game","game_mode":"tdm","map":"arena",)"
                                             R"("players_current":2,"players_max":16})")
                               : std::string();
    });
    ASSERT_GE(own.fd, 0);
    const std::string answering = "qbx://127.0.0.1:" + std::to_string(own.port);
    const std::string silent = "qbx://127.0.0.1:" + std::to_string(harness_free_port());
    const std::string listed_too = "qbx://127.0.0.1:" + std::to_string(harness_free_port());
    write_text(FAVOURITES_FILE, "favourite " + listed_too + "\nrecent " + answering + "\nrecent " + silent + "\n");
    for (bool with_list : {false, true}) {
        SCOPED_TRACE(with_list ? "with a list that holds the favourite" : "without a server list");
        const std::string list = R"([{"players_current":5,"players_max":16,"name":"Listed","map":"hills",)"
                                 R"("game_mode":"ctf","identifier":")" + listed_too + R"(","country":"DE"}])";
        start(with_list ? list : "", 200, !with_list);
        ASSERT_TRUE(frames_until([&] { 
            return row_of(answering).players_current == 2 && (!with_list || !strcmp(row_of(listed_too).country, "DE"));
        }));
        ui.frames(6);  // the silent one has had its time to answer
        const ServerEntry own_row = row_of(answering), silent_row = row_of(silent);
        EXPECT_STREQ(own_row.name, "Own game");
        EXPECT_STREQ(own_row.map, "arena");
        EXPECT_EQ(serverlist_players_text(own_row), "2/16");
        EXPECT_GE(own_row.ping, 0);
        EXPECT_STREQ(silent_row.map, "no answer");
        EXPECT_EQ(serverlist_ping_text(silent_row), "-");
        EXPECT_EQ(serverlist_players_text(silent_row), "-");
        EXPECT_EQ(std::string(silent_row.name), silent.substr(6)) << "known by its address";
        EXPECT_EQ(rows_of(listed_too), 1);
        EXPECT_EQ(rows(), 3u);
        EXPECT_GT(own.messages().size(), 0u);
        // The favourite first, then the recent ones, newest first.
        ImVec4 favourite, recent, older;
        ASSERT_TRUE(ui.rect(with_list ? "Listed" : row_of(listed_too).name, &favourite));
        ASSERT_TRUE(ui.rect("Own game", &recent));
        ASSERT_TRUE(ui.rect(silent_row.name, &older));
        EXPECT_LT(favourite.y, recent.y);
        EXPECT_LT(recent.y, older.y);
        ping_reset();
        harness_wait_until([] { return !ping_running(); }, 10);
    }
    ::run.favourites = Favourites{};
}

// Drawing the browser only shows what its state holds: the requests are polled by the loop's
// turn (its network step), not by the frames of the screen.
TEST_F(Browser, TheLoopsTurnPollsTheRequestsTheScreensFramesDoNot) {
    start(listed(3));
    for (int i = 0; i < 30; i++) {
        hud_widgets_frame(hud_active, ui.width, ui.height);
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    EXPECT_EQ(rows(), 0u) << "the list was taken in by drawing the screen";
    EXPECT_EQ(web.requests("/servers.json"), 0) << "the request was driven by drawing the screen";
    EXPECT_TRUE(harness_wait_until([&] {
        main_turn_steps.network();
        return rows() == 3;
    }, 10));
}

TEST_F(Browser, ListsTheFetchedServersAndFiltersThemAsTyped) {
    start(listed(5));
    ASSERT_TRUE(frames_until([&] { return rows() == 5; }));
    ui.frames(1);
    ImVec4 r;
    EXPECT_TRUE(ui.rect("Server 3", &r));
    ASSERT_TRUE(ui.click("address"));
    ui.type("Server 3");
    EXPECT_TRUE(ui.rect("Server 3", &r));
    EXPECT_FALSE(ui.rect("Server 2", &r));
    EXPECT_STREQ(::run.address_input, "Server 3");
    // A filter that matches nothing, then erased: every server is back.
    ASSERT_TRUE(ui.click("address"));
    auto erase = [&](int n) {
        for (int i = 0; i < n; i++) {
            hud_ui_input.key_down(hud_active->ui_context, IMUI_KEY_BACKSPACE);
            ui.frames(1);
            hud_ui_input.key_up(hud_active->ui_context, IMUI_KEY_BACKSPACE);
            ui.frames(1);
        }
    };
    erase(8);
    hud_ui_input.text(hud_active->ui_context, "z");
    ui.frames(2);
    EXPECT_FALSE(ui.rect("Server 0", &r));
    erase(1);
    EXPECT_STREQ(::run.address_input, "");
    for (const char* name : {"Server 0", "Server 2", "Server 4"}) EXPECT_TRUE(ui.rect(name, &r)) << name;
}

// A list that failed is asked for again once the retry interval has passed, not at once and not
// before: the window clock is held still so that the load of the machine cannot move it.
TEST_F(Browser, AFailedListIsFetchedAgainOnlyAfterTheRetryInterval) {
    if (!gl_test_context(800, 600)) GTEST_SKIP() << "no display for the window clock";
    LogCapture capture;
    glfwSetTime(100);
    start(listed(2), 503);
    const std::string failed = "HTTP request for " + web.url("/servers.json") + " failed";
    auto held_at = [&](double t, const std::function<bool()>& until, double seconds) {
        return harness_wait_until([&] {
            glfwSetTime(t);
            ui.frames(1);
            return until();
        }, seconds);
    };
    ASSERT_TRUE(held_at(100, [&] { return capture.count(failed) > 0; }, 10));
    EXPECT_EQ(web.requests("/servers.json"), 1);
    web.route("/servers.json", {200, "OK", {}, listed(2)});
    const struct {
        double at;
        int requests;
    } steps[] = {{100, 1}, {104.9, 1}, {105.1, 2}};
    for (const auto& s : steps) {
        SCOPED_TRACE(s.at);
        auto fetched = [&] { return web.requests("/servers.json") > 1; };
        if (s.requests == 1) {
            EXPECT_FALSE(held_at(s.at, fetched, 1.0)) << "fetched again before the interval";
        } else {
            EXPECT_TRUE(held_at(s.at, [&] { return rows() == 2; }, 10));
            EXPECT_EQ(web.requests("/servers.json"), 2);
        }
    }
}

TEST_F(Browser, AListThatIsNoJsonArrayLeavesTheTableEmpty) {
    // One server's description, but not inside an array.
    LogCapture capture;
    start(R"({"players_current":3,"players_max":16,"name":"Lone","map":"m","game_mode":"ctf",)"
          R"("identifier":"qbx://127.0.0.1:1","country":"DE"})");
    auto warned = [&] { return capture.count("The server list is not a JSON array") > 0; };
    ASSERT_TRUE(frames_until([&] { return warned() || rows() > 0; })) << "the body arrived and was read";
    ui.frames(5);
    EXPECT_EQ(rows(), 0u);
    EXPECT_TRUE(warned());
    ImVec4 r;
    EXPECT_FALSE(ui.rect("Lone", &r));
}

}  // namespace

namespace {

TEST_F(Browser, TheFieldAndTheFirstRowAreWhereTheEndToEndTestClicks) {
    start("[]");
    {
        std::lock_guard<std::mutex> guard(server_list_lock);
        ServerEntry lan = server("Basement", 1, 8, 3, "LAN");
        ::run.server_list.entries.push_back(lan);
        ::run.server_list.version++;
    }
    ui.frames(3);
    ImVec4 field, row;
    ASSERT_TRUE(ui.rect("address", &field));
    ASSERT_TRUE(ui.rect("Basement", &row));
    auto inside = [](const ImVec4& r, int x, int y) { return x > r.x && x < r.x + r.z && y > r.y && y < r.y + r.w; };
    EXPECT_TRUE(inside(field, MENU_ADDRESS_X, MENU_ADDRESS_Y));
    EXPECT_TRUE(inside(row, MENU_FIRST_ROW_X, MENU_FIRST_ROW_Y));
    std::lock_guard<std::mutex> guard(server_list_lock);
    ::run.server_list.entries.clear();
}

}  // namespace

namespace {

TEST_F(Browser, TheTextFieldTakesTheCursorKeysOfTheKeyboard) {
    start("[]");
    ui.frames(2);
    ASSERT_TRUE(ui.click("address"));
    ImGuiContext* context = hud_active->ui_context;
    for (char c : std::string("abc")) hud_ui_input.text(context, std::string(1, c).c_str());
    ui.frames(2);
    key_dispatch(nullptr, GLFW_KEY_LEFT, 0, GLFW_PRESS, 0);
    ui.frames(1);
    key_dispatch(nullptr, GLFW_KEY_LEFT, 0, GLFW_RELEASE, 0);
    ui.frames(1);
    hud_ui_input.text(context, "X");
    ui.frames(2);
    key_dispatch(nullptr, GLFW_KEY_HOME, 0, GLFW_PRESS, 0);
    key_dispatch(nullptr, GLFW_KEY_HOME, 0, GLFW_RELEASE, 0);
    key_dispatch(nullptr, GLFW_KEY_DELETE, 0, GLFW_PRESS, 0);
    key_dispatch(nullptr, GLFW_KEY_DELETE, 0, GLFW_RELEASE, 0);
    ui.frames(6);
    EXPECT_STREQ(::run.address_input, "bXc");
}

}  // namespace

namespace {

TEST_F(Browser, ANewerVersionShowsTheUpdateNoticeTheSameOneDoesNot) {
    struct {
        const char* body;
        bool notice;
    } cases[] = {{"v0.1.4", false}, {"v0.1.4\n", true}, {"v0.2.0", true}};
    int asked = 0;
    for (const auto& c : cases) {
        web.route("/version", {200, "OK", {}, c.body});
        snprintf(settings.version_url, sizeof settings.version_url, "%s", web.url("/version").c_str());
        start("[]");
        asked++;
        ASSERT_TRUE(frames_until([&] { return web.requests("/version") >= asked; }));
        ui.frames(30);
        ImVec4 r;
        EXPECT_EQ(ui.rect("Close", &r), c.notice) << c.body;
        if (c.notice) {
            ASSERT_TRUE(ui.click("Close"));
            EXPECT_FALSE(ui.rect("Close", &r)) << "closed until the next check";
        }
    }
}

}  // namespace

namespace {

// Whether the browser shows a window of this title in its last frame.
bool window_shown(const char* title) {
    ImGuiContext* saved = ImGui::GetCurrentContext();
    ImGui::SetCurrentContext(hud_serverlist.ui_context);
    ImGuiWindow* window = ImGui::FindWindowByName(title);
    bool shown = window && window->WasActive;
    ImGui::SetCurrentContext(saved);
    return shown;
}

TEST_F(Browser, ARefusedJoinShowsTheReasonInTheBrowserAndAnAttemptCanBeCancelled) {
    network_init();
    start("[]");
    struct Case {
        uint32_t code;
        const char* shown;
    };
    // Servers of version 3 that accept the connection, then refuse the player.
    for (const Case& c : {Case{4, "Server full"}, Case{1, "Banned"}}) {
        SCOPED_TRACE(c.shown);
        NetPeer peer([&](NetPeer& p, uint32_t data) { p.disconnect(data == 3 ? c.code : 3); });
        ui.frames(2);
        ASSERT_TRUE(ui.click("address"));
        auto begin = std::chrono::steady_clock::now();
        ui.type(peer.address());  // Enter joins, inside the browser's frame
        EXPECT_TRUE(harness_wait_until([&] {
            ui.frames(1);
            network_update();
            return network_connect_status() != NETWORK_CONNECT_PENDING;
        }, 3));
        ui.frames(4);
        EXPECT_LT(std::chrono::duration<double>(std::chrono::steady_clock::now() - begin).count(), 1.0);
        EXPECT_EQ(hud_active, &hud_serverlist);
        EXPECT_STREQ(game.chat.popup_text, c.shown);
        EXPECT_TRUE(window_shown("Could not connect"));
        EXPECT_FALSE(window_shown("Connecting"));
    }
    // An address where nothing answers: the attempt is drawn until Escape gives it up.
    int silent_port = 0;
    int silent = harness_bind_loopback(SOCK_DGRAM, &silent_port);
    ASSERT_GE(silent, 0);
    chat_popup("", 0.0f, 0);
    ASSERT_TRUE(hud_serverlist_join(("127.0.0.1:" + std::to_string(silent_port)).c_str(), "Quiet"));
    ui.frames(3);
    network_update();
    EXPECT_TRUE(window_shown("Connecting"));
    hud_input_keyboard(0, GLFW_PRESS, 0, GLFW_KEY_A);  // another key gives nothing up
    ui.frames(2);
    EXPECT_TRUE(window_shown("Connecting"));
    hud_input_keyboard(0, GLFW_PRESS, 0, GLFW_KEY_ESCAPE);
    ui.frames(4);
    EXPECT_EQ(network_connect_status(), NETWORK_CONNECT_NONE);
    EXPECT_FALSE(window_shown("Connecting"));
    EXPECT_FALSE(window_shown("Could not connect"));
    // The release of that Escape asks nothing; without a join under way Escape asks whether to
    // quit, and again takes the question away.
    hud_input_keyboard(0, GLFW_RELEASE, 0, GLFW_KEY_ESCAPE);
    ui.frames(2);
    EXPECT_FALSE(menu_prompt_quit_open());
    for (bool open : {true, false}) {
        hud_input_keyboard(0, GLFW_PRESS, 0, GLFW_KEY_ESCAPE);
        hud_input_keyboard(0, GLFW_RELEASE, 0, GLFW_KEY_ESCAPE);
        ui.frames(2);
        EXPECT_EQ(menu_prompt_quit_open(), open);
    }
    close(silent);
    // What does not parse says so.
    EXPECT_FALSE(hud_serverlist_join(":abc", nullptr));
    ui.frames(4);
    EXPECT_TRUE(window_shown("Could not connect"));
    EXPECT_STREQ(game.chat.popup_text, "Not a server address: :abc");
}

TEST_F(Browser, AFolderTypedIntoTheFieldIsNoMapAndSaysSoInOneLine) {
    start("[]");
    std::filesystem::create_directory("maps");
    ui.frames(2);
    ASSERT_TRUE(ui.click("address"));
    ui.type("maps");  // Enter joins
    ui.frames(2);
    EXPECT_EQ(hud_active, &hud_serverlist);
    EXPECT_TRUE(window_shown("Could not open the map"));
    EXPECT_STREQ(game.chat.popup_text, "'maps' is no map file that can be read");
    chat_popup("", 0.0f, 0);
}

// The order the table draws its rows in.
std::vector<std::string> table_order() {
    std::lock_guard<std::mutex> guard(server_list_lock);
    return names(::run.server_list.entries);
}

TEST_F(Browser, AColumnSortHoldsThroughPingResultsAndNewListsUntilAnotherClick) {
    start(R"([{"players_current":1,"players_max":8,"name":"Zeta","identifier":"qbx://127.0.0.1:1"},
              {"players_current":2,"players_max":8,"name":"beta","identifier":"qbx://127.0.0.1:2"},
              {"players_current":3,"players_max":8,"name":"Hexcairn","identifier":"qbx://127.0.0.1:3"},
              {"players_current":4,"players_max":8,"name":"Alpha","identifier":"qbx://127.0.0.1:4"}])");
    ASSERT_TRUE(frames_until([&] { return rows() == 4; }));
    ui.frames(2);
    const std::vector<std::string> by_name = {"Alpha", "beta", "Hexcairn", "Zeta"};
    ASSERT_TRUE(ui.click("Name"));
    EXPECT_EQ(table_order(), by_name);
    // Answers of the pinger, and its end, as its thread hands them over.
    hud_serverlist_ping_result(nullptr, 0.2f, "qbx://127.0.0.1:4");
    ServerEntry lan = server("Lan", 0, 8, 3, "LAN");
    hud_serverlist_ping_result(&lan, 0.003f, nullptr);
    hud_serverlist_ping_done();
    ui.frames(3);
    EXPECT_EQ(table_order(), (std::vector<std::string>{"Alpha", "beta", "Hexcairn", "Lan", "Zeta"}));
    // A fresh list keeps the chosen order too.
    ASSERT_TRUE(ui.click("Refresh"));
    ASSERT_TRUE(frames_until([&] { return rows() >= 4; }));
    ui.frames(2);
    std::vector<std::string> refreshed = table_order();
    refreshed.erase(std::remove(refreshed.begin(), refreshed.end(), "Lan"), refreshed.end());
    EXPECT_EQ(refreshed, by_name);
    // Another column is the player's new choice.
    ASSERT_TRUE(ui.click("Players"));
    hud_serverlist_ping_done();
    ui.frames(3);
    refreshed = table_order();
    refreshed.erase(std::remove(refreshed.begin(), refreshed.end(), "Lan"), refreshed.end());
    EXPECT_EQ(refreshed, (std::vector<std::string>{"Alpha", "Hexcairn", "beta", "Zeta"}));
    std::lock_guard<std::mutex> guard(server_list_lock);
    ::run.server_list.sort_column = SERVERLIST_SORT_DEFAULT;
}

TEST_F(Browser, NoticesHoldTheBrowserOnlyUntilClosed) {
    web.route("/version", {200, "OK", {}, "v9.9.9"});
    snprintf(settings.version_url, sizeof settings.version_url, "%s", web.url("/version").c_str());
    start("[]");
    chat_popup("Server closed", 10.0f, 0x0000FF);  // as a connection that ended leaves it
    ASSERT_TRUE(frames_until([&] { return web.requests("/version") >= 1; }));
    ui.frames(10);
    // What just happened first; while it is up the browser beneath takes nothing.
    EXPECT_TRUE(window_shown("Disconnected from server"));
    EXPECT_FALSE(window_shown("NEW CLIENT VERSION AVAILABLE!"));
    auto typing_is_refused = [&] {
        ui.click("address");
        ui.type("abc");
        return ::run.address_input[0] == 0;
    };
    EXPECT_TRUE(typing_is_refused());
    // Each is closed with its button; then the update has its turn, modal too.
    ASSERT_TRUE(ui.click("Close notice"));
    EXPECT_FALSE(window_shown("Disconnected from server"));
    ASSERT_TRUE(window_shown("NEW CLIENT VERSION AVAILABLE!"));
    EXPECT_TRUE(typing_is_refused());
    ASSERT_TRUE(ui.click("Close"));
    EXPECT_FALSE(window_shown("NEW CLIENT VERSION AVAILABLE!"));
    // Then the browser is the player's again, frame after frame.
    ASSERT_TRUE(ui.click("address"));
    for (char c : std::string("abc")) {
        hud_ui_input.text(hud_serverlist.ui_context, std::string(1, c).c_str());
        ui.frames(3);
    }
    EXPECT_STREQ(::run.address_input, "abc");
    settings.version_url[0] = 0;
}

// Back in the browser (after a game, say) the field starts empty: every server shows again.
TEST_F(Browser, TheBrowserOpensWithAnEmptyField) {
    start("[]");
    snprintf(::run.address_input, sizeof ::run.address_input, "%s", "Server 3");
    hud_init();
    EXPECT_STREQ(::run.address_input, "");
}

TEST_F(Browser, ANoticesTitleBarIsTheStylesTitleHeight) {
    start("[]");
    chat_popup("Server closed", 10.0f, 0x0000FF);
    for (int height : {600, 1200, 900}) {
        ui.width = height * 4 / 3;
        ui.height = height;
        ui.frames(3);
        ImVec4 bar;
        ASSERT_TRUE(ui.rect("Disconnected from server", &bar)) << height;
        EXPECT_EQ((int)bar.w, imui_sizes(height).title_height) << height;
    }
    chat_popup("", 0.0f, 0);
}

// The browser drawn at 800 x 600: what a player reads is painted whole, to its last glyph.
struct BrowserPixels : Browser {
    std::vector<uint8_t> image;
    void SetUp() override {
        if (!gl_test_context(800, 600)) GTEST_SKIP() << "no display for an OpenGL context";
    }
    void draw(const char* name) {
        for (int i = 0; i < 3; i++) {
            glClearColor(0, 0, 0, 1);
            glClear(GL_COLOR_BUFFER_BIT);
            gl_test_ortho(800, 600);
            hud_draw_widgets(hud_active, 800, 600);
        }
        image = gl_test_read_pixels(800, 600);
        gl_test_save(name, image, 800, 600);
    }
    // Light pixels of the rectangle x0..x1, y0..y1 (top-left origin, as the widgets place).
    int ink(float x0, float y0, float x1, float y1) {
        int n = 0;
        for (int y = std::max(0, (int)y0); y < std::min(600, (int)y1); y++)
            for (int x = std::max(0, (int)x0); x < std::min(800, (int)x1); x++) {
                uint32_t p = gl_test_pixel(image, 800, x, 599 - y);
                n += (p & 0xFF) > 150 && (p >> 8 & 0xFF) > 150 && (p >> 16 & 0xFF) > 150;
            }
        return n;
    }
    // The text marked `label` has ink at its end: in its last line, and for one line also in
    // its last glyph's width. A text cut by its window or column has none there.
    void expect_whole(const char* label) {
        ImVec4 r;
        ASSERT_TRUE(ui.rect(label, &r)) << label;
        const float line = (float)imui_text_height(600);
        EXPECT_GT(ink(r.x, r.y + r.w - line, r.x + r.z, r.y + r.w), 5) << label << ": its last line";
        if (r.w < 1.5f * line) {
            EXPECT_GT(ink(r.x + r.z - 8, r.y, r.x + r.z, r.y + r.w), 2) << label << ": its last glyph";
        }
        EXPECT_LE(r.x + r.z, 800) << label;
        EXPECT_LE(r.y + r.w, 600) << label;
    }
    // The item marked `label` lies wholly in the part of window `title` that is shown.
    void expect_inside(const char* label, const char* title) {
        ImVec4 r;
        ASSERT_TRUE(ui.rect(label, &r)) << label;
        ImGuiContext* saved = ImGui::GetCurrentContext();
        ImGui::SetCurrentContext(hud_serverlist.ui_context);
        ImGuiWindow* window = ImGui::FindWindowByName(title);
        ASSERT_NE(window, nullptr) << title;
        ImRect shown = window->InnerClipRect;
        ImGui::SetCurrentContext(saved);
        EXPECT_TRUE(shown.Contains(ImRect(r.x, r.y, r.x + r.z, r.y + r.w))) << label << " in " << title;
    }
};

TEST_F(BrowserPixels, EveryNoticeIsReadableWholeAt800x600) {
    start("[]");
    draw("browser_fetching");
    expect_whole("table notice");
    settings.server_list_url[0] = 0;  // no list: the local network only
    hud_switch(&hud_serverlist);
    draw("browser_no_list");
    expect_whole("table notice");
    expect_whole("No servers");
    // Notices with the longest texts they are given.
    chat_popup("Kicked: an operator removed you from this server for flooding the chat, come back later",
               10.0f, 0x0000FF);
    draw("browser_disconnected");
    expect_whole("notice text");
    expect_inside("Close notice", "Disconnected from server");
    std::string folder(60, 'f');
    std::filesystem::create_directory(folder);
    hud_serverlist_join(folder.c_str(), nullptr);
    draw("browser_not_a_map");
    expect_whole("notice text");
    expect_inside("Close notice", "Could not open the map");
    chat_popup("", 0.0f, 0);
}

TEST_F(BrowserPixels, TheUpdateNoticeAndTheTotalsOfEveryRowAreReadableWhole) {
    web.route("/version", {200, "OK", {}, "v9.9.9"});
    snprintf(settings.version_url, sizeof settings.version_url, "%s", web.url("/version").c_str());
    start(R"([{"players_current":1,"players_max":8,"name":"Alpha","identifier":"qbx://127.0.0.1:1"},
              {"players_current":2,"players_max":8,"name":"Beta","identifier":"qbx://127.0.0.1:2"}])");
    ASSERT_TRUE(frames_until([&] { return rows() == 2 && web.requests("/version") >= 1; }));
    ServerEntry lan = server("Basement", 5, 8, 3, "LAN");
    hud_serverlist_ping_result(&lan, 0.003f, nullptr);  // found on the local network
    ui.frames(10);
    draw("browser_update");
    expect_whole("8 players on 3 servers");
    expect_whole("update text");
    expect_inside("Close", "NEW CLIENT VERSION AVAILABLE!");
    settings.version_url[0] = 0;
}

}  // namespace
