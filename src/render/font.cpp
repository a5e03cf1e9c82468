#include "render/font.h"

#include <GL/glew.h>

// The rasteriser is Debian's stb library, the one the widget toolkit is built against: a second
// copy compiled here would pack the toolkit's atlas with a rectangle packer of another layout.
#include <stb_truetype.h>

#include <cstdlib>
#include <cstring>

#include "core/file.h"
#include "core/list.h"
#include "core/log.h"

// Glyphs baked per atlas: character codes 31..254.
static constexpr int FONT_FIRST_CHAR = 31;
static constexpr int FONT_CHAR_COUNT = 224;
// Bytes of each of the two vertex arrays; one glyph takes 6 vertices of 2 int16 each.
static constexpr int FONT_ARRAY_BYTES = 8192;
static constexpr int FONT_GLYPHS_PER_DRAW = FONT_ARRAY_BYTES / (12 * (int)sizeof(int16_t));
// Texture coordinates are stored as integers in units of 1/8192.
static constexpr float FONT_TEXCOORD_SCALE = 8192.0f;

static struct {
    int type;
    List atlases;  // FontAtlas, in baking order
    int16_t* positions;
    int16_t* coords;
    bool refused[2];  // the type's file was refused (logged once, until font_clear)
} font;

void font_init() {
    font.positions = (int16_t*)malloc(FONT_ARRAY_BYTES);
    CHECK_ALLOCATION(font.positions);
    font.coords = (int16_t*)malloc(FONT_ARRAY_BYTES);
    CHECK_ALLOCATION(font.coords);
    list_create(&font.atlases, sizeof(FontAtlas));
    font.type = FONT_FIXEDSYS;
}

void font_set_type(int type) { font.type = type; }

static const char* font_file(int type) {
    switch (type) {
        case FONT_FIXEDSYS: return "fonts/Fixedsys.ttf";
        case FONT_TERMINAL: return "fonts/Terminal.ttf";
        default: return nullptr;
    }
}

static uint32_t read_u32(const unsigned char* p) {
    return (uint32_t)p[0] << 24 | (uint32_t)p[1] << 16 | (uint32_t)p[2] << 8 | p[3];
}
static uint32_t read_u16(const unsigned char* p) { return (uint32_t)p[0] << 8 | p[1]; }

const char* font_file_fault(const unsigned char* data, size_t length) {
    if (length == 0) return "is empty";
    // The rasteriser trusts the file: it reads the table directory and the tables where the file
    // says they are, without knowing its length. Everything it reads before baking must be there.
    if (length < 12) return "is cut short";
    // One font, baked from offset 0 (not a collection).
    if (read_u32(data) != 0x00010000u && memcmp(data, "true", 4) && memcmp(data, "OTTO", 4))
        return "is not a TrueType font";
    const size_t tables = read_u16(data + 4);
    if ((length - 12) / 16 < tables) return "is cut short";
    // Tables the rasteriser reads, with the bytes of their fixed part it looks at.
    struct Needed {
        const char* tag;
        uint32_t bytes;
        bool found;
    } needed[] = {{"cmap", 4, false}, {"head", 54, false}, {"hhea", 36, false}, {"hmtx", 4, false}, {"maxp", 6, false}};
    bool glyf = false, loca = false, cff = false;
    for (size_t i = 0; i < tables; i++) {
        const unsigned char* record = data + 12 + 16 * i;
        const uint64_t offset = read_u32(record + 8), size = read_u32(record + 12);
        if (offset + size > length) return "is cut short";
        for (Needed& n : needed)
            if (!memcmp(record, n.tag, 4)) {
                if (size < n.bytes) return "is cut short";
                n.found = true;
            }
        glyf |= !memcmp(record, "glyf", 4);
        loca |= !memcmp(record, "loca", 4);
        cff |= !memcmp(record, "CFF ", 4);
    }
    for (const Needed& n : needed)
        if (!n.found) return "lacks a table it needs";
    if (!(glyf && loca) && !cff) return "lacks a table it needs";
    return nullptr;
}

FontAtlas* font_find(float size) {
    if (!list_created(&font.atlases)) list_create(&font.atlases, sizeof(FontAtlas));
    if (font.type == FONT_TERMINAL) size *= 1.5f;
    for (int i = 0; i < list_size(&font.atlases); i++) {
        FontAtlas* atlas = (FontAtlas*)list_get(&font.atlases, i);
        if (atlas->size == size && atlas->type == font.type) return atlas;
    }
    stbtt_bakedchar* glyphs = (stbtt_bakedchar*)malloc(sizeof(stbtt_bakedchar) * FONT_CHAR_COUNT);
    CHECK_ALLOCATION(glyphs);
    const char* path = font_file(font.type);
    if (!path || font.refused[font.type]) {
        free(glyphs);
        return nullptr;
    }
    int max_size = 0;
    glGetIntegerv(GL_MAX_TEXTURE_SIZE, &max_size);
    int length = 0;
    unsigned char* data = file_load(path, &length);
    const char* fault = font_file_fault(data, (size_t)length);
    stbtt_fontinfo info;
    if (!fault && (stbtt_GetFontOffsetForIndex(data, 0) != 0 || !stbtt_InitFont(&info, data, 0)))
        fault = "is not a TrueType font";
    if (fault) {
        // Texts in this type are then not drawn; asked again only after the next font_clear.
        log_error("Font file '%s' (%i bytes) %s: its texts are not drawn", path, length, fault);
        font.refused[font.type] = true;
        free(data);
        free(glyphs);
        return nullptr;
    }
    int width = 64, height = 64;
    unsigned char* bitmap = nullptr;
    while (true) {
        bitmap = (unsigned char*)realloc(bitmap, (size_t)width * height);
        CHECK_ALLOCATION(bitmap);
        int result = stbtt_BakeFontBitmap(data, 0, size, bitmap, width, height, FONT_FIRST_CHAR, FONT_CHAR_COUNT, glyphs);
        if (result > 0 || (width >= max_size && height >= max_size)) break;
        if (width < height)
            width *= 2;
        else
            height *= 2;
    }
    log_info("font texsize: %i:%ipx [size %f] type: %i", width, height, size, font.type);
    FontAtlas atlas{glyphs, font.type, 0, width, height, size};
    glGenTextures(1, &atlas.gl_name);
    glBindTexture(GL_TEXTURE_2D, atlas.gl_name);
    glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
    glTexImage2D(GL_TEXTURE_2D, 0, GL_ALPHA, width, height, 0, GL_ALPHA, GL_UNSIGNED_BYTE, bitmap);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
    glBindTexture(GL_TEXTURE_2D, 0);
    free(bitmap);
    free(data);
    return (FontAtlas*)list_add(&font.atlases, &atlas);
}

// Draws the glyphs appended so far from the two arrays.
static void flush(FontAtlas* atlas, int vertices) {
    if (vertices == 0) return;
    glMatrixMode(GL_TEXTURE);
    glLoadIdentity();
    glScalef(1.0f / FONT_TEXCOORD_SCALE, 1.0f / FONT_TEXCOORD_SCALE, 1.0f);
    glMatrixMode(GL_MODELVIEW);
    glEnable(GL_TEXTURE_2D);
    glBindTexture(GL_TEXTURE_2D, atlas->gl_name);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
    glEnable(GL_BLEND);
    glBlendFunc(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA);
    glEnableClientState(GL_VERTEX_ARRAY);
    glEnableClientState(GL_TEXTURE_COORD_ARRAY);
    glVertexPointer(2, GL_SHORT, 0, font.positions);
    glTexCoordPointer(2, GL_SHORT, 0, font.coords);
    glDrawArrays(GL_TRIANGLES, 0, vertices);
    glDisableClientState(GL_TEXTURE_COORD_ARRAY);
    glDisableClientState(GL_VERTEX_ARRAY);
    glDisable(GL_BLEND);
    glBindTexture(GL_TEXTURE_2D, 0);
    glDisable(GL_TEXTURE_2D);
    glMatrixMode(GL_TEXTURE);
    glLoadIdentity();
    glMatrixMode(GL_MODELVIEW);
}

// Appends the glyphs of one text to the arrays, which already hold `glyphs`; full arrays go out
// as a draw of their own. Answers the glyphs the arrays hold afterwards.
static int append_text(FontAtlas* atlas, float x, float y, float size, const char* text, int glyphs) {
    float px = x, py = size * 0.75f;
    for (const char* c = text; *c; c++) {
        signed char value = (signed char)*c;
        if (value == '\n') {
            px = x;
            py += size;
            continue;
        }
        if (value <= 30) continue;
        // Long texts go out in several draws of full arrays.
        if (glyphs == FONT_GLYPHS_PER_DRAW) {
            flush(atlas, glyphs * 6);
            glyphs = 0;
        }
        stbtt_aligned_quad q;
        stbtt_GetBakedQuad((stbtt_bakedchar*)atlas->glyphs, atlas->width, atlas->height, value - FONT_FIRST_CHAR, &px,
                           &py, &q, 1);
        const float xs[6] = {q.x0, q.x1, q.x1, q.x0, q.x1, q.x0};
        const float ys[6] = {y - q.y1, y - q.y1, y - q.y0, y - q.y1, y - q.y0, y - q.y0};
        const float ss[6] = {q.s0, q.s1, q.s1, q.s0, q.s1, q.s0};
        const float ts[6] = {q.t1, q.t1, q.t0, q.t1, q.t0, q.t0};
        int16_t* pos = font.positions + glyphs * 12;
        int16_t* tex = font.coords + glyphs * 12;
        for (int i = 0; i < 6; i++) {
            pos[i * 2] = (int16_t)xs[i];
            pos[i * 2 + 1] = (int16_t)ys[i];
            tex[i * 2] = (int16_t)(ss[i] * FONT_TEXCOORD_SCALE);
            tex[i * 2 + 1] = (int16_t)(ts[i] * FONT_TEXCOORD_SCALE);
        }
        glyphs++;
    }
    return glyphs;
}

void font_draw(float x, float y, float size, const char* text) {
    FontAtlas* atlas = font_find(size);
    if (!atlas || !text) return;
    flush(atlas, append_text(atlas, x, y, size, text, 0) * 6);
}

void font_draw_batch(float size, const FontText* texts, int count) {
    FontAtlas* atlas = font_find(size);
    if (!atlas || !texts) return;
    int glyphs = 0;
    for (int i = 0; i < count; i++)
        if (texts[i].text) glyphs = append_text(atlas, texts[i].x, texts[i].y, size, texts[i].text, glyphs);
    flush(atlas, glyphs * 6);
}

void font_draw_centered(float x, float y, float size, const char* text) {
    font_draw(x - font_width(size, text) / 2, y, size, text);
}

float font_width(float size, const char* text) {
    FontAtlas* atlas = font_find(size);
    if (!atlas || !text) return 0;
    float x = 0, widest = 0, y = 0;
    for (const char* c = text; *c; c++) {
        signed char value = (signed char)*c;
        if (value == '\n') {
            if (x > widest) widest = x;
            x = 0;
        } else if (value > 30) {
            stbtt_aligned_quad q;
            stbtt_GetBakedQuad((stbtt_bakedchar*)atlas->glyphs, atlas->width, atlas->height, value - FONT_FIRST_CHAR,
                               &x, &y, &q, 1);
        }
    }
    return (x > widest ? x : widest) + size / 8;
}

void font_clear() {
    font.refused[0] = font.refused[1] = false;
    if (!list_created(&font.atlases)) return;
    for (int i = 0; i < list_size(&font.atlases); i++) {
        FontAtlas* atlas = (FontAtlas*)list_get(&font.atlases, i);
        glDeleteTextures(1, &atlas->gl_name);
        free(atlas->glyphs);
    }
    list_clear(&font.atlases);
}
