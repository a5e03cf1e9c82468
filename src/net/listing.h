#pragma once
// The server browser's documents as records: the public server list (a JSON array of servers)
// and the news (a JSON array of items whose pictures are Base64 PNG files). Pure: bytes in,
// records out, no GL, no network; the browser turns the pictures into textures.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "net/ping.h"

// Parses a server list document: its entries in order (ping -1), texts cut to their fields, a
// missing or mistyped count read as 0 and a missing text as empty. A body that is no JSON array
// gives none, and an entry without a "qbx://" address that fits its field is dropped, both with
// a warning.
std::vector<ServerEntry> listing_servers(const char* body, size_t size);

// A news item: a picture tile with a caption and a link.
struct ListingNews {
    char caption[65];
    char url[129];
    float tilesize;  // the tile's width as a multiple of its height
    int32_t color;   // of the caption: red in bits 0..7, green 8..15, blue 16..23
    int32_t width, height;
    std::vector<uint8_t> rgba;  // the picture, width x height, rows top to bottom
};
// Most items a news document gives, and the longest side of a picture that is decoded.
constexpr size_t LISTING_NEWS_MAX = 16;
constexpr unsigned LISTING_IMAGE_SIDE_MAX = 2048;
// The items of a news document with their pictures decoded; items whose picture is no PNG (or
// one larger than LISTING_IMAGE_SIDE_MAX a side) are dropped with a warning.
std::vector<ListingNews> listing_news(const char* body, size_t size);
// Standard Base64 ("=" and anything outside the alphabet ignored).
std::vector<uint8_t> listing_base64(const std::string& text);
