#pragma once
// RGBA pictures for the asset tools: anti-aliased shapes composited over each other, a small
// block font for labels and titles, and PNG output.
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

// Colours are 0xAARRGGBB.
constexpr uint32_t rgba(int r, int g, int b, int a = 255) {
    return (uint32_t)a << 24 | (uint32_t)r << 16 | (uint32_t)g << 8 | (uint32_t)b;
}

struct Canvas {
    int width = 0, height = 0;
    std::vector<uint8_t> pixels;  // R, G, B, A per pixel, rows top to bottom
};

Canvas canvas_create(int width, int height, uint32_t fill);
uint32_t canvas_get(const Canvas& c, int x, int y);
void canvas_put(Canvas& c, int x, int y, uint32_t colour);  // replaces the pixel
// Composites `colour` over the pixel with its alpha scaled by `coverage` (0..1).
void canvas_blend(Canvas& c, int x, int y, uint32_t colour, float coverage = 1);

// Any shape: the test answers whether a point (pixel units, y down) is inside; each pixel of
// the bounding box is sampled 4 x 4 times for smooth edges.
void canvas_shape(Canvas& c, float x0, float y0, float x1, float y1, const std::function<bool(float, float)>& inside,
                  uint32_t colour);
void canvas_rect(Canvas& c, float x0, float y0, float x1, float y1, uint32_t colour);
void canvas_circle(Canvas& c, float cx, float cy, float r, uint32_t colour);
void canvas_ring(Canvas& c, float cx, float cy, float r_inner, float r_outer, uint32_t colour);
void canvas_line(Canvas& c, float x0, float y0, float x1, float y1, float width, uint32_t colour);
void canvas_polygon(Canvas& c, const std::vector<float>& xy, uint32_t colour);
// Draws `src` with its top-left corner at (x, y), every pixel as a scale x scale square.
void canvas_draw(Canvas& c, const Canvas& src, int x, int y, int scale = 1);

// The block font: 5 x 7 cells per letter plus one column of spacing, `scale` pixels per cell.
// Knows A-Z (lower case is drawn as upper case), 0-9 and a few signs.
int canvas_text_width(const std::string& text, int scale);
void canvas_text(Canvas& c, int x, int y, int scale, const std::string& text, uint32_t colour);
// Whether the font cell (col 0..4, row 0..6) of a character is set.
bool canvas_glyph_cell(char ch, int col, int row);

// Writes the PNG; false (with a message on standard error) when encoding or writing fails.
bool canvas_save_png(const Canvas& c, const std::string& path);
