#pragma once
// The server browser (hud_serverlist): fetches the public server list, the newest version text
// and the news, pings the listed servers and finds those on the local network, shows them in a
// sortable, filterable table and joins the one clicked.
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include "net/ping.h"
#include "ui/hud.h"
#include "render/texture.h"

// The table, filled by the main thread and the pinger thread: every change, sort and the
// drawing of the rows happen under server_list_lock. `version` grows with every change.
struct ServerList {
    std::vector<ServerEntry> entries;
    unsigned version;
    bool sort_pending;  // ping results arrived: the order is restored before the next draw
    int sort_column;    // the column the player sorted by (serverlist_sort_column), or the default
};
// The table is run.server_list (ui/run.h).
extern std::mutex server_list_lock;

// Default order: "LAN" first, then more players, then lower ping (unmeasured first), then name
// (case ignored).
void serverlist_sort_default(std::vector<ServerEntry>& entries);
// The order of a header click: 0 players (descending), 1 name, 2 map, 3 mode (ascending, case
// ignored), 4 ping (ascending, unmeasured first); rows equal there, and every row for
// SERVERLIST_SORT_DEFAULT, in the default order.
constexpr int SERVERLIST_SORT_DEFAULT = -1;
void serverlist_sort_column(std::vector<ServerEntry>& entries, int column);
// Whether the filter text occurs in the name, identifier, map or mode (case ignored).
bool serverlist_matches(const ServerEntry& entry, const char* filter);
// The status beside the tabs: "%i players on %i servers" over every listed row, "No servers".
void serverlist_status(const std::vector<ServerEntry>& entries, char* out, size_t size);
// Empty (0 players) or full servers are drawn dimmed.
bool serverlist_dim(const ServerEntry& entry);
// A row of a server the player keeps (a favourite or a recent one) that no list and no LAN
// answer brought: pinged by its address, "no answer" until it answers.
bool serverlist_kept(const ServerEntry& entry);
// What a kept server's row says in the map column until the server answers.
#define SERVERLIST_NO_ANSWER "no answer"
// Adds a row for each favourite and recent server that has none yet (a listed one keeps its row).
void serverlist_add_kept(std::vector<ServerEntry>& entries);
// The colour of a ping cell (0xAABBGGRR): green below 110 ms (and while unmeasured), yellow
// below 200, red from 200; at half intensity when dim.
uint32_t serverlist_ping_colour(int ping, bool dim);
// The texts of the players and ping cells.
std::string serverlist_players_text(const ServerEntry& entry);
std::string serverlist_ping_text(const ServerEntry& entry);

// The browser's turn of the main loop, while it is the active screen: its HTTP requests (the
// list, the version, the news, a failed list asked for again), the periodic search of the local
// network and the join under way are polled here, so that drawing the screen only shows what
// they hold.
void serverlist_update();

// Restores the default order after ping results (under server_list_lock).
void serverlist_sort_if_pending();
// The pinger's callbacks (on its thread).
void hud_serverlist_ping_result(const ServerEntry* entry, float seconds, const char* identifier);
void hud_serverlist_ping_done();

// Joins the address (a server address, or the path of a VXL map file played without a server);
// name is shown in the window title (null: none). A map file opens at once; a server is
// connected to frame by frame ("Connecting to ..." with Escape to cancel) and the game screen
// takes over once it accepted. 1 when the map opened or the connection is under way; 0, with
// the reason on screen, for a text that is neither.
int hud_serverlist_join(const char* address, const char* name);
// Shows why the latest connection attempt failed (network_connect_message) on the browser.
void serverlist_connect_failed();

// The filtered rows (indices into server_list.entries) for the current filter, recomputed only
// when the list or the filter changed. Under server_list_lock.
const std::vector<int>& serverlist_filtered(const char* filter);

