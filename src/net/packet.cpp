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

namespace {

// Reads fields one after the other from a payload whose length has been checked beforehand.
struct Reader {
    const uint8_t* data;
    int length;
    int offset;

    uint8_t u8() { return data[offset++]; }
    uint32_t u32() {
        uint32_t v = (uint32_t)data[offset] | (uint32_t)data[offset + 1] << 8 |
                     (uint32_t)data[offset + 2] << 16 | (uint32_t)data[offset + 3] << 24;
        offset += 4;
        return v;
    }
    int32_t i32() { return (int32_t)u32(); }
    float f32() { return std::bit_cast<float>(u32()); }
    void f32x3(float out[3]) {
        for (int i = 0; i < 3; i++) out[i] = f32();
    }
    // A text field that runs to the first zero byte or to the end of the packet.
    void text(char* field, int size) {
        int rest = length - offset;
        packet_text_copy(field, size, data + offset, rest);
        const void* zero = std::memchr(data + offset, 0, rest);
        offset = zero ? (int)((const uint8_t*)zero - data) + 1 : length;
    }
    // A fixed-size text field of `bytes` bytes, not necessarily zero-terminated.
    void fixed_text(char* field, int size, int bytes) {
        packet_text_copy(field, size, data + offset, bytes);
        offset += bytes;
    }
};

struct Writer {
    std::vector<uint8_t>& out;

    void u8(uint8_t v) { out.push_back(v); }
    void u32(uint32_t v) {
        for (int i = 0; i < 4; i++) out.push_back((uint8_t)(v >> (8 * i)));
    }
    void i32(int32_t v) { u32((uint32_t)v); }
    void f32(float v) { u32(std::bit_cast<uint32_t>(v)); }
    void f32x3(const float v[3]) {
        for (int i = 0; i < 3; i++) f32(v[i]);
    }
    void bytes(std::span<const uint8_t> data) { out.insert(out.end(), data.begin(), data.end()); }
    // The text up to its terminator (or the field's end), then a zero byte when `terminate`.
    void text(const char* field, int size, bool terminate) {
        int n = (int)strnlen(field, (size_t)size);
        out.insert(out.end(), field, field + n);
        if (terminate) out.push_back(0);
    }
    void fixed_text(const char* field, int size, int bytes) {
        int n = std::min((int)strnlen(field, (size_t)size), bytes);
        out.insert(out.end(), field, field + n);
        out.insert(out.end(), (size_t)(bytes - n), 0);
    }
    void zeros(int n) { out.insert(out.end(), (size_t)n, 0); }
};

// A reader over the payload when it holds at least `fixed` bytes.
bool start(const uint8_t* payload, int length, int fixed, Reader* r) {
    if (!payload || length < fixed) return false;
    *r = Reader{payload, length, 0};
    return true;
}

constexpr int WORLD_ENTRY = 24;
constexpr int WORLD_ENTRY_ID = 25;
constexpr int WORLD_SLOTS = 256;
constexpr int STATE_FIXED = 31;
constexpr int CTF_DATA = 52;
constexpr int TERRITORY_RECORD = 13;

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

// Position and orientation share one layout.
int packet_decode(const uint8_t* payload, int length, PacketPositionData* out) {
    Reader r;
    if (!start(payload, length, 12, &r)) return 0;
    out->x = r.f32();
    out->y = r.f32();
    out->z = r.f32();
    return 1;
}
void packet_encode(const PacketPositionData& in, std::vector<uint8_t>& out) {
    Writer w{out};
    w.f32(in.x);
    w.f32(in.y);
    w.f32(in.z);
}

int packet_decode(const uint8_t* payload, int length, PacketOrientationData* out) {
    PacketPositionData p;
    if (!packet_decode(payload, length, &p)) return 0;
    *out = {p.x, p.y, p.z};
    return 1;
}
void packet_encode(const PacketOrientationData& in, std::vector<uint8_t>& out) {
    packet_encode(PacketPositionData{in.x, in.y, in.z}, out);
}

namespace {
bool world_update_fits(int length, bool with_ids) {
    if (with_ids) return length > WORLD_ENTRY && length % WORLD_ENTRY_ID == 0;
    return length > 0 && length % WORLD_ENTRY == 0;
}

void world_update_read(const uint8_t* payload, int length, bool with_ids, PacketWorldUpdate* out) {
    Reader r{payload, length, 0};
    out->with_ids = with_ids;
    // Only 256 player slots exist; the id form names them, so it is bounded by its length.
    int n = with_ids ? length / WORLD_ENTRY_ID : std::min(length / WORLD_ENTRY, WORLD_SLOTS);
    out->entries.resize((size_t)n);
    for (int i = 0; i < n; i++) {
        PacketWorldUpdateEntry& e = out->entries[(size_t)i];
        e.player_id = with_ids ? r.u8() : (uint8_t)i;
        r.f32x3(e.pos);
        r.f32x3(e.dir);
    }
}
}  // namespace

int packet_decode(const uint8_t* payload, int length, PacketWorldUpdate* out) {
    return packet_decode_world_update(payload, length, 0, out);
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
    world_update_read(payload, length, with_ids, out);
    return 1;
}
void packet_encode(const PacketWorldUpdate& in, std::vector<uint8_t>& out) {
    Writer w{out};
    for (const PacketWorldUpdateEntry& e : in.entries) {
        if (in.with_ids) w.u8(e.player_id);
        w.f32x3(e.pos);
        w.f32x3(e.dir);
    }
}

// The many two-byte layouts: a player id (or object number) and one value.
namespace {
bool decode_pair(const uint8_t* payload, int length, uint8_t* a, uint8_t* b) {
    Reader r;
    if (!start(payload, length, 2, &r)) return false;
    *a = r.u8();
    *b = r.u8();
    return true;
}
void encode_pair(uint8_t a, uint8_t b, std::vector<uint8_t>& out) {
    out.push_back(a);
    out.push_back(b);
}
}  // namespace

int packet_decode(const uint8_t* payload, int length, PacketInputData* out) {
    return decode_pair(payload, length, &out->player_id, &out->keys);
}
void packet_encode(const PacketInputData& in, std::vector<uint8_t>& out) { encode_pair(in.player_id, in.keys, out); }

int packet_decode(const uint8_t* payload, int length, PacketWeaponInput* out) {
    return decode_pair(payload, length, &out->player_id, &out->buttons);
}
void packet_encode(const PacketWeaponInput& in, std::vector<uint8_t>& out) {
    encode_pair(in.player_id, in.buttons, out);
}

int packet_decode(const uint8_t* payload, int length, PacketSetHP* out) {
    Reader r;
    if (!start(payload, length, 14, &r)) return 0;
    out->health = r.u8();
    out->type = r.u8();
    out->x = r.f32();
    out->y = r.f32();
    out->z = r.f32();
    return 1;
}
void packet_encode(const PacketSetHP& in, std::vector<uint8_t>& out) {
    Writer w{out};
    w.u8(in.health);
    w.u8(in.type);
    w.f32(in.x);
    w.f32(in.y);
    w.f32(in.z);
}

int packet_decode(const uint8_t* payload, int length, PacketHit* out) {
    return decode_pair(payload, length, &out->player_id, &out->hit_type);
}
void packet_encode(const PacketHit& in, std::vector<uint8_t>& out) { encode_pair(in.player_id, in.hit_type, out); }

int packet_decode(const uint8_t* payload, int length, PacketGrenade* out) {
    Reader r;
    if (!start(payload, length, 29, &r)) return 0;
    out->player_id = r.u8();
    out->fuse = r.f32();
    r.f32x3(out->pos);
    r.f32x3(out->vel);
    return 1;
}
void packet_encode(const PacketGrenade& in, std::vector<uint8_t>& out) {
    Writer w{out};
    w.u8(in.player_id);
    w.f32(in.fuse);
    w.f32x3(in.pos);
    w.f32x3(in.vel);
}

int packet_decode(const uint8_t* payload, int length, PacketSetTool* out) {
    return decode_pair(payload, length, &out->player_id, &out->tool);
}
void packet_encode(const PacketSetTool& in, std::vector<uint8_t>& out) { encode_pair(in.player_id, in.tool, out); }

int packet_decode(const uint8_t* payload, int length, PacketSetColor* out) {
    Reader r;
    if (!start(payload, length, 4, &r)) return 0;
    out->player_id = r.u8();
    out->blue = r.u8();
    out->green = r.u8();
    out->red = r.u8();
    return 1;
}
void packet_encode(const PacketSetColor& in, std::vector<uint8_t>& out) {
    Writer w{out};
    w.u8(in.player_id);
    w.u8(in.blue);
    w.u8(in.green);
    w.u8(in.red);
}

int packet_decode(const uint8_t* payload, int length, PacketExistingPlayer* out) {
    Reader r;
    if (!start(payload, length, 11, &r)) return 0;
    out->player_id = r.u8();
    out->team = r.u8();
    out->weapon = r.u8();
    out->held_item = r.u8();
    out->kills = r.u32();
    out->blue = r.u8();
    out->green = r.u8();
    out->red = r.u8();
    r.text(out->name, sizeof out->name);
    return 1;
}
void packet_encode(const PacketExistingPlayer& in, std::vector<uint8_t>& out) {
    Writer w{out};
    w.u8(in.player_id);
    w.u8(in.team);
    w.u8(in.weapon);
    w.u8(in.held_item);
    w.u32(in.kills);
    w.u8(in.blue);
    w.u8(in.green);
    w.u8(in.red);
    w.text(in.name, sizeof in.name, true);
}

int packet_decode(const uint8_t* payload, int, PacketShortPlayerData*) { return payload != nullptr; }
void packet_encode(const PacketShortPlayerData&, std::vector<uint8_t>&) {}

int packet_decode(const uint8_t* payload, int length, PacketMoveObject* out) {
    Reader r;
    if (!start(payload, length, 14, &r)) return 0;
    out->object_id = r.u8();
    out->team = r.u8();
    out->x = r.f32();
    out->y = r.f32();
    out->z = r.f32();
    return 1;
}
void packet_encode(const PacketMoveObject& in, std::vector<uint8_t>& out) {
    Writer w{out};
    w.u8(in.object_id);
    w.u8(in.team);
    w.f32(in.x);
    w.f32(in.y);
    w.f32(in.z);
}

int packet_decode(const uint8_t* payload, int length, PacketCreatePlayer* out) {
    Reader r;
    if (!start(payload, length, 15, &r)) return 0;
    out->player_id = r.u8();
    out->weapon = r.u8();
    out->team = r.u8();
    out->x = r.f32();
    out->y = r.f32();
    out->z = r.f32();
    r.text(out->name, sizeof out->name);
    return 1;
}
void packet_encode(const PacketCreatePlayer& in, std::vector<uint8_t>& out) {
    Writer w{out};
    w.u8(in.player_id);
    w.u8(in.weapon);
    w.u8(in.team);
    w.f32(in.x);
    w.f32(in.y);
    w.f32(in.z);
    w.text(in.name, sizeof in.name, true);
}

int packet_decode(const uint8_t* payload, int length, PacketBlockAction* out) {
    Reader r;
    if (!start(payload, length, 14, &r)) return 0;
    out->player_id = r.u8();
    out->action = r.u8();
    out->x = r.i32();
    out->y = r.i32();
    out->z = r.i32();
    return 1;
}
void packet_encode(const PacketBlockAction& in, std::vector<uint8_t>& out) {
    Writer w{out};
    w.u8(in.player_id);
    w.u8(in.action);
    w.i32(in.x);
    w.i32(in.y);
    w.i32(in.z);
}

int packet_decode(const uint8_t* payload, int length, PacketBlockLine* out) {
    Reader r;
    if (!start(payload, length, 25, &r)) return 0;
    out->player_id = r.u8();
    out->sx = r.i32();
    out->sy = r.i32();
    out->sz = r.i32();
    out->ex = r.i32();
    out->ey = r.i32();
    out->ez = r.i32();
    return 1;
}
void packet_encode(const PacketBlockLine& in, std::vector<uint8_t>& out) {
    Writer w{out};
    w.u8(in.player_id);
    w.i32(in.sx);
    w.i32(in.sy);
    w.i32(in.sz);
    w.i32(in.ex);
    w.i32(in.ey);
    w.i32(in.ez);
}

// Mode data: capture the flag needs its 52 bytes; territory control its count and the records
// that count makes meaningful (the unused ones up to 16 are read when present, else zero).
int packet_decode(const uint8_t* payload, int length, PacketStateData* out) {
    Reader r;
    if (!start(payload, length, STATE_FIXED, &r)) return 0;
    out->player_id = r.u8();
    out->fog_blue = r.u8();
    out->fog_green = r.u8();
    out->fog_red = r.u8();
    for (int t = 0; t < 2; t++) {
        out->team_blue[t] = r.u8();
        out->team_green[t] = r.u8();
        out->team_red[t] = r.u8();
    }
    for (int t = 0; t < 2; t++) r.fixed_text(out->team_name[t], sizeof out->team_name[t], 10);
    out->mode = r.u8();
    if (out->mode == GAMEMODE_CTF) {
        if (length < STATE_FIXED + CTF_DATA) return 0;
        PacketCtfState& c = out->ctf;
        c.team_score[0] = r.u8();
        c.team_score[1] = r.u8();
        c.capture_limit = r.u8();
        c.intel_flags = r.u8();
        for (int t = 0; t < 2; t++) {
            int at = r.offset;
            r.f32x3(c.intel[t].pos);
            c.intel[t].carrier = payload[at];
            // A carried intel's bytes are an id and padding, not a position.
            if (c.intel_flags & (1 << t)) c.intel[t].pos[0] = c.intel[t].pos[1] = c.intel[t].pos[2] = 0;
        }
        r.f32x3(c.base[0]);
        r.f32x3(c.base[1]);
    } else if (out->mode == GAMEMODE_TC) {
        if (length < STATE_FIXED + 1) return 0;
        PacketTcState& tc = out->tc;
        tc = PacketTcState{};
        int count = std::min((int)r.u8(), (int)PACKET_TERRITORY_MAX);
        if (length < r.offset + count * TERRITORY_RECORD) return 0;
        tc.territory_count = (uint8_t)count;
        for (int i = 0; i < PACKET_TERRITORY_MAX && r.offset + TERRITORY_RECORD <= length; i++) {
            tc.territory[i].x = r.f32();
            tc.territory[i].y = r.f32();
            tc.territory[i].z = r.f32();
            tc.territory[i].team = r.u8();
        }
    }
    return 1;
}
void packet_encode(const PacketStateData& in, std::vector<uint8_t>& out) {
    Writer w{out};
    w.u8(in.player_id);
    w.u8(in.fog_blue);
    w.u8(in.fog_green);
    w.u8(in.fog_red);
    for (int t = 0; t < 2; t++) {
        w.u8(in.team_blue[t]);
        w.u8(in.team_green[t]);
        w.u8(in.team_red[t]);
    }
    for (int t = 0; t < 2; t++) w.fixed_text(in.team_name[t], sizeof in.team_name[t], 10);
    w.u8(in.mode);
    if (in.mode == GAMEMODE_CTF) {
        const PacketCtfState& c = in.ctf;
        w.u8(c.team_score[0]);
        w.u8(c.team_score[1]);
        w.u8(c.capture_limit);
        w.u8(c.intel_flags);
        for (int t = 0; t < 2; t++) {
            if (c.intel_flags & (1 << t)) {
                w.u8(c.intel[t].carrier);
                w.zeros(11);
            } else {
                w.f32x3(c.intel[t].pos);
            }
        }
        w.f32x3(c.base[0]);
        w.f32x3(c.base[1]);
    } else if (in.mode == GAMEMODE_TC) {
        w.u8(in.tc.territory_count);
        for (const PacketTerritory& t : in.tc.territory) {
            w.f32(t.x);
            w.f32(t.y);
            w.f32(t.z);
            w.u8(t.team);
        }
    }
}

int packet_decode(const uint8_t* payload, int length, PacketKillAction* out) {
    Reader r;
    if (!start(payload, length, 4, &r)) return 0;
    out->victim_id = r.u8();
    out->killer_id = r.u8();
    out->kill_type = r.u8();
    out->respawn_time = r.u8();
    return 1;
}
void packet_encode(const PacketKillAction& in, std::vector<uint8_t>& out) {
    Writer w{out};
    w.u8(in.victim_id);
    w.u8(in.killer_id);
    w.u8(in.kill_type);
    w.u8(in.respawn_time);
}

int packet_decode(const uint8_t* payload, int length, PacketChatMessage* out) {
    Reader r;
    if (!start(payload, length, 2, &r)) return 0;
    out->player_id = r.u8();
    out->chat_type = r.u8();
    r.text(out->text, sizeof out->text);
    return 1;
}
void packet_encode(const PacketChatMessage& in, std::vector<uint8_t>& out) {
    Writer w{out};
    w.u8(in.player_id);
    w.u8(in.chat_type);
    w.text(in.text, sizeof in.text, true);
}

// The CRC and name follow only in the long form; a payload of 5 to 7 bytes has no whole CRC
// and counts as the short form.
int packet_decode(const uint8_t* payload, int length, PacketMapStart* out) {
    Reader r;
    if (!start(payload, length, 4, &r)) return 0;
    out->map_size = r.u32();
    out->has_crc = length >= 8;
    out->crc = 0;
    out->name[0] = 0;
    if (out->has_crc) {
        out->crc = r.u32();
        r.text(out->name, sizeof out->name);
    }
    return 1;
}
void packet_encode(const PacketMapStart& in, std::vector<uint8_t>& out) {
    Writer w{out};
    w.u32(in.map_size);
    if (in.has_crc) {
        w.u32(in.crc);
        w.text(in.name, sizeof in.name, true);
    }
}

int packet_decode(const uint8_t* payload, int length, PacketMapChunk* out) {
    if (!payload || length < 0) return 0;
    out->data = std::span<const uint8_t>(payload, (size_t)length);
    return 1;
}
void packet_encode(const PacketMapChunk& in, std::vector<uint8_t>& out) { Writer{out}.bytes(in.data); }

int packet_decode(const uint8_t* payload, int length, PacketPlayerLeft* out) {
    Reader r;
    if (!start(payload, length, 1, &r)) return 0;
    out->player_id = r.u8();
    return 1;
}
void packet_encode(const PacketPlayerLeft& in, std::vector<uint8_t>& out) { out.push_back(in.player_id); }

int packet_decode(const uint8_t* payload, int length, PacketTerritoryCapture* out) {
    Reader r;
    if (!start(payload, length, 3, &r)) return 0;
    out->territory = r.u8();
    out->winning = r.u8();
    out->team = r.u8();
    return 1;
}
void packet_encode(const PacketTerritoryCapture& in, std::vector<uint8_t>& out) {
    Writer w{out};
    w.u8(in.territory);
    w.u8(in.winning);
    w.u8(in.team);
}

int packet_decode(const uint8_t* payload, int length, PacketProgressBar* out) {
    Reader r;
    if (!start(payload, length, 7, &r)) return 0;
    out->territory = r.u8();
    out->team = r.u8();
    out->rate = (int8_t)r.u8();
    out->progress = r.f32();
    return 1;
}
void packet_encode(const PacketProgressBar& in, std::vector<uint8_t>& out) {
    Writer w{out};
    w.u8(in.territory);
    w.u8(in.team);
    w.u8((uint8_t)in.rate);
    w.f32(in.progress);
}

int packet_decode(const uint8_t* payload, int length, PacketIntelCapture* out) {
    return decode_pair(payload, length, &out->player_id, &out->winning);
}
void packet_encode(const PacketIntelCapture& in, std::vector<uint8_t>& out) {
    encode_pair(in.player_id, in.winning, out);
}

int packet_decode(const uint8_t* payload, int length, PacketIntelPickup* out) {
    Reader r;
    if (!start(payload, length, 1, &r)) return 0;
    out->player_id = r.u8();
    return 1;
}
void packet_encode(const PacketIntelPickup& in, std::vector<uint8_t>& out) { out.push_back(in.player_id); }

int packet_decode(const uint8_t* payload, int length, PacketIntelDrop* out) {
    Reader r;
    if (!start(payload, length, 13, &r)) return 0;
    out->player_id = r.u8();
    out->x = r.f32();
    out->y = r.f32();
    out->z = r.f32();
    return 1;
}
void packet_encode(const PacketIntelDrop& in, std::vector<uint8_t>& out) {
    Writer w{out};
    w.u8(in.player_id);
    w.f32(in.x);
    w.f32(in.y);
    w.f32(in.z);
}

int packet_decode(const uint8_t* payload, int, PacketRestock*) { return payload != nullptr; }
void packet_encode(const PacketRestock&, std::vector<uint8_t>&) {}

int packet_decode(const uint8_t* payload, int length, PacketFogColor* out) {
    Reader r;
    if (!start(payload, length, 4, &r)) return 0;
    out->unused = r.u8();
    out->blue = r.u8();
    out->green = r.u8();
    out->red = r.u8();
    return 1;
}
void packet_encode(const PacketFogColor& in, std::vector<uint8_t>& out) {
    Writer w{out};
    w.u8(in.unused);
    w.u8(in.blue);
    w.u8(in.green);
    w.u8(in.red);
}

int packet_decode(const uint8_t* payload, int length, PacketWeaponReload* out) {
    Reader r;
    if (!start(payload, length, 3, &r)) return 0;
    out->player_id = r.u8();
    out->ammo = r.u8();
    out->reserve = r.u8();
    return 1;
}
void packet_encode(const PacketWeaponReload& in, std::vector<uint8_t>& out) {
    Writer w{out};
    w.u8(in.player_id);
    w.u8(in.ammo);
    w.u8(in.reserve);
}

int packet_decode(const uint8_t* payload, int length, PacketChangeTeam* out) {
    return decode_pair(payload, length, &out->player_id, &out->team);
}
void packet_encode(const PacketChangeTeam& in, std::vector<uint8_t>& out) { encode_pair(in.player_id, in.team, out); }

int packet_decode(const uint8_t* payload, int length, PacketChangeWeapon* out) {
    return decode_pair(payload, length, &out->player_id, &out->weapon);
}
void packet_encode(const PacketChangeWeapon& in, std::vector<uint8_t>& out) {
    encode_pair(in.player_id, in.weapon, out);
}

int packet_decode(const uint8_t* payload, int length, PacketHandshakeInit* out) {
    if (!payload || length < 0) return 0;
    out->data = std::span<const uint8_t>(payload, (size_t)length);
    return 1;
}
void packet_encode(const PacketHandshakeInit& in, std::vector<uint8_t>& out) { Writer{out}.bytes(in.data); }

int packet_decode(const uint8_t* payload, int length, PacketMapCached* out) {
    Reader r;
    if (!start(payload, length, 1, &r)) return 0;
    out->cached = r.u8();
    return 1;
}
void packet_encode(const PacketMapCached& in, std::vector<uint8_t>& out) { out.push_back(in.cached); }

int packet_decode(const uint8_t* payload, int length, PacketHandshakeReturn* out) {
    if (!payload || length < 0) return 0;
    out->data = std::span<const uint8_t>(payload, (size_t)length);
    return 1;
}
void packet_encode(const PacketHandshakeReturn& in, std::vector<uint8_t>& out) { Writer{out}.bytes(in.data); }

int packet_decode(const uint8_t* payload, int, PacketVersionGet*) { return payload != nullptr; }
void packet_encode(const PacketVersionGet&, std::vector<uint8_t>&) {}

int packet_decode(const uint8_t* payload, int length, PacketVersionSend* out) {
    Reader r;
    if (!start(payload, length, 4, &r)) return 0;
    out->client = r.u8();
    out->major = r.u8();
    out->minor = r.u8();
    out->revision = r.u8();
    r.text(out->text, sizeof out->text);
    return 1;
}
void packet_encode(const PacketVersionSend& in, std::vector<uint8_t>& out) {
    Writer w{out};
    w.u8(in.client);
    w.u8(in.major);
    w.u8(in.minor);
    w.u8(in.revision);
    w.text(in.text, sizeof in.text, false);
}

int packet_decode(const uint8_t* payload, int length, PacketExtInfo* out) {
    Reader r;
    if (!start(payload, length, 1, &r)) return 0;
    out->count = r.u8();
    if (length < 1 + 2 * out->count) return 0;
    for (int i = 0; i < out->count; i++) {
        out->extensions[i].id = r.u8();
        out->extensions[i].version = r.u8();
    }
    return 1;
}
void packet_encode(const PacketExtInfo& in, std::vector<uint8_t>& out) {
    Writer w{out};
    w.u8(in.count);
    for (int i = 0; i < in.count; i++) {
        w.u8(in.extensions[i].id);
        w.u8(in.extensions[i].version);
    }
}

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
