/*
 * Checks the matrix functions by their effect on vectors and on the 16 floats themselves, without
 * a GL context. matrix_select names the matrix that later calls change in place, and matrix_vector
 * runs a vector through it. That selection, the matrices and the stack are global and outlive a
 * test, so the fixture first empties the stack, then selects the model matrix and resets it;
 * popping later would overwrite the reset matrix.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <string>

#include "core/log.h"
#include "render/matrix.h"
#include "support/render_log.h"

namespace {

void expect_matrix_near(const float* a, const float* b, float eps = 1e-5f) {
    for (int i = 0; i < 16; i++) EXPECT_NEAR(a[i], b[i], eps) << "element " << i;
}

struct MatrixTest : ::testing::Test {
    void SetUp() override {
        while (matrix_depth() > 0) matrix_pop();
        matrix_select(matrices.model);
        matrix_identity();
    }
};

TEST_F(MatrixTest, TranslateRotateScaleApplyBeforeTheCurrentMatrix) {
    matrix_translate(1, 2, 3);
    matrix_rotate(90, 0, 0, 1);
    matrix_scale3(2, 1, 1);
    // (1, 0, 0) -> scaled (2, 0, 0) -> rotated (0, 2, 0) -> translated (1, 4, 3).
    float v[4] = {1, 0, 0, 1};
    matrix_vector(v);
    EXPECT_NEAR(v[0], 1, 1e-5);
    EXPECT_NEAR(v[1], 4, 1e-5);
    EXPECT_NEAR(v[2], 3, 1e-5);
    EXPECT_NEAR(v[3], 1, 1e-6);
}

TEST_F(MatrixTest, MultiplyAppliesTheGivenMatrixAfterTheCurrentOne) {
    matrix_translate(5, 0, 0);
    float scale2[16] = {2, 0, 0, 0, 0, 2, 0, 0, 0, 0, 2, 0, 0, 0, 0, 1};
    // Had the scale gone before the translation, as matrix_scale3 does, x would come out as 5.
    matrix_multiply(scale2);  // translate first, then scale: (0,0,0) -> (10, 0, 0)
    float v[4] = {0, 0, 0, 1};
    matrix_vector(v);
    EXPECT_NEAR(v[0], 10, 1e-5);
}

TEST_F(MatrixTest, RotationAxisIsNormalisedAndAZeroAxisChangesNothing) {
    float a[16], b[16];
    matrix_rotate(90, 0, 2, 0);
    memcpy(a, matrices.model, sizeof a);
    matrix_identity();
    matrix_rotate(90, 0, 1, 0);
    memcpy(b, matrices.model, sizeof b);
    expect_matrix_near(a, b);
    // An axis of length 0 can't be normalised: dividing by it would fill the matrix with NaN.
    matrix_rotate(45, 0, 0, 0);
    expect_matrix_near(matrices.model, b, 0);
}

TEST_F(MatrixTest, PerspectiveAndOrthoMatchTheFixedFunctionMatrices) {
    matrix_perspective(90, 2, 1, 9);
    const float f = 1.0f / tanf(45.0f / 180.0f * 3.1415927f);
    // Field of view 90, aspect 2, near 1, far 9: f is 1, and the depth terms are (9 + 1) / (1 - 9)
    // and 2 * 9 * 1 / (1 - 9).
    const float perspective[16] = {f / 2, 0, 0, 0, 0, f, 0, 0, 0, 0, -10.0f / 8, -1, 0, 0, -18.0f / 8, 0};
    expect_matrix_near(matrices.model, perspective);
    matrix_identity();
    matrix_ortho(0, 800, 0, 600, -1, 1);
    const float ortho[16] = {2.0f / 800, 0, 0, 0, 0, 2.0f / 600, 0, 0, 0, 0, -1, 0, -1, -1, 0, 1};
    expect_matrix_near(matrices.model, ortho);
}

TEST_F(MatrixTest, LookAtMovesTheEyeToTheOriginLookingDownMinusZ) {
    matrix_look_at(10, 20, 30, 10, 20, 20, 0, 1, 0);
    float centre[4] = {10, 20, 20, 1};
    matrix_vector(centre);
    EXPECT_NEAR(centre[0], 0, 1e-5);
    EXPECT_NEAR(centre[1], 0, 1e-5);
    EXPECT_NEAR(centre[2], -10, 1e-5);
    float above[4] = {10, 21, 30, 1};
    matrix_vector(above);
    EXPECT_NEAR(above[1], 1, 1e-5);
}

TEST_F(MatrixTest, PointToTurnsTheXAxisTowardTheDirection) {
    // Straight up has no horizontal part to take a heading from, and the last direction isn't of
    // unit length.
    const float directions[][3] = {{0, 0, 1}, {1, 0, 0}, {0, 1, 0}, {-1, -1, 2}};
    for (const auto& d : directions) {
        matrix_identity();
        matrix_point_to(d[0], d[1], d[2]);
        float v[4] = {1, 0, 0, 1};
        matrix_vector(v);
        float l = sqrtf(d[0] * d[0] + d[1] * d[1] + d[2] * d[2]);
        for (int i = 0; i < 3; i++) EXPECT_NEAR(v[i], d[i] / l, 1e-5) << i;
    }
}

TEST_F(MatrixTest, PerspectiveDividesByTheNewW) {
    // The new w is 2, so (4, 6, 8) turns into (2, 3, 4), while w itself is left undivided.
    float m[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 2};
    matrix_load(m);
    float v[4] = {4, 6, 8, 1};
    matrix_vector(v);
    EXPECT_FLOAT_EQ(v[0], 2);
    EXPECT_FLOAT_EQ(v[1], 3);
    EXPECT_FLOAT_EQ(v[2], 4);
    EXPECT_FLOAT_EQ(v[3], 2);
}

TEST_F(MatrixTest, StackOverflowAndUnderflowAreLoggedAndIgnored) {
    LogCapture log;
    // The stack holds eight matrices, so the ninth push is refused. Distinct x translations show
    // which matrix a pop brings back: the first gives 7.
    for (int i = 0; i < 9; i++) {
        matrix_identity();
        matrix_translate((float)i, 0, 0);
        matrix_push();
    }
    EXPECT_EQ(matrix_depth(), 8);
    EXPECT_EQ(log.count("Matrix stack overflow!"), 1);
    EXPECT_NE(log.text().find("FATAL src/matrix"), std::string::npos);
    for (int i = 7; i >= 0; i--) {
        matrix_pop();
        EXPECT_FLOAT_EQ(matrices.model[12], (float)i);
    }
    matrix_pop();
    EXPECT_FLOAT_EQ(matrices.model[12], 0);
    EXPECT_EQ(log.count("Matrix stack underflow!"), 1);
}

TEST_F(MatrixTest, TheStackIsSharedBetweenTheMatrices) {
    matrix_select(matrices.view);
    matrix_identity();
    matrix_translate(7, 8, 9);
    matrix_push();
    matrix_select(matrices.model);
    // A pop writes to the matrix selected now, not to the one pushed, so the view's translation
    // ends up in the model matrix.
    matrix_pop();
    expect_matrix_near(matrices.model, matrices.view, 0);
}

}  // namespace
