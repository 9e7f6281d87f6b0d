// Every block the physics library takes comes from the engine allocator:
// aligned requests under "Bullet" (alignment at least 4), plain ones under
// "Temp 1" (alignment 16). The hooks go in while the program starts, before
// any library object can exist, and come out as it ends, after the last:
// a block must be given back to the allocator it came from.
#include <LinearMath/btAlignedAllocator.h>

#include "core/memory/memory.h"

namespace {

void* PhysicsAlignedAlloc(size_t size, int alignment) {
  void* block = MemAlloc(size, u32(alignment < 4 ? 4 : alignment), kMEMTAG_Bullet);
  if (block == nullptr) CallOutOfMemoryHandler();
  return block;
}

void* PhysicsAlloc(size_t size) {
  void* block = MemAlloc(size, 16, kMEMTAG_Temp1);
  if (block == nullptr) CallOutOfMemoryHandler();
  return block;
}

void PhysicsFree(void* block) {
  if (block != nullptr) MemFree(block);
}

struct PhysicsAllocationHooks {
  PhysicsAllocationHooks() {
    btAlignedAllocSetCustom(&PhysicsAlloc, &PhysicsFree);
    btAlignedAllocSetCustomAligned(&PhysicsAlignedAlloc, &PhysicsFree);
  }
  ~PhysicsAllocationHooks() {
    btAlignedAllocSetCustomAligned(nullptr, nullptr);
    btAlignedAllocSetCustom(nullptr, nullptr);
  }
};

}  // namespace

namespace {
const bool g_physicsAllocationHooks = [] {
  static PhysicsAllocationHooks hooks;
  return true;
}();
}  // namespace

// Called by the physics world, so that every program with one links the
// hooks in.
bool PhysicsAllocationHooksInstalled() { return g_physicsAllocationHooks; }
