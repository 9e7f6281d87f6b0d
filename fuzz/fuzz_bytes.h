// Byte comparison for the round-trip checks of the fuzz targets: what a
// reader accepted, written again, must give the same bytes every time.
#pragma once

#include <cstring>

#include "core/containers/array.h"
#include "core/types.h"

inline bool SameFuzzBytes(const Array<u8>& a, const Array<u8>& b) {
  return a.Count() == b.Count() && (a.Count() == 0 || std::memcmp(a.Data(), b.Data(), a.Count()) == 0);
}
