#include "app/frame.h"

#include <lodepng.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <ctime>

#include "core/config.h"
#include "core/file.h"
#include "core/log.h"
#include "game/chat.h"
#include "core/window.h"
#include "game/camera.h"
#include "game/game.h"
#include "game/model.h"
#include "game/grenade.h"
#include "game/particle.h"
#include "game/player.h"
#include "game/tracer.h"
#include "game/weapon.h"
#include "net/connection.h"
#include "net/download.h"
#include "net/handlers.h"
#include "net/network.h"
#include "render/chunk.h"
#include "render/gfx.h"
#include "render/matrix.h"
#include "render/tesselator.h"
#include "ui/hud.h"
#include "ui/run.h"
#include "world/map.h"

float frame_light_direction[4];

// For the whole run: the overlay of damaged blocks, rebuilt every frame.
static struct {
    bool ready;
    Tesselator damage;
} frame;

// Darkens the faces of damaged blocks already drawn by the chunk meshes (drawn as decals on them).
static void frame_draw_damage() {
    matrix_identity();
    matrix_upload();
    gfx_decals(true);
    tesselator_clear(&frame.damage);
    static const int faces[6] = {4, 5, 0, 1, 3, 2};
    for (const DamagedVoxel& d : map_damaged) {
        if (!d.used) continue;
        tesselator_set_colour(&frame.damage, (uint32_t)(int)(d.damage * 1.9125f) << 24);
        for (int face : faces) tesselator_add_face(&frame.damage, face, (int16_t)d.x, (int16_t)d.y, (int16_t)d.z);
    }
    tesselator_draw(&frame.damage, 1);
    gfx_decals(false);
}

// Faces of a falling body's blocks: neighbour offset and shading factor, in the order tested.
static const struct {
    int face, dx, dy, dz;
    float factor;
} body_faces[6] = {
    {2, 0, -1, 0, 0.5f}, {3, 0, 1, 0, 1.0f}, {4, 0, 0, -1, 0.7f},
    {5, 0, 0, 1, 0.6f},  {0, -1, 0, 0, 0.9f}, {1, 1, 0, 0, 0.8f},
};

static bool body_has(const FallingBody* body, int x, int y, int z) {
    if (x < 0 || y < 0 || z < 0 || x >= MAP_SIZE_X || y >= MAP_HEIGHT || z >= MAP_SIZE_Z) return false;
    uint32_t key = map_pos_key(x, y, z);
    return ht_contains(&body->blocks, &key);
}

static void build_body_mesh(FallingBody* body, Tesselator* t) {
    GfxBuffer* mesh = new GfxBuffer;
    gfx_create(mesh, 1, 0);
    body->mesh = mesh;
    body->has_mesh = 1;
    tesselator_clear(t);
    ht_for_each(&body->blocks, [&](void* key_ptr, void* value_ptr) {
        uint32_t key = *(uint32_t*)key_ptr, colour = *(uint32_t*)value_ptr;
        int x = map_pos_key_x(key), y = map_pos_key_y(key), z = map_pos_key_z(key);
        int r = colour & 0xFF, g = colour >> 8 & 0xFF, b = colour >> 16 & 0xFF;
        for (const auto& f : body_faces) {
            if (body_has(body, x + f.dx, y + f.dy, z + f.dz)) continue;
            uint32_t shaded = (uint32_t)(int)(r * f.factor) | (uint32_t)(int)(g * f.factor) << 8 |
                              (uint32_t)(int)(b * f.factor) << 16 | 0xCCu << 24;
            tesselator_set_colour(t, shaded);
            tesselator_add_face_float(t, f.face, x - body->pivot[0], y - body->pivot[1], z - body->pivot[2], 1.0f);
        }
    });
    tesselator_upload(t, mesh);
}

// The collapsing bodies, translucent, far to near; only the nearest surface of each shows.
static void frame_draw_falling() {
    map_falling_sort(camera.x, camera.y, camera.z);
    Tesselator t;
    tesselator_create(&t, TESSELATOR_VERTEX_FLOAT, 0);
    gfx_blending(true);
    for (FallingBody& body : map_falling) {
        if (!body.used) continue;
        matrix_push();
        matrix_identity();
        matrix_translate(body.position[0], body.position[1], body.position[2]);
        matrix_rotate(body.rotation_x, 1, 0, 0);
        matrix_rotate(body.rotation_y, 0, 1, 0);
        matrix_upload();
        if (!body.has_mesh) build_body_mesh(&body, &t);
        GfxBuffer* mesh = (GfxBuffer*)body.mesh;
        gfx_colour_writes(false);
        gfx_draw(mesh, GFX_VERTEX_FLOAT_QUADS);
        gfx_colour_writes(true);
        gfx_draw(mesh, GFX_VERTEX_FLOAT_QUADS);
        matrix_pop();
    }
    tesselator_free(&t);
    gfx_blending(false);
}

static void frame_release_falling(FallingBody* body) {
    GfxBuffer* mesh = (GfxBuffer*)body->mesh;
    if (mesh) {
        gfx_destroy(mesh);
        delete mesh;
    }
    body->mesh = nullptr;
    body->has_mesh = 0;
}

void frame_init() {
    if (frame.ready) return;
    frame.ready = true;
    tesselator_create(&frame.damage, TESSELATOR_VERTEX_INT16, 0);
    map_hook_damage_render = frame_draw_damage;
    map_hook_falling_render = frame_draw_falling;
    map_hook_falling_release = frame_release_falling;
}

// One game-mode object as the world shows it: its model and team colour at a network position.
struct FrameObject {
    KV6Model* model;
    uint8_t team;
    float network_position[3];
};

// Intels and bases (capture the flag) or territories (territory control) that are shown.
static int game_objects(FrameObject* out) {
    int n = 0;
    auto add = [&](KV6Model* model, uint8_t team, const float* p) { out[n++] = {model, team, {p[0], p[1], p[2]}}; };
    if (game_state.mode == GAMEMODE_CTF) {
        const PacketCtfState& ctf = game_state.ctf;
        for (uint8_t team = 0; team < 2; team++)
            if (!(ctf.intel_flags >> team & 1) && game_state_object_placed(team))
                add(&model_intel, team, ctf.intel[team].pos);
        for (uint8_t team = 0; team < 2; team++)
            if ((ctf.base[team][0] > 0 || ctf.base[team][1] > 0) && game_state_object_placed(2 + team))
                add(&model_cp, team, ctf.base[team]);
    } else if (game_state.mode == GAMEMODE_TC) {
        const PacketTcState& tc = game_state.tc;
        int count = std::min((int)tc.territory_count, (int)PACKET_TERRITORY_MAX);
        for (int i = 0; i < count; i++) {
            const PacketTerritory& t = tc.territory[i];
            if (!game_state_object_placed(i)) continue;
            const float position[3] = {t.x, t.y, t.z};
            add(&model_cp, t.team < 2 ? t.team : 2, position);
        }
    }
    return n;
}

// The render position of an object: one block above the game position of its network position.
static void object_place(const FrameObject& o, float* x, float* y, float* z) {
    float game[3];
    map_position_from_wire(o.network_position, game);
    *x = game[0];
    *y = game[1] + 1.0f;
    *z = game[2];
}

static void draw_game_objects() {
    FrameObject objects[4 + PACKET_TERRITORY_MAX];
    const int n = game_objects(objects);
    for (int i = 0; i < n; i++) {
        float x, y, z;
        object_place(objects[i], &x, &y, &z);
        matrix_push();
        matrix_translate(x, y, z);
        kv6_light_at((int)x, (int)y, (int)z);  // lit by the block it stands in
        matrix_upload();
        kv6_render(objects[i].model, objects[i].team);
        matrix_pop();
    }
}

int frame_object_boxes(AABB* out, int max) {
    FrameObject objects[4 + PACKET_TERRITORY_MAX];
    const int n = std::min(game_objects(objects), max);
    for (int i = 0; i < n; i++) {
        float x, y, z;
        object_place(objects[i], &x, &y, &z);
        out[i] = camera_model_box(objects[i].model, x, y, z);
    }
    return n;
}

void draw_scene() {
    gfx_smooth_shading(settings.ambient_occlusion);
    matrix_upload();
    chunk_draw_visible();
    if (settings.smooth_fog) gfx_depth_fog(true);
    gfx_smooth_shading(false);
    kv6_light_at(-1, -1, -1);  // plain half brightness
    matrix_upload();
    particle_render();
    tracer_render();
    grenade_render();
    matrix_upload();
    map_damage_render();
    matrix_upload();
    draw_game_objects();
}

// The world pass's projection, view and model matrices, uploaded.
static void set_world_matrices() {
    matrix_select(matrices.projection);
    matrix_identity();
    matrix_perspective(camera_fov_scaled(), (float)settings.window_width / (float)settings.window_height, 0.1f,
                       settings.render_distance + 64.0f);
    matrix_select(matrices.view);
    matrix_identity();
    camera_apply();
    matrix_select(matrices.model);
    matrix_identity();
    matrix_upload_p();
    matrix_upload();
}

static void update_light_direction() {
    const float light0[4] = {0, -1, 1, 0};
    gfx_light_position(light0);
    const float d[4] = {1, -3, 1, 0};
    float out[3];
    for (int r = 0; r < 3; r++)
        out[r] = matrices.view[r] * d[0] + matrices.view[4 + r] * d[1] + matrices.view[8 + r] * d[2];
    float l = sqrtf(out[0] * out[0] + out[1] * out[1] + out[2] * out[2]);
    if (l == 0) l = 1;
    for (int i = 0; i < 3; i++) frame_light_direction[i] = out[i] / l;
    frame_light_direction[3] = 0;
}

static int wrap_coordinate(int v, int size) {
    v %= size;
    return v < 0 ? v + size : v;
}

// The local player while it is in the game.
static Player* local_in_game() {
    Player* p = local_player();
    return p && p->connected ? p : nullptr;
}

// The 12 edges of the unit cube at each cell, drawn from the last cell to the first: white where
// the blocks available pay for the cell (cell i, counted from the start of the line, when i + 1
// of them are there), red beyond.
static void draw_outline(const int32_t (*cells)[3], int count, int available) {
    matrix_upload();
    gfx_depth_test(false);
    gfx_depth_writes(false);
    for (int i = count - 1; i >= 0; i--) {
        const float paid = i + 1 <= available ? 1.0f : 0.0f;
        gfx_colour(1, paid, paid);
        const int16_t x = (int16_t)cells[i][0], y = (int16_t)cells[i][1], z = (int16_t)cells[i][2];
        const int16_t X = (int16_t)(x + 1), Y = (int16_t)(y + 1), Z = (int16_t)(z + 1);
        const int16_t edges[24 * 3] = {
            x, y, z, X, y, z, x, y, Z, X, y, Z, x, Y, z, X, Y, z, x, Y, Z, X, Y, Z,  // along x
            x, y, z, x, Y, z, X, y, z, X, Y, z, x, y, Z, x, Y, Z, X, y, Z, X, Y, Z,  // along y
            x, y, z, x, y, Z, X, y, z, X, y, Z, x, Y, z, x, Y, Z, X, Y, z, X, Y, Z,  // along z
        };
        gfx_draw_lines(edges, 24);
    }
    gfx_colour(1, 1, 1);
    gfx_depth_writes(true);
    gfx_depth_test(true);
}

// The outline of the cell the subject would build on (first person: the local player, with the
// blocks it has left; following a player through its eyes: that player). What the outline shows
// the fixed step acts on (weapon_step).
static void build_outline() {
    Player* local = local_in_game();
    if (!local) return;
    Player* subject = nullptr;
    int available = 0;
    if (game.camera.mode == CAM_FIRST_PERSON) {
        subject = local;
        available = game.local.blocks;
    } else if ((game.camera.mode == CAM_SPECTATOR || game.camera.mode == CAM_BODY_VIEW) && game.camera.bodyview_mode &&
               game.camera.bodyview_player >= 0 && game.camera.bodyview_player < PLAYERS_MAX) {
        subject = &game.players[game.camera.bodyview_player];
        available = PLAYER_BLOCKS_MAX;  // a followed player's outline is always paid for
    }
    if (!subject || subject->held_item != TOOL_BLOCK || (subject->input_keys & PLAYER_KEY_SPRINT)) return;
    RaycastHit* cell = subject == local && game.camera.mode == CAM_FIRST_PERSON
                           ? camera_build_cell(0)
                           : camera_raycast(0, camera.x, camera.y, camera.z, subject->orientation_smooth.x,
                                            subject->orientation_smooth.y, subject->orientation_smooth.z);
    if (!weapon_cell_in_reach(cell)) return;
    // A block line being dragged out shows all its cells; otherwise the aimed cell alone.
    int32_t cells[64][3] = {{cell->x, cell->y, cell->z}};
    int count = 1;
    if (subject == local && game.local.drag_active && (local->input_buttons & PLAYER_BUTTON_SECONDARY)) {
        const int32_t end[3] = {cell->x, cell->y, cell->z};
        count = weapon_drag_cells(end, cells);
        if (count == 0) return;
    }
    draw_outline(cells, count, available);
}

// The held tool in front of the camera; right after a tool change nothing is drawn and aiming
// waits.
static void first_person_model(Hud* hud) {
    Player* local = local_in_game();
    if (!local) return;
    if (weapon_item_coming_up(local, window_time())) return;
    if (!hud->draws_own_player) return;
    const float eye_y = local->eye.y;
    local->eye.y = game.camera.view_model_height;
    if (game.camera.mode == CAM_FIRST_PERSON) gfx_depth_range(0, 0.05);  // in front of the world
    matrix_select(matrices.projection);
    matrix_push();
    matrix_translate(0, -0.25f, 0);
    matrix_upload_p();
    matrix_select(matrices.model);
    player_render(local, game.local_player_id, nullptr, 1, nullptr);
    matrix_select(matrices.projection);
    matrix_pop();
    matrix_upload_p();  // the other players use the plain projection
    matrix_select(matrices.model);
    gfx_depth_range(0, 1);
    local->eye.y = eye_y;
}

static void world_pass(Hud* hud) {
    gfx_depth_test(true);
    gfx_depth_range(0, 1);
    // The block edits since the last frame go to the workers right before the finished meshes
    // are uploaded (and the upload waits for the few jobs of an edit).
    chunk_flush_block_queue();
    chunk_upload_results();
    // The sky is chosen once the meshes just uploaded are in: the frame that completes a new
    // map's meshes shows it under its own sky, not the black of the frames that waited for them.
    const bool world = !connection.download.loading && chunk_world_ready();
    if (world)
        gfx_clear_colour(fog_colour[0], fog_colour[1], fog_colour[2], fog_colour[3]);
    else
        gfx_clear_colour(0, 0, 0, 1);
    gfx_clear(true, true);
    set_world_matrices();
    update_light_direction();
    camera_frustum_extract();
    // No world while a map downloads, nor while its chunks wait for their first meshes.
    if (!world) return;
    gfx_spherical_fog_on();
    draw_scene();
    build_outline();
    first_person_model(hud);
    matrix_upload();
    player_render_all();
    matrix_upload();
    map_falling_render();
    matrix_upload();
    // A camera inside terrain sees only the sky. The map repeats beyond its edges, so the test
    // looks at the tile the camera is over.
    int cx = wrap_coordinate((int)camera.x, MAP_SIZE_X), cz = wrap_coordinate((int)camera.z, MAP_SIZE_Z);
    if (!map_isair_unlocked(cx, (int)camera.y, cz)) gfx_clear(true, false);
    gfx_spherical_fog_off();
    if (settings.smooth_fog) gfx_depth_fog(false);
}

void display() {
    Hud* hud = hud_active;
    if (hud && hud->draws_world) world_pass(hud);
    if (hud && hud->draw_3d) hud->draw_3d();
    gfx_depth_test(false);
    gfx_multisample(false);

    matrix_select(matrices.projection);
    matrix_identity();
    matrix_ortho(0, (float)settings.window_width, 0, (float)settings.window_height, -1, 1);
    matrix_select(matrices.view);
    matrix_identity();
    matrix_select(matrices.model);
    matrix_identity();
    matrix_upload_p();
    matrix_upload();
    if (hud && hud->draw_2d && !hud->ui_context)
        hud->draw_2d(nullptr, settings.window_width / 800.0f, settings.window_height / 600.0f);
    // Menu screens draw through their widget context, which keeps the GL state as it found it.
    if (hud && hud->ui_context) hud_draw_widgets(hud, settings.window_width, settings.window_height);
    if (settings.multisamples > 0) gfx_multisample(true);
}

void frame_screenshot_path(long t, char* path, int size) {
    snprintf(path, (size_t)size, "screenshots/%ld.png", t);
    for (int n = 2; file_exists(path) && n < 10000; n++) snprintf(path, (size_t)size, "screenshots/%ld-%d.png", t, n);
}

void screenshot() {
    char path[64];
    frame_screenshot_path((long)time(nullptr), path, (int)sizeof path);
    const int w = settings.window_width, h = settings.window_height;
    uint8_t* frame_pixels = (uint8_t*)malloc((size_t)w * h * 4);
    uint8_t* image = (uint8_t*)malloc((size_t)w * h * 4);
    if (!frame_pixels || !image) log_alloc_failure("keys", __FILE__, __LINE__);
    gfx_read_pixels(w, h, frame_pixels);
    // GL's bottom row becomes the image's top row.
    for (int y = 0; y < h; y++) {
        const uint8_t* from = frame_pixels + (size_t)(h - 1 - y) * w * 4;
        uint8_t* to = image + (size_t)y * w * 4;
        for (int x = 0; x < w; x++) {
            to[x * 4] = from[x * 4];
            to[x * 4 + 1] = from[x * 4 + 1];
            to[x * 4 + 2] = from[x * 4 + 2];
            to[x * 4 + 3] = 255;
        }
    }
    unsigned error = lodepng_encode32_file(path, image, (unsigned)w, (unsigned)h);
    free(frame_pixels);
    free(image);
    char message[128];
    if (error)
        snprintf(message, sizeof message, "Could not save screenshot as %s: %s", path, lodepng_error_text(error));
    else
        snprintf(message, sizeof message, "Saved screenshot as %s", path);
    chat_add(0, error ? 0x0000FFu /* red */ : 0xFFFFFFu /* white */, message);
}
