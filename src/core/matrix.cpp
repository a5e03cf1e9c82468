/*
 * Builds transforms on the CPU by changing, in place, the sixteen floats that matrices.current
 * points to. A caller selects a target with matrix_select, loads or resets it, then chains further
 * operations on it. Rotations and the look-at basis go through apply_3x3, which rebuilds columns 0
 * to 2 and leaves column 3 alone. One stack of saved copies serves whichever matrix is selected.
 */
#include "core/matrix.h"

#include <cmath>
#include <cstring>

#include "core/log.h"

MatrixState matrices;

static struct {
    float slots[MATRIX_STACK_SIZE][16];
    int depth;
} matrix_stack;

static constexpr float MATRIX_PI = 3.1415927f;

// Column k of M as a pointer to its four floats.
static float* column(float* m, int k) { return m + k * 4; }

void matrix_select(float* matrix) { matrices.current = matrix; }

void matrix_load(const float* m) { memcpy(matrices.current, m, sizeof(float) * 16); }

void matrix_identity() {
    float* m = matrices.current;
    for (int i = 0; i < 16; i++) m[i] = (i % 5 == 0) ? 1.0f : 0.0f;
}

void matrix_multiply(const float* a) {
    float* m = matrices.current;
    // Built aside because each sum reads a whole old column of M; this also lets `a` be M itself.
    float out[16];
    for (int k = 0; k < 4; k++)
        for (int r = 0; r < 4; r++) {
            float sum = 0;
            for (int i = 0; i < 4; i++) sum += a[i * 4 + r] * m[k * 4 + i];
            out[k * 4 + r] = sum;
        }
    memcpy(m, out, sizeof(out));
}

void matrix_translate(float x, float y, float z) {
    float* m = matrices.current;
    // Column 3 becomes M x (x, y, z, 1). Each row reads its own old value, so no copy is needed.
    for (int r = 0; r < 4; r++) m[12 + r] = x * m[r] + y * m[4 + r] + z * m[8 + r] + m[12 + r];
}

// New columns 0..2 of M := sum over i of r[i][j] * old column i (r in row-major notation).
static void apply_3x3(float* m, const float r[3][3]) {
    float old[12];
    memcpy(old, m, sizeof(old));
    for (int j = 0; j < 3; j++)
        for (int row = 0; row < 4; row++)
            m[j * 4 + row] = r[0][j] * old[row] + r[1][j] * old[4 + row] + r[2][j] * old[8 + row];
}

void matrix_rotate(float angle, float x, float y, float z) {
    float l = sqrtf(x * x + y * y + z * z);
    if (l == 0.0f) return;
    if (l != 1.0f) {
        x /= l;
        y /= l;
        z /= l;
    }
    float a = angle / 180.0f * MATRIX_PI;
    float cs = cosf(a), sn = sinf(a), t = 1.0f - cs;
    // For 90 degrees about z, cs is 0 and sn is 1: new column 0 is old column 1, so x turns to y.
    const float r[3][3] = {
        {t * x * x + cs, t * x * y - sn * z, t * x * z + sn * y},
        {t * x * y + sn * z, t * y * y + cs, t * y * z - sn * x},
        {t * x * z - sn * y, t * y * z + sn * x, t * z * z + cs},
    };
    apply_3x3(matrices.current, r);
}

void matrix_scale(float s) { matrix_scale3(s, s, s); }

void matrix_scale3(float sx, float sy, float sz) {
    float* m = matrices.current;
    const float s[3] = {sx, sy, sz};
    for (int k = 0; k < 3; k++)
        for (int r = 0; r < 4; r++) column(m, k)[r] *= s[k];
}

void matrix_point_to(float dx, float dy, float dz) {
    float l = sqrtf(dx * dx + dy * dy + dz * dz);
    if (l != 0.0f) {
        dx /= l;
        dy /= l;
        dz /= l;
    }
    // The pitch about z acts on the model first, then this yaw about y. For (0, 0, 1) the yaw is
    // -90 degrees, which takes the x axis to +z.
    matrix_rotate(-atan2f(dz, dx) / MATRIX_PI * 180.0f, 0, 1, 0);
    if (dy != 0.0f) matrix_rotate(asinf(dy) / MATRIX_PI * 180.0f, 0, 0, 1);
}

void matrix_ortho(float l, float r, float b, float t, float n, float f) {
    float* m = matrices.current;
    float tx = -(l + r) / (r - l), ty = -(b + t) / (t - b), tz = -(n + f) / (f - n);
    // Must read the columns before they are scaled below. With l = 0 and r = 800, tx is -1 and the
    // x scale 0.0025, so x = 800 lands at 1.
    for (int row = 0; row < 4; row++) m[12 + row] = tx * m[row] + ty * m[4 + row] + tz * m[8 + row] + m[12 + row];
    for (int row = 0; row < 4; row++) {
        m[row] *= 2.0f / (r - l);
        m[4 + row] *= 2.0f / (t - b);
        m[8 + row] *= -2.0f / (f - n);
    }
}

void matrix_perspective(float fovy, float aspect, float near, float far) {
    float* m = matrices.current;
    float f = 1.0f / tanf(fovy * 0.5f / 180.0f * MATRIX_PI);
    float k = (near + far) / (near - far);
    float mm = 2.0f * near * far / (near - far);
    for (int row = 0; row < 4; row++) {
        m[row] *= f / aspect;
        m[4 + row] *= f;
        // Both new columns need old column 2, so it is saved before being overwritten. With near 1
        // and far 3, k is -2 and mm is -3: after the division by w, z = -1 gives -1 and z = -3
        // gives 1.
        float c2 = m[8 + row], c3 = m[12 + row];
        m[8 + row] = k * c2 - c3;
        m[12 + row] = mm * c2;
    }
}

static void normalise(double* v) {
    double l = sqrt(v[0] * v[0] + v[1] * v[1] + v[2] * v[2]);
    if (l == 0.0) return;
    v[0] /= l;
    v[1] /= l;
    v[2] /= l;
}

static void cross(const double* a, const double* b, double* out) {
    out[0] = a[1] * b[2] - a[2] * b[1];
    out[1] = a[2] * b[0] - a[0] * b[2];
    out[2] = a[0] * b[1] - a[1] * b[0];
}

void matrix_look_at(double ex, double ey, double ez, double cx, double cy, double cz, double ux,
                    double uy, double uz) {
    double f[3] = {cx - ex, cy - ey, cz - ez};
    double up[3] = {ux, uy, uz};
    normalise(f);
    normalise(up);
    double s[3], u[3];
    cross(f, up, s);
    normalise(s);
    // Recomputed from s and f, so the given up vector need not be perpendicular to the view
    // direction.
    cross(s, f, u);
    const float r[3][3] = {
        {(float)s[0], (float)s[1], (float)s[2]},
        {(float)u[0], (float)u[1], (float)u[2]},
        {(float)-f[0], (float)-f[1], (float)-f[2]},
    };
    apply_3x3(matrices.current, r);
    // Comes after the rotation so that it acts on a point first: the eye moves to the origin, then
    // the axes turn.
    matrix_translate((float)-ex, (float)-ey, (float)-ez);
}

void matrix_vector(float* v) {
    const float* m = matrices.current;
    float out[4];
    for (int r = 0; r < 4; r++) out[r] = m[r] * v[0] + m[4 + r] * v[1] + m[8 + r] * v[2] + m[12 + r] * v[3];
    v[0] = out[0] / out[3];
    v[1] = out[1] / out[3];
    v[2] = out[2] / out[3];
    v[3] = out[3];
}

void matrix_push() {
    if (matrix_stack.depth >= MATRIX_STACK_SIZE) {
        log_fatal("Matrix stack overflow!");
        return;
    }
    // Saves the floats but not which matrix they came from. matrix_pop writes into the matrix
    // selected at that time, so the same one must be selected for both.
    memcpy(matrix_stack.slots[matrix_stack.depth++], matrices.current, sizeof(float) * 16);
}

void matrix_pop() {
    if (matrix_stack.depth <= 0) {
        log_fatal("Matrix stack underflow!");
        return;
    }
    memcpy(matrices.current, matrix_stack.slots[--matrix_stack.depth], sizeof(float) * 16);
}

int matrix_depth() { return matrix_stack.depth; }
