// Feeds arbitrary bytes to the browser's document readers, as a list or news service might send
// them: every record they give must hold terminated texts within its fields and, for news, a
// picture whose pixels match its size.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "core/log.h"
#include "net/listing.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    log_set_level(LOG_FATAL);  // rejections are expected here
    // An exact-size copy, so that any read past the end is caught.
    std::vector<char> body(data, data + size);
    for (const ServerEntry& e : listing_servers(body.data(), body.size())) {
        if (!memchr(e.name, 0, sizeof e.name) || !memchr(e.identifier, 0, sizeof e.identifier)) abort();
        if (strncmp(e.identifier, "qbx://", 6) != 0 || e.ping != -1) abort();
    }
    for (const ListingNews& n : listing_news(body.data(), body.size())) {
        if (!memchr(n.caption, 0, sizeof n.caption) || !memchr(n.url, 0, sizeof n.url)) abort();
        if (n.width <= 0 || n.height <= 0 || (unsigned)n.width > LISTING_IMAGE_SIDE_MAX ||
            n.rgba.size() != (size_t)n.width * (size_t)n.height * 4)
            abort();
    }
    return 0;
}
