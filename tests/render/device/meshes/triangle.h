// The one-triangle geometry the mesh tests build their subsets from.
#pragma once

#include "core/types.h"

inline constexpr f32 kTriangle[3][3] = {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}};
inline constexpr u16 kTriangleIndices[3] = {0, 1, 2};
