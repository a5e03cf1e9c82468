#pragma once
// One frame: the world pass for screens that show the world, the local player's aids, the
// first-person model, the active screen's 3D and 2D passes and the widget commands; the scene
// drawing of the world pass; and the screenshot of the "screenshot" key. Main thread only.

// Direction of the model light, recomputed every world frame from the view (x, y, z, 0).
extern float frame_light_direction[4];

// Installs the drawing of the map's damage overlay and falling bodies; once at start-up.
void frame_init();
void display();
void draw_scene();
// Saves the frame as "screenshots/<time>.png".
void screenshot();
