/*
 * Hands out tagged heap blocks, counted virtual memory and per-thread scratch buffers. Heap
 * requests end in MemAlloc, which writes a four-byte header just below the block; MemFree,
 * MemRealloc and MemBlockSize depend on that header to find the underlying heap block again.
 * Account applies the same amounts on release as on allocation, with the sign reversed, so a tag
 * returns to its earlier totals. Scratch requests move a cursor through the calling thread's
 * region and fall back to MemAlloc, and ScratchFree tells the two apart by address.
 */
#include "core/memory/memory.h"
#include "core/memory/mem_block_size.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "core/threads/thread.h"
#include "platform/heap.h"
#include "platform/virtual_memory.h"

#define KW_TAG(text) {text, {0}, {0}, {0}, {0}, {0}}
// The entries must stay in the order of MemTag, because names and counters are both looked up by
// tag number. The table is constant-initialised, so allocations made by static initialisers are
// already counted correctly.
MemTagStats g_memTagStats[kMEMTAG_Count] = {
    KW_TAG("Misc"), KW_TAG("Lua"), KW_TAG("Pool"), KW_TAG("Title Misc"),
    KW_TAG("App"), KW_TAG("ResourcePool"), KW_TAG("Mesh"), KW_TAG("Texture"),
    KW_TAG("RenderTarget"), KW_TAG("Blendshapes"), KW_TAG("Graphics"), KW_TAG("SceneGraph"),
    KW_TAG("Particle"), KW_TAG("Effect"), KW_TAG("Terrain"), KW_TAG("Terrain VB"),
    KW_TAG("AmbMesh"), KW_TAG("Postprocess"), KW_TAG("Decal"), KW_TAG("Material"),
    KW_TAG("CommandBuffer"), KW_TAG("Sound"), KW_TAG("Voice"), KW_TAG("Anim Runtime"),
    KW_TAG("Anim Data"), KW_TAG("Physics Runtime"), KW_TAG("Physics Data"),
    KW_TAG("Static Collision"), KW_TAG("Bullet"), KW_TAG("VerletSim"), KW_TAG("HLG"),
    KW_TAG("TerrainGraph"), KW_TAG("GraphSearch"), KW_TAG("NavMesh"), KW_TAG("Navigation"),
    KW_TAG("Rsrc System"), KW_TAG("Rsrc Paths"), KW_TAG("Rsrc Clump"), KW_TAG("Game Rsrc"),
    KW_TAG("Prototype"), KW_TAG("Entity"), KW_TAG("Object"), KW_TAG("Level"),
    KW_TAG("Attribute"), KW_TAG("Thread"), KW_TAG("Malloc"), KW_TAG("String"),
    KW_TAG("Name"), KW_TAG("Localization"), KW_TAG("Network"), KW_TAG("SyncTrace"),
    KW_TAG("Input"), KW_TAG("Flash"), KW_TAG("Video"), KW_TAG("Stats"),
    KW_TAG("Gameplay"), KW_TAG("AI"), KW_TAG("Cutscene"), KW_TAG("Debug UI"),
    KW_TAG("File"), KW_TAG("Debug"), KW_TAG("Container"), KW_TAG("Temp 1"),
    KW_TAG("Unknown"),
};
#undef KW_TAG

namespace {

std::atomic<OutOfMemoryHandler> s_outOfMemoryHandler{nullptr};

// Injected heap failures of the calling thread (tests).
thread_local u32 t_failSkip = 0;
thread_local u32 t_failCount = 0;

thread_local ScratchBlock* t_scratch = nullptr;

// Skips are used up only while failures are pending: after MemInjectFailures(2, 1) two requests
// succeed, the third fails and later ones go through. Heap and virtual requests draw on the same
// two counters.
bool InjectedFailure() {
  if (t_failCount == 0) return false;
  if (t_failSkip > 0) {
    --t_failSkip;
    return false;
  }
  --t_failCount;
  return true;
}

void* HeapRequest(size_t size) {
  if (InjectedFailure()) return nullptr;
  return plat::HeapAlloc(size);
}

void Account(u32 tag, s32 count, s32 bytes, s32 overhead) {
  MemTagStats& stats = g_memTagStats[tag & 63];
  stats.count.fetch_add(count, std::memory_order_relaxed);
  stats.bytes.fetch_add(bytes, std::memory_order_relaxed);
  stats.overhead.fetch_add(overhead, std::memory_order_relaxed);
}

size_t VirtualOverhead(size_t size) {
  const size_t k64 = 65536;
  // 100000 bytes round up to 131072, giving 31072; an exact multiple of 64 KB gives 0.
  return (size + k64 - 1) / k64 * k64 - size;
}

}  // namespace

const char* MemTagName(u32 tag) {
  return tag < kMEMTAG_Count ? g_memTagStats[tag].name : g_memTagStats[kMEMTAG_Unknown].name;
}

MemTagSnapshot TakeMemTagSnapshot() {
  MemTagSnapshot snapshot;
  for (u32 tag = 0; tag < kMEMTAG_Count; ++tag) {
    snapshot.count[tag] = g_memTagStats[tag].count.load();
    snapshot.bytes[tag] = g_memTagStats[tag].bytes.load();
  }
  return snapshot;
}

void SetOutOfMemoryHandler(OutOfMemoryHandler handler) { s_outOfMemoryHandler.store(handler); }
OutOfMemoryHandler GetOutOfMemoryHandler() { return s_outOfMemoryHandler.load(); }
void CallOutOfMemoryHandler() {
  // Loaded once into a local, so a handler cleared by another thread between the test and the call
  // cannot lead to a null call.
  if (OutOfMemoryHandler handler = s_outOfMemoryHandler.load()) handler();
}

MemorySystem& MemorySystem::Get() {
  static MemorySystem s_system;
  return s_system;
}

void* MemAlloc(size_t size, u32 alignment, u32 tag) {
  MemorySystem::Get();
  size_t a = alignment < 2 ? 1 : alignment;
  u8* raw = static_cast<u8*>(HeapRequest(size + a + 4));
  if (!raw) return nullptr;
  uintptr_t start = reinterpret_cast<uintptr_t>(raw);
  // Rounds start + 4 up to the alignment, which always leaves room for the header. With a = 16, a
  // start of 0x1000 gives 0x1010 (gap 16) and 0x100D gives 0x1020 (gap 19, the largest), so the
  // block still ends within size + 20. At alignment 128 the gap reaches 131 and the overhead 132;
  // both must fit in one byte.
  uintptr_t address = (start + a + 3) & ~uintptr_t(a - 1);
  u8* p = reinterpret_cast<u8*>(address);
  p[-4] = u8(a);
  p[-3] = u8(address - start);
  p[-2] = u8(a + 4);
  p[-1] = u8(tag & 63);
  Account(tag, 1, s32(size), s32(a + 4));
  return p;
}

void MemFree(void* block) {
  MemorySystem::Get();
  u8* p = static_cast<u8*>(block);
  u8* raw = p - p[-3];
  // The asked size is not stored: it is the heap's size for the whole block minus the overhead,
  // which relies on the heap reporting exactly what was requested. The header has to be read
  // before HeapFree.
  size_t m = plat::HeapSize(raw);
  u32 overhead = p[-2];
  u32 tag = p[-1];
  Account(tag, -1, -s32(m - overhead), -s32(overhead));
  plat::HeapFree(raw);
}

// Subtracts the actual gap where MemFree subtracts the overhead, so spare bytes at the end are
// included: 100 bytes at alignment 16 with a gap of 16 give 120 − 16 = 104. MemRealloc copies no
// more than the 100 asked for, so data in the spare bytes does not move with the block.
std::size_t MemBlockSize(const void* block) {
  if (block == nullptr) return 0;
  const u8* p = static_cast<const u8*>(block);
  // The heap knows the exact size asked for the whole block; the bytes
  // before `block` are the alignment gap and the header.
  return plat::HeapSize(p - p[-3]) - p[-3];
}

void* MemRealloc(size_t size, void* block) {
  if (size > 0) {
    u8* p = static_cast<u8*>(block);
    size_t oldSize = plat::HeapSize(p - p[-3]) - p[-2];
    void* fresh = MemAlloc(size, p[-4], p[-1]);
    if (!fresh) return nullptr;
    std::memcpy(fresh, block, oldSize < size ? oldSize : size);
    MemFree(block);
    return fresh;
  }
  MemFree(block);
  return nullptr;
}

void* MemNew(size_t size, u32 tag) {
  void* p = MemAlloc(size, 16, tag);
  if (!p) CallOutOfMemoryHandler();
  return p;
}

void* MemNewDefault(size_t size) { return MemNew(size, kMEMTAG_TitleMisc); }

void MemDelete(void* block) {
  if (block) MemFree(block);
}

void* MemReallocElements(u32 newCount, u32 tag, bool ownsOld, void* oldStorage, u32 elementSize,
                         u32 oldCount) {
  void* fresh = nullptr;
  if (newCount > 0) {
    // Multiplied as size_t, because the product of two 32-bit counts can exceed 32 bits.
    fresh = MemNew(size_t(newCount) * elementSize, tag);
    if (fresh && oldStorage) {
      u32 n = newCount < oldCount ? newCount : oldCount;
      std::memcpy(fresh, oldStorage, size_t(n) * elementSize);
    }
  }
  if (ownsOld && oldStorage) MemFree(oldStorage);
  return fresh;
}

void* MemAllocVirtual(size_t size, u32 tag) {
  if (InjectedFailure()) return nullptr;
  void* block = plat::VirtualAllocate(size);
  if (block) MemAccountVirtual(tag, size);
  return block;
}

void MemAccountVirtual(u32 tag, size_t size) {
  Account(tag, 1, s32(size), s32(VirtualOverhead(size)));
}

void MemUnaccountVirtual(u32 tag, size_t size) {
  Account(tag, -1, -s32(size), -s32(VirtualOverhead(size)));
}

void MemFreeVirtual(void* block, u32 tag, size_t size) {
  plat::VirtualRelease(block);
  // The overhead added with the block goes too, so a tag's totals return
  // to where they were.
  MemUnaccountVirtual(tag, size);
}

// Scratch blocks ------------------------------------------------------------

void ScratchBlock::Create() {
  if (t_scratch) return;
  // The main thread is the one Thread::InitMainThread registered, which need
  // not be the thread that ran the static initialisers.
  size_t size = Thread::IsMainThread() ? kMainThreadSize : kThreadSize;
  u8* block = static_cast<u8*>(MemAllocVirtual(size, kMEMTAG_App));
  if (!block) {
    CallOutOfMemoryHandler();
    return;
  }
  ScratchBlock* header = reinterpret_cast<ScratchBlock*>(block);
  std::memset(header, 0, sizeof(ScratchBlock));
  header->cursor = header->start = block + sizeof(ScratchBlock);
  header->end = header->blockEnd = block + size;
  t_scratch = header;
}

void ScratchBlock::Release() {
  ScratchBlock* header = t_scratch;
  if (!header) return;
  // The header lies inside the memory being released, so the size is taken first. Scratch buffers
  // must be given back before this point: afterwards ScratchFree no longer recognises them and
  // would pass them to MemFree.
  size_t size = size_t(header->blockEnd - reinterpret_cast<u8*>(header));
  t_scratch = nullptr;
  MemFreeVirtual(header, kMEMTAG_App, size);
}

ScratchBlock* ScratchBlock::Current() { return t_scratch; }

void* ScratchBlock::Alloc(u32 alignment, size_t size) {
  if (alignment < 4) alignment = 4;
  // A request of 0 bytes still advances the cursor, so live buffers never share an address and
  // each one starts below end, as the range test in ScratchFree expects.
  if (size < alignment) size = alignment;
  uintptr_t cursorAddress = reinterpret_cast<uintptr_t>(cursor);
  uintptr_t first = (cursorAddress + alignment - 1) & ~uintptr_t(alignment - 1);
  uintptr_t last = first + size;
  // The first two comparisons catch address wrap-around for huge sizes. A request that does not
  // fit leaves the cursor alone, so later small ones can still use the region.
  if (first >= cursorAddress && last >= first && last <= reinterpret_cast<uintptr_t>(end)) {
    cursor = reinterpret_cast<u8*>(last);
    return reinterpret_cast<void*>(first);
  }
  void* p = MemAlloc(size, alignment > 16 ? alignment : 16, kMEMTAG_TitleMisc);
  if (!p) CallOutOfMemoryHandler();
  return p;
}

void* ScratchAlloc(size_t size, u32 alignment) {
  if (ScratchBlock* block = t_scratch) return block->Alloc(alignment, size);
  void* p = MemAlloc(size, 16, kMEMTAG_TitleMisc);
  if (!p) CallOutOfMemoryHandler();
  return p;
}

void ScratchFree(void* p) {
  ScratchBlock* block = t_scratch;
  u8* q = static_cast<u8*>(p);
  // Only the calling thread's region is checked, so a buffer must be freed on the thread that took
  // it. Null falls through to MemFree and is not allowed. With buffers at 0x1020 and 0x1060,
  // freeing the first puts the cursor at 0x1020, and the next request may overwrite the second.
  if (block && q >= block->start && q < block->end) {
    block->cursor = q;
    return;
  }
  MemFree(p);
}

// Test support and error reporting -----------------------------------------

void MemInjectFailures(u32 skip, u32 count) {
  t_failSkip = count ? skip : 0;
  t_failCount = count;
}

