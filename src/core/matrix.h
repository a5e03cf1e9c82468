#pragma once
// The client's own transformation matrices: projection, view and model, one shared push/pop
// stack, and a selector for the matrix the operations change. Matrices are 16 floats in
// column-major order (element row r, column k at k * 4 + r), as OpenGL lays them out; the
// model-view that GL sees is always view x model (render/matrix.h loads them into GL). Main
// thread only.

struct MatrixState {
    float model[16];
    float view[16];
    float projection[16];
    // The matrix every operation below acts on ("M"); starts as the model matrix.
    float* current = model;
};
// The run's matrices (main thread only; never copied: `current` points into it).
extern MatrixState matrices;

constexpr int MATRIX_STACK_SIZE = 8;

void matrix_select(float* matrix);
void matrix_load(const float* m);
void matrix_identity();
// M := A x M (A applied after M).
void matrix_multiply(const float* a);
// The following apply their transform before M (M := M x T), like the fixed-function calls.
void matrix_translate(float x, float y, float z);
void matrix_rotate(float angle, float x, float y, float z);  // degrees about (x, y, z)
void matrix_scale(float s);
void matrix_scale3(float sx, float sy, float sz);
// Turns the model's x axis toward the direction.
void matrix_point_to(float dx, float dy, float dz);
void matrix_ortho(float left, float right, float bottom, float top, float near, float far);
void matrix_perspective(float fovy, float aspect, float near, float far);
void matrix_look_at(double ex, double ey, double ez, double cx, double cy, double cz, double ux,
                    double uy, double uz);
// v := M x v; x, y and z are then divided by the new w, which stays in v[3].
void matrix_vector(float* v);
void matrix_push();
void matrix_pop();
// Stack depth (0..MATRIX_STACK_SIZE).
int matrix_depth();
