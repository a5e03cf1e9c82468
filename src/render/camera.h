#pragma once
// The eye the world is seen and heard from: its position, angles and velocity, and the view
// frustum's planes with the box test that culls against them. The camera's controllers
// (game/camera.h) move it; the chunk drawing, the fog and the sound listener read it. World
// coordinates, y up. Direction from the angles: dir(yaw, pitch) =
// (sin yaw sin pitch, cos pitch, cos yaw sin pitch); pitch is measured from straight up. Main
// thread only.

struct Camera {
    float x = 256.0F, y = 60.0F, z = 256.0F;
    float rot_x = 2.04F;  // yaw, radians, 0 .. 6.283
    float rot_y = 1.79F;  // pitch from straight up, radians, 0.005 .. 3.14
    float velocity[3] = {};
    // Six planes (a, b, c, d) with unit normals, inner side a·x + b·y + c·z + d > 0; order right,
    // left, bottom, top, far, near.
    float frustum[6][4] = {};
};
// The eye, for the whole run (the menus draw the world behind them from it too).
extern Camera camera;

// dir(yaw, pitch) into out[3].
void camera_direction(float yaw, float pitch, float out[3]);

// The planes of the current projection · view · model matrices into camera.frustum.
void camera_frustum_extract();
// 0 outside, 1 intersecting, 2 inside. The box spans x ± size, y - size .. y + height, z ± size.
int camera_box_in_frustum(float x, float y, float z, float size, float height);
// Frustum planes from a column-major clip matrix (projection · view · model).
void camera_frustum_from_matrix(const float clip[16], float planes[6][4]);
