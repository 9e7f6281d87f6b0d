// The raw height of one grid point of a stitched terrain heightfield, apart
// from the physics library so that callers without it can read heights
// inline. A tile of w x l signed 16-bit samples (row after row) has
// (w + 1) x (l + 1) grid points: its last column, last row and far corner
// read its own first column, first row and first sample plus their entries
// in the stitch table (1 + y: east edge row y; l + 1 + x: south edge
// column x; l + w + 1: the corner), every other point its sample plus entry
// 0. The four cases are index arithmetic, without branches; the sum is
// 32-bit and wraps.
#pragma once

#include "core/types.h"

inline u32 StitchedRawHeight(const s16* samples, const u32* table, int w, int l, int x, int y) {
  const bool east = x >= w;
  const bool south = y >= l;
  const int column = east ? 0 : x;
  const int row = south ? 0 : y;
  const int entry = south ? (east ? l + w + 1 : l + 1 + x) : (east ? 1 + y : 0);
  return u32(s32(samples[row * w + column])) + table[entry];
}
