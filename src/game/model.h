#pragma once
// Voxel models in the KV6 format: loading from "kv6/", drawing in two looks (lit cubes, or
// points sized like the original engine's sprites), team colours for black voxels, and where a
// ray enters a model's box. The model list below is the one table of which files exist, their
// voxel scale and how they are painted; the asset tool that writes the files reads it too.
#include <cstddef>
#include <cstdint>

#include "game/aabb.h"
#include "render/gfx.h"

enum ModelId {
    MODEL_PLAYERDEAD,
    MODEL_PLAYERHEAD,
    MODEL_PLAYERTORSO,
    MODEL_PLAYERTORSOC,
    MODEL_PLAYERARMS,
    MODEL_PLAYERLEG,
    MODEL_PLAYERLEGC,
    MODEL_INTEL,
    MODEL_CP,
    MODEL_SEMI,
    MODEL_SMG,
    MODEL_SHOTGUN,
    MODEL_SPADE,
    MODEL_BLOCK,
    MODEL_GRENADE,
    MODEL_SEMI_TRACER,
    MODEL_SMG_TRACER,
    MODEL_SHOTGUN_TRACER,
    MODEL_SEMI_CASING,
    MODEL_SMG_CASING,
    MODEL_SHOTGUN_CASING,
    MODEL_COUNT
};

struct KV6ModelInfo {
    const char* file;      // path relative to the run folder
    float scale;           // world size of one voxel
    uint8_t colorize;      // non-black voxels are drawn in a tint (the holder's block colour)
    uint8_t team_coloured; // drawn for a team: its pure black voxels take the team colour
};

// In load order.
inline constexpr KV6ModelInfo kv6_model_list[MODEL_COUNT] = {
    {"kv6/playerdead.kv6", 0.1F, 0, 1},      {"kv6/playerhead.kv6", 0.1F, 0, 1},
    {"kv6/playertorso.kv6", 0.1F, 0, 1},     {"kv6/playertorsoc.kv6", 0.1F, 0, 1},
    {"kv6/playerarms.kv6", 0.1F, 0, 1},      {"kv6/playerleg.kv6", 0.1F, 0, 1},
    {"kv6/playerlegc.kv6", 0.1F, 0, 1},      {"kv6/intel.kv6", 0.2F, 0, 1},
    {"kv6/cp.kv6", 0.278F, 0, 1},            {"kv6/semi.kv6", 0.05F, 0, 0},
    {"kv6/smg.kv6", 0.05F, 0, 0},            {"kv6/shotgun.kv6", 0.05F, 0, 0},
    {"kv6/spade.kv6", 0.05F, 0, 0},          {"kv6/block.kv6", 0.05F, 1, 0},
    {"kv6/grenade.kv6", 0.05F, 0, 0},        {"kv6/semitracer.kv6", 0.05F, 0, 0},
    {"kv6/smgtracer.kv6", 0.05F, 0, 0},      {"kv6/shotguntracer.kv6", 0.05F, 0, 0},
    {"kv6/semicasing.kv6", 0.0125F, 0, 0},   {"kv6/smgcasing.kv6", 0.0125F, 0, 0},
    {"kv6/shotguncasing.kv6", 0.0125F, 0, 0},
};

// File layout (little-endian): "Kvxl", xsiz, ysiz, zsiz (uint32), xpivot, ypivot, zpivot
// (float), numvoxs (uint32), numvoxs entries of 8 bytes (colour 0xAARRGGBB, z uint16 from the
// top, visibility uint8, normal index uint8), 4·xsiz bytes not read, then xsiz·ysiz uint16
// column counts, x-major. z runs downwards in the file.
#define KV6_HEADER_SIZE 32
#define KV6_VOXEL_SIZE 8
// Visibility bits in file axes.
#define KV6_VISIBLE_NEG_X 0x01
#define KV6_VISIBLE_POS_X 0x02
#define KV6_VISIBLE_NEG_Y 0x04
#define KV6_VISIBLE_POS_Y 0x08
#define KV6_VISIBLE_TOP 0x10
#define KV6_VISIBLE_BOTTOM 0x20

struct KV6Voxel {
    uint16_t x, y;       // file axes
    int16_t z;           // height counted upwards: zsiz - file z - 1
    uint8_t visibility;  // KV6_VISIBLE_* bits
    uint32_t color;      // blue bits 0-7, green 8-15, red 16-23, normal index 24-31
};

struct KV6Model {
    uint16_t xsiz, ysiz, zsiz;
    float xpivot, ypivot;
    float zpivot;  // measured upwards: zsiz minus the file's pivot
    uint8_t has_display_list;  // the GL buffers for the current look exist
    uint8_t colorize;
    GfxBuffer buffer;       // the voxels that are not black
    GfxBuffer buffer_team;  // the black voxels, drawn in the team colour
    KV6Voxel* voxels;
    int32_t voxel_count;
    float scale;
    float red, green, blue;  // tint when colorize is set
};

extern KV6Model kv6_models[MODEL_COUNT];
// A team's colour word (0x00BBGGRR) for the team-coloured voxels: the game state's, which the
// network fills; set at start-up by the program. Null, like a team other than 0 and 1, is black.
extern uint32_t (*kv6_hook_team_colour)(int team);
inline KV6Model& model_playerdead = kv6_models[MODEL_PLAYERDEAD];
inline KV6Model& model_playerhead = kv6_models[MODEL_PLAYERHEAD];
inline KV6Model& model_playertorso = kv6_models[MODEL_PLAYERTORSO];
inline KV6Model& model_playertorsoc = kv6_models[MODEL_PLAYERTORSOC];
inline KV6Model& model_playerarms = kv6_models[MODEL_PLAYERARMS];
inline KV6Model& model_playerleg = kv6_models[MODEL_PLAYERLEG];
inline KV6Model& model_playerlegc = kv6_models[MODEL_PLAYERLEGC];
inline KV6Model& model_intel = kv6_models[MODEL_INTEL];
inline KV6Model& model_cp = kv6_models[MODEL_CP];
inline KV6Model& model_semi = kv6_models[MODEL_SEMI];
inline KV6Model& model_smg = kv6_models[MODEL_SMG];
inline KV6Model& model_shotgun = kv6_models[MODEL_SHOTGUN];
inline KV6Model& model_spade = kv6_models[MODEL_SPADE];
inline KV6Model& model_block = kv6_models[MODEL_BLOCK];
inline KV6Model& model_grenade = kv6_models[MODEL_GRENADE];
inline KV6Model& model_semi_tracer = kv6_models[MODEL_SEMI_TRACER];
inline KV6Model& model_smg_tracer = kv6_models[MODEL_SMG_TRACER];
inline KV6Model& model_shotgun_tracer = kv6_models[MODEL_SHOTGUN_TRACER];
inline KV6Model& model_semi_casing = kv6_models[MODEL_SEMI_CASING];
inline KV6Model& model_smg_casing = kv6_models[MODEL_SMG_CASING];
inline KV6Model& model_shotgun_casing = kv6_models[MODEL_SHOTGUN_CASING];

// 256 unit normals (file axes) indexed by a voxel's normal index.
extern const float (&kv6_normals)[256][3];


// Loads every model of the list from its file; a missing file ends the program.
void kv6_init();
// Reads one file image into the model (its scale is kept). A file that is cut short, whose
// counts do not add up or whose sizes would overflow leaves the model empty and logs an error;
// returns 1 when the model was loaded.
int kv6_load(KV6Model* model, const uint8_t* data, size_t size);
// Frees the model's voxels and GL buffers; the scale and tint stay.
void kv6_free(KV6Model* model);
// Draws the model placed by the uploaded model matrix; team 0/1 paints black voxels in that
// team's colour, any other value black.
void kv6_render(KV6Model* model, uint8_t team);
void kv6_light_at(int x, int y, int z);
// Distance along the ray to the model's box as placed by the current model matrix, or -1.
float kv6_intersection(const KV6Model* model, const Ray* ray);
// Drops the GL geometry of every model so that the next draw builds it in the current look.
void kv6_rebuild_all();
