#include "ui/serverlist.h"

#define GLFW_INCLUDE_NONE  // the window and its keys, not the GL header
#include <GLFW/glfw3.h>
#include <imgui.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <strings.h>
#include <filesystem>

#include "core/config.h"
#include "core/file.h"
#include "core/log.h"
#include "game/chat.h"
#include "core/window.h"
#include "game/camera.h"
#include "game/game.h"
#include "game/player.h"
#include "net/download.h"
#include "net/http.h"
#include "net/listing.h"
#include "net/network.h"
#include "net/recorder.h"
#include "ui/favourites.h"
#include "ui/imui.h"
#include "ui/menu_prompt.h"
#include "ui/run.h"
#include "world/map.h"

std::mutex server_list_lock;

// A failed server list is asked for again after this long, not at once: a server that is down
// must not be hammered every frame.
static const float LIST_RETRY_SECONDS = 5.0f;
// While the browser is open the local network is asked again this often, so that a server
// started later shows up without a refresh.
static const float DISCOVERY_SECONDS = 5.0f;

// A news item of the browser: the document's item and its picture as a texture.
struct NewsItem {
    ListingNews entry;
    Texture image;
};

// From one init of the screen to the next (the news for the whole run).
static struct {
    HttpRequest* list_request;
    HttpRequest* version_request;
    HttpRequest* news_request;
    bool list_failed;
    float list_retry_time;
    float discovery_time;
    bool update_available;
    bool news_loaded;
    std::vector<NewsItem> news;
    bool joining;  // a connection asked for here is being made
    std::string join_address;  // its address, kept among the recent servers once joined
    const char* notice_title;  // of the notice window while the popup message is shown
} browser;

static const char* const NOTICE_DISCONNECTED = "Disconnected from server";
static const char* const NOTICE_NOT_CONNECTED = "Could not connect";
static const char* const NOTICE_NOT_OPENED = "Could not open the map";

// ---- the table's order ----

// Texts the player reads compare without regard to case ("alpha" before "Beta"); texts equal
// but for case by their bytes, so that the order is still total.
static int compare_text(const char* a, const char* b) {
    int folded = strcasecmp(a, b);
    return folded ? folded : strcmp(a, b);
}

static bool default_before(const ServerEntry& a, const ServerEntry& b) {
    // The favourites first, then the servers joined lately, newest first.
    const int rank_a = favourites_rank(a.identifier), rank_b = favourites_rank(b.identifier);
    if (rank_a != rank_b) return rank_a < rank_b;
    bool lan_a = !strcmp(a.country, "LAN"), lan_b = !strcmp(b.country, "LAN");
    if (lan_a != lan_b) return lan_a;
    if (a.players_current != b.players_current) return a.players_current > b.players_current;
    if (a.ping != b.ping) return a.ping < b.ping;  // -1, unmeasured, first
    return compare_text(a.name, b.name) < 0;
}

void serverlist_sort_default(std::vector<ServerEntry>& entries) {
    std::stable_sort(entries.begin(), entries.end(), default_before);
}

void serverlist_sort_column(std::vector<ServerEntry>& entries, int column) {
    // Rows equal in the chosen column keep the default order among themselves.
    serverlist_sort_default(entries);
    auto by = [&](auto before) { std::stable_sort(entries.begin(), entries.end(), before); };
    switch (column) {
        case 0: by([](const ServerEntry& a, const ServerEntry& b) { return a.players_current > b.players_current; }); break;
        case 1: by([](const ServerEntry& a, const ServerEntry& b) { return compare_text(a.name, b.name) < 0; }); break;
        case 2: by([](const ServerEntry& a, const ServerEntry& b) { return compare_text(a.map, b.map) < 0; }); break;
        case 3: by([](const ServerEntry& a, const ServerEntry& b) { return compare_text(a.game_mode, b.game_mode) < 0; }); break;
        case 4: by([](const ServerEntry& a, const ServerEntry& b) { return a.ping < b.ping; }); break;
        default: break;
    }
}

bool serverlist_matches(const ServerEntry& e, const char* filter) {
    if (!filter || !filter[0]) return true;
    return strcasestr(e.name, filter) || strcasestr(e.identifier, filter) || strcasestr(e.map, filter) ||
           strcasestr(e.game_mode, filter);
}

void serverlist_status(const std::vector<ServerEntry>& entries, char* out, size_t size) {
    // Every row the table lists counts, those found on the local network too.
    int players = 0;
    for (const ServerEntry& e : entries) players += e.players_current > 0 ? e.players_current : 0;
    if (entries.empty())
        snprintf(out, size, "No servers");
    else
        snprintf(out, size, "%i player%s on %zu server%s", players, players == 1 ? "" : "s", entries.size(),
                 entries.size() == 1 ? "" : "s");
}

bool serverlist_dim(const ServerEntry& e) { return e.players_current <= 0 || e.players_current >= e.players_max; }

uint32_t serverlist_ping_colour(int ping, bool dim) {
    uint32_t k = dim ? 127 : 255;
    if (ping < 110) return k << 8 | 0xFF000000u;
    if (ping < 200) return k | k << 8 | 0xFF000000u;
    return k | 0xFF000000u;
}

std::string serverlist_players_text(const ServerEntry& e) {
    if (e.players_current < 0) return "-";
    return std::to_string(e.players_current) + "/" + std::to_string(e.players_max);
}

std::string serverlist_ping_text(const ServerEntry& e) {
    if (e.ping >= 0) return std::to_string(e.ping) + "ms";
    return serverlist_kept(e) && e.players_current < 0 ? "-" : "?";
}

const std::vector<int>& serverlist_filtered(const char* filter) {
    static std::vector<int> rows;
    static std::string last_filter;
    static unsigned last_version = ~0u;
    static size_t last_count = ~(size_t)0;
    if (last_version != run.server_list.version || last_count != run.server_list.entries.size() || last_filter != filter) {
        rows.clear();
        for (int i = 0; i < (int)run.server_list.entries.size(); i++)
            if (serverlist_matches(run.server_list.entries[(size_t)i], filter)) rows.push_back(i);
        last_filter = filter;
        last_version = run.server_list.version;
        last_count = run.server_list.entries.size();
    }
    return rows;
}

// ---- the servers the player keeps ----

bool serverlist_kept(const ServerEntry& e) {
    return !e.country[0] && favourites_rank(e.identifier) <= FAVOURITES_RECENT_MAX;
}

void serverlist_add_kept(std::vector<ServerEntry>& entries) {
    std::vector<std::string> kept = run.favourites.starred;
    kept.insert(kept.end(), run.favourites.recent.begin(), run.favourites.recent.end());
    for (const std::string& address : kept) {
        if (address.size() >= sizeof(ServerEntry{}.identifier)) continue;
        auto same = [&](const ServerEntry& e) { return address == e.identifier; };
        if (std::any_of(entries.begin(), entries.end(), same)) continue;
        // Known by its address until it answers; the wide map column says why it is empty (the
        // ping column is too narrow for the words).
        ServerEntry e{};
        snprintf(e.map, sizeof e.map, "%s", SERVERLIST_NO_ANSWER);
        e.players_current = -1;
        e.ping = -1;
        snprintf(e.identifier, sizeof e.identifier, "%s", address.c_str());
        const char* scheme = strstr(e.identifier, "://");
        snprintf(e.name, sizeof e.name, "%s", scheme ? scheme + 3 : e.identifier);
        entries.push_back(e);
    }
}

// Every kept row is asked for its description; the caller starts the pinger.
static void ping_kept() {
    std::vector<std::string> identifiers;
    {
        std::lock_guard<std::mutex> guard(server_list_lock);
        for (const ServerEntry& e : run.server_list.entries)
            if (serverlist_kept(e)) identifiers.push_back(e.identifier);
    }
    char host[NETWORK_HOST_SIZE];
    int port = 0;
    for (const std::string& identifier : identifiers)
        if (network_parse_address(identifier.c_str(), host, sizeof host, &port))
            ping_enqueue_description(host, port, identifier.c_str());
}

// A LAN find names its host as the socket layer stores it ("qbx://16777343:32887"); the same
// server as a player names it ("qbx://127.0.0.1:32887"), or the identifier unchanged.
static std::string dotted_identifier(const char* identifier) {
    unsigned long host = 0;
    unsigned port = 0;
    char rest = 0;
    if (sscanf(identifier, "qbx://%lu:%u%c", &host, &port, &rest) != 2 || host > 0xFFFFFFFFul) return identifier;
    // Stored in network order: its bytes in memory are the address's from the first.
    const uint32_t stored = (uint32_t)host;
    unsigned char b[4];
    memcpy(b, &stored, sizeof b);
    char out[40];
    snprintf(out, sizeof out, "qbx://%u.%u.%u.%u:%u", b[0], b[1], b[2], b[3], port);
    return out;
}

// ---- the pinger's callbacks (pinger thread) ----

void hud_serverlist_ping_result(const ServerEntry* entry, float seconds, const char* identifier) {
    std::lock_guard<std::mutex> guard(server_list_lock);
    std::vector<ServerEntry>& entries = run.server_list.entries;
    if (entry) {
        // A server that answers the discovery again replaces its own row, as a kept server's
        // description replaces its row (a kept server found on the network too is one row).
        const std::string dotted = dotted_identifier(entry->identifier);
        auto same = std::find_if(entries.begin(), entries.end(), [&](const ServerEntry& e) {
            if (!strcmp(e.identifier, entry->identifier)) return !strcmp(e.country, "LAN") || serverlist_kept(e);
            return dotted == e.identifier && serverlist_kept(e);
        });
        if (same != entries.end()) {
            // A kept row stays the one the player named, by the address of servers.txt.
            const ServerEntry was = *same;
            *same = *entry;
            if (serverlist_kept(was)) {
                same->country[0] = 0;
                memcpy(same->identifier, was.identifier, sizeof same->identifier);
            }
        } else if (!identifier) {
            entries.push_back(*entry);
            log_info("Found a server on the local network: %s (%s, %i ms)", entry->name, entry->identifier, entry->ping);
        }
    } else if (identifier) {
        for (ServerEntry& e : entries)
            if (!strcmp(e.identifier, identifier)) {
                e.ping = (int32_t)std::ceil(seconds * 1000.0f);
                break;
            }
    }
    // Sorted before the table is next drawn, not here: a thousand answers arriving together
    // must not hold the table's lock for a thousand sorts while the frame waits for it.
    run.server_list.sort_pending = true;
    run.server_list.version++;
}

void hud_serverlist_ping_done() {
    std::lock_guard<std::mutex> guard(server_list_lock);
    run.server_list.sort_pending = true;
    run.server_list.version++;
}

void serverlist_sort_if_pending() {
    if (!run.server_list.sort_pending) return;
    serverlist_sort_column(run.server_list.entries, run.server_list.sort_column);
    run.server_list.sort_pending = false;
    run.server_list.version++;
}

// ---- joining ----

int hud_serverlist_join(const char* address, const char* name) {
    if (!address || !address[0]) return 0;
    char title[160];
    // Only a regular file is read as a map: a folder or a device typed here is no map, and
    // reading it as one would end the program.
    std::error_code error;
    std::filesystem::file_status status = std::filesystem::status(address, error);
    if (std::filesystem::exists(status)) {
        FILE* readable = std::filesystem::is_regular_file(status) ? fopen(address, "rb") : nullptr;
        if (!readable) {
            char text[CHAT_TEXT];
            snprintf(text, sizeof text, "'%.64s' is no map file that can be read", address);
            log_warn("%s", text);
            browser.notice_title = NOTICE_NOT_OPENED;
            chat_popup(text, 10.0f, 0x0000FF);
            return 0;
        }
        fclose(readable);
        int size = 0;
        unsigned char* bytes = file_load(address, &size);
        // The same way into the world as a downloaded map: shown once wholly meshed.
        download_open_map(bytes, (size_t)size);
        free(bytes);
        game.camera.mode = CAM_FIRST_PERSON;
        if (Player* local = local_player()) {
            Player& p = *local;
            p.pos.x = MAP_SIZE_X / 2.0f;
            p.pos.y = MAP_HEIGHT - 1.0f;
            p.pos.z = MAP_SIZE_Z / 2.0f;
        }
        snprintf(title, sizeof title, "%s", address);
        window_title(title);
        hud_switch(&hud_game);
        return 1;
    }
    window_title(name);
    // The name recordings of this game carry: the row's, else the address after its scheme.
    const char* scheme = strstr(address, "://");
    recorder_set_server(name && name[0] ? name : scheme ? scheme + 3 : address);
    browser.joining = network_connect_start(address) != 0;
    // Kept as the browser's rows name servers, with the scheme.
    browser.join_address = strstr(address, "://") ? address : std::string("qbx://") + address;
    if (!browser.joining) {
        serverlist_connect_failed();
        return 0;
    }
    return 1;
}

void serverlist_connect_failed() {
    browser.notice_title = NOTICE_NOT_CONNECTED;
    chat_popup(network_connect_message(), 10.0f, 0x0000FF);
    window_title(nullptr);
}

// Frame by frame while a join asked for here is under way: the game takes over once the server
// accepted; a failure or a cancel leaves the browser with its reason.
static void poll_join() {
    if (!browser.joining) return;
    int status = network_connect_status();
    if (status == NETWORK_CONNECT_PENDING) return;
    browser.joining = false;
    if (status == NETWORK_CONNECT_DONE) {
        favourites_joined(browser.join_address.c_str());
        hud_switch(&hud_game);
    }
    else if (status == NETWORK_CONNECT_FAILED)
        serverlist_connect_failed();
    else
        window_title(nullptr);
}

static void draw_connecting(float scale) {
    if (!browser.joining || network_connect_status() != NETWORK_CONNECT_PENDING) return;
    float width = ImGui::GetIO().DisplaySize.x;
    ImGui::SetNextWindowPos(ImVec2((float)(int)((width - 300 * scale) / 2), (float)(int)(250 * scale)));
    ImGui::SetNextWindowSize(ImVec2((float)(int)(300 * scale), (float)(int)(100 * scale)));
    ImGui::SetNextWindowFocus();
    ImGuiWindowFlags flags = ImGuiWindowFlags_NoResize | ImGuiWindowFlags_NoCollapse | ImGuiWindowFlags_NoMove |
                             ImGuiWindowFlags_NoSavedSettings;
    if (ImGui::Begin("Connecting", nullptr, flags)) {
        ImGui::TextWrapped("Connecting to %s...", network_connect_target());
        if (ImGui::Button("Cancel (Escape)", ImVec2(-1.0f, 0))) network_connect_cancel();
        imui_mark("Cancel");
    }
    ImGui::End();
}

static void serverlist_keyboard(int id, int action, int, int raw_key) {
    // Escape cancels a connection being made (on its press, its release then does nothing
    // more), else asks whether to quit.
    static bool cancelled = false;
    if (raw_key == GLFW_KEY_ESCAPE && action == GLFW_PRESS && browser.joining) {
        network_connect_cancel();
        cancelled = true;
        return;
    }
    if (menu_prompt_key(id, action, raw_key)) return;
    if (raw_key != GLFW_KEY_ESCAPE || action != GLFW_RELEASE) return;
    if (!cancelled) menu_prompt_quit_toggle();
    cancelled = false;
}

// ---- the screen ----

static void free_request(HttpRequest*& request) {
    http_request_free(request);
    request = nullptr;
}

static void start_list_request() {
    browser.list_failed = false;
    if (settings.server_list_url[0]) browser.list_request = http_request_get(settings.server_list_url);
}

static void serverlist_init() {
    log_info("Server browser opened");
    favourites_load();
    ping_reset();
    network_disconnect();
    // A notice shown from now on is a disconnect's, unless a join asked for here fails.
    browser.notice_title = NOTICE_DISCONNECTED;
    browser.joining = false;
    window_title(nullptr);
    window_mouse_mode(1);
    {
        std::lock_guard<std::mutex> guard(server_list_lock);
        run.server_list.entries.clear();
        serverlist_add_kept(run.server_list.entries);
        serverlist_sort_column(run.server_list.entries, run.server_list.sort_column);
        run.server_list.version++;
    }
    ping_kept();
    browser.update_available = false;
    free_request(browser.list_request);
    free_request(browser.version_request);
    start_list_request();
    if (settings.version_url[0]) browser.version_request = http_request_get(settings.version_url);
    if (!browser.news_loaded && !browser.news_request && settings.news_url[0])
        browser.news_request = http_request_get(settings.news_url);
    run.address_input[0] = 0;
    // The local network is searched even without a public list.
    snprintf(ping_lan.address, sizeof ping_lan.address, "%s", settings.lan_address);
    ping_run(hud_serverlist_ping_done, hud_serverlist_ping_result);
    browser.discovery_time = window_time();
}

static void list_arrived(const HttpRequest* request) {
    std::vector<ServerEntry> fetched = listing_servers(http_body(request), http_body_size(request));
    ping_reset();
    std::vector<std::string> identifiers;
    {
        std::lock_guard<std::mutex> guard(server_list_lock);
        // Servers of the local network found meanwhile stay, and the kept servers the list
        // does not hold (one it holds is its row).
        std::vector<ServerEntry> stay;
        for (const ServerEntry& e : run.server_list.entries) {
            auto listed = [&](const ServerEntry& f) { return !strcmp(f.identifier, e.identifier); };
            if (!strcmp(e.country, "LAN") || (serverlist_kept(e) && std::none_of(fetched.begin(), fetched.end(), listed)))
                stay.push_back(e);
        }
        run.server_list.entries = std::move(stay);
        for (const ServerEntry& e : fetched) {
            run.server_list.entries.push_back(e);
            identifiers.push_back(e.identifier);
        }
        serverlist_sort_column(run.server_list.entries, run.server_list.sort_column);
        run.server_list.version++;
    }
    // Outside the table's lock: the pinger's lock comes first.
    char host[NETWORK_HOST_SIZE];
    int port = 0;
    for (const std::string& identifier : identifiers)
        if (network_parse_address(identifier.c_str(), host, sizeof host, &port)) ping_enqueue(host, port, identifier.c_str());
    ping_kept();
    ping_run(hud_serverlist_ping_done, hud_serverlist_ping_result);
}

// The items with their pictures as textures; those of an earlier document are let go.
static void news_arrived(const HttpRequest* request) {
    for (NewsItem& item : browser.news) free(item.image.pixels);
    browser.news.clear();
    for (ListingNews& entry : listing_news(http_body(request), http_body_size(request))) {
        NewsItem item{std::move(entry), {}};
        uint8_t* pixels = (uint8_t*)malloc(item.entry.rgba.size());
        CHECK_ALLOCATION(pixels);
        memcpy(pixels, item.entry.rgba.data(), item.entry.rgba.size());
        item.entry.rgba = {};
        texture_from_pixels(&item.image, item.entry.width, item.entry.height, pixels);
        browser.news.push_back(std::move(item));
    }
    browser.news_loaded = true;
}

static void poll_requests() {
    if (window_time() - browser.discovery_time >= DISCOVERY_SECONDS && !ping_running()) {
        ping_kept();
        ping_run(hud_serverlist_ping_done, hud_serverlist_ping_result);
        browser.discovery_time = window_time();
    }
    if (browser.news_request) {
        int status = http_request_poll(browser.news_request);
        if (status == HTTP_COMPLETED) {
            news_arrived(browser.news_request);
        }
        if (status != HTTP_PENDING) free_request(browser.news_request);
    }
    if (browser.version_request) {
        int status = http_request_poll(browser.version_request);
        if (status == HTTP_COMPLETED) {
            const char* body = http_body(browser.version_request);
            log_info("newest game version: %.64s", body);
            log_info("current game version: %s", WINDOW_VERSION);
            browser.update_available = strcmp(body, WINDOW_VERSION) != 0;
        }
        if (status != HTTP_PENDING) free_request(browser.version_request);
    }
    if (browser.list_request) {
        int status = http_request_poll(browser.list_request);
        if (status == HTTP_COMPLETED) list_arrived(browser.list_request);
        if (status == HTTP_FAILED) {
            browser.list_failed = true;
            browser.list_retry_time = window_time() + LIST_RETRY_SECONDS;
        }
        if (status != HTTP_PENDING) free_request(browser.list_request);
    } else if (browser.list_failed && window_time() >= browser.list_retry_time) {
        start_list_request();
    }
}

static void icon_button_face(const char* label, int icon, ImVec2 at, ImVec2 size) {
    float text_height = hud_text_height();
    float label_width = hud_text_width(label);
    float x = at.x + (size.x - label_width - text_height) / 2;
    float y = at.y + (size.y - text_height) / 2;
    hud_icon(icon, x, y, text_height, text_height);
    ImGui::GetWindowDrawList()->AddText(ImVec2(x + text_height, y), ImGui::GetColorU32(ImGuiCol_Text), label);
}

// A button with an icon before its label; true when clicked.
static bool icon_button(const char* label, int icon, float width) {
    ImVec2 at = ImGui::GetCursorScreenPos();
    ImGui::PushID(label);
    bool clicked = ImGui::Button("##button", ImVec2(width, 0));
    ImGui::PopID();
    imui_mark(label);
    icon_button_face(label, icon, at, ImGui::GetItemRectSize());
    return clicked;
}

static void centred_text(const char* text) {
    float width = ImGui::GetContentRegionAvail().x, text_width = hud_text_width(text);
    if (width > text_width) ImGui::SetCursorPosX(ImGui::GetCursorPosX() + (width - text_width) / 2);
    ImGui::TextUnformatted(text);
}

static void draw_news() {
    float height = (float)(int)(0.3f * ImGui::GetIO().DisplaySize.y);
    ImGui::BeginChild("News", ImVec2(-1.0f, height), false, ImGuiWindowFlags_HorizontalScrollbar);
    float tile_height = (float)(int)(height - 4.125f * hud_text_height());
    const char* join_url = nullptr;
    const char* join_caption = nullptr;
    for (size_t k = 0; k < browser.news.size(); k++) {
        NewsItem& item = browser.news[k];
        if (k) ImGui::SameLine();
        ImGui::BeginGroup();
        ImGui::PushID((int)k);
        ImVec2 at = ImGui::GetCursorScreenPos();
        float tile_width = (float)(int)(item.entry.tilesize * tile_height);
        if (ImGui::InvisibleButton("##tile", ImVec2(tile_width > 1 ? tile_width : 1, tile_height > 1 ? tile_height : 1))) {
            join_url = item.entry.url;
            join_caption = item.entry.caption;
        }
        hud_icon(32 + (int)k, at.x, at.y, tile_width, tile_height);
        ImGui::PushStyleColor(ImGuiCol_Text, (ImU32)item.entry.color | 0xFF000000u);
        ImGui::PushTextWrapPos(at.x - ImGui::GetWindowPos().x + tile_width);
        ImGui::TextUnformatted(item.entry.caption);
        ImGui::PopTextWrapPos();
        ImGui::PopStyleColor();
        ImGui::PopID();
        ImGui::EndGroup();
    }
    ImGui::EndChild();
    if (join_url) {
        if (!strncmp(join_url, "qbx://", 6))
            hud_serverlist_join(join_url, join_caption);
        else
            file_url_open(join_url);
    }
}

static const char* const column_names[5] = {"Players", "Name", "Map", "Mode", "Ping"};
static const float column_shares[4] = {0.12f, 0.418f, 0.22f, 0.117f};

// The columns and the header row of buttons that sort by them.
static void table_header() {
    float w = ImGui::GetContentRegionAvail().x;
    for (int c = 0; c < 4; c++) ImGui::TableSetupColumn(column_names[c], ImGuiTableColumnFlags_WidthFixed, (float)(int)(w * column_shares[c]));
    ImGui::TableSetupColumn(column_names[4], ImGuiTableColumnFlags_WidthStretch);
    ImGui::TableSetupScrollFreeze(0, 1);
    ImGui::TableNextRow();
    for (int c = 0; c < 5; c++) {
        ImGui::TableSetColumnIndex(c);
        if (ImGui::Button(column_names[c], ImVec2(-FLT_MIN, 0))) {
            std::lock_guard<std::mutex> guard(server_list_lock);
            // The player's choice holds through ping results and new lists until another click.
            run.server_list.sort_column = c;
            serverlist_sort_column(run.server_list.entries, c);
            run.server_list.version++;
        }
        imui_mark(column_names[c]);
    }
}

// The table; the server clicked (if any) is copied out, to be joined once the lock is released.
static bool draw_table(ServerEntry* clicked) {
    bool joined = false;
    bool empty;
    {
        std::lock_guard<std::mutex> guard(server_list_lock);
        empty = run.server_list.entries.empty();
    }
    ImGuiTableFlags flags = ImGuiTableFlags_RowBg | ImGuiTableFlags_NoSavedSettings | ImGuiTableFlags_SizingFixedFit |
                            ImGuiTableFlags_NoPadOuterX;
    // Without rows the table is its header alone, and the word on why it is empty goes below
    // it, across the whole width, not into one column that would cut it.
    if (empty) {
        if (ImGui::BeginTable("servers", 5, flags)) {
            table_header();
            ImGui::EndTable();
        }
        ImGui::Spacing();
        const char* why = settings.server_list_url[0] ? "Fetching servers..."
                                                      : "No server list is set: servers on the local network only";
        ImGui::PushTextWrapPos(0.0f);
        centred_text(why);
        ImGui::PopTextWrapPos();
        imui_mark("table notice");
        return false;
    }
    if (!ImGui::BeginTable("servers", 5, flags | ImGuiTableFlags_ScrollY, ImVec2(-1.0f, -1.0f))) return false;
    table_header();
    std::lock_guard<std::mutex> guard(server_list_lock);
    serverlist_sort_if_pending();
    {
        const std::vector<int>& rows = serverlist_filtered(run.address_input);
        ImGuiListClipper clipper;
        clipper.Begin((int)rows.size());
        while (!joined && clipper.Step()) {
            for (int r = clipper.DisplayStart; r < clipper.DisplayEnd && !joined; r++) {
                const ServerEntry& e = run.server_list.entries[(size_t)rows[(size_t)r]];
                bool dim = serverlist_dim(e);
                ImGui::TableNextRow();
                ImGui::TableSetColumnIndex(0);
                ImGui::PushStyleColor(ImGuiCol_Text, dim ? IM_COL32(115, 115, 115, 255) : IM_COL32(230, 230, 230, 255));
                ImGui::PushID(r);
                std::string players = serverlist_players_text(e);
                // A click on the row joins, unless it was on the star (decided below).
                const bool row_click = ImGui::Selectable("##row", false, ImGuiSelectableFlags_SpanAllColumns);
                imui_mark(e.name);
                ImGui::SameLine(0, 0);
                centred_text(players.c_str());
                ImGui::TableSetColumnIndex(1);
                // The star before the name keeps the server among the favourites (a second
                // click lets it go): yellow when starred.
                const bool starred = favourites_starred(e.identifier);
                const ImVec2 star_at = ImGui::GetCursorScreenPos();
                ImGui::PushStyleColor(ImGuiCol_Text, starred ? IM_COL32(255, 210, 0, 255) : IM_COL32(140, 140, 140, 255));
                ImGui::TextUnformatted(starred ? "*" : "+");
                ImGui::PopStyleColor();
                char star_mark[80];
                snprintf(star_mark, sizeof star_mark, "star %s", e.name);
                imui_mark(star_mark);
                ImGui::SameLine();
                const float star_end = ImGui::GetCursorScreenPos().x;
                ImGui::TextUnformatted(e.name);
                if (row_click) {
                    const float x = ImGui::GetIO().MouseClickedPos[0].x;
                    if (x >= star_at.x - ImGui::GetStyle().CellPadding.x && x < star_end) {
                        favourites_toggle(e.identifier);
                        run.server_list.sort_pending = true;
                    } else {
                        *clicked = e;
                        joined = true;
                    }
                }
                ImGui::TableSetColumnIndex(2);
                ImGui::TextUnformatted(e.map);
                ImGui::TableSetColumnIndex(3);
                centred_text(e.game_mode);
                ImGui::TableSetColumnIndex(4);
                ImGui::PushStyleColor(ImGuiCol_Text, serverlist_ping_colour(e.ping, dim));
                centred_text(serverlist_ping_text(e).c_str());
                ImGui::PopStyleColor();
                ImGui::PopID();
                ImGui::PopStyleColor();
            }
        }
        clipper.End();
    }
    ImGui::EndTable();
    return joined;
}

// Whether a notice the player has to answer first is up: the browser beneath takes no input
// until it is closed.
static bool modal_notice_shown() {
    bool popup = window_time() - game.chat.popup_time < game.chat.popup_duration;
    return browser.update_available || (popup && browser.notice_title == NOTICE_DISCONNECTED);
}

// A notice window of `width` at (centred, top), at least `height` tall and as tall as its text
// needs. It takes the keyboard focus on the frame it appears when `focus` is set, never after:
// once closed nothing of it holds on to the browser.
static bool notice_begin(const char* title, float width, float top, float height, bool* shown_last_frame, bool focus) {
    float screen_width = ImGui::GetIO().DisplaySize.x;
    ImGui::SetNextWindowPos(ImVec2((float)(int)((screen_width - width) / 2), (float)(int)top));
    ImGui::SetNextWindowSizeConstraints(ImVec2((float)(int)width, (float)(int)height),
                                        ImVec2((float)(int)width, ImGui::GetIO().DisplaySize.y));
    ImGui::SetNextWindowSize(ImVec2((float)(int)width, 0.0f));
    if (focus && !*shown_last_frame) ImGui::SetNextWindowFocus();
    *shown_last_frame = true;
    ImGuiWindowFlags flags = ImGuiWindowFlags_NoResize | ImGuiWindowFlags_NoCollapse | ImGuiWindowFlags_NoMove |
                             ImGuiWindowFlags_NoSavedSettings | ImGuiWindowFlags_AlwaysAutoResize;
    bool open = imui_window_begin(title, flags);
    imui_mark(title);  // its title bar
    return open;
}

static void draw_notices(float scale) {
    static bool update_shown = false, popup_shown = false;
    // One notice at a time, in the same place: what just happened first, then the update.
    bool popup = window_time() - game.chat.popup_time < game.chat.popup_duration;
    if (browser.update_available && !popup) {
        if (notice_begin("NEW CLIENT VERSION AVAILABLE!", 350 * scale, 200 * scale, 200 * scale, &update_shown, true)) {
            ImGui::TextWrapped("Your game is outdated and should be updated immediately. The newest version is on "
                               "the download page.");
            imui_mark("update text");
            float close = (float)(int)(1.6f * hud_text_width("Close"));
            float avail = ImGui::GetContentRegionAvail().x - ImGui::GetStyle().ItemSpacing.x;
            if (ImGui::Button("Go to website", ImVec2(avail - close, 0)) && settings.download_url[0])
                file_url_open(settings.download_url);
            ImGui::SameLine();
            if (ImGui::Button("Close", ImVec2(-1.0f, 0))) browser.update_available = false;
            imui_mark("Close");
        }
        ImGui::End();
    } else {
        update_shown = false;
    }
    if (popup) {
        const char* title = browser.notice_title ? browser.notice_title : NOTICE_DISCONNECTED;
        // A join that failed leaves the address field to the player, to mend the address.
        bool focus = title == NOTICE_DISCONNECTED;
        if (notice_begin(title, 300 * scale, 250 * scale, 100 * scale, &popup_shown, focus)) {
            ImGui::TextUnformatted("Reason:");
            ImGui::SameLine((float)(int)(1.5f * hud_text_width("Reason:")));
            ImGui::TextWrapped("%s", game.chat.popup_text);
            imui_mark("notice text");
            if (ImGui::Button("Close", ImVec2(-1.0f, 0))) game.chat.popup_duration = 0;
            imui_mark("Close notice");
        }
        ImGui::End();
    } else {
        popup_shown = false;
    }
}

static void serverlist_draw(ImGuiContext*, float, float scale_y) {
    char status[64];
    {
        std::lock_guard<std::mutex> guard(server_list_lock);
        serverlist_status(run.server_list.entries, status, sizeof status);
    }
    ServerEntry clicked{};
    bool join = false;
    std::string typed;
    // Beneath a notice to be answered first the browser is shown but takes no input.
    bool modal = modal_notice_shown() || menu_prompt_shown();
    ImGui::BeginDisabled(modal);
    if (hud_menu_begin(&hud_serverlist, status)) {
        if (browser.news_loaded && !browser.news.empty()) draw_news();
        if (hud_active == &hud_serverlist) {
            float spacing = ImGui::GetStyle().ItemSpacing.x;
            float refresh_width = (float)(int)(1.6f * hud_text_width("Refresh"));
            float join_width = (float)(int)(2.0f * hud_text_width("Join"));
            ImGui::SetNextItemWidth(ImGui::GetContentRegionAvail().x - refresh_width - join_width - 2 * spacing);
            if (ImGui::InputText("##address", run.address_input, sizeof run.address_input,
                                 ImGuiInputTextFlags_EnterReturnsTrue))
                typed = run.address_input;
            imui_mark("address");
            ImGui::SameLine();
            if (icon_button("Join", 16, join_width)) typed = run.address_input;
            ImGui::SameLine();
            bool refresh = icon_button("Refresh", 17, refresh_width);
            ImGui::BeginChild("Servers", ImVec2(-1.0f, -1.0f));
            join = draw_table(&clicked);
            ImGui::EndChild();
            // A new fetch while one is under way is refused.
            if (refresh && !browser.list_request) serverlist_init();
        }
        hud_menu_end();
    }
    ImGui::EndDisabled();
    draw_notices(scale_y);
    draw_connecting(scale_y);
    if (join)
        hud_serverlist_join(clicked.identifier, clicked.name);
    else if (!typed.empty())
        hud_serverlist_join(typed.c_str(), nullptr);
}

void serverlist_update() {
    if (hud_active != &hud_serverlist) return;
    poll_join();
    poll_requests();
}

static Texture* serverlist_icon(int id, bool* keep_square) {
    if (keep_square) *keep_square = id == 16 || id == 17;
    if (id == 16) return &textures.ui_join;
    if (id == 17) return &textures.ui_wait;
    if (id >= 32 && (size_t)(id - 32) < browser.news.size()) return &browser.news[(size_t)(id - 32)].image;
    return texture_ui_icon(id);
}

static void no_touch(int, int, double, double) {}

Hud hud_serverlist = {
    serverlist_init, nullptr, serverlist_draw, serverlist_keyboard, nullptr, nullptr, nullptr, no_touch, serverlist_icon,
    false,    // draws_world
    false,    // draws_own_player
    nullptr,  // ui_context: made by hud_init
};
