// SkinningFrameMemory: where a skinning request takes its room. The
// matrices of one frame live in the memory of the frame being built, which
// the renderer owns; it hands its frame memory to each request through
// this interface, so the animation layer allocates from it without knowing
// what a frame is.
//
// Threads: that of the request (the frame build); the memory has no lock.
#pragma once

#include <cstddef>

class SkinningFrameMemory {
public:
  // 16-byte aligned room for `size` bytes, or null (nothing taken) when
  // the memory cannot grow.
  virtual void* Allocate(size_t size) = 0;

protected:
  ~SkinningFrameMemory() = default;
};
