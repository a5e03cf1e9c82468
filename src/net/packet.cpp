#include "net/packet.h"

#include <algorithm>
#include <bit>
#include <cstring>

#include "build_commit.h"

#if defined(__linux__)
#define PACKET_CLIENT_OS "Linux"
#elif defined(_WIN32)
#define PACKET_CLIENT_OS "Windows"
#elif defined(__APPLE__)
#define PACKET_CLIENT_OS "macOS"
#elif defined(__FreeBSD__)
#define PACKET_CLIENT_OS "FreeBSD"
#else
#define PACKET_CLIENT_OS "Unknown"
#endif

// Each packet's layout is one `fields` function below that names the record's fields in wire
// order. It is run with a Reader to decode and with a Writer to encode, so a field can never be
// read in one order and written in another. `io(a, b, ...)` takes plain fields, whose wire type
// is their C type (uint8_t u8, int8_t i8, uint32_t u32, int32_t i32, float f32, float[3] three
// f32); texts, padding, counted arrays and optional tails have helpers of their own.

namespace {

// Reads fields one after the other. Every read checks that its bytes are there; the first one
// that is not fails the whole decoding, leaves its field as it was and stops all further reads,
// so no layout can read past the payload whatever its length.
struct Reader {
    const uint8_t* data;
    int length;
    int offset = 0;
    bool ok = data != nullptr;

    bool take(int n) {
        if (!ok || length - offset < n) ok = false;
        return ok;
    }
    uint32_t le32() {
        const uint8_t* b = data + offset;
        offset += 4;
        return (uint32_t)b[0] | (uint32_t)b[1] << 8 | (uint32_t)b[2] << 16 | (uint32_t)b[3] << 24;
    }
    void get(uint8_t& v) {
        if (take(1)) v = data[offset++];
    }
    void get(int8_t& v) {
        if (take(1)) v = (int8_t)data[offset++];
    }
    void get(uint32_t& v) {
        if (take(4)) v = le32();
    }
    void get(int32_t& v) {
        if (take(4)) v = (int32_t)le32();
    }
    void get(float& v) {
        if (take(4)) v = std::bit_cast<float>(le32());
    }
    void get(float (&v)[3]) {
        for (float& f : v) get(f);
    }
    template <class... F>
    void operator()(F&... f) {
        (get(f), ...);
    }

    // A text that runs to its first zero byte or to the end of the packet, cut to the field.
    template <size_t N>
    void text(char (&field)[N]) {
        if (!take(0)) return;
        int rest = length - offset;
        packet_text_copy(field, (int)N, data + offset, rest);
        const void* zero = std::memchr(data + offset, 0, (size_t)rest);
        offset = zero ? (int)((const uint8_t*)zero - data) + 1 : length;
    }
    // The text that ends the packet: read like any other, written without its zero byte.
    template <size_t N>
    void text_to_end(char (&field)[N]) {
        text(field);
    }
    // A text in a field of `bytes` bytes, zero-padded and not necessarily zero-terminated.
    template <size_t N>
    void fixed_text(char (&field)[N], int bytes) {
        if (!take(bytes)) return;
        packet_text_copy(field, (int)N, data + offset, bytes);
        offset += bytes;
    }
    void padding(int bytes) {
        if (take(bytes)) offset += bytes;
    }
    // All the bytes left: a view into the payload.
    void rest(std::span<const uint8_t>& view) {
        if (!take(0)) return;
        view = std::span<const uint8_t>(data + offset, (size_t)(length - offset));
        offset = length;
    }
    // A count that the layout bounds: a larger value on the wire reads as `most`.
    void count(uint8_t& v, int most) {
        get(v);
        v = (uint8_t)std::min((int)v, most);
    }
    // Up to `most` records: the first `required` must be there, later ones are read while whole.
    template <class T>
    void records(T* items, int required, int most) {
        for (int i = 0; i < most && ok; i++) {
            T item{};
            int at = offset;
            fields(*this, item);
            if (!ok && i >= required) {
                ok = true;
                offset = at;
                return;
            }
            items[i] = item;
        }
    }
    // Fields that follow only when the payload holds them all; `present` tells whether they did.
    template <class F>
    void optional(uint8_t& present, F read) {
        if (!ok) return;
        int at = offset;
        read();
        present = ok;
        if (!ok) {
            ok = true;
            offset = at;
        }
    }
};

// Appends fields to the payload; the mirror of Reader, helper for helper.
struct Writer {
    std::vector<uint8_t>& out;

    void le32(uint32_t v) {
        for (int i = 0; i < 4; i++) out.push_back((uint8_t)(v >> (8 * i)));
    }
    void put(uint8_t v) { out.push_back(v); }
    void put(int8_t v) { out.push_back((uint8_t)v); }
    void put(uint32_t v) { le32(v); }
    void put(int32_t v) { le32((uint32_t)v); }
    void put(float v) { le32(std::bit_cast<uint32_t>(v)); }
    void put(const float (&v)[3]) {
        for (float f : v) put(f);
    }
    template <class... F>
    void operator()(const F&... f) {
        (put(f), ...);
    }

    template <size_t N>
    void text(const char (&field)[N]) {
        text_to_end(field);
        out.push_back(0);
    }
    template <size_t N>
    void text_to_end(const char (&field)[N]) {
        out.insert(out.end(), field, field + strnlen(field, N));
    }
    template <size_t N>
    void fixed_text(const char (&field)[N], int bytes) {
        size_t n = std::min(strnlen(field, N), (size_t)bytes);
        out.insert(out.end(), field, field + n);
        padding(bytes - (int)n);
    }
    void padding(int bytes) { out.insert(out.end(), (size_t)bytes, 0); }
    void rest(std::span<const uint8_t> view) { out.insert(out.end(), view.begin(), view.end()); }
    void count(uint8_t v, int) { put(v); }
    template <class T>
    void records(T* items, int, int most) {
        for (int i = 0; i < most; i++) fields(*this, items[i]);
    }
    template <class F>
    void optional(uint8_t present, F write) {
        if (present) write();
    }
};

// Counts the bytes of a layout of plain fields.
struct Measure {
    int size = 0;
    template <class... F>
    void operator()(const F&...) {
        size += (int)(sizeof(F) + ... + 0);
    }
};

// The layouts, in the order of the packet ids.

template <class Io> void fields(Io& io, PacketPositionData& p) { io(p.x, p.y, p.z); }
template <class Io> void fields(Io& io, PacketOrientationData& p) { io(p.x, p.y, p.z); }

// Which form a world update has and how many entries it holds comes from its length (see
// packet_decode_world_update); the 24-byte form's player ids are the entries' places.
template <class Io>
void fields(Io& io, PacketWorldUpdateEntry& e, bool with_id) {
    if (with_id) io(e.player_id);
    io(e.pos, e.dir);
}
template <class Io>
void fields(Io& io, PacketWorldUpdate& p) {
    for (PacketWorldUpdateEntry& e : p.entries) fields(io, e, p.with_ids);
}

template <class Io> void fields(Io& io, PacketInputData& p) { io(p.player_id, p.keys); }
template <class Io> void fields(Io& io, PacketWeaponInput& p) { io(p.player_id, p.buttons); }
template <class Io> void fields(Io& io, PacketSetHP& p) { io(p.health, p.type, p.x, p.y, p.z); }
template <class Io> void fields(Io& io, PacketHit& p) { io(p.player_id, p.hit_type); }
template <class Io> void fields(Io& io, PacketGrenade& p) { io(p.player_id, p.fuse, p.pos, p.vel); }
template <class Io> void fields(Io& io, PacketSetTool& p) { io(p.player_id, p.tool); }
template <class Io> void fields(Io& io, PacketSetColor& p) { io(p.player_id, p.blue, p.green, p.red); }

template <class Io>
void fields(Io& io, PacketExistingPlayer& p) {
    io(p.player_id, p.team, p.weapon, p.held_item, p.kills, p.blue, p.green, p.red);
    io.text(p.name);
}

template <class Io> void fields(Io&, PacketShortPlayerData&) {}
template <class Io> void fields(Io& io, PacketMoveObject& p) { io(p.object_id, p.team, p.x, p.y, p.z); }

template <class Io>
void fields(Io& io, PacketCreatePlayer& p) {
    io(p.player_id, p.weapon, p.team, p.x, p.y, p.z);
    io.text(p.name);
}

template <class Io> void fields(Io& io, PacketBlockAction& p) { io(p.player_id, p.action, p.x, p.y, p.z); }
template <class Io> void fields(Io& io, PacketBlockLine& p) { io(p.player_id, p.sx, p.sy, p.sz, p.ex, p.ey, p.ez); }

// A carried intel's 12 bytes are its carrier's id and padding; a lying one's are its position.
template <class Io>
void fields(Io& io, PacketIntel& intel, bool carried) {
    if (carried) {
        io(intel.carrier);
        io.padding(11);
    } else {
        io(intel.pos);
    }
}

template <class Io>
void fields(Io& io, PacketCtfState& c) {
    io(c.team_score[0], c.team_score[1], c.capture_limit, c.intel_flags);
    for (int t = 0; t < 2; t++) fields(io, c.intel[t], c.intel_flags >> t & 1);
    io(c.base[0], c.base[1]);
}

template <class Io> void fields(Io& io, PacketTerritory& t) { io(t.x, t.y, t.z, t.team); }

// All 16 records are on the wire; only the first `territory_count` must be.
template <class Io>
void fields(Io& io, PacketTcState& tc) {
    io.count(tc.territory_count, PACKET_TERRITORY_MAX);
    io.records(tc.territory, tc.territory_count, PACKET_TERRITORY_MAX);
}

// Any other mode has no mode data.
template <class Io>
void fields(Io& io, PacketStateData& p) {
    io(p.player_id, p.fog_blue, p.fog_green, p.fog_red);
    for (int t = 0; t < 2; t++) io(p.team_blue[t], p.team_green[t], p.team_red[t]);
    for (int t = 0; t < 2; t++) io.fixed_text(p.team_name[t], PACKET_TEAM_NAME_SIZE - 1);
    io(p.mode);
    if (p.mode == GAMEMODE_CTF) fields(io, p.ctf);
    if (p.mode == GAMEMODE_TC) fields(io, p.tc);
}

template <class Io>
void fields(Io& io, PacketKillAction& p) {
    io(p.victim_id, p.killer_id, p.kill_type, p.respawn_time);
}

template <class Io>
void fields(Io& io, PacketChatMessage& p) {
    io(p.player_id, p.chat_type);
    io.text(p.text);
}

// The CRC and name follow only in the long form; 1 to 3 bytes after the size are no whole CRC
// and make the short form.
template <class Io>
void fields(Io& io, PacketMapStart& p) {
    io(p.map_size);
    io.optional(p.has_crc, [&] {
        io(p.crc);
        io.text(p.name);
    });
}

template <class Io> void fields(Io& io, PacketMapChunk& p) { io.rest(p.data); }
template <class Io> void fields(Io& io, PacketPlayerLeft& p) { io(p.player_id); }
template <class Io> void fields(Io& io, PacketTerritoryCapture& p) { io(p.territory, p.winning, p.team); }
template <class Io> void fields(Io& io, PacketProgressBar& p) { io(p.territory, p.team, p.rate, p.progress); }
template <class Io> void fields(Io& io, PacketIntelCapture& p) { io(p.player_id, p.winning); }
template <class Io> void fields(Io& io, PacketIntelPickup& p) { io(p.player_id); }
template <class Io> void fields(Io& io, PacketIntelDrop& p) { io(p.player_id, p.x, p.y, p.z); }
template <class Io> void fields(Io&, PacketRestock&) {}
template <class Io> void fields(Io& io, PacketFogColor& p) { io(p.unused, p.blue, p.green, p.red); }
template <class Io> void fields(Io& io, PacketWeaponReload& p) { io(p.player_id, p.ammo, p.reserve); }
template <class Io> void fields(Io& io, PacketChangeTeam& p) { io(p.player_id, p.team); }
template <class Io> void fields(Io& io, PacketChangeWeapon& p) { io(p.player_id, p.weapon); }
template <class Io> void fields(Io& io, PacketHandshakeInit& p) { io.rest(p.data); }
template <class Io> void fields(Io& io, PacketMapCached& p) { io(p.cached); }
template <class Io> void fields(Io& io, PacketHandshakeReturn& p) { io.rest(p.data); }
template <class Io> void fields(Io&, PacketVersionGet&) {}

template <class Io>
void fields(Io& io, PacketVersionSend& p) {
    io(p.client, p.major, p.minor, p.revision);
    io.text_to_end(p.text);
}

template <class Io> void fields(Io& io, PacketExtension& e) { io(e.id, e.version); }

template <class Io>
void fields(Io& io, PacketExtInfo& p) {
    io(p.count);
    io.records(p.extensions, p.count, p.count);
}

// Decoding starts from a cleared record, so what the payload does not hold is zero.
template <class T>
int decode_record(const uint8_t* payload, int length, T* out) {
    *out = T{};
    Reader r{payload, length};
    fields(r, *out);
    return r.ok;
}
int decode_record(const uint8_t* payload, int length, PacketWorldUpdate* out) {
    return packet_decode_world_update(payload, length, 0, out);
}

// The layouts only read a record they are given to encode.
template <class T>
void encode_record(const T& in, std::vector<uint8_t>& out) {
    Writer w{out};
    fields(w, const_cast<T&>(in));
}

int world_entry_size(bool with_id) {
    Measure m;
    PacketWorldUpdateEntry e{};
    fields(m, e, with_id);
    return m.size;
}

bool world_update_fits(int length, bool with_ids) { return length > 0 && length % world_entry_size(with_ids) == 0; }

constexpr int WORLD_SLOTS = 256;

}  // namespace

void packet_text_copy(char* field, int size, const void* text, int length) {
    if (size <= 0) return;
    int n = 0;
    if (text && length > 0) {
        const void* zero = std::memchr(text, 0, (size_t)length);
        n = zero ? (int)((const char*)zero - (const char*)text) : length;
    }
    n = std::min(n, size - 1);
    if (n > 0) std::memcpy(field, text, (size_t)n);
    field[n] = 0;
}

int packet_decode_world_update(const uint8_t* payload, int length, int protocol_version, PacketWorldUpdate* out) {
    out->entries.clear();
    if (!payload || length <= 0) return 0;
    bool with_ids;
    if (protocol_version == PACKET_PROTOCOL_VERSION && world_update_fits(length, false))
        with_ids = false;
    else if (protocol_version == PACKET_PROTOCOL_VERSION_FALLBACK && world_update_fits(length, true))
        with_ids = true;
    else if (world_update_fits(length, false))
        with_ids = false;
    else if (world_update_fits(length, true))
        with_ids = true;
    else
        return 0;
    // Only 256 player slots exist; the id form names them, so it is bounded by its length.
    int n = length / world_entry_size(with_ids);
    if (!with_ids) n = std::min(n, WORLD_SLOTS);
    out->with_ids = with_ids;
    out->entries.assign((size_t)n, PacketWorldUpdateEntry{});
    for (int i = 0; i < n; i++) out->entries[(size_t)i].player_id = (uint8_t)i;
    Reader r{payload, length};
    fields(r, *out);
    return r.ok;
}

#define PACKET_DEFINE(T)                                                          \
    int packet_decode(const uint8_t* payload, int length, T* out) {               \
        return decode_record(payload, length, out);                               \
    }                                                                             \
    void packet_encode(const T& in, std::vector<uint8_t>& out) { encode_record(in, out); }
PACKET_RECORDS(PACKET_DEFINE)
#undef PACKET_DEFINE

PacketVersionSend packet_client_version() {
    PacketVersionSend v{};
    v.client = PACKET_CLIENT_ID;
    v.major = PACKET_CLIENT_MAJOR;
    v.minor = PACKET_CLIENT_MINOR;
    v.revision = PACKET_CLIENT_REVISION;
    static const char text[] = "Hexcairn (" PACKET_CLIENT_OS ") " HEXCAIRN_COMMIT;
    packet_text_copy(v.text, sizeof v.text, text, sizeof text);
    return v;
}

PacketExtInfo packet_client_extensions() {
    PacketExtInfo e{};
    e.count = 3;
    for (int i = 0; i < 3; i++) e.extensions[i] = {(uint8_t)(PACKET_EXTENSION_PACKETLESS + i), 1};
    return e;
}
