// The browser's documents read into records: the server list and the news, bytes as a list or
// news service sends them.
#include "net/listing.h"

#include <gtest/gtest.h>

#include <iterator>
#include <string>
#include <vector>

namespace {

TEST(ListingServers, MissingFieldsReadAsDefaultsOnlyEntriesWithoutAnAddressAreDropped) {
    std::string body = R"([
        {"players_current":3,"players_max":32,"name":"Alpha","map":"hills","game_mode":"ctf",
         "identifier":"qbx://1.2.3.4:32887","country":"DE"},
        {"players_current":2.9,"players_max":12,"name":"Beta","map":"m","game_mode":"tc",
         "identifier":"qbx://16777343:32887","country":"US"},
        {"identifier":"qbx://10.0.0.9:32887"},
        {"players_current":"1","players_max":1e300,"name":5,"identifier":"qbx://a:2"},
        {"players_current":1,"players_max":12,"name":"0123456789012345678901234567890123","map":"m",
         "game_mode":"territory","identifier":"qbx://a:1","country":"USAX"},
        {"players_current":1,"players_max":12,"name":"Bad id","identifier":"http://a/"},
        {"players_current":1,"players_max":12,"name":"No id"},
        {"players_current":1,"name":"Long id","identifier":"qbx://0123456789012345678901234567:1"},
        [1,2], "text", null
    ])";
    std::vector<ServerEntry> entries = listing_servers(body.data(), body.size());
    ASSERT_EQ(entries.size(), 5u);
    struct {
        int players, max;
        const char *name, *map, *mode, *identifier, *country;
    } const want[] = {
        {3, 32, "Alpha", "hills", "ctf", "qbx://1.2.3.4:32887", "DE"},
        {2, 12, "Beta", "m", "tc", "qbx://16777343:32887", "US"},  // the count truncated
        {0, 0, "", "", "", "qbx://10.0.0.9:32887", ""},
        {0, 0, "", "", "", "qbx://a:2", ""},  // mistyped and out of range: as if missing
        {1, 12, "0123456789012345678901234567890", "m", "territo", "qbx://a:1", "USA"},  // cut
    };
    for (size_t i = 0; i < std::size(want); i++) {
        const ServerEntry& e = entries[i];
        EXPECT_EQ(e.players_current, want[i].players) << i;
        EXPECT_EQ(e.players_max, want[i].max) << i;
        EXPECT_STREQ(e.name, want[i].name) << i;
        EXPECT_STREQ(e.map, want[i].map) << i;
        EXPECT_STREQ(e.game_mode, want[i].mode) << i;
        EXPECT_STREQ(e.identifier, want[i].identifier) << i;
        EXPECT_STREQ(e.country, want[i].country) << i;
        EXPECT_EQ(e.ping, -1) << i;
    }
    for (std::string bad : std::vector<std::string>{"", "{}", "not json", "[1,", "{\"a\":[]}", std::string("[\0]", 3)})
        EXPECT_TRUE(listing_servers(bad.data(), bad.size()).empty()) << bad;
    // No body at all (an empty download) is an empty document, read within its bounds.
    EXPECT_TRUE(listing_servers(nullptr, 0).empty());
    EXPECT_TRUE(listing_news(nullptr, 0).empty());
}

TEST(ListingBase64, StandardAlphabetPaddingAndStrayCharactersIgnored) {
    const struct {
        const char* text;
        std::string bytes;
    } cases[] = {
        {"", ""},
        {"aGk=", "hi"},
        {"aGk", "hi"},  // padding is optional
        {"aGV5", "hey"},
        {"aGV5\r\naGk=", "heyhi"},  // line breaks and other strays are skipped
        {"a G V 5", "hey"},
        {"+/+/", "\xfb\xff\xbf"},
        {"Q", ""},           // a lone sixth of a byte is no byte
    };
    for (const auto& c : cases) {
        const std::vector<uint8_t> want(c.bytes.begin(), c.bytes.end());
        EXPECT_EQ(listing_base64(c.text), want) << c.text;
    }
}

// A 2 x 1 PNG (a red, then a green pixel) and the header of one 4096 pixels wide, as Base64.
const char* const red_green_png =
    "iVBORw0KGgoAAAANSUhEUgAAAAIAAAABCAYAAAD0In+KAAAADklEQVR42mP4z8DwHwQBEPgD/VP9jxkAAAAASUVORK5CYII=";
const char* const wide_png_header = "iVBORw0KGgoAAAANSUhEUgAAEAAAAAABCAYAAABeIWt8";

TEST(ListingNews, ItemsWithTheirPicturesDecodedOthersDropped) {
    const std::string body = std::string(R"([
        {"caption":"Tournament","url":"qbx://1.2.3.4:32887","tilesize":2,"color":255,"image":")") +
                             red_green_png + R"("},
        {"caption":"Broken","url":"http://x/","image":"bm90IGEgcG5n"},
        {"caption":"Huge","image":")" + wide_png_header + R"("},
        {"caption":"Odd","tilesize":40,"color":1e300,"image":")" + red_green_png + R"("},
        5, "text"
    ])";
    const std::vector<ListingNews> items = listing_news(body.data(), body.size());
    ASSERT_EQ(items.size(), 2u);
    EXPECT_STREQ(items[0].caption, "Tournament");
    EXPECT_STREQ(items[0].url, "qbx://1.2.3.4:32887");
    EXPECT_FLOAT_EQ(items[0].tilesize, 2.0f);
    EXPECT_EQ(items[0].color, 255);
    ASSERT_EQ(items[0].width, 2);
    ASSERT_EQ(items[0].height, 1);
    EXPECT_EQ(items[0].rgba, (std::vector<uint8_t>{255, 0, 0, 255, 0, 255, 0, 255}));
    // A tile size out of reason is one tile, a colour that is no 24-bit number none.
    EXPECT_STREQ(items[1].caption, "Odd");
    EXPECT_FLOAT_EQ(items[1].tilesize, 1.0f);
    EXPECT_EQ(items[1].color, 0);
    for (std::string bad : std::vector<std::string>{"", "{}", "[1,", "null"})
        EXPECT_TRUE(listing_news(bad.data(), bad.size()).empty()) << bad;
    // At most LISTING_NEWS_MAX items are kept.
    std::string many = "[";
    for (size_t i = 0; i < LISTING_NEWS_MAX + 3; i++)
        many += std::string(i ? "," : "") + R"({"caption":"n","image":")" + red_green_png + R"("})";
    many += "]";
    EXPECT_EQ(listing_news(many.data(), many.size()).size(), LISTING_NEWS_MAX);
}

}  // namespace
