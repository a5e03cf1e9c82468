/*
 * Turns downloaded JSON bytes into plain records. parse_array reduces a document to an array,
 * empty when it is unusable, so listing_servers and listing_news need only walk its elements,
 * dropping bad ones and keeping the rest in order. Server fields go through read_text and
 * read_number, which replace bad values with defaults; news pictures go through listing_base64 and
 * then LodePNG to become RGBA pixels. No state is kept between calls.
 */
#include "net/listing.h"

#include <lodepng.h>
#include <nlohmann/json.hpp>

#include <cmath>
#include <cstdio>
#include <cstdlib>

#include "core/log.h"

namespace {

// A text field of an entry: cut to its size; empty when missing or no text.
void read_text(const nlohmann::json& object, const char* key, char* out, size_t size, int index) {
    out[0] = 0;
    auto it = object.find(key);
    if (it == object.end()) return;
    if (!it->is_string()) {
        log_warn("Server list entry %i: \"%s\" is not a text, read as empty", index, key);
        return;
    }
    snprintf(out, size, "%s", it->get_ref<const std::string&>().c_str());
}

// A count of an entry: 0 when missing, no number or out of range.
int32_t read_number(const nlohmann::json& object, const char* key, int index) {
    auto it = object.find(key);
    if (it == object.end()) return 0;
    // A value of the wrong type becomes NAN, which fails both comparisons below and so takes the
    // same path as one out of range. The bounds themselves are valid, -1 included, and a fraction
    // is cut: 12.9 gives 12.
    double value = it->is_number() ? it->get<double>() : NAN;
    if (!(value >= -1.0 && value <= 1000000.0)) {
        log_warn("Server list entry %i: \"%s\" is no count, read as 0", index, key);
        return 0;
    }
    return (int32_t)value;
}

// A downloaded document as a JSON array; anything else is an empty one, with a warning.
nlohmann::json parse_array(const char* body, size_t size, const char* what) {
    // No body reads as an empty one (the range must not run from a text to a null end).
    const char* begin = body ? body : "";
    // With exceptions off, malformed text gives a discarded value, which is no array and so falls
    // through to the warning.
    nlohmann::json document = nlohmann::json::parse(begin, begin + (body ? size : 0), nullptr, false);
    if (document.is_array()) return document;
    log_warn("The %s is not a JSON array (%zu bytes): ignored", what, size);
    return nlohmann::json::array();
}

}  // namespace

std::vector<ServerEntry> listing_servers(const char* body, size_t size) {
    std::vector<ServerEntry> entries;
    nlohmann::json document = parse_array(body, size, "server list");
    int index = 0;
    for (const nlohmann::json& element : document) {
        // Counted before any drop, so warnings give the element's place in the document, from 0.
        int i = index++;
        if (!element.is_object()) {
            log_warn("Server list entry %i dropped: not an object", i);
            continue;
        }
        // Only the address is needed to join; anything else missing reads as 0 or empty.
        auto id = element.find("identifier");
        const std::string* address = id != element.end() && id->is_string() ? &id->get_ref<const std::string&>() : nullptr;
        // An address too long is dropped rather than cut, since a cut one would no longer be the
        // same address; >= leaves room for the terminating zero.
        if (!address || address->compare(0, 6, "qbx://") != 0 || address->size() >= sizeof(ServerEntry::identifier)) {
            log_warn("Server list entry %i dropped: no qbx:// address of at most %zu characters", i,
                     sizeof(ServerEntry::identifier) - 1);
            continue;
        }
        ServerEntry e{};
        e.ping = -1;
        e.players_current = read_number(element, "players_current", i);
        e.players_max = read_number(element, "players_max", i);
        read_text(element, "name", e.name, sizeof e.name, i);
        read_text(element, "map", e.map, sizeof e.map, i);
        read_text(element, "game_mode", e.game_mode, sizeof e.game_mode, i);
        snprintf(e.identifier, sizeof e.identifier, "%s", address->c_str());
        read_text(element, "country", e.country, sizeof e.country, i);
        entries.push_back(e);
    }
    return entries;
}

std::vector<uint8_t> listing_base64(const std::string& text) {
    std::vector<uint8_t> out;
    out.reserve(text.size() * 3 / 4);
    uint32_t bits = 0;
    int count = 0;
    for (unsigned char c : text) {
        int v = c >= 'A' && c <= 'Z' ? c - 'A'
                : c >= 'a' && c <= 'z' ? c - 'a' + 26
                : c >= '0' && c <= '9' ? c - '0' + 52
                : c == '+' ? 62 : c == '/' ? 63 : -1;
        if (v < 0) continue;
        // Six bits per character: "TWFu" is 19, 22, 5, 46, together 0x4D616E, which leaves as the
        // bytes 77, 97 and 110.
        bits = bits << 6 | (uint32_t)v;
        if (++count == 4) {
            out.push_back((uint8_t)(bits >> 16));
            out.push_back((uint8_t)(bits >> 8));
            out.push_back((uint8_t)bits);
            bits = 0;
            count = 0;
        }
    }
    // The leftover count stands in for the padding. Two characters hold 12 bits, one byte and 4
    // spare: "TQ" is 19 * 64 + 16 = 1232, and 1232 >> 4 = 77. Three hold 18 bits, two bytes and 2
    // spare. A single one is too short for a byte and is dropped.
    if (count == 2) out.push_back((uint8_t)(bits >> 4));
    if (count == 3) {
        out.push_back((uint8_t)(bits >> 10));
        out.push_back((uint8_t)(bits >> 2));
    }
    return out;
}

std::vector<ListingNews> listing_news(const char* body, size_t size) {
    std::vector<ListingNews> items;
    nlohmann::json document = parse_array(body, size, "news document");
    int index = 0;
    for (const nlohmann::json& element : document) {
        // Counts kept items, so dropped ones do not use up the limit.
        if (items.size() >= LISTING_NEWS_MAX) break;
        int k = index++;
        if (!element.is_object()) continue;
        ListingNews item{};
        auto text = [&](const char* key) {
            auto it = element.find(key);
            return it != element.end() && it->is_string() ? it->get<std::string>() : std::string();
        };
        auto number = [&](const char* key) {
            auto it = element.find(key);
            return it != element.end() && it->is_number() ? it->get<double>() : 0.0;
        };
        snprintf(item.caption, sizeof item.caption, "%s", text("caption").c_str());
        snprintf(item.url, sizeof item.url, "%s", text("url").c_str());
        double tile = number("tilesize");
        item.tilesize = (float)(tile > 0.1 && tile < 10.0 ? tile : 1.0);
        // A number past what converts to an integer (or no number) is no colour: black.
        const double colour = number("color");
        // The bound comes first because converting a double outside the int64_t range is
        // undefined; NaN fails it too. The mask keeps the low 24 bits: 4279312947 (0xFF112233)
        // becomes 0x112233.
        item.color = std::fabs(colour) < 9.0e18 ? (int32_t)((int64_t)colour & 0xFFFFFF) : 0;
        std::vector<uint8_t> png = listing_base64(text("image"));
        unsigned char* pixels = nullptr;
        unsigned width = 0, height = 0;
        unsigned error = 0;
        // The header alone tells the size: a picture too large is never decoded.
        LodePNGState state;
        lodepng_state_init(&state);
        error = lodepng_inspect(&width, &height, &state, png.data(), png.size());
        lodepng_state_cleanup(&state);
        // 1000 is this function's own code for a bad size, told apart from LodePNG's below. A
        // picture that passes needs at most 2048 x 2048 x 4 = 16777216 bytes of pixels.
        if (!error && (width > LISTING_IMAGE_SIDE_MAX || height > LISTING_IMAGE_SIDE_MAX || !width || !height)) error = 1000;
        if (!error) error = lodepng_decode32(&pixels, &width, &height, png.data(), png.size());
        if (error) {
            // Still null when decoding was never reached, which free accepts.
            free(pixels);
            log_warn("News item %i dropped: its image is no usable PNG (%s)", k,
                     error == 1000 ? "too large" : error < 109 ? lodepng_error_text(error) : "unknown error code");
            continue;
        }
        item.width = (int32_t)width;
        item.height = (int32_t)height;
        // The cast makes the whole product size_t; the copy lets LodePNG's buffer be freed at
        // once.
        item.rgba.assign(pixels, pixels + (size_t)width * height * 4);
        free(pixels);
        items.push_back(std::move(item));
    }
    return items;
}
