#pragma once
// The matrix stack's GL side (matrix_gl.cpp). The arithmetic and the stack are core's, so that
// the block physics and the server use them without linking OpenGL.
#include "core/matrix.h"

// GL_MODELVIEW := view x model; GL_PROJECTION := projection.
void matrix_upload();
void matrix_upload_p();
