/*
 * Keeps a thread-local table of blocks that maps object addresses to indices during a write and
 * indices back to addresses during a load. A write asks BlockIndex about a pointer; a load asks
 * ResolveBlock, builds the object when told to, and records it with AddFixup. Objects with
 * callbacks collect in a second list, which EndLoad copies into the target bundle. Both directions
 * must meet new objects in the same order, since an index is just a position in the table.
 */
#include "resource/bundles/pointer_context.h"

#include <new>

#include "core/containers/array.h"
#include "core/memory/memory.h"
#include "resource/bundles/rs_bundle.h"

namespace {

struct PointerContextBlock {
  uintptr_t base;
  uintptr_t length;
};

struct PointerContextFixup {
  PointerContext::Callback callback;
  void* address;
};

// One allocation holds both lists' first 64 entries.
struct PointerContextState {
  PointerContextState() : blocks(kMEMTAG_TitleMisc), fixups(kMEMTAG_TitleMisc) {}
  InlineArray<PointerContextBlock, 64> blocks;
  InlineArray<PointerContextFixup, 64> fixups;
  bool failed = false;
};

// While writing, the target is this header of size 0, so nothing is ever
// inside it.
RsBundleHeader g_pointerWriteTarget{};

thread_local PointerContextState* t_pointerContext = nullptr;
thread_local RsBundleHeader* t_pointerTarget = nullptr;

void OpenPointerContext(RsBundleHeader* target) {
  void* memory = MemNew(sizeof(PointerContextState), kMEMTAG_TitleMisc);
  if (memory == nullptr) return;
  t_pointerContext = new (memory) PointerContextState();
  // Takes index 0 for null, so the first real object is block 1 and BlockIndex can start its
  // search there.
  t_pointerContext->blocks.PushBack(PointerContextBlock{0, 0});
  t_pointerTarget = target;
}

void ClosePointerContext() {
  if (t_pointerContext != nullptr) {
    // The state was made with placement new, so its destructor is run by hand before the memory
    // goes back.
    t_pointerContext->~PointerContextState();
    MemDelete(t_pointerContext);
  }
  t_pointerContext = nullptr;
  t_pointerTarget = nullptr;
}

u32 SwapBlockIndex(u32 v) { return (v >> 24) | ((v >> 8) & 0xFF00u) | ((v << 8) & 0xFF0000u) | (v << 24); }

}  // namespace

void PointerContext::BeginWrite() {
  g_pointerWriteTarget.size = 0;
  OpenPointerContext(&g_pointerWriteTarget);
}

void PointerContext::BeginLoad(RsBundleHeader* target) { OpenPointerContext(target); }

bool PointerContext::BlockIndex(u32* out, const void* address, u32 length, bool bigEndian) {
  PointerContextState* context = t_pointerContext;
  u32 index = 0;
  bool added = false;
  if (address != nullptr && context != nullptr) {
    const uintptr_t a = reinterpret_cast<uintptr_t>(address);
    const u32 count = context->blocks.Count();
    index = count;
    for (u32 i = 1; i < count; ++i) {
      const PointerContextBlock& block = context->blocks[i];
      // The subtraction is unsigned, so one test covers both ends. For a block at 0x1000 of length
      // 0x40, 0x1010 gives 0x10 and matches, while 0x0FF0 wraps to a huge value and does not.
      if (a - block.base < block.length) {
        index = i;
        break;
      }
    }
    if (index == count) {
      context->blocks.PushBack(PointerContextBlock{a, length});
      added = true;
    }
  }
  *out = bigEndian ? SwapBlockIndex(index) : index;
  return added;
}

bool PointerContext::ResolveBlock(u32 index, void** address) {
  *address = nullptr;
  PointerContextState* context = t_pointerContext;
  if (context == nullptr) return false;
  const u32 count = context->blocks.Count();
  if (index < count) {
    *address = reinterpret_cast<void*>(context->blocks[index].base);
    return false;
  }
  // Only the next new block may follow in the stream; anything further
  // would later be written past the end of the block table.
  if (index > count) {
    context->failed = true;
    return false;
  }
  // Until AddFixup fills it in, this block resolves to null. An object that can be reached again
  // from its own members therefore has to be recorded before those members are resolved.
  context->blocks.PushBack(PointerContextBlock{0, ~uintptr_t(0)});
  return true;
}

bool PointerContext::AddFixup(u32 index, void* address, u32 length, Callback callback) {
  PointerContextState* context = t_pointerContext;
  if (context == nullptr) return false;
  if (index >= context->blocks.Count()) {
    context->failed = true;
    return false;
  }
  const uintptr_t a = reinterpret_cast<uintptr_t>(address);
  const uintptr_t target = reinterpret_cast<uintptr_t>(t_pointerTarget);
  // Applies the unsigned range test to the bundle's block, whose size must be set by now. An
  // object outside it still becomes a block but gets no destructor entry here.
  if (callback != nullptr && t_pointerTarget != nullptr && a - target < t_pointerTarget->size)
    context->fixups.PushBack(PointerContextFixup{callback, address});
  context->blocks[index] = PointerContextBlock{a, length};
  return true;
}

bool PointerContext::AddDestructor(Callback callback, void* address) {
  PointerContextState* context = t_pointerContext;
  if (context == nullptr || callback == nullptr || t_pointerTarget == nullptr ||
      t_pointerTarget == &g_pointerWriteTarget)
    return false;
  context->fixups.PushBack(PointerContextFixup{callback, address});
  return true;
}

bool PointerContext::Failed() { return t_pointerContext != nullptr && t_pointerContext->failed; }

u32 PointerContext::BlockCount() { return t_pointerContext != nullptr ? t_pointerContext->blocks.Count() : 0; }

void PointerContext::EndWrite() { ClosePointerContext(); }

void PointerContext::EndLoad() {
  PointerContextState* context = t_pointerContext;
  if (context != nullptr && t_pointerTarget != nullptr && !context->fixups.IsEmpty()) {
    const u32 count = context->fixups.Count();
    // One extra entry holds the null function that ends the list. Null callbacks are kept out of
    // fixups, so no earlier entry can stop RsBundle::Free too soon.
    auto* list = static_cast<RsBundleDestructor*>(MemNew(sizeof(RsBundleDestructor) * (count + 1), kMEMTAG_TitleMisc));
    if (list != nullptr) {
      for (u32 i = 0; i < count; ++i) list[i] = RsBundleDestructor{context->fixups[i].callback, context->fixups[i].address};
      list[count] = RsBundleDestructor{nullptr, nullptr};
      t_pointerTarget->destructors = list;
    }
  }
  ClosePointerContext();
}
