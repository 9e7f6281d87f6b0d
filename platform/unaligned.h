#pragma once
// Plain values read from and written to any byte address: file images,
// packed records and wire buffers whose fields need not be aligned. A
// memcpy of the value's size, which compilers turn into one move.
#include <cstring>

template <class T>
inline T LoadUnaligned(const void* at) {
  T value;
  std::memcpy(&value, at, sizeof value);
  return value;
}

template <class T>
inline void StoreUnaligned(void* at, T value) {
  std::memcpy(at, &value, sizeof value);
}
