#pragma once
// Text drawn from font atlases baked at run time, one per (pixel size, font type), on first use;
// the cache is emptied when the window size changes. Text is drawn in the 2D projection (origin
// bottom-left, y up) in the current GL colour. Main thread only.
#include <cstddef>
#include <cstdint>

// Type 0: "fonts/Fixedsys.ttf" at the requested size; type 1: "fonts/Terminal.ttf" at 1.5 times it.
enum { FONT_FIXEDSYS = 0, FONT_TERMINAL = 1 };

struct FontAtlas {
    void* glyphs;      // baked glyph table for codes 31..254, owned by the entry
    int32_t type;
    uint32_t gl_name;  // alpha texture of the atlas
    int32_t width;
    int32_t height;
    float size;        // pixel size baked (already scaled for type 1)
};

void font_init();
void font_set_type(int type);
// The atlas of the current type at this size, baked on first use; null for an unknown type or a
// file that is no TrueType font. A missing font file is fatal, like every missing asset.
FontAtlas* font_find(float size);
// (x, y) is the top-left corner of the first line.
void font_draw(float x, float y, float size, const char* text);
// Several texts of one size and the current type, each placed as font_draw places it, in as few
// draw calls as the arrays allow (long lists of short texts, such as a scoreboard, cost a draw
// per few hundred glyphs instead of one each). In the current colour.
struct FontText {
    float x, y;
    const char* text;
};
void font_draw_batch(float size, const FontText* texts, int count);
void font_draw_centered(float x, float y, float size, const char* text);
// Width of the widest line plus size / 8.
float font_width(float size, const char* text);
void font_clear();
// What makes a font file's bytes unusable for the rasteriser ("is empty", "is cut short", ...),
// or null when its table directory and every table it names lie inside the file.
const char* font_file_fault(const unsigned char* data, size_t length);
