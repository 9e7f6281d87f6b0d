// The rotation of a row-vector rotation matrix, given as its three rows
// (the images of the unit x, y and z axes): the inverse of
// mat4::FromQuatPosition's rotation part. Kept out of quat.h, which most of
// the engine includes, since only a few callers turn matrices back into
// rotations.
#pragma once

#include "core/math/quat.h"
#include "core/math/vector.h"

// Led by the largest diagonal term for accuracy; the result is normalised.
// Rows that are not orthonormal give the nearest such reading, never NaN.
quat QuatFromRows(const vec3& x, const vec3& y, const vec3& z);
