#pragma once
// One frame: the world pass for screens that show the world, the local player's build outline, the
// first-person model, the active screen's 3D and 2D passes and the widget commands; the scene
// drawing of the world pass; and the screenshot of the "screenshot" key. Main thread only.

// Direction of the model light, recomputed every world frame from the view (x, y, z, 0).
extern float frame_light_direction[4];

// Installs the drawing of the map's damage overlay and falling bodies; once at start-up.
void frame_init();
// The boxes of the game-mode objects the frame draws (tents, intels, command posts), at most
// `max`; answers the count. The cameras keep out of them (camera_hook_solids).
struct AABB;
int frame_object_boxes(AABB* out, int max);
void display();
void draw_scene();
// Saves the frame in the back buffer as "screenshots/<time>.png" (see frame_screenshot_path) and
// says so in the chat, in white, or in red when it could not be written.
void screenshot();
// The name of a screenshot taken at calendar time t: "screenshots/<t>.png", or, when that file
// exists already (more than one in a second), "screenshots/<t>-2.png", "-3" and on: none is lost.
void frame_screenshot_path(long t, char* path, int size);
