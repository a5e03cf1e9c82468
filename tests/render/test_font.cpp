/*
 * Exercises font atlas baking, text measuring and drawing against a real OpenGL context, judging
 * the results by return values, captured log lines and pixels read back. Each test runs in a
 * temporary working directory holding its own copies of the font files, so a test can cut one
 * short without touching the system's. The selected font type and the atlas cache are shared by
 * the whole process, so the fixture resets both before and after each test. Tests that change a
 * font file must also clear the cache before the next lookup.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <GL/glew.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "core/log.h"
#include "render/matrix.h"
#include "support/gl_context.h"
#include "support/render_log.h"
#include "render/font.h"

namespace {

// A working directory with the two font files the client looks for, taken from the system's
// DejaVu fonts, and a fresh font cache.
struct FontFixture : ::testing::Test {
    std::filesystem::path old = std::filesystem::current_path();
    std::filesystem::path dir;
    LogCapture* log = nullptr;

    void SetUp() override {
        if (!gl_test_context(256, 128)) GTEST_SKIP() << "no display for an OpenGL context";
        char pattern[] = "/tmp/hexcairn-font-XXXXXX";
        dir = mkdtemp(pattern);
        std::filesystem::create_directories(dir / "fonts");
        std::filesystem::copy_file("/usr/share/fonts/truetype/dejavu/DejaVuSansMono.ttf", dir / "fonts/Fixedsys.ttf");
        std::filesystem::copy_file("/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf", dir / "fonts/Terminal.ttf");
        // The font paths are relative, as in fonts/Fixedsys.ttf, so the directory has to change
        // before a lookup reads a file.
        std::filesystem::current_path(dir);
        font_init();
        font_clear();
        font_set_type(FONT_FIXEDSYS);
        log = new LogCapture;
    }
    // GoogleTest runs this after a skipped SetUp too; log is then still null and dir empty, hence
    // the check before removing. The old directory is restored first so the process does not stand
    // in a deleted one.
    void TearDown() override {
        delete log;
        font_clear();
        font_set_type(FONT_FIXEDSYS);
        std::filesystem::current_path(old);
        if (!dir.empty()) std::filesystem::remove_all(dir);
    }
    int log_count(const std::string& what) { return log->count(what); }
    static std::string read_file(const std::string& path) {
        std::ifstream in(path, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), {});
    }
    static void write_file(const std::string& path, const std::string& bytes) {
        // The temporary stream is closed at the end of the statement, so the bytes are written out
        // before the next lookup opens the file.
        std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
    }
};

TEST_F(FontFixture, AtlasesAreBakedOncePerSizeAndType) {
    font_set_type(FONT_TERMINAL);
    FontAtlas* terminal = font_find(16);
    ASSERT_NE(terminal, nullptr);
    EXPECT_EQ(terminal->size, 24);
    EXPECT_EQ(terminal->type, FONT_TERMINAL);
    font_set_type(FONT_FIXEDSYS);
    // The Terminal atlas just baked also has size 24, so this lookup fails if the cache matches on
    // size alone.
    FontAtlas* fixed = font_find(24);
    ASSERT_NE(fixed, nullptr);
    EXPECT_EQ(fixed->type, FONT_FIXEDSYS);
    EXPECT_NE(fixed->gl_name, 0u);
    EXPECT_EQ(font_find(24), fixed);
    // Three lookups but two bakes: the repeated one came from the cache.
    EXPECT_EQ(log_count("font texsize:"), 2);
    // Atlases grow from 64 x 64 alternately in height and width.
    EXPECT_TRUE(fixed->width == fixed->height || fixed->height == 2 * fixed->width);
    // A type without a font gives no atlas and zero width, not even the eighth that an empty
    // string gets.
    font_set_type(5);
    EXPECT_EQ(font_find(24), nullptr);
    EXPECT_EQ(font_width(24, "abc"), 0);
    font_clear();
    font_set_type(FONT_FIXEDSYS);
    font_find(24);
    EXPECT_EQ(log_count("font texsize:"), 3);
}

TEST_F(FontFixture, WidthIsTheWidestLinePlusAnEighth) {
    const float size = 20;
    EXPECT_FLOAT_EQ(font_width(size, ""), size / 8);
    float abc = font_width(size, "abc");
    EXPECT_GT(abc, size / 8);
    EXPECT_FLOAT_EQ(font_width(size, "a\nabc"), abc);
    // The literal is split because \x80c would be read as a single escape. Bytes 0x80 and 0xff add
    // no width.
    EXPECT_FLOAT_EQ(font_width(size, "ab\x80" "c\xff"), abc);
    EXPECT_GT(font_width(size, "abcd"), abc);
}

TEST_F(FontFixture, DrawnTextCoversItsBox) {
    glClearColor(0, 0, 0, 1);
    glClear(GL_COLOR_BUFFER_BIT);
    gl_test_ortho(256, 128);
    glColor4f(1, 1, 1, 1);
    const float x = 20, y = 100, size = 32;
    font_draw(x, y, size, "HEXAGON");
    float width = font_width(size, "HEXAGON");
    auto image = gl_test_read_pixels(256, 128);
    int min_x = 256, max_x = -1, min_y = 128, max_y = -1;
    for (int py = 0; py < 128; py++)
        for (int px = 0; px < 256; px++)
            if ((gl_test_pixel(image, 256, px, py) & 0xFF) > 128) {
                min_x = std::min(min_x, px);
                max_x = std::max(max_x, px);
                min_y = std::min(min_y, py);
                max_y = std::max(max_y, py);
            }
    ASSERT_GE(max_x, 0) << "nothing drawn";
    // Capitals stand on the baseline 0.75 * size below the top and reach up to about the top.
    EXPECT_GE(min_x, x - 1);
    EXPECT_LE(min_x, x + 6);
    EXPECT_LE(max_x, x + width);
    // The width includes a margin of 32 / 8 = 4 pixels after the last glyph; 8 more are allowed
    // for the glyph's own side space.
    EXPECT_GE(max_x, x + width - size / 8 - 8);
    EXPECT_NEAR(min_y, y - 0.75f * size, 2);
    EXPECT_LE(max_y, y);
    EXPECT_GE(max_y, y - 0.75f * size + 16);
    // A second line starts again at x, one size lower.
    glClear(GL_COLOR_BUFFER_BIT);
    font_draw(x, y, size, "\nI");
    image = gl_test_read_pixels(256, 128);
    int lit_top = -1;
    for (int py = 0; py < 128; py++)
        for (int px = 0; px < 256; px++)
            if ((gl_test_pixel(image, 256, px, py) & 0xFF) > 128) lit_top = std::max(lit_top, py);
    EXPECT_NEAR(lit_top, max_y - size, 2);
}

// A batch draws exactly what its texts drawn one by one draw, also when it runs past one
// draw call's arrays.
TEST_F(FontFixture, BatchDrawsWhatSingleTextsDraw) {
    std::string long_row(200, 'W');
    const FontText texts[] = {{4, 120, "Player_01 #3 12"}, {4, 90, long_row.c_str()}, {30, 60, "a\nb"},
                              {4, 30, nullptr},            {4, 30, long_row.c_str()}};
    auto draw = [&](bool batched) {
        glClearColor(0, 0, 0, 1);
        glClear(GL_COLOR_BUFFER_BIT);
        gl_test_ortho(256, 128);
        glColor4f(1, 1, 1, 1);
        if (batched)
            font_draw_batch(12, texts, 5);
        else
            for (const FontText& t : texts) font_draw(t.x, t.y, 12, t.text);
        return gl_test_read_pixels(256, 128);
    };
    std::vector<uint8_t> single = draw(false), batch = draw(true);
    int lit = 0;
    // Counts one channel of each four-byte pixel, so that two blank images cannot pass as equal.
    for (size_t i = 0; i < single.size(); i += 4) lit += single[i] > 128;
    EXPECT_GT(lit, 500);
    EXPECT_EQ(single, batch);
}

// The rasteriser reads tables where the file says they are; a file that is empty or ends before
// them is refused first, logged once, and draws and measures nothing.
TEST_F(FontFixture, EmptyAndCutShortFontFilesAreRefused) {
    const std::string whole = read_file("fonts/Fixedsys.ttf");
    ASSERT_GT(whole.size(), 20000u);
    ASSERT_EQ(font_file_fault((const unsigned char*)whole.data(), whole.size()), nullptr);
    const struct Case {
        size_t length;
        // By length: 7 bytes end inside the 12-byte TrueType header, and 40 leave 28 for the table
        // directory, one 16-byte record and part of a second. The longer cuts lose table data
        // instead.
        const char* fault;
    } cases[] = {{0, "is empty"}, {7, "is cut short"}, {40, "is cut short"}, {4096, "is cut short"},
                 {whole.size() / 2, "is cut short"}};
    for (const Case& c : cases) {
        write_file("fonts/Fixedsys.ttf", whole.substr(0, c.length));
        // Drops the remembered refusal of the previous length, so the file is read again.
        font_clear();
        const int before = log_count("ERROR");
        EXPECT_EQ(font_find(24), nullptr) << c.length;
        EXPECT_EQ(font_width(24, "abc"), 0) << c.length;
        font_draw(0, 0, 24, "abc");
        // Find, width and draw together add one error, so a refusal is remembered until the cache
        // is cleared.
        EXPECT_EQ(log_count("ERROR"), before + 1) << c.length;
        EXPECT_EQ(log_count("Font file 'fonts/Fixedsys.ttf' (" + std::to_string(c.length) + " bytes) " + c.fault), 1)
            << c.length;
    }
    // The other type's file is fine and still used.
    font_set_type(FONT_TERMINAL);
    EXPECT_NE(font_find(16), nullptr);
}

}  // namespace

