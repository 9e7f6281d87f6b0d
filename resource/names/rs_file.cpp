/*
 * Supplies the default behaviour of a resource file and the two shared steps of its life: taking
 * rows in the instance table and building objects into them. Most defaults refuse or answer empty,
 * so a subclass overrides what it supports. EnsureRegistered calls Register, which stores the
 * first row in the flag word, and Construct adds the local index to that row, so it needs a
 * registered file.
 */
#include "resource/names/rs_file.h"

#include "core/containers/array.h"
#include "core/log/log.h"
#include "core/memory/memory.h"
#include "core/text/string.h"
#include "resource/files/file.h"
#include "resource/files/mem_file.h"
#include "resource/instances/rs_instance_mgr.h"
#include "resource/instances/rs_load_report.h"
#include "resource/names/rs_cache_helper.h"
#include "resource/types/rs_manager.h"
#include "resource/types/rs_type_descriptor.h"

// Runs after the derived destructors, which may therefore still use m_path.
RsFile::~RsFile() { MemDelete(m_path); }

void RsFile::DiscardNames() {}

bool RsFile::IsValid() { return m_path != nullptr; }

bool RsFile::IsUpToDate(u32, String*) { return false; }

void RsFile::DeleteOutputs(u32) {}

bool RsFile::GetCompiledPath(String& out) {
  out.SetText(nullptr);
  return false;
}

void RsFile::GetCachePath(String& out, const RsTypeDescriptor*) { out.SetText(nullptr); }

bool RsFile::HasHdCopy() { return false; }

File* RsFile::LockHandle(u32, String*) { return nullptr; }

void RsFile::UnlockHandle(File*, u32) {}

void RsFile::GetLocation(u32, u64* offset, u32* storedSize, u32* prefixSize, u32* mainSize) {
  if (offset != nullptr) *offset = 0;
  if (storedSize != nullptr) *storedSize = 0;
  if (prefixSize != nullptr) *prefixSize = 0;
  if (mainSize != nullptr) *mainSize = 0;
}

bool RsFile::GetReadInfo(const u8*, const RsTypeDescriptor*, u32, ReadInfo*, u32, u32, u32, String*) {
  return false;
}

bool RsFile::Munge(u32, const RsTypeDescriptor*) { return false; }

bool RsFile::Construct(u32 index, const RsTypeDescriptor* descriptor, const u8* params, u32,
                       MemFile* extraFile, Array<MemFile*>& pieceFiles) {
  if (descriptor == nullptr || descriptor->Manager == nullptr) return false;
  const u32 row = GetFirstRow() + index;
  char context[128];
  Log::PushContext(context, "Construct %s (%s)", descriptor->TypeName, GetName(index));
  // The helper carries the handle of the row being built: first row 4 with index 1 is row 5,
  // handle 0x51.
  RsCacheHelper helper(s32((row << 4) | 1u));
  void* object = nullptr;
  {
    RsLoadReport report(descriptor->TypeName, GetName(index), GetPath());
    object = descriptor->Manager->Construct(helper, descriptor, params, extraFile, pieceFiles, nullptr);
    if (object == nullptr) report.Failed();
  }
  Log::PopContext();
  if (object == nullptr) return false;
  if (Rs_InstanceMgr* table = Rs_InstanceMgr::Get()) table->InstallObject(row, object);
  return true;
}

bool RsFile::ReloadParams() { return false; }

bool RsFile::IsMultiResource() { return false; }

bool RsFile::Register() {
  Rs_InstanceMgr* table = Rs_InstanceMgr::Get();
  if (table == nullptr) return false;
  const u32 count = GetCount();
  const u32 first = table->AddFile(count, this);
  if (first == Rs_InstanceMgr::kNoRow) return false;
  u32 flags = m_flags.load(std::memory_order_acquire);
  // Replaces the low 29 bits and keeps the three flags above them. The load and the store are
  // separate steps, so no other thread may change flags during registration.
  m_flags.store((flags & ~kFirstRowMask) | (first & kFirstRowMask), std::memory_order_release);
  for (u32 i = 0; i < count; ++i) {
    const RsTypeDescriptor* descriptor = GetDescriptor(i);
    table->SetRowType(first + i, descriptor != nullptr ? descriptor->TypeIndex : kRsNoType);
  }
  return true;
}

bool RsFile::EnsureRegistered(RsFile* file) {
  if (file->IsRegistered()) return true;
  file->SetFlag(kFailed, false);
  bool registered = file->Register();
  // Set after Register returns, so whoever sees the bit also finds the first row and the row types
  // in place. A refused file keeps the bit clear, and the next call tries again.
  file->SetFlag(kRegistered, registered);
  return registered;
}

void RsFile::SetPath(const char* path) {
  // The old copy is freed first, so path must not point into m_path.
  MemDelete(m_path);
  m_path = MemStrDup(path, kMEMTAG_RsrcSystem);
}

void RsFile::SetFlag(u32 flag, bool on) {
  if (on)
    m_flags.fetch_or(flag, std::memory_order_acq_rel);
  else
    m_flags.fetch_and(~flag, std::memory_order_acq_rel);
}

// Because this is noexcept, a null result makes the new expression yield null without running the
// constructor; MountSingleFile checks for that.
void* RsFile::operator new(size_t size) noexcept { return MemNew(size, kMEMTAG_RsrcSystem); }

void RsFile::operator delete(void* block) noexcept { MemDelete(block); }
