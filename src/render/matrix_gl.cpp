// The GL side of the matrix stack, apart from the arithmetic so that the block physics and the
// server use the matrices without linking OpenGL.
#include <GL/glew.h>

#include "render/matrix.h"

void matrix_upload() {
    glMatrixMode(GL_MODELVIEW);
    glLoadMatrixf(matrices.view);
    glMultMatrixf(matrices.model);
}

void matrix_upload_p() {
    glMatrixMode(GL_PROJECTION);
    glLoadMatrixf(matrices.projection);
}
