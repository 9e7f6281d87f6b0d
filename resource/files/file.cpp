/*
 * Supplies the File defaults, which suit a file with no transfer in flight, and manages its name
 * copy and memory.
 */
#include "resource/files/file.h"

#include <atomic>

#include "core/memory/memory.h"
#include "core/text/string.h"
#include "platform/file_system.h"

namespace {
// Zero means not set; GetDefaultFileAlignment then asks the platform on each call.
std::atomic<u32> g_defaultAlignment{0};
}

File::~File() {
  if (m_name) MemFree(m_name);
}

u64 File::GetTime() { return 0; }

u32 File::GetAlignment() { return GetDefaultFileAlignment(); }

bool File::IsReady() { return true; }

s32 File::Wait() { return 0; }

s32 File::GetSortId() { return -1; }

bool File::SetName(const char* name) {
  // Copying before freeing the old name lets a caller pass the file's own GetName(). A null name
  // clears it.
  char* copy = nullptr;
  if (name) {
    copy = MemStrDup(name, kMEMTAG_File);
    if (!copy) return false;
  }
  if (m_name) MemFree(m_name);
  m_name = copy;
  return true;
}

void* File::operator new(size_t size) noexcept { return MemNew(size, kMEMTAG_File); }

void File::operator delete(void* block) noexcept { MemDelete(block); }

u32 GetDefaultFileAlignment() {
  u32 bytes = g_defaultAlignment.load(std::memory_order_relaxed);
  return bytes ? bytes : plat::GetSectorSize();
}

void SetDefaultFileAlignment(u32 bytes) { g_defaultAlignment.store(bytes, std::memory_order_relaxed); }
