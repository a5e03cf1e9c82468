/*
 * Turns the camera's angles into a direction and the current matrices into culling planes, which
 * the box test reads from the shared camera, so they must be extracted again after a matrix
 * changes.
 */
#include "render/camera.h"

#include <cmath>

#include "core/matrix.h"

Camera camera;

void camera_direction(float yaw, float pitch, float out[3]) {
    // Yaw 0 with pitch π/2 gives about (0, 0, 1); near pitch 0 yaw hardly matters.
    out[0] = std::sin(yaw) * std::sin(pitch);
    out[1] = std::cos(pitch);
    out[2] = std::cos(yaw) * std::sin(pitch);
}

// C = A · B for column-major 4 x 4 matrices.
static void multiply(const float* a, const float* b, float* out) {
    for (int col = 0; col < 4; col++)
        for (int row = 0; row < 4; row++) {
            float s = 0;
            for (int k = 0; k < 4; k++) s += a[k * 4 + row] * b[col * 4 + k];
            out[col * 4 + row] = s;
        }
}

void camera_frustum_from_matrix(const float c[16], float planes[6][4]) {
    // Row r of the column-major matrix: c[r], c[4 + r], c[8 + r], c[12 + r].
    auto row = [c](int r, int k) { return c[k * 4 + r]; };
    const int source[6] = {0, 0, 1, 1, 2, 2};
    const float sign[6] = {-1, 1, 1, -1, -1, 1};  // right, left, bottom, top, far, near
    for (int i = 0; i < 6; i++) {
        // Clip space keeps x < w, so the right plane is row 3 minus row 0.
        for (int k = 0; k < 4; k++) planes[i][k] = row(3, k) + sign[i] * row(source[i], k);
        float len = std::sqrt(planes[i][0] * planes[i][0] + planes[i][1] * planes[i][1] + planes[i][2] * planes[i][2]);
        // Scaling d with the normal leaves the plane where it was; a zero normal stays undivided.
        if (len > 0)
            for (int k = 0; k < 4; k++) planes[i][k] /= len;
    }
}

void camera_frustum_extract() {
    float pv[16], clip[16];
    multiply(matrices.projection, matrices.view, pv);
    // Model comes last, so boxes are tested in coordinates before the model transform.
    multiply(pv, matrices.model, clip);
    camera_frustum_from_matrix(clip, camera.frustum);
}

int camera_box_in_frustum(float x, float y, float z, float size, float height) {
    float xs[2] = {x - size, x + size}, ys[2] = {y - size, y + height}, zs[2] = {z - size, z + size};
    bool all_inside = true;
    for (const float* plane : camera.frustum) {
        int inside = 0;
        for (float cx : xs)
            for (float cy : ys)
                for (float cz : zs)
                    if (plane[0] * cx + plane[1] * cy + plane[2] * cz + plane[3] > 0) inside++;
        // Only a box wholly behind one plane is rejected; one outside near a frustum corner can
        // still return 1.
        if (inside == 0) return 0;
        if (inside < 8) all_inside = false;
    }
    return all_inside ? 2 : 1;
}
