// The engine allocator: every block of the engine and the game comes from
// here, carries one of 64 memory tags, and is counted in that tag's
// statistics.
//
// Heap blocks: MemAlloc hands out a block of the asked size and alignment
// (1 to 128, a power of two; below 2 counts as 1). The four bytes just below
// the block hold, as unsigned bytes, the alignment, the distance from the
// start of the underlying heap block, the per-block overhead (alignment + 4)
// and the tag. A block is returned with MemFree (never with free()).
//
// Scratch blocks: a thread may own one bump-pointer region (1 MB for the
// main thread that Thread::InitMainThread registered, 128 KB for others). ScratchAlloc takes short-lived
// buffers from it; ScratchFree gives them back and must be called in the
// reverse order of allocation (freeing a buffer drops everything taken after
// it). Requests that do not fit, and threads without a block, are served
// from the heap instead.
//
// Threads: everything here may be called from any thread at once. The
// statistics are only ever changed with atomic adds and are for inspection;
// a reader may see a tag's counters from slightly different moments.
//
// Failures: MemAlloc and MemRealloc return null and touch nothing else. The
// wrappers that allocate for a caller (MemNew, MemReallocElements,
// ScratchAlloc, MemStrDup, containers) additionally call the out-of-memory
// handler once, if one is set, and yield null. Nothing throws.
#pragma once

#include <atomic>
#include <cstddef>

#include "core/types.h"

enum MemTag : u32 {
  kMEMTAG_Misc = 0,
  kMEMTAG_Lua = 1,
  kMEMTAG_Pool = 2,
  kMEMTAG_TitleMisc = 3,
  kMEMTAG_App = 4,
  kMEMTAG_ResourcePool = 5,
  kMEMTAG_Mesh = 6,
  kMEMTAG_Texture = 7,
  kMEMTAG_RenderTarget = 8,
  kMEMTAG_Blendshapes = 9,
  kMEMTAG_Graphics = 10,
  kMEMTAG_SceneGraph = 11,
  kMEMTAG_Particle = 12,
  kMEMTAG_Effect = 13,
  kMEMTAG_Terrain = 14,
  kMEMTAG_TerrainVB = 15,
  kMEMTAG_AmbMesh = 16,
  kMEMTAG_Postprocess = 17,
  kMEMTAG_Decal = 18,
  kMEMTAG_Material = 19,
  kMEMTAG_CommandBuffer = 20,
  kMEMTAG_Sound = 21,
  kMEMTAG_Voice = 22,
  kMEMTAG_AnimRuntime = 23,
  kMEMTAG_AnimData = 24,
  kMEMTAG_PhysicsRuntime = 25,
  kMEMTAG_PhysicsData = 26,
  kMEMTAG_StaticCollision = 27,
  kMEMTAG_Bullet = 28,
  kMEMTAG_VerletSim = 29,
  kMEMTAG_HLG = 30,
  kMEMTAG_TerrainGraph = 31,
  kMEMTAG_GraphSearch = 32,
  kMEMTAG_NavMesh = 33,
  kMEMTAG_Navigation = 34,
  kMEMTAG_RsrcSystem = 35,
  kMEMTAG_RsrcPaths = 36,
  kMEMTAG_RsrcClump = 37,
  kMEMTAG_GameRsrc = 38,
  kMEMTAG_Prototype = 39,
  kMEMTAG_Entity = 40,
  kMEMTAG_Object = 41,
  kMEMTAG_Level = 42,
  kMEMTAG_Attribute = 43,
  kMEMTAG_Thread = 44,
  kMEMTAG_Malloc = 45,
  kMEMTAG_String = 46,
  kMEMTAG_Name = 47,
  kMEMTAG_Localization = 48,
  kMEMTAG_Network = 49,
  kMEMTAG_SyncTrace = 50,
  kMEMTAG_Input = 51,
  kMEMTAG_Flash = 52,
  kMEMTAG_Video = 53,
  kMEMTAG_Stats = 54,
  kMEMTAG_Gameplay = 55,
  kMEMTAG_AI = 56,
  kMEMTAG_Cutscene = 57,
  kMEMTAG_DebugUI = 58,
  kMEMTAG_File = 59,
  kMEMTAG_Debug = 60,
  kMEMTAG_Container = 61,
  kMEMTAG_Temp1 = 62,
  kMEMTAG_Unknown = 63,
  kMEMTAG_Count = 64,
};

// One record per tag. Counters change only through atomic adds; code that
// accounts memory living outside the engine heap (device textures and the
// like) adds to externalCount and externalBytes itself.
struct MemTagStats {
  const char* name;
  std::atomic<s32> count;     // live blocks
  std::atomic<s32> bytes;     // sum of the sizes the callers asked for
  std::atomic<s32> overhead;  // alignment + 4 per heap block; 0 for virtual memory
  std::atomic<s32> externalCount;
  std::atomic<s32> externalBytes;
};

// Indexed by tag; zero at program load, never locked.
extern MemTagStats g_memTagStats[kMEMTAG_Count];

// The tag's display name ("Title Misc", "Container" ...); "Unknown" for a
// number outside 0-63.
const char* MemTagName(u32 tag);

// Every tag's live blocks and bytes at one moment, for comparing a later
// moment against (start-up against shutdown, one run against the next).
struct MemTagSnapshot {
  s32 count[kMEMTAG_Count];
  s32 bytes[kMEMTAG_Count];
};
MemTagSnapshot TakeMemTagSnapshot();

// Called by the allocating wrappers when the heap refuses a request. Null at
// start; the application installs its own at the very start of its set-up.
using OutOfMemoryHandler = void (*)();
void SetOutOfMemoryHandler(OutOfMemoryHandler handler);
OutOfMemoryHandler GetOutOfMemoryHandler();
// Calls the installed handler, if any. For wrappers outside this file that
// allocate on a caller's behalf.
void CallOutOfMemoryHandler();

// The allocator's process-wide object. It holds no state; every allocation
// path goes through Get so that allocations made during static
// initialisation find it constructed.
class MemorySystem {
public:
  static MemorySystem& Get();
};

// A new block of `size` bytes (0 gives a valid, distinct block), aligned to
// `alignment`, counted under `tag`. Null on failure; the handler is not
// called.
void* MemAlloc(size_t size, u32 alignment, u32 tag);
// Returns a block from MemAlloc. Must not be null.
void MemFree(void* block);
// A new block of `size` bytes with the alignment and tag of `block`, holding
// its first min(old, size) bytes; `block` is freed. Size 0 only frees and
// returns null. On failure returns null and `block` stays valid. `block`
// must not be null.
void* MemRealloc(size_t size, void* block);
// MemAlloc(size, 16, tag); on failure calls the out-of-memory handler.
void* MemNew(size_t size, u32 tag);
// MemNew(size, kMEMTAG_TitleMisc).
void* MemNewDefault(size_t size);
// Null is allowed and does nothing.
void MemDelete(void* block);

// The storage step of the growable containers: for newCount > 0 allocates
// newCount * elementSize bytes (alignment 16, `tag`, handler on failure) and
// copies min(newCount, oldCount) elements byte-wise; then frees the old
// storage when the container owned it. Returns the new storage, or null for
// newCount 0 or a failed allocation (nothing is copied; owned old storage is
// still freed).
void* MemReallocElements(u32 newCount, u32 tag, bool ownsOld, void* oldStorage,
                         u32 elementSize, u32 oldCount);

// Memory taken straight from the operating system's virtual memory:
// MemAllocVirtual commits `size` fresh read-write bytes and counts one block
// of `size` bytes under `tag` (overhead: size rounded up to 64 KB minus
// size); null on failure (no handler call, nothing counted).
// MemAccountVirtual only counts memory a caller committed itself.
// MemFreeVirtual releases such a block and takes 1 and `size` off the tag's
// count and bytes.
void* MemAllocVirtual(size_t size, u32 tag);
void MemAccountVirtual(u32 tag, size_t size);
// Takes back what MemAccountVirtual added, for memory the caller releases
// itself.
void MemUnaccountVirtual(u32 tag, size_t size);
void MemFreeVirtual(void* block, u32 tag, size_t size);

// A thread's scratch region: this header sits at the start of the
// committed block and `start` is the first byte after it.
class ScratchBlock {
public:
  u8* cursor;    // next free byte
  u8* start;     // first usable byte
  u8* end;       // one past the last usable byte
  u8* blockEnd;  // same as end; kept to size the block when it is released

  static constexpr size_t kMainThreadSize = 1048576;
  static constexpr size_t kThreadSize = 131072;

  // Gives the calling thread its block (1 MB on the registered main thread,
  // 128 KB elsewhere, including every thread before one is registered). A thread that already has one keeps it. On failure
  // calls the handler and the thread stays without a block.
  static void Create();
  // Releases the calling thread's block, if any.
  static void Release();
  // The calling thread's block, or null.
  static ScratchBlock* Current();
  // Bump allocation from this block; alignment at least 4, size at least the
  // alignment. Requests that do not fit come from the heap (alignment
  // max(alignment, 16), tag "Title Misc", handler on failure).
  void* Alloc(u32 alignment, size_t size);
};

// Memory for a short-lived buffer: from the calling thread's scratch block
// when it has one, otherwise from the heap (16-aligned, "Title Misc").
void* ScratchAlloc(size_t size, u32 alignment);
// Gives such memory back: inside the calling thread's block the cursor moves
// back to `p` (dropping everything taken after it); any other pointer is
// freed to the heap.
void ScratchFree(void* p);

// Test support: on the calling thread, after `skip` more heap requests have
// succeeded, the following `count` requests fail as if the heap were
// exhausted. MemInjectFailures(0, 0) turns it off.
void MemInjectFailures(u32 skip, u32 count);

