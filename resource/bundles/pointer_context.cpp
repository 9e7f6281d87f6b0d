#include "resource/bundles/pointer_context.h"

#include <new>

#include "core/containers/array.h"
#include "core/memory/memory.h"
#include "resource/bundles/rs_bundle.h"

namespace {

struct ContextBlock {
  uintptr_t base;
  uintptr_t length;
};

struct ContextFixup {
  PointerContext::Callback callback;
  void* address;
};

// One allocation holds both lists' first 64 entries.
struct ContextState {
  ContextState() : blocks(kMEMTAG_TitleMisc), fixups(kMEMTAG_TitleMisc) {}
  InlineArray<ContextBlock, 64> blocks;
  InlineArray<ContextFixup, 64> fixups;
  bool failed = false;
};

// While writing, the target is this header of size 0, so nothing is ever
// inside it.
RsBundleHeader g_writeTarget{};

thread_local ContextState* t_context = nullptr;
thread_local RsBundleHeader* t_target = nullptr;

void OpenContext(RsBundleHeader* target) {
  void* memory = MemNew(sizeof(ContextState), kMEMTAG_TitleMisc);
  if (memory == nullptr) return;
  t_context = new (memory) ContextState();
  t_context->blocks.PushBack(ContextBlock{0, 0});
  t_target = target;
}

void CloseContext() {
  if (t_context != nullptr) {
    t_context->~ContextState();
    MemDelete(t_context);
  }
  t_context = nullptr;
  t_target = nullptr;
}

u32 SwapWord(u32 v) { return (v >> 24) | ((v >> 8) & 0xFF00u) | ((v << 8) & 0xFF0000u) | (v << 24); }

}  // namespace

void PointerContext::BeginWrite() {
  g_writeTarget.size = 0;
  OpenContext(&g_writeTarget);
}

void PointerContext::BeginLoad(RsBundleHeader* target) { OpenContext(target); }

bool PointerContext::BlockIndex(u32* out, const void* address, u32 length, bool bigEndian) {
  ContextState* context = t_context;
  u32 index = 0;
  bool added = false;
  if (address != nullptr && context != nullptr) {
    const uintptr_t a = reinterpret_cast<uintptr_t>(address);
    const u32 count = context->blocks.Count();
    index = count;
    for (u32 i = 1; i < count; ++i) {
      const ContextBlock& block = context->blocks[i];
      if (a - block.base < block.length) {
        index = i;
        break;
      }
    }
    if (index == count) {
      context->blocks.PushBack(ContextBlock{a, length});
      added = true;
    }
  }
  *out = bigEndian ? SwapWord(index) : index;
  return added;
}

bool PointerContext::ResolveBlock(u32 index, void** address) {
  *address = nullptr;
  ContextState* context = t_context;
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
  context->blocks.PushBack(ContextBlock{0, ~uintptr_t(0)});
  return true;
}

bool PointerContext::AddFixup(u32 index, void* address, u32 length, Callback callback) {
  ContextState* context = t_context;
  if (context == nullptr) return false;
  if (index >= context->blocks.Count()) {
    context->failed = true;
    return false;
  }
  const uintptr_t a = reinterpret_cast<uintptr_t>(address);
  const uintptr_t target = reinterpret_cast<uintptr_t>(t_target);
  if (callback != nullptr && t_target != nullptr && a - target < t_target->size)
    context->fixups.PushBack(ContextFixup{callback, address});
  context->blocks[index] = ContextBlock{a, length};
  return true;
}

bool PointerContext::Failed() { return t_context != nullptr && t_context->failed; }

u32 PointerContext::BlockCount() { return t_context != nullptr ? t_context->blocks.Count() : 0; }

void PointerContext::EndWrite() { CloseContext(); }

void PointerContext::EndLoad() {
  ContextState* context = t_context;
  if (context != nullptr && t_target != nullptr && !context->fixups.IsEmpty()) {
    const u32 count = context->fixups.Count();
    auto* list = static_cast<RsBundleDestructor*>(MemNew(sizeof(RsBundleDestructor) * (count + 1), kMEMTAG_TitleMisc));
    if (list != nullptr) {
      for (u32 i = 0; i < count; ++i) list[i] = RsBundleDestructor{context->fixups[i].callback, context->fixups[i].address};
      list[count] = RsBundleDestructor{nullptr, nullptr};
      t_target->destructors = list;
    }
  }
  CloseContext();
}
