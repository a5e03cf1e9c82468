#include <gtest/gtest.h>

#include <GL/glew.h>
#include <GLFW/glfw3.h>
#include <lodepng.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <set>
#include <thread>

#include "core/config.h"
#include "core/file.h"
#include "core/window.h"
#include "game/camera.h"
#include "game/chat.h"
#include "game/game.h"
#include "game/grenade.h"
#include "game/player.h"
#include "core/rand.h"
#include "game/model.h"
#include "game/tracer.h"
#include "game/particle.h"
#include "game/weapon.h"
#include "net/connection.h"
#include "net/handlers.h"
#include "net/download.h"
#include "net/network.h"
#include "net/packet.h"
#include "render/chunk.h"
#include "app/frame.h"
#include "render/gfx.h"
#include "support/gl_context.h"
#include "support/net_peer.h"
#include "ui/hud.h"
#include "ui/run.h"
#include "ui/serverlist.h"
#include "render/texture.h"
#include "world/map.h"
#include "world/mapgen.h"

namespace {

constexpr int W = 160, H = 120;

Hud world_screen{};

// Waits until the workers handed back `jobs` more results than `before`, then uploads them.
void wait_and_upload(uint64_t before, int jobs) {
    for (int i = 0; i < 2000 && chunk_results_made() < before + (uint64_t)jobs; i++)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    ASSERT_GE(chunk_results_made(), before + (uint64_t)jobs);
    chunk_upload_results();
}

void flush_and_wait() {
    uint64_t before = chunk_results_made();
    wait_and_upload(before, chunk_flush_block_queue());
}

void rebuild_and_wait() {
    uint64_t before = chunk_results_made();
    chunk_rebuild_all();
    wait_and_upload(before, MAP_CHUNKS_X * MAP_CHUNKS_Z);
}

std::vector<uint8_t> frame() {
    display();
    return gl_test_read_pixels(W, H);
}

// The depth buffer the last frame left, window coordinates 0 (near) .. 1 (far).
std::vector<float> frame_depth() {
    std::vector<float> depth((size_t)W * H);
    glPixelStorei(GL_PACK_ALIGNMENT, 1);
    glReadPixels(0, 0, W, H, GL_DEPTH_COMPONENT, GL_FLOAT, depth.data());
    return depth;
}

uint32_t fog_word() {
    return (uint32_t)(fog_colour[0] * 255 + 0.5f) | (uint32_t)(fog_colour[1] * 255 + 0.5f) << 8 |
           (uint32_t)(fog_colour[2] * 255 + 0.5f) << 16 | 0xFF000000u;
}

int brightness(uint32_t c) { return (int)(c & 0xFF) + (int)(c >> 8 & 0xFF) + (int)(c >> 16 & 0xFF); }

// Pixels whose colour differs by more than `tolerance` in some channel.
int differing(const std::vector<uint8_t>& a, const std::vector<uint8_t>& b, int tolerance) {
    int n = 0;
    for (int y = 0; y < H; y++)
        for (int x = 0; x < W; x++)
            if (!gl_test_close(gl_test_pixel(a, W, x, y), gl_test_pixel(b, W, x, y), tolerance)) n++;
    return n;
}

// A world under a fixed camera: a raised, two-coloured field around the map centre, seen from
// above and looking down toward +z.
struct Frame : ::testing::Test {
    std::filesystem::path old = std::filesystem::current_path();
    std::filesystem::path dir;

    void SetUp() override {
        if (!gl_test_context(W, H)) GTEST_SKIP() << "no display for an OpenGL context";
        char pattern[] = "/tmp/hexcairn-frame-XXXXXX";
        dir = mkdtemp(pattern);
        std::filesystem::current_path(dir);
        // The program's fixed GL state (start-up): back faces culled, counter-clockwise in front.
        glEnable(GL_CULL_FACE);
        glCullFace(GL_BACK);
        glFrontFace(GL_CCW);
        settings = config_defaults();
        settings.window_width = W;
        settings.window_height = H;
        static bool once = false;
        if (!once) {
            once = true;
            gfx_init();
            uint8_t* gradient = (uint8_t*)malloc((size_t)TEXTURE_FOG_GRADIENT_SIZE * TEXTURE_FOG_GRADIENT_SIZE * 4);
            texture_fog_gradient_pixels(gradient);
            texture_from_pixels(&textures.fog_gradient, TEXTURE_FOG_GRADIENT_SIZE, TEXTURE_FOG_GRADIENT_SIZE, gradient);
            texture_from_pixels(&textures.map_overview, TEXTURE_MAP_OVERVIEW_SIZE, TEXTURE_MAP_OVERVIEW_SIZE, nullptr);
            map_init();
            frame_init();
            chunk_init();
        }
        map_init();
        for (int x = 192; x < 320; x++)
            for (int z = 192; z < 352; z++)
                for (int y = 1; y <= 8; y++) map_set(x, y, z, (x / 8 + z / 8) % 2 ? 0x20A040 : 0x305080);
        world_screen = Hud{};
        world_screen.draws_world = true;
        hud_active = &world_screen;
        game.camera.mode = CAM_SPECTATOR;
        game.camera.bodyview_mode = 0;
        camera.x = 256;
        camera.y = 24;
        camera.z = 200;
        camera.rot_x = 0;     // toward +z
        camera.rot_y = 2.0f;  // below the horizon
        flush_and_wait();
        rebuild_and_wait();
    }
    void TearDown() override {
        game.players[0].connected = 0;
        game.camera.mode = CAM_SPECTATOR;
        glDisable(GL_CULL_FACE);
        hud_active = nullptr;
        std::filesystem::current_path(old);
        if (!dir.empty()) std::filesystem::remove_all(dir);
    }
};

TEST_F(Frame, SkyAboveTerrainBelowAndAnEditShowsInTheNextFrame) {
    auto image = frame();
    uint32_t sky = gl_test_pixel(image, W, W / 2, H - 2);
    uint32_t ground = gl_test_pixel(image, W, W / 2, 4);
    EXPECT_TRUE(gl_test_close(sky, fog_word(), 2)) << std::hex << sky;
    EXPECT_FALSE(gl_test_close(ground, fog_word(), 30)) << std::hex << ground;

    // A bright pillar straight ahead: the frame hands the edit to the workers right before its
    // upload and takes the new mesh, with nothing else between the edit and the frame. (The wait
    // for the edit's jobs is unbounded here, so that a loaded machine cannot fail this.)
    const double wait_ms = chunk_edit_wait_ms;
    chunk_edit_wait_ms = 1e9;
    for (int y = 9; y < 20; y++) map_set(256, y, 230, 0x0000FF);
    auto after = frame();
    chunk_edit_wait_ms = wait_ms;
    EXPECT_GT(differing(after, image, 20), 20);
    EXPECT_EQ(chunk_flush_block_queue(), 0) << "edits left for later";
    EXPECT_EQ(chunk_results_waiting(), 0);
}

TEST_F(Frame, ACameraInsideABlockSeesOnlyTheSky) {
    camera.y = 5;
    camera.z = 260;  // inside the field
    auto image = frame();
    EXPECT_EQ(differing(image, std::vector<uint8_t>(image.size()), 0) > 0, true);
    for (int y = 0; y < H; y += 7)
        for (int x = 0; x < W; x += 7) ASSERT_TRUE(gl_test_close(gl_test_pixel(image, W, x, y), fog_word(), 2)) << x << " " << y;
}

TEST_F(Frame, ADamagedBlockIsDarker) {
    camera.rot_y = 3.14f;  // straight down onto the block (256, 8, 260)
    camera.z = 260.5f;
    camera.x = 256.5f;
    camera.y = 30;
    auto image = frame();
    uint32_t plain = gl_test_pixel(image, W, W / 2, H / 2);
    for (int x = 255; x <= 256; x++)
        for (int z = 259; z <= 262; z++) map_damage(x, 8, z, 100);
    auto damaged = frame();
    uint32_t dark = gl_test_pixel(damaged, W, W / 2, H / 2);
    EXPECT_LT(brightness(dark) * 2, brightness(plain)) << std::hex << plain << " " << dark;
    // The mark ends with its block.
    for (int x = 255; x <= 256; x++)
        for (int z = 259; z <= 262; z++) map_set(x, 8, z, MAP_AIR);
    frame();
    EXPECT_EQ(map_damage_get(256, 8, 260), 0);
}

TEST_F(Frame, DisplayListsAndBufferObjectsDrawTheSamePicture) {
    auto first = frame();
    chunk_drop_buffers();
    settings.force_displaylist = !settings.force_displaylist;
    rebuild_and_wait();
    auto second = frame();
    chunk_drop_buffers();
    settings.force_displaylist = 0;
    rebuild_and_wait();
    EXPECT_EQ(differing(first, second, 1), 0);
}

TEST_F(Frame, GreedyMeshingDrawsThePictureOfThePlainMesher) {
    chunk_join_faces = false;  // the meshes of the settings, not the joined ones
    rebuild_and_wait();
    auto plain = frame();
    settings.greedy_meshing = 1;
    rebuild_and_wait();
    auto greedy = frame();
    settings.greedy_meshing = 0;
    chunk_join_faces = true;
    // Only rasterization seams along the joined quads' edges may differ.
    EXPECT_LT(differing(plain, greedy, 8), W * H / 100);
    rebuild_and_wait();
}

// The rugged map (a colour per block, cliffs, overhangs) from views that show every kind of face:
// over the map, at the edge of the fog, straight down, across the map's edge where the copies
// begin, and from a valley floor looking up under the rims.
struct View {
    const char* name;
    float x, y, z, yaw, pitch;
};
const View RUGGED_VIEWS[] = {
    {"over the map", 160, 50, 160, 0.785f, 1.9f},
    {"inside the fog edge", 256, 34, 40, 0.3f, 1.62f},
    {"straight down", 300, 58, 300, 1.0f, 3.14f},
    {"across the map edge", 6, 40, 250, 4.4f, 1.75f},
    {"up under a rim", 143.5f, 23.5f, 57.5f, 0.0f, 1.25f},
};

void load_rugged_map() {
    static std::vector<uint8_t> doc;
    if (doc.empty()) mapgen_document(MAP_SIZE_X, MAP_SIZE_Z, MAP_HEIGHT, 1, &doc, MAPGEN_RUGGED);
    map_vxl_load(doc.data(), doc.size());
    rebuild_and_wait();
}

void look(const View& v) {
    camera.x = v.x;
    camera.y = v.y;
    camera.z = v.z;
    camera.rot_x = v.yaw;
    camera.rot_y = v.pitch;
}

// The distance from the camera's plane of a depth-buffer value (near plane 0.1, far plane the
// render distance + 64, as the frame sets them).
float eye_distance(float depth) {
    const float near = 0.1f, far = settings.render_distance + 64;
    return near * far / (far - depth * (far - near));
}

// How a frame drawn from joined meshes differs from the plain mesher's, pixel by pixel: `close`
// pixels are off by at most 2 levels in every channel (the fog's blend); `cracks` show something
// farther away than the plain pixel and every plain pixel next to it, in a colour none of them
// has: what lies behind, through a gap between two quads; the others (`edge`) show the plain
// picture's surface or one next to it, in the colour of a block next to the plain one (a pixel
// centre on a block edge, which the nearest texel and the rasterizer's edge rule put on
// different sides, or an outline drawn a pixel apart).
struct PictureDifference {
    int close = 0, edge = 0, cracks = 0;
};
PictureDifference picture_difference(const std::vector<uint8_t>& plain, const std::vector<float>& plain_depth,
                                     const std::vector<uint8_t>& drawn, const std::vector<float>& drawn_depth) {
    PictureDifference d;
    for (int y = 0; y < H; y++)
        for (int x = 0; x < W; x++) {
            uint32_t want = gl_test_pixel(plain, W, x, y), got = gl_test_pixel(drawn, W, x, y);
            if (want == got) continue;
            if (gl_test_close(want, got, 2)) {
                d.close++;
                continue;
            }
            bool beside = false, behind = true;
            const float distance = eye_distance(drawn_depth[(size_t)y * W + x]);
            for (int dy = -1; dy <= 1; dy++)
                for (int dx = -1; dx <= 1; dx++) {
                    int nx = x + dx, ny = y + dy;
                    if (nx < 0 || ny < 0 || nx >= W || ny >= H) continue;
                    beside = beside || gl_test_close(gl_test_pixel(plain, W, nx, ny), got, 4);
                    behind = behind && distance > eye_distance(plain_depth[(size_t)ny * W + nx]) + 0.25f;
                }
            (behind && !beside ? d.cracks : d.edge)++;
        }
    return d;
}

// With HEXCAIRN_TEST_SCREENSHOTS naming a folder, the frames a test compares go there as PNG
// files (top row first), to be looked at.
void save_frame(const std::string& name, const std::vector<uint8_t>& rgba) {
    const char* folder = getenv("HEXCAIRN_TEST_SCREENSHOTS");
    if (!folder) return;
    constexpr int S = 4;  // each pixel as a square of S x S, to be seen
    std::vector<uint8_t> image((size_t)W * S * H * S * 4);
    for (int y = 0; y < H * S; y++)
        for (int x = 0; x < W * S; x++) {
            const uint8_t* from = &rgba[((size_t)(H - 1 - y / S) * W + x / S) * 4];
            uint8_t* to = &image[((size_t)y * W * S + x) * 4];
            memcpy(to, from, 3);
            to[3] = 255;
        }
    lodepng_encode32_file((std::string(folder) + "/" + name + ".png").c_str(), image.data(), W * S, H * S);
}

// The pixels that differ, brightened (black where the two frames agree).
std::vector<uint8_t> difference_image(const std::vector<uint8_t>& a, const std::vector<uint8_t>& b) {
    std::vector<uint8_t> out(a.size());
    for (size_t i = 0; i < a.size(); i++) out[i] = (uint8_t)std::min(255, 32 * std::abs((int)a[i] - (int)b[i]));
    return out;
}

// Meshes the map again with the given way of building meshes.
void remesh(bool join_faces) {
    chunk_join_faces = join_faces;
    chunk_drop_buffers();
    rebuild_and_wait();
}

TEST_F(Frame, TheCheaperFrameShowsThePlainMeshersPicture) {
    // The yardstick: every face of the plain mesher sent. The frame as drawn: joined, textured
    // meshes where they apply, and only the face directions that can face the camera.
    load_rugged_map();
    // What differs, measured at these views (160 x 120 pixels): with the fixed-function fog, up to
    // a sixth of the pixels by one or two levels (the fog's blend), and a few dozen pixels on block
    // edges by a neighbouring block's colour; with the fog per pixel, the fog is the same and only
    // pixels on block edges differ; never a crack.
    struct Mode {
        const char* name;
        int ao, smooth_fog, display_lists, fog_per_pixel;
        int close, edge;  // at most this many pixels of each kind at a view
    };
    const Mode modes[] = {{"plain", 0, 0, 0, 0, W * H / 5, W * H / 500},
                          {"ambient occlusion", 1, 0, 0, 0, 0, 0},
                          {"smooth fog", 0, 1, 0, 0, 0, 0},
                          {"display lists", 0, 0, 1, 0, W * H / 5, W * H / 500},
                          {"fog per pixel", 0, 0, 0, 1, W * H / 500, W * H / 200}};
    for (const Mode& m : modes) {
        SCOPED_TRACE(m.name);
        settings.smooth_fog = m.smooth_fog;
        settings.ambient_occlusion = m.ao;
        settings.force_displaylist = m.display_lists;
        chunk_fog_per_pixel = m.fog_per_pixel;
        std::vector<std::vector<uint8_t>> plain;
        std::vector<int> plain_triangles;
        std::vector<std::vector<float>> plain_depth;
        remesh(false);
        chunk_cull_directions = false;
        for (const View& v : RUGGED_VIEWS) {
            look(v);
            plain.push_back(frame());
            plain_depth.push_back(frame_depth());
            plain_triangles.push_back(chunk_triangles_drawn);
        }
        remesh(true);
        chunk_cull_directions = true;
        int views_with_terrain = 0;
        for (size_t i = 0; i < std::size(RUGGED_VIEWS); i++) {
            const View& v = RUGGED_VIEWS[i];
            SCOPED_TRACE(v.name);
            look(v);
            auto drawn = frame();
            auto drawn_depth = frame_depth();
            if (m.ao || m.smooth_fog) {
                // The plain quads, fewer directions. Smooth-shaded colours come out of Mesa's
                // software rasterizer a few levels apart on some pixels when the same quads are
                // drawn in several calls instead of one (drawing all six directions as six calls
                // shows the same pixels).
                EXPECT_EQ(differing(plain[i], drawn, m.ao ? 16 : 0), 0);
                EXPECT_LT(differing(plain[i], drawn, 0), W * H / 100);
            } else {
                const PictureDifference d = picture_difference(plain[i], plain_depth[i], drawn, drawn_depth);
                printf("%s, %s: %d close, %d edge, %d cracks\n", m.name, v.name, d.close, d.edge, d.cracks);
                EXPECT_EQ(d.cracks, 0);
                EXPECT_LE(d.close, m.close);
                EXPECT_LE(d.edge, m.edge);
                std::string name = std::string(m.name) + " " + v.name;
                for (char& c : name) c = c == ' ' ? '-' : c;
                save_frame(name + "-plain", plain[i]);
                save_frame(name + "-joined", drawn);
                save_frame(name + "-difference", difference_image(plain[i], drawn));
            }
            EXPECT_LT(chunk_triangles_drawn, plain_triangles[i]);
            int terrain = 0;
            for (int x = 0; x < W; x += 4) terrain += !gl_test_close(gl_test_pixel(drawn, W, x, 2), fog_word(), 30);
            views_with_terrain += terrain > 0;
        }
        EXPECT_EQ(views_with_terrain, (int)std::size(RUGGED_VIEWS)) << "every view shows terrain";
    }
    settings.smooth_fog = 0;
    settings.ambient_occlusion = 0;
    settings.force_displaylist = 0;
    chunk_fog_per_pixel = false;
    chunk_drop_buffers();
    map_init();
}

TEST_F(Frame, ScreenshotsAreWrittenTopRowFirstAndOpaque) {
    std::filesystem::create_directory("screenshots");
    display();
    long before = (long)time(nullptr);
    screenshot();
    std::vector<std::filesystem::path> files;
    for (const auto& entry : std::filesystem::directory_iterator("screenshots")) files.push_back(entry.path());
    ASSERT_EQ(files.size(), 1u);
    long stamp = std::stol(files[0].stem().string());
    EXPECT_GE(stamp, before);
    EXPECT_LE(stamp, before + 2);
    unsigned char* pixels = nullptr;
    unsigned w = 0, h = 0;
    ASSERT_EQ(lodepng_decode32_file(&pixels, &w, &h, files[0].c_str()), 0u);
    EXPECT_EQ(w, (unsigned)W);
    EXPECT_EQ(h, (unsigned)H);
    auto at = [&](int x, int y) {
        const unsigned char* p = pixels + ((size_t)y * w + x) * 4;
        return (uint32_t)p[0] | p[1] << 8 | p[2] << 16 | (uint32_t)p[3] << 24;
    };
    EXPECT_TRUE(gl_test_close(at(W / 2, 1), fog_word(), 2));       // the sky is on top
    EXPECT_FALSE(gl_test_close(at(W / 2, H - 3), fog_word(), 30)); // the ground below
    for (int y = 0; y < H; y += 11) EXPECT_EQ(at(3, y) >> 24, 255u);
    free(pixels);
}

// A screenshot is the frame the player saw. The key is handled while polling, right after a swap
// that leaves the back buffer undefined (magenta here, garbage on some drivers); the window's
// own update answers it from the next finished frame, before that frame's swap. It says so in
// white, and shots within one second keep names of their own.
TEST_F(Frame, ScreenshotsAreTheFinishedFrameTakenBeforeTheSwap) {
    std::filesystem::create_directory("screenshots");
    GLFWwindow* const program_window = window;
    const WindowHandlers program_handlers = window_handlers;
    window = glfwGetCurrentContext();  // the test's window: the real swap
    window_handlers = WindowHandlers{};
    window_handlers.screenshot = screenshot;
    auto shots = [] {
        std::vector<std::string> names;
        for (const auto& entry : std::filesystem::directory_iterator("screenshots"))
            names.push_back(entry.path().filename().string());
        std::sort(names.begin(), names.end());
        return names;
    };
    auto press_after_the_swap = [] {
        display();
        window_update();
        glClearColor(1, 0, 1, 1);  // what the back buffer holds after a swap is undefined
        glClear(GL_COLOR_BUFFER_BIT);
        keys(window, BINDING_SCREENSHOT, 0, 0, 0);  // as the poll hands the press over
        keys(window, BINDING_SCREENSHOT, 0, 1, 0);
    };
    press_after_the_swap();
    display();
    window_update();
    std::vector<std::string> names = shots();
    ASSERT_EQ(names.size(), 1u);
    std::vector<unsigned char> pixels;
    unsigned w = 0, h = 0;
    ASSERT_EQ(lodepng::decode(pixels, w, h, "screenshots/" + names[0]), 0u);
    auto at = [&](int x, int y) {
        const unsigned char* p = &pixels[((size_t)y * w + x) * 4];
        return (uint32_t)p[0] | p[1] << 8 | p[2] << 16 | (uint32_t)p[3] << 24;
    };
    EXPECT_TRUE(gl_test_close(at(W / 2, 1), fog_word(), 2)) << "the sky on top";
    EXPECT_FALSE(gl_test_close(at(W / 2, H - 3), fog_word(), 30)) << "the ground below";
    int magenta = 0;
    for (int y = 0; y < H; y++)
        for (int x = 0; x < W; x++) magenta += at(x, y) == 0xFFFF00FFu;
    EXPECT_EQ(magenta, 0) << "the screenshot read the back buffer after the swap";
    EXPECT_EQ(game.chat.channels[0].colour[0], 0xFFFFFFu);
    EXPECT_EQ(std::string(game.chat.channels[0].text[0]), "Saved screenshot as screenshots/" + names[0]);
    // Two more at once: three files, none overwritten.
    press_after_the_swap();
    display();
    window_update();
    press_after_the_swap();
    display();
    window_update();
    EXPECT_EQ(shots().size(), 3u);
    // The names: the second's, then numbered from 2 while one of that name exists.
    char path[64];
    frame_screenshot_path(42, path, (int)sizeof path);
    EXPECT_STREQ(path, "screenshots/42.png");
    std::ofstream("screenshots/42.png") << "x";
    frame_screenshot_path(42, path, (int)sizeof path);
    EXPECT_STREQ(path, "screenshots/42-2.png");
    std::ofstream("screenshots/42-2.png") << "x";
    frame_screenshot_path(42, path, (int)sizeof path);
    EXPECT_STREQ(path, "screenshots/42-3.png");
    window = program_window;
    window_handlers = program_handlers;
}

// The 2D pass: window pixels with the origin bottom-left, scales from the 800 x 600 design.
float seen_scale[2];
void corner_square(ImGuiContext*, float scale_x, float scale_y) {
    seen_scale[0] = scale_x;
    seen_scale[1] = scale_y;
    glColor4f(1, 0, 0, 1);
    texture_quad(0, (float)H, 20, 10);  // the top-left corner
    glColor4f(1, 1, 1, 1);
}

TEST_F(Frame, TheScreensTwoDPassDrawsOverTheWorldInWindowPixels) {
    world_screen.draw_2d = corner_square;
    auto image = frame();
    EXPECT_FLOAT_EQ(seen_scale[0], W / 800.0f);
    EXPECT_FLOAT_EQ(seen_scale[1], H / 600.0f);
    EXPECT_EQ(gl_test_pixel(image, W, 5, H - 5), 0xFF0000FFu);
    EXPECT_EQ(gl_test_pixel(image, W, 25, H - 5), gl_test_pixel(image, W, W - 5, H - 5));  // sky beside it
    EXPECT_NE(gl_test_pixel(image, W, 5, H - 15), 0xFF0000FFu);
}

// While a map downloads, the same view that shows sky and terrain shows neither: the world pass
// stops after the black clear, but the screen's 2D pass (the loading display) is still drawn.
TEST_F(Frame, WhileAMapDownloadsOnlyTheTwoDPassIsDrawnOverBlack) {
    world_screen.draw_2d = corner_square;
    auto world = frame();
    ASSERT_TRUE(gl_test_close(gl_test_pixel(world, W, W / 2, H - 2), fog_word(), 2));
    ASSERT_FALSE(gl_test_close(gl_test_pixel(world, W, W / 2, 4), fog_word(), 30));
    connection.download.loading = 1;
    auto loading = frame();
    connection.download.loading = 0;
    EXPECT_EQ(gl_test_pixel(loading, W, 5, H - 5), 0xFF0000FFu);
    int not_black = 0;
    for (int y = 0; y < H; y++)
        for (int x = 0; x < W; x++) {
            const bool square = x < 20 && y >= H - 10;
            if (!square && gl_test_pixel(loading, W, x, y) != 0xFF000000u) not_black++;
        }
    EXPECT_EQ(not_black, 0);
    // Once the map is there the world comes back.
    EXPECT_EQ(differing(frame(), world, 1), 0);
}

// A map just loaded shows no world until every chunk has a mesh of it, rather than the terrain
// with holes where the old map's meshes or none are; the frames meanwhile take the meshes.
TEST_F(Frame, ANewMapShowsNoWorldUntilEveryChunkHasItsMesh) {
    auto world = frame();
    chunk_rebuild_new_map();  // as a download does once the map is loaded
    auto waiting = frame();
    int not_black = 0;
    for (int y = 0; y < H; y++)
        for (int x = 0; x < W; x++)
            if (gl_test_pixel(waiting, W, x, y) != 0xFF000000u) not_black++;
    EXPECT_EQ(not_black, 0);
    for (int i = 0; i < 400 && !chunk_world_ready(); i++) {
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
        frame();
    }
    ASSERT_TRUE(chunk_world_ready());
    EXPECT_EQ(differing(frame(), world, 1), 0);
}

// A map file joined from the browser comes into the world as a downloaded map does: no frame
// shows it before every chunk has its mesh of it, and the first that shows it shows it whole
// (not the old map's meshes with the new one's pieces arriving among them).
TEST_F(Frame, AMapFileJoinedFromTheBrowserIsShownOnlyOnceWhollyMeshed) {
    // The file's map: the field with a red wall across the view.
    for (int x = 200; x < 312; x++)
        for (int y = 9; y < 20; y++) map_set(x, y, 230, 0x0000FF);
    std::vector<uint8_t> vxl;
    map_vxl_write(&vxl);
    {
        std::ofstream out("joined.vxl", std::ios::binary);
        out.write((const char*)vxl.data(), (std::streamsize)vxl.size());
    }
    map_vxl_load(vxl.data(), vxl.size());
    flush_and_wait();
    rebuild_and_wait();
    const auto whole = frame();
    // The screen beforehand: the field alone, wholly meshed.
    for (int x = 200; x < 312; x++)
        for (int y = 9; y < 20; y++) map_set(x, y, 230, MAP_AIR);
    flush_and_wait();
    rebuild_and_wait();
    ASSERT_GT(differing(frame(), whole, 20), 100);

    ASSERT_EQ(hud_serverlist_join("joined.vxl", nullptr), 1);
    // The fixture's screen and eye rather than the game screen's, whose texts need fonts.
    hud_active = &world_screen;
    game.camera.mode = CAM_SPECTATOR;
    int first_shown = -1;
    // Bounded by time, not by frames: a loaded machine meshes slowly, but within seconds.
    const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    for (int i = 0; first_shown < 0 && std::chrono::steady_clock::now() < give_up; i++) {
        const auto image = frame();
        int not_black = 0;
        for (int y = 0; y < H; y++)
            for (int x = 0; x < W; x++) not_black += gl_test_pixel(image, W, x, y) != 0xFF000000u;
        if (!not_black) {
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
            continue;
        }
        first_shown = i;
        EXPECT_EQ(differing(image, whole, 1), 0) << "the first frame of the joined map shows it partly meshed";
    }
    EXPECT_GE(first_shown, 0) << "the joined map was never shown";
    EXPECT_TRUE(chunk_world_ready());
}

// The menu screens show no world and the game screen does, by their own records: behind the
// server browser nothing of the map is drawn and the workers' meshes wait for a world frame; the
// game screen draws the terrain and takes them.
TEST_F(Frame, TheServerBrowserShowsNoWorldAndTheGameScreenDoes) {
    const uint64_t before = chunk_results_made();
    map_set(256, 12, 230, 0x0000FF);
    const int jobs = chunk_flush_block_queue();
    ASSERT_GE(jobs, 1);
    for (int i = 0; i < 2000 && chunk_results_made() < before + (uint64_t)jobs; i++)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    Hud browser = hud_serverlist;
    browser.init = nullptr;     // entered directly: no list is fetched
    browser.draw_2d = nullptr;  // its widgets need a widget context of their own
    hud_active = &browser;
    glClearColor(1, 0, 1, 1);  // a colour no frame draws: what the frame leaves untouched
    glClear(GL_COLOR_BUFFER_BIT);
    auto menu = frame();
    EXPECT_EQ(chunk_results_waiting(), jobs);
    int drawn = 0;
    for (int y = 0; y < H; y++)
        for (int x = 0; x < W; x++) drawn += gl_test_pixel(menu, W, x, y) != 0xFFFF00FFu;
    EXPECT_EQ(drawn, 0) << "pixels of the world behind the browser";
    Hud game = hud_game;
    game.draw_2d = nullptr;  // the HUD's texts need font files this folder does not have
    hud_active = &game;
    auto world = frame();
    EXPECT_EQ(chunk_results_waiting(), 0);
    EXPECT_FALSE(gl_test_close(gl_test_pixel(world, W, W / 2, 4), fog_word(), 30));
    hud_active = &world_screen;
}

// The block actions a scripted server received, decoded.
std::vector<PacketBlockAction> block_actions(NetPeer& peer) {
    std::vector<PacketBlockAction> out;
    for (const NetPeerPacket& p : peer.received()) {
        PacketBlockAction a{};
        if (!p.data.empty() && p.data[0] == PACKET_BLOCK_ACTION &&
            packet_decode(p.data.data() + 1, (int)p.data.size() - 1, &a))
            out.push_back(a);
    }
    return out;
}

// Services the connection for `seconds`, so that what the frame sent reaches the server.
void pump(double seconds) {
    auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    while (std::chrono::steady_clock::now() < end) {
        network_update();
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
}

// The local player in first person, holding a block with the fire button down and looking
// straight down at the field (its top layer is y = 8), connected to a scripted server: the fixed
// step asks the server to build on the cell above the field, in wire orientation, at most every
// half second, and never on the camera's own cell or the one below it, where the player stands.
// The frame only draws: its outline of the cell builds nothing.
TEST_F(Frame, HoldingFireWithABlockAsksTheServerToBuildBelowTheFeetOnly) {
    static bool network_ready = false;
    if (!network_ready) {
        network_init();
        network_ready = true;
    }
    NetPeer peer([](NetPeer&, uint32_t) {});
    ASSERT_EQ(network_connect_string(peer.address().c_str()), 1);
    weapon_sends.block_action = network_send_block_action;  // the program's wiring
    game.local_player_id = 0;
    Player& p = game.players[0];
    player_reset(&p);
    p.connected = 1;
    p.alive = 1;
    p.held_item = TOOL_BLOCK;
    p.input_buttons = PLAYER_BUTTON_PRIMARY | PLAYER_BUTTON_SECONDARY;
    p.item_disabled_time = -10;
    p.pos = {256.5f, 10, 260.5f};
    game.local.blocks = 10;
    game.camera.mode = CAM_FIRST_PERSON;
    camera.x = 256.5f;
    camera.z = 260.5f;
    camera.rot_y = 3.14f;
    // The cell aimed at is (256, 9, 260) from every height; only the last two may be built on.
    const struct {
        float eye_y;
        bool builds;
    } cases[] = {{9.5f, false}, {10.5f, false}, {11.5f, true}, {12.5f, true}, {30.0f, false /* out of reach */}};
    camera.y = 12.5f;
    p.item_use_time = -10;
    frame();
    frame();
    pump(0.1);
    EXPECT_EQ(block_actions(peer).size(), 0u) << "the frame built";
    EXPECT_EQ(game.local.blocks, 10);
    size_t sent = 0;
    for (const auto& c : cases) {
        camera.y = c.eye_y;
        p.item_use_time = -10;
        weapon_step();
        pump(0.15);
        std::vector<PacketBlockAction> actions = block_actions(peer);
        ASSERT_EQ(actions.size(), sent + (c.builds ? 1 : 0)) << "camera at " << c.eye_y;
        if (!c.builds) continue;
        sent++;
        const PacketBlockAction& a = actions.back();
        EXPECT_EQ(a.action, BLOCK_ACTION_BUILD);
        EXPECT_EQ(a.x, 256);
        EXPECT_EQ(a.y, 260);           // the game's z
        EXPECT_EQ(a.z, 63 - 9);        // wire z grows downward
        EXPECT_NEAR(p.item_use_time, window_time(), 0.5f);
        weapon_step();  // within half a second of the last one: nothing more
        pump(0.1);
        EXPECT_EQ(block_actions(peer).size(), sent) << "camera at " << c.eye_y;
    }
    EXPECT_EQ(game.local.blocks, 10 - (int)sent);
    // Right after a tool change aiming is cancelled, the use timer keeps restarting and nothing
    // is built, though the last use was long ago.
    camera.y = 12.5f;
    p.item_disabled_time = window_time();
    p.item_use_time = -10;
    weapon_step();
    pump(0.1);
    EXPECT_EQ(block_actions(peer).size(), sent) << "built on the frame of the tool change";
    EXPECT_EQ(p.input_buttons, PLAYER_BUTTON_PRIMARY);
    EXPECT_NEAR(p.item_use_time, window_time(), 0.5f);
    p.connected = 0;
    weapon_sends.block_action = nullptr;
    network_disconnect();
}

// The outline of a block line being dragged (first person, looking down at the field from above,
// the line's three cells along x ending at the aimed one): each cell white when the blocks left
// pay for it, counted from the start of the line, red beyond; the aimed cell alone is white.
TEST_F(Frame, TheDraggedLineIsWhereTheBlocksLeftPayForItAndRedBeyond) {
    game.local_player_id = 0;
    Player& p = game.players[0];
    player_reset(&p);
    p.connected = p.alive = 1;
    p.held_item = TOOL_BLOCK;
    p.item_disabled_time = -10;
    p.item_use_time = window_time();  // no block is placed meanwhile
    p.pos = {256.5f, 12, 260.5f};
    game.camera.mode = CAM_FIRST_PERSON;
    camera.x = 256.5f, camera.y = 13.4f, camera.z = 260.5f;
    camera.rot_y = 3.14f;  // straight down at (256, 9, 260)
    // The mean screen column of the white and of the red outline pixels, and their numbers.
    struct Seen {
        int white = 0, red = 0;
        double white_x = 0, red_x = 0;
    };
    auto look = [&](int blocks) {
        game.local.blocks = (uint8_t)blocks;
        auto image = frame();
        Seen seen;
        for (int y = 0; y < H; y++)
            for (int x = 0; x < W; x++) {
                uint32_t c = gl_test_pixel(image, W, x, y);
                int r = c & 0xFF, g = c >> 8 & 0xFF, b = c >> 16 & 0xFF;
                if (r > 200 && g > 200 && b > 200) seen.white++, seen.white_x += x;
                if (r > 200 && g < 80 && b < 80) seen.red++, seen.red_x += x;
            }
        if (seen.white) seen.white_x /= seen.white;
        if (seen.red) seen.red_x /= seen.red;
        return seen;
    };
    game.local.drag_active = 0;
    p.input_buttons = 0;
    const Seen aimed = look(1);
    ASSERT_GT(aimed.white, 0) << "no outline of the aimed cell";
    EXPECT_EQ(aimed.red, 0);
    EXPECT_EQ(look(0).white, 0) << "a cell the blocks do not pay for is red";
    // The line (258, 9, 260) .. (256, 9, 260).
    game.local.drag_active = 1;
    game.local.drag_start[0] = 258, game.local.drag_start[1] = 9, game.local.drag_start[2] = 260;
    p.input_buttons = PLAYER_BUTTON_SECONDARY;
    const Seen all = look(3), none = look(0), one = look(1);
    EXPECT_GT(all.white, aimed.white);
    EXPECT_EQ(all.red, 0) << "three blocks pay for three cells";
    EXPECT_EQ(none.white, 0) << "no block pays for none";
    EXPECT_GT(none.red, 0);
    ASSERT_GT(one.white, 0);
    ASSERT_GT(one.red, 0) << "one block left: the cells beyond the first stay red";
    // The paid cell is the start, away from the aimed cell; the red ones end at it.
    EXPECT_LT(std::abs(one.red_x - aimed.white_x), std::abs(one.white_x - aimed.white_x));
    game.local.drag_active = 0;
    p.input_buttons = 0;
}

// What a player sees when a bot is shot and when a grenade bursts, taken with the screenshot key
// through the window's own update and kept among the artefacts (artefacts/effects): the blood is
// a few small red cubes at the bot and the smoke a cloud of small grey ones, never a wall of
// colour. The real models of the run folder; a frozen clock, so that the picture is the same on
// every run.
float effects_now = 500;
float effects_clock() { return effects_now; }

// Loads the run folder's models (read from there, the test staying in its own folder); false
// when the run folder has none.
bool load_run_models(const std::filesystem::path& dir) {
    const std::filesystem::path run = HEXCAIRN_RUN_DIR;
    if (!std::filesystem::exists(run / "kv6/playertorso.kv6") || !std::filesystem::exists(run / "kv6/cp.kv6"))
        return false;
    std::filesystem::current_path(run);
    kv6_init();
    std::filesystem::current_path(dir);
    return true;
}

TEST_F(Frame, ABotHitAndAGrenadeBurstShowSmallCubesAndGreySmoke) {
    const std::filesystem::path run = HEXCAIRN_RUN_DIR;
    if (!load_run_models(dir)) GTEST_SKIP() << "no models in the run folder";
    std::filesystem::create_directory_symlink(run / "fonts", "fonts");  // the name over the bot
    const int w = 640, h = 480;
    ASSERT_TRUE(gl_test_context(w, h));
    settings.window_width = w, settings.window_height = h;
    particle_init();
    tracer_init();
    for (Grenade& g : game.grenades) g.active = 0;
    particle_clock = tracer_clock = grenade_clock = weapon_clock = effects_clock;
    std::filesystem::create_directory("screenshots");
    const std::string artefacts = HEXCAIRN_BINARY_DIR "/artefacts/effects";
    std::filesystem::create_directories(artefacts);
    GLFWwindow* const program_window = window;
    const WindowHandlers program_handlers = window_handlers;
    window = glfwGetCurrentContext();
    window_handlers = WindowHandlers{};
    window_handlers.screenshot = screenshot;
    // The screenshot key's picture, kept as `name`.
    auto shoot_screen = [&](const std::string& name) {
        std::set<std::string> before;
        for (const auto& e : std::filesystem::directory_iterator("screenshots")) before.insert(e.path().string());
        keys(window, BINDING_SCREENSHOT, 0, 0, 0);
        keys(window, BINDING_SCREENSHOT, 0, 1, 0);
        display();
        window_update();
        std::string shot;
        for (const auto& e : std::filesystem::directory_iterator("screenshots"))
            if (!before.count(e.path().string())) shot = e.path().string();
        std::vector<unsigned char> pixels;
        unsigned pw = 0, ph = 0;
        EXPECT_FALSE(shot.empty());
        if (shot.empty() || lodepng::decode(pixels, pw, ph, shot) != 0) return pixels;
        std::filesystem::copy_file(shot, artefacts + "/" + name, std::filesystem::copy_options::overwrite_existing);
        return pixels;
    };
    auto count = [&](const std::vector<unsigned char>& pixels, bool (*match)(int r, int g, int b)) {
        int n = 0;
        for (size_t i = 0; i + 3 < pixels.size(); i += 4) n += match(pixels[i], pixels[i + 1], pixels[i + 2]);
        return n;
    };
    auto blood_red = [](int r, int g, int b) { return r > 150 && g < 70 && b < 70; };
    auto smoke_grey = [](int r, int g, int b) {
        return r > 40 && r < 150 && std::abs(r - g) < 14 && std::abs(g - b) < 14 && std::abs(r - b) < 14;
    };
    // The camera stands on the field looking along +z, a bot six blocks ahead.
    game.camera.mode = CAM_SPECTATOR;
    camera.x = 256.5f, camera.y = 11.8f, camera.z = 252;
    camera.rot_x = 0, camera.rot_y = 1.75f;
    Player& bot = game.players[5];
    player_reset(&bot);
    bot.connected = bot.alive = 1;
    bot.team = TEAM_2;
    bot.held_item = TOOL_GUN;
    bot.pos = bot.eye = {256.5f, 10.7f, 258.5f};
    bot.orientation = bot.orientation_smooth = {0, 0, -1};  // facing the camera
    display();  // the models' geometry is built on their first draw
    const auto before = shoot_screen("before.png");
    EXPECT_LT(count(before, blood_red), 40) << "red in the picture before the shot";

    // The local player shoots from the camera at the bot's chest, aimed where the hit test says.
    game.local_player_id = 0;
    Player& shooter = game.players[0];
    player_reset(&shooter);
    shooter.alive = 1;
    shooter.weapon = WEAPON_RIFLE;
    shooter.held_item = TOOL_GUN;
    shooter.eye = shooter.pos = {camera.x, camera.y - 1.1f, camera.z};
    float aim[3] = {0, 0, 1};
    bool aimed = false;
    for (float dy = 0; dy > -2.0f && !aimed; dy -= 0.1f) {
        float d[3] = {bot.eye.x - camera.x, bot.eye.y + dy - camera.y, bot.eye.z - camera.z};
        const float l = std::sqrt(d[0] * d[0] + d[1] * d[1] + d[2] * d[2]);
        for (float& c : d) c /= l;
        CameraHit hit;
        camera_hit(&hit, 0, camera.x, camera.y, camera.z, d[0], d[1], d[2], 128);
        if (hit.type == HIT_PLAYER && hit.player == 5 && hit.part == HITPART_TORSO) {
            std::copy(d, d + 3, aim);
            aimed = true;
        }
    }
    ASSERT_TRUE(aimed) << "no direction hits the bot's torso";
    shooter.orientation = {aim[0], aim[1], aim[2]};
    rand_seed = 1;
    weapon_shoot();
    ASSERT_GE(particle_count(), 8 + 1) << "no blood";
    EXPECT_LT(count(shoot_screen("bot-hit-at-once.png"), blood_red), w * h / 50) << "a wall of red";
    for (int i = 0; i < 6; i++) {  // a tenth of a second later
        effects_now += 1.0f / 60;
        particle_update(1.0f / 60);
        tracer_update(1.0f / 60);
    }
    const auto hit = shoot_screen("bot-hit.png");
    const int red = count(hit, blood_red);
    EXPECT_GT(red, 20) << "no blood to see";
    EXPECT_LT(red, w * h / 50) << "a wall of red";

    // A grenade bursts on the field ten blocks ahead (the bot is gone): a cloud of grey cubes.
    bot.connected = 0;
    game.particles.tail = game.particles.head = 0;
    game.tracers.tail = game.tracers.head = 0;
    const auto empty = shoot_screen("empty.png");
    const float at[3] = {256.5f, 9.2f, 262.5f}, still[3] = {0, 0, 0};
    grenade_create(5, 0, at, still);
    effects_now += 1.0f / 60;
    grenade_update(1.0f / 60);
    ASSERT_EQ(particle_count(), 64);
    EXPECT_LT(count(shoot_screen("grenade-burst-at-once.png"), smoke_grey) - count(empty, smoke_grey), w * h / 10)
        << "a wall of smoke";
    for (int i = 0; i < 6; i++) {
        effects_now += 1.0f / 60;
        particle_update(1.0f / 60);
    }
    const auto burst = shoot_screen("grenade-burst.png");
    const int grey = count(burst, smoke_grey) - count(empty, smoke_grey);
    EXPECT_GT(grey, 100) << "no smoke to see";
    EXPECT_LT(grey, w * h / 10) << "a wall of smoke";

    game.particles.tail = game.particles.head = 0;
    for (Grenade& g : game.grenades) g.active = 0;
    particle_clock = tracer_clock = grenade_clock = weapon_clock = window_time;
    window = program_window;
    window_handlers = program_handlers;
}

TEST_F(Frame, TheGeneratedMapShowsSkyAboveAndTerrainBelow) {
    const char* path = HEXCAIRN_RUN_DIR "/maps/default.vxl";
    if (!std::filesystem::exists(path)) GTEST_SKIP() << "no generated map in the run folder";
    int size = 0;
    unsigned char* bytes = file_load(path, &size);
    map_vxl_load(bytes, (size_t)size);
    free(bytes);
    rebuild_and_wait();
    camera.x = 256;
    camera.y = 58;
    camera.z = 256;
    camera.rot_x = 0.8f;
    camera.rot_y = 2.0f;
    auto image = frame();
    EXPECT_TRUE(gl_test_close(gl_test_pixel(image, W, W / 2, H - 2), fog_word(), 2));
    int terrain = 0;
    for (int x = 0; x < W; x += 4)
        if (!gl_test_close(gl_test_pixel(image, W, x, 2), fog_word(), 30)) terrain++;
    EXPECT_GT(terrain, W / 8);
}

TEST_F(Frame, SmoothFogAlsoShowsSkyAndTerrain) {
    settings.smooth_fog = 1;
    auto image = frame();
    settings.smooth_fog = 0;
    EXPECT_TRUE(gl_test_close(gl_test_pixel(image, W, W / 2, H - 2), fog_word(), 2));
    EXPECT_FALSE(gl_test_close(gl_test_pixel(image, W, W / 2, 4), fog_word(), 30));
}

}  // namespace

namespace {

// A map's edge hides the sides of the blocks that lie on it: a map holds no colour for them. Past
// the edge the map repeats, and those sides face the repeated terrain's air. A plateau standing on
// an edge, seen from across it, must look like the same plateau seen in the middle of the map
// (every block of it in the colour a hidden block has, so that both look alike block for block).
TEST_F(Frame, TheTerrainPastTheMapsEdgeLooksLikeTheTerrainItRepeats) {
    struct Case {
        const char* name;
        int x0, z0, x1, z1;  // the plateau on the edge (inclusive)
        int ox, oz;          // the copy of the map the camera sees it in (-1, 0 or 1 map sizes)
        float x, z, yaw;     // the camera across the edge, looking at it
        int shift_x, shift_z;  // where the same sight lies inside the map
    };
    const Case cases[] = {
        {"west", 480, 240, 511, 264, -1, 0, 14, 250, 4.4f, 256, 0},
        {"east", 0, 240, 31, 264, 1, 0, 498, 262, 1.3f, -256, 0},
        {"north", 240, 480, 264, 511, 0, -1, 262, 14, 2.8f, 0, 256},
        {"south", 240, 0, 264, 31, 0, 1, 250, 498, -0.3f, 0, -256},
    };
    auto plateau = [](int x0, int z0, int x1, int z1) {
        map_init();
        for (int x = x0; x <= x1; x++)
            for (int z = z0; z <= z1; z++)
                for (int y = 1; y <= 10; y++) map_set(x, y, z, MAP_DEFAULT_COLOUR);
        flush_and_wait();
        rebuild_and_wait();
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        camera.y = 14;
        camera.rot_y = 1.8f;  // a little below the horizon: the plateau's top and side in the middle
        const int dx = c.ox * MAP_SIZE_X + c.shift_x, dz = c.oz * MAP_SIZE_Z + c.shift_z;
        plateau(c.x0 + dx, c.z0 + dz, c.x1 + dx, c.z1 + dz);
        camera.x = c.x + (float)c.shift_x;
        camera.z = c.z + (float)c.shift_z;
        camera.rot_x = c.yaw;
        auto inside = frame();
        plateau(c.x0, c.z0, c.x1, c.z1);
        camera.x = c.x;
        camera.z = c.z;
        auto past_edge = frame();
        chunk_cull_directions = false;
        auto every_direction = frame();
        chunk_cull_directions = true;
        gl_test_save((std::string("edge-") + c.name + "-inside").c_str(), inside, W, H, 4);
        gl_test_save((std::string("edge-") + c.name + "-past-the-edge").c_str(), past_edge, W, H, 4);
        EXPECT_FALSE(gl_test_close(gl_test_pixel(inside, W, W / 2, H / 2), fog_word(), 30)) << "the plateau's side";
        EXPECT_LT(differing(inside, past_edge, 4), W * H / 200);
        EXPECT_LT(differing(every_direction, past_edge, 4), W * H / 200);
    }
    map_init();
}

}  // namespace

namespace {

// The death camera orbits the lying body: a tent standing where the orbit would put the camera
// must not swallow it. The run folder's models; the tent in the second team's colour, magenta.
TEST_F(Frame, TheDeathCameraLooksAtTheBodyFromOutsideATent) {
    if (!load_run_models(dir)) GTEST_SKIP() << "no models in the run folder";
    const int w = 320, h = 240;
    ASSERT_TRUE(gl_test_context(w, h));
    settings.window_width = w, settings.window_height = h;
    camera_hook_solids = frame_object_boxes;
    game_state = GameState{};
    game_state.mode = GAMEMODE_CTF;
    game_state.team_color[0] = {0, 0, 255};
    game_state.team_color[1] = {255, 0, 255};
    // The second team's tent on the field (top at y 9), five blocks behind the body along -z.
    const float base[3] = {256.5f, 265, 64 - 9};
    std::copy(base, base + 3, game_state.ctf.base[1]);
    game_state.placed = 1u << 3;
    game.local_player_id = 0;
    Player& me = game.players[0];
    player_reset(&me);
    me.connected = 1;
    me.alive = 0;
    me.team = TEAM_1;
    me.pos = me.eye = {256.5f, 9.05f, 270};  // lying on the field
    me.item_disabled_time = -100;
    me.orientation = me.orientation_smooth = {0, 0, 1};
    world_screen.draws_own_player = true;  // as the game screen has it once the player exists
    game.camera.mode = CAM_BODY_VIEW;
    game.camera.bodyview_player = 0;
    game.camera.bodyview_mode = 0;
    game.camera.bodyview_zoom = 0;
    camera.rot_x = 0;      // looking along +z, at the body from the tent's side
    camera.rot_y = 1.75f;  // a little down
    for (int i = 0; i < 60; i++) camera_update(1.0f / 60);
    AABB tent;
    ASSERT_EQ(frame_object_boxes(&tent, 1), 1);
    EXPECT_FALSE(camera.x > tent.min_x && camera.x < tent.max_x && camera.y > tent.min_y && camera.y < tent.max_y &&
                 camera.z > tent.min_z && camera.z < tent.max_z)
        << "the camera in the tent at " << camera.x << ", " << camera.y << ", " << camera.z;
    display();  // the models' geometry is built on their first draw
    display();
    auto image = gl_test_read_pixels(w, h);
    gl_test_save("death-camera-by-a-tent", image, w, h, 2);
    me.connected = 0;
    display();
    auto without_body = gl_test_read_pixels(w, h);
    me.connected = 1;
    int body = 0, tent_middle = 0;
    for (int y = h / 4; y < 3 * h / 4; y++)
        for (int x = w / 4; x < 3 * w / 4; x++) {
            const uint32_t p = gl_test_pixel(image, w, x, y);
            const int r = p & 0xFF, g = p >> 8 & 0xFF, b = p >> 16 & 0xFF;
            body += !gl_test_close(p, gl_test_pixel(without_body, w, x, y), 8);
            tent_middle += r > 150 && b > 150 && g < 80;
        }
    EXPECT_GT(body, 300) << "the body in sight";
    EXPECT_LT(tent_middle, w * h / 16) << "the tent's wall over the view";
    camera_hook_solids = nullptr;
    game.camera.mode = CAM_SPECTATOR;
    game_state = GameState{};
    player_reset(&me);
}

}  // namespace
