#pragma once
// The widget toolkit's GL back end: the texture of its font atlas and the drawing of a frame's
// draw lists. The one file of the screens that speaks GL; everything else draws through
// render/. Main thread only.
#include <imgui.h>

#include <cstdint>

// Uploads the atlas pixels (RGBA) into the texture `name` (0: a new one); answers its name.
uint32_t imui_gl_upload_atlas(uint32_t name, const unsigned char* rgba, int width, int height);
// Draws the lists over a width x height window (origin top-left), leaving the GL state as it was.
void imui_gl_draw(const ImDrawData* data, int width, int height);
