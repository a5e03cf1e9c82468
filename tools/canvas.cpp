/*
 * Draws anti-aliased shapes, scaled images and bitmap text into an RGBA byte buffer in memory and
 * encodes it as PNG. Every shape reduces to a bounding box and an inside test, which one routine
 * samples and turns into a coverage for blending; images and text skip the sampling and blend
 * whole pixels. Writes outside the canvas are dropped at the pixel level, so callers may draw
 * partly or wholly off the edge. Colours are packed with alpha in the top byte, then red, green
 * and blue, while the buffer holds red, green, blue, alpha. Later drawing lands on top of earlier
 * drawing.
 */
#include "canvas.h"

#include <lodepng.h>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdio>

#include "output.h"

Canvas canvas_create(int width, int height, uint32_t fill) {
    Canvas c;
    c.width = width;
    c.height = height;
    // The cast comes first so that the product is computed in size_t rather than overflowing int
    // on a large canvas.
    c.pixels.resize((size_t)width * height * 4);
    for (int y = 0; y < height; y++)
        for (int x = 0; x < width; x++) canvas_put(c, x, y, fill);
    return c;
}

// Outside the canvas the answer is 0, which can't be told apart from a stored pixel whose four
// bytes are all zero.
uint32_t canvas_get(const Canvas& c, int x, int y) {
    if (x < 0 || y < 0 || x >= c.width || y >= c.height) return 0;
    const uint8_t* p = &c.pixels[((size_t)y * c.width + x) * 4];
    return rgba(p[0], p[1], p[2], p[3]);
}

// Replaces the pixel, alpha included, without mixing; this is how a transparent fill can be laid
// down, which blending could not do.
void canvas_put(Canvas& c, int x, int y, uint32_t colour) {
    if (x < 0 || y < 0 || x >= c.width || y >= c.height) return;
    uint8_t* p = &c.pixels[((size_t)y * c.width + x) * 4];
    p[0] = (uint8_t)(colour >> 16);
    p[1] = (uint8_t)(colour >> 8);
    p[2] = (uint8_t)colour;
    p[3] = (uint8_t)(colour >> 24);
}

// Source-over blending with colours not premultiplied by alpha. Opaque white at coverage 0.5 over
// opaque black gives sa 0.5 and oa 1, so each channel becomes 127.5, rounded to 128, and the pixel
// stays opaque.
void canvas_blend(Canvas& c, int x, int y, uint32_t colour, float coverage) {
    if (x < 0 || y < 0 || x >= c.width || y >= c.height || coverage <= 0) return;
    uint8_t* p = &c.pixels[((size_t)y * c.width + x) * 4];
    float sa = ((colour >> 24) & 0xFF) / 255.0f * std::min(coverage, 1.0f);
    float da = p[3] / 255.0f;
    float oa = sa + da * (1 - sa);
    // Both source and destination are fully transparent here; going on would divide by zero.
    if (oa <= 0) return;
    float src[3] = {(float)((colour >> 16) & 0xFF), (float)((colour >> 8) & 0xFF), (float)(colour & 0xFF)};
    // Dividing by oa takes the alpha weight out again. Over a transparent pixel it gives back the
    // source colour unchanged instead of a darkened one. The old p[3] is already in da, so it is
    // overwritten last.
    for (int i = 0; i < 3; i++) p[i] = (uint8_t)lroundf((src[i] * sa + p[i] * da * (1 - sa)) / oa);
    p[3] = (uint8_t)lroundf(oa * 255);
}

// The box only limits which pixels are tested, so it must enclose the whole shape or the shape is
// cut off; a box that is too large merely costs time. The test is called 16 times for each pixel
// in it.
void canvas_shape(Canvas& c, float x0, float y0, float x1, float y1, const std::function<bool(float, float)>& inside,
                  uint32_t colour) {
    int ix0 = std::max(0, (int)floorf(x0)), iy0 = std::max(0, (int)floorf(y0));
    int ix1 = std::min(c.width - 1, (int)ceilf(x1)), iy1 = std::min(c.height - 1, (int)ceilf(y1));
    for (int y = iy0; y <= iy1; y++)
        for (int x = ix0; x <= ix1; x++) {
            int hits = 0;
            // Samples sit at 1/8, 3/8, 5/8 and 7/8 of the pixel on each axis. A rectangle starting
            // at x = 0.5 and covering the full height takes two of the four columns of pixel 0, so
            // 8 hits and a coverage of 0.5.
            for (int sy = 0; sy < 4; sy++)
                for (int sx = 0; sx < 4; sx++) hits += inside(x + (sx + 0.5f) / 4, y + (sy + 0.5f) / 4);
            if (hits) canvas_blend(c, x, y, colour, hits / 16.0f);
        }
}

void canvas_rect(Canvas& c, float x0, float y0, float x1, float y1, uint32_t colour) {
    // The far edges are exclusive, so two rectangles sharing an edge never both claim the same
    // sample.
    canvas_shape(c, x0, y0, x1, y1, [=](float x, float y) { return x >= x0 && x < x1 && y >= y0 && y < y1; }, colour);
}

void canvas_circle(Canvas& c, float cx, float cy, float r, uint32_t colour) {
    canvas_shape(c, cx - r, cy - r, cx + r, cy + r,
                 [=](float x, float y) { return (x - cx) * (x - cx) + (y - cy) * (y - cy) <= r * r; }, colour);
}

// Only samples between the two radii count, so the hole keeps what was drawn there before.
void canvas_ring(Canvas& c, float cx, float cy, float r_inner, float r_outer, uint32_t colour) {
    canvas_shape(c, cx - r_outer, cy - r_outer, cx + r_outer, cy + r_outer,
                 [=](float x, float y) {
                     float d = (x - cx) * (x - cx) + (y - cy) * (y - cy);
                     return d <= r_outer * r_outer && d >= r_inner * r_inner;
                 },
                 colour);
}

// The line is every point within half the width of the segment, which gives it round ends reaching
// h past both end points; the box is widened by h to hold them.
void canvas_line(Canvas& c, float x0, float y0, float x1, float y1, float width, uint32_t colour) {
    float h = width / 2, dx = x1 - x0, dy = y1 - y0, len2 = dx * dx + dy * dy;
    canvas_shape(c, std::min(x0, x1) - h, std::min(y0, y1) - h, std::max(x0, x1) + h, std::max(y0, y1) + h,
                 [=](float x, float y) {
                     // t is the position of the nearest point along the segment, 0 at the start
                     // and 1 at the end. With equal end points len2 is 0, and t stays 0 to avoid
                     // the division, leaving a dot.
                     float t = len2 > 0 ? ((x - x0) * dx + (y - y0) * dy) / len2 : 0;
                     t = std::clamp(t, 0.0f, 1.0f);
                     float ex = x - x0 - dx * t, ey = y - y0 - dy * t;
                     return ex * ex + ey * ey <= h * h;
                 },
                 colour);
}

// Points are x, y pairs, and the last is joined to the first without being repeated. A leftover
// single value is ignored. With no points the box stays inverted, so the test, where n - 1 would
// wrap, is never called.
void canvas_polygon(Canvas& c, const std::vector<float>& xy, uint32_t colour) {
    float x0 = 1e9f, y0 = 1e9f, x1 = -1e9f, y1 = -1e9f;
    for (size_t i = 0; i + 1 < xy.size(); i += 2) {
        x0 = std::min(x0, xy[i]);
        x1 = std::max(x1, xy[i]);
        y0 = std::min(y0, xy[i + 1]);
        y1 = std::max(y1, xy[i + 1]);
    }
    size_t n = xy.size() / 2;
    canvas_shape(c, x0, y0, x1, y1,
                 [&](float x, float y) {
                     bool in = false;
                     for (size_t i = 0, j = n - 1; i < n; j = i++) {
                         float xi = xy[2 * i], yi = xy[2 * i + 1], xj = xy[2 * j], yj = xy[2 * j + 1];
                         // Even-odd rule: each edge crossed to the right of the sample flips the
                         // state, so areas overlapped twice are holes. The first comparison also
                         // rules out horizontal edges, for which yj - yi would be zero.
                         if ((yi > y) != (yj > y) && x < (xj - xi) * (y - yi) / (yj - yi) + xi) in = !in;
                     }
                     return in;
                 },
                 colour);
}

void canvas_draw(Canvas& c, const Canvas& src, int x, int y, int scale) {
    for (int sy = 0; sy < src.height; sy++)
        for (int sx = 0; sx < src.width; sx++) {
            uint32_t p = canvas_get(src, sx, sy);
            // One loop covers the scale by scale square: at scale 2, k = 3 is column 1, row 1.
            // Blending lets transparent source pixels leave the canvas as it was.
            for (int k = 0; k < scale * scale; k++) canvas_blend(c, x + sx * scale + k % scale, y + sy * scale + k / scale, p);
        }
}

// Rows of five cells, top to bottom, '#' set.
struct Glyph {
    char ch;
    // Each string needs five characters, since lookups index it without checking its length.
    const char* rows[7];
};

// Letters appear in upper case only, because the lookup converts to upper case before comparing.
static const Glyph GLYPHS[] = {
    {'A', {" ### ", "#   #", "#   #", "#####", "#   #", "#   #", "#   #"}},
    {'B', {"#### ", "#   #", "#   #", "#### ", "#   #", "#   #", "#### "}},
    {'C', {" ### ", "#   #", "#    ", "#    ", "#    ", "#   #", " ### "}},
    {'D', {"#### ", "#   #", "#   #", "#   #", "#   #", "#   #", "#### "}},
    {'E', {"#####", "#    ", "#    ", "#### ", "#    ", "#    ", "#####"}},
    {'F', {"#####", "#    ", "#    ", "#### ", "#    ", "#    ", "#    "}},
    {'G', {" ### ", "#   #", "#    ", "# ###", "#   #", "#   #", " ####"}},
    {'H', {"#   #", "#   #", "#   #", "#####", "#   #", "#   #", "#   #"}},
    {'I', {" ### ", "  #  ", "  #  ", "  #  ", "  #  ", "  #  ", " ### "}},
    {'J', {"  ###", "   # ", "   # ", "   # ", "   # ", "#  # ", " ##  "}},
    {'K', {"#   #", "#  # ", "# #  ", "##   ", "# #  ", "#  # ", "#   #"}},
    {'L', {"#    ", "#    ", "#    ", "#    ", "#    ", "#    ", "#####"}},
    {'M', {"#   #", "## ##", "# # #", "# # #", "#   #", "#   #", "#   #"}},
    {'N', {"#   #", "#   #", "##  #", "# # #", "#  ##", "#   #", "#   #"}},
    {'O', {" ### ", "#   #", "#   #", "#   #", "#   #", "#   #", " ### "}},
    {'P', {"#### ", "#   #", "#   #", "#### ", "#    ", "#    ", "#    "}},
    {'Q', {" ### ", "#   #", "#   #", "#   #", "# # #", "#  # ", " ## #"}},
    {'R', {"#### ", "#   #", "#   #", "#### ", "# #  ", "#  # ", "#   #"}},
    {'S', {" ####", "#    ", "#    ", " ### ", "    #", "    #", "#### "}},
    {'T', {"#####", "  #  ", "  #  ", "  #  ", "  #  ", "  #  ", "  #  "}},
    {'U', {"#   #", "#   #", "#   #", "#   #", "#   #", "#   #", " ### "}},
    {'V', {"#   #", "#   #", "#   #", "#   #", "#   #", " # # ", "  #  "}},
    {'W', {"#   #", "#   #", "#   #", "# # #", "# # #", "# # #", " # # "}},
    {'X', {"#   #", "#   #", " # # ", "  #  ", " # # ", "#   #", "#   #"}},
    {'Y', {"#   #", "#   #", " # # ", "  #  ", "  #  ", "  #  ", "  #  "}},
    {'Z', {"#####", "    #", "   # ", "  #  ", " #   ", "#    ", "#####"}},
    {'0', {" ### ", "#   #", "#  ##", "# # #", "##  #", "#   #", " ### "}},
    {'1', {"  #  ", " ##  ", "  #  ", "  #  ", "  #  ", "  #  ", " ### "}},
    {'2', {" ### ", "#   #", "    #", "   # ", "  #  ", " #   ", "#####"}},
    {'3', {"#####", "   # ", "  #  ", "   # ", "    #", "#   #", " ### "}},
    {'4', {"   # ", "  ## ", " # # ", "#  # ", "#####", "   # ", "   # "}},
    {'5', {"#####", "#    ", "#### ", "    #", "    #", "#   #", " ### "}},
    {'6', {"  ## ", " #   ", "#    ", "#### ", "#   #", "#   #", " ### "}},
    {'7', {"#####", "    #", "   # ", "  #  ", " #   ", " #   ", " #   "}},
    {'8', {" ### ", "#   #", "#   #", " ### ", "#   #", "#   #", " ### "}},
    {'9', {" ### ", "#   #", "#   #", " ####", "    #", "   # ", " ##  "}},
    {'.', {"     ", "     ", "     ", "     ", "     ", " ##  ", " ##  "}},
    {',', {"     ", "     ", "     ", "     ", " ##  ", "  #  ", " #   "}},
    {'-', {"     ", "     ", "     ", "#####", "     ", "     ", "     "}},
    {'_', {"     ", "     ", "     ", "     ", "     ", "     ", "#####"}},
    {'/', {"    #", "    #", "   # ", "  #  ", " #   ", "#    ", "#    "}},
    {':', {"     ", " ##  ", " ##  ", "     ", " ##  ", " ##  ", "     "}},
    {'!', {"  #  ", "  #  ", "  #  ", "  #  ", "  #  ", "     ", "  #  "}},
    {'?', {" ### ", "#   #", "    #", "   # ", "  #  ", "     ", "  #  "}},
    {'(', {"   # ", "  #  ", " #   ", " #   ", " #   ", "  #  ", "   # "}},
    {')', {" #   ", "  #  ", "   # ", "   # ", "   # ", "  #  ", " #   "}},
    {'+', {"     ", "  #  ", "  #  ", "#####", "  #  ", "  #  ", "     "}},
};

// col must be 0 to 4 and row 0 to 6; neither is checked. Characters without an entry, the space
// among them, read as blank.
bool canvas_glyph_cell(char ch, int col, int row) {
    // toupper is undefined for negative values other than EOF, which a plain char above 127 can
    // be, hence the cast.
    ch = (char)toupper((unsigned char)ch);
    for (const Glyph& g : GLYPHS)
        if (g.ch == ch) return g.rows[row][col] == '#';
    return false;
}

int canvas_text_width(const std::string& text, int scale) {
    // Each character advances six cells, five for the glyph and one gap, and the gap after the
    // last is taken off. Two characters at scale 2 give 2 * 6 * 2 - 2 = 22 pixels.
    return text.empty() ? 0 : (int)text.size() * 6 * scale - scale;
}

// x and y are the top left corner of the first glyph. There is no wrapping: a newline just takes
// up a blank cell. Squares of different cells don't overlap, so a translucent colour is blended
// once per pixel.
void canvas_text(Canvas& c, int x, int y, int scale, const std::string& text, uint32_t colour) {
    for (size_t i = 0; i < text.size(); i++)
        for (int row = 0; row < 7; row++)
            for (int col = 0; col < 5; col++)
                if (canvas_glyph_cell(text[i], col, row))
                    for (int k = 0; k < scale * scale; k++)
                        canvas_blend(c, x + ((int)i * 6 + col) * scale + k % scale, y + row * scale + k / scale, colour);
}

bool canvas_save_png(const Canvas& c, const std::string& path) {
    std::vector<unsigned char> png;
    // With no colour type given, lodepng expects 8-bit RGBA, the buffer's own layout, so the
    // pixels go in unconverted. Encoding finishes in memory first, so a failure here returns
    // before the output is touched.
    unsigned error = lodepng::encode(png, c.pixels, (unsigned)c.width, (unsigned)c.height);
    if (error) {
        fprintf(stderr, "PNG encoding of %s failed: %s\n", path.c_str(), lodepng_error_text(error));
        return false;
    }
    return output_write(path, png);
}
