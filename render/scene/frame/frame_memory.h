// FrameMemory: the bump allocator every object of one frame lives in
// (snapshots, light records, decal and particle copies, modified
// materials), so that building a frame never calls the general allocator
// per object. A region of 2,621,440 bytes of address space (memory tag
// SceneGraph) is reserved once and committed as the frames grow (a reset
// hands back the memory of the pages its frame left unused, keeping them
// committed);
// allocations are 16-byte aligned; nothing is freed one by one: the frame
// runs the destructors it needs and rewinds the whole region (Reset).
//
// The pool: three regions exist for the process, enough for the three
// frames in flight (built, pending, drawn). A frame takes the first free
// one when it is made (TakeFrameMemory) and gives it back when it is
// destroyed (ReturnFrameMemory); a fourth frame gets none, and every
// allocation it asks for fails. The pool's slots are guarded by a lock;
// a region itself belongs to one frame and has no lock.
//
// Failures: an allocation the region cannot commit answers null and
// changes nothing; the caller leaves that object out of the frame (no
// message). Counted: the peak committed use of any region, and the
// allocations refused in the current and the last reset frame.
#pragma once

#include <cstddef>
#include <new>
#include <utility>

#include "anim/skinning_frame_memory.h"
#include "core/memory/virtual_region.h"
#include "core/types.h"

// The skinning requests of a frame's dynamic meshes take their matrices
// from it too (SkinningFrameMemory).
class FrameMemory final : public SkinningFrameMemory {
public:
  static constexpr u32 kRegionSize = 2621440;
  static constexpr u32 kAlignment = 16;

  FrameMemory();
  ~FrameMemory();
  FrameMemory(const FrameMemory&) = delete;
  FrameMemory& operator=(const FrameMemory&) = delete;

  // offset = used rounded up to 16; commits up to offset + size when
  // needed; null (nothing changed) when the commit fails.
  void* Allocate(size_t size) override;
  // Allocate and construct; null when the memory is not there.
  template <class T, class... Args>
  T* New(Args&&... args) {
    void* block = Allocate(sizeof(T));
    return block != nullptr ? new (block) T(std::forward<Args>(args)...) : nullptr;
  }
  // Rewinds to empty. The pages stay committed, so the next frame writes
  // into them without committing again; the memory of those the ending
  // frame did not use is given back to the system.
  void Reset();

  u8* Base() const { return m_region.Base(); }
  u32 Used() const { return m_used; }
  u32 Committed() const { return u32(m_region.CommittedSize()); }
  // Allocations refused since the last reset.
  u32 Dropped() const { return m_dropped; }

private:
  VirtualRegion m_region;
  u32 m_used = 0;
  u32 m_dropped = 0;
};

// The number of regions in the pool.
constexpr u32 kFrameMemoryPoolSize = 3;

// The first free region of the pool (made on first use), or null when all
// three are taken.
FrameMemory* TakeFrameMemory();
// Back into the first empty slot; null is ignored.
void ReturnFrameMemory(FrameMemory* memory);

// What the frames used: the highest byte count any region reached, and the
// allocations refused by the last frame that was reset.
struct FrameMemoryStats {
  u32 peak = 0;
  u32 lastDropped = 0;
};
FrameMemoryStats GetFrameMemoryStats();
