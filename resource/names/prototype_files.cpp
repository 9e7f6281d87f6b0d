/*
 * Loads prototype text files on demand and keeps one row per path, so that a handle stays usable
 * for the life of the object. ResolveResourceId turns a name into a handle, GetResourceInstance
 * reads and parses the file into the row, and Free takes the result out again. m_lock is dropped
 * around reading, parsing and freeing; the row's loading mark keeps a second load of the same file
 * out meanwhile. Handles given to GetResourceName index the resource instance table, not these
 * rows.
 */
#include "resource/names/prototype_files.h"

#include <new>

#include "core/log/log.h"
#include "core/memory/memory.h"
#include "object/prototype/prototype_database.h"
#include "resource/files/file.h"
#include "resource/files/file_roots.h"
#include "resource/instances/rs_instance_mgr.h"
#include "resource/names/rs_name_resolver.h"

namespace {

constexpr int kLooseProtoRoot = kFileRoot_Read;
constexpr u32 kLooseProtoMaxSize = 64u << 20;

LoosePrototypeFiles* g_installedPrototypeFiles = nullptr;

// The whole file as text; false when it cannot be opened or read.
bool ReadWholePrototypeFile(const char* path, Array<char>& text) {
  File* file = File::Open(path, kLooseProtoRoot, kFileOpen_Read | kFileOpen_ShareRead);
  if (file == nullptr) return false;
  const s64 size = file->GetSize();
  bool ok = size >= 0 && size <= kLooseProtoMaxSize;
  if (ok) {
    // One extra element holds the terminator: a 5-byte file gives 6 elements, and
    // GetResourceInstance passes Count() - 1 = 5 as the length. An empty file skips the loop and
    // succeeds with length 0.
    text.SetCount(static_cast<u32>(size) + 1, true);
    s64 done = 0;
    while (ok && done < size) {
      s32 got = file->Read(text.Data() + done, static_cast<u32>(size - done));
      // After a zero from Read the count comes from Wait; zero or less at that point fails the
      // read, so a file that ends early cannot keep the loop spinning.
      if (got == 0) got = file->Wait();
      if (got <= 0) ok = false;
      done += got > 0 ? got : 0;
    }
    if (ok) text[static_cast<u32>(size)] = '\0';
  }
  delete file;
  return ok;
}

}  // namespace

LoosePrototypeFiles::~LoosePrototypeFiles() {
  FreeAll();
  for (Row* row : m_rows) {
    row->~Row();
    MemFree(row);
  }
}

LoosePrototypeFiles::Row* LoosePrototypeFiles::RowOf(s32 handle) {
  // Bit 0 marks a valid handle and the row starts at bit 4: 0x31 is row 3, while -16 has bit 0
  // clear and is refused.
  if ((handle & 1) == 0) return nullptr;
  const u32 index = static_cast<u32>(handle) >> 4;
  return index < m_rows.Count() ? m_rows[index] : nullptr;
}

s32 LoosePrototypeFiles::ResolveResourceId(const char* name) {
  if (name == nullptr || name[0] == '\0') return kInvalidPrototypeHandle;
  char path[kMaxPath];
  if (NormalizePath(name, path) == nullptr) return kInvalidPrototypeHandle;
  // Held from the search through PushBack, so two threads naming the same new file cannot give it
  // two rows.
  std::lock_guard<std::recursive_mutex> hold(m_lock);
  for (u32 i = 0; i < m_rows.Count(); ++i) {
    if (PathsEqual(m_rows[i]->path.CStr(), path, kMaxPath)) return static_cast<s32>(i << 4) | 1;
  }
  if (!FileExists(kLooseProtoRoot, path)) return kInvalidPrototypeHandle;
  void* memory = MemNew(sizeof(Row), kMEMTAG_Prototype);
  if (memory == nullptr) return kInvalidPrototypeHandle;
  Row* row = ::new (memory) Row();
  row->path.SetText(path);
  m_rows.PushBack(row);
  return static_cast<s32>((m_rows.Count() - 1) << 4) | 1;
}

void* LoosePrototypeFiles::GetResourceInstance(s32 handle, s32 priority) {
  String path;
  {
    std::lock_guard<std::recursive_mutex> hold(m_lock);
    Row* row = RowOf(handle);
    if (row == nullptr) return nullptr;
    // Below priority 1000 the caller gets what is there, perhaps null, and nothing is read. A
    // request for a row that is still loading gets null, so a file that requires itself does not
    // recurse.
    if (row->object != nullptr || row->loading || priority < 1000) return row->object;
    row->loading = true;
    path.Assign(row->path);
  }
  Array<char> text;
  void* object = nullptr;
  if (ReadWholePrototypeFile(path.CStr(), text)) {
    object = PrototypeRsMgr::Get().Load(text.Data(), text.Count() - 1, path.CStr());
  } else {
    Log::Print(kLOGCHAN_Rsrc, kLOG_Error, "Cannot read prototype file '%s'", path.CStr());
  }
  std::lock_guard<std::recursive_mutex> hold(m_lock);
  Row* row = RowOf(handle);
  row->loading = false;
  row->object = object;
  // Numbered on completion: a file required during parsing finishes first and gets the lower
  // number, so FreeAll releases the file that required it before it.
  row->loadOrder = ++m_loads;
  return object;
}

bool LoosePrototypeFiles::IsLoadInProgress(s32 handle) {
  std::lock_guard<std::recursive_mutex> hold(m_lock);
  Row* row = RowOf(handle);
  return row != nullptr && row->loading;
}

void LoosePrototypeFiles::ForEachInstance(void (*visitor)(s32 handle, void* context),
                                          void* context) {
  u32 count;
  {
    std::lock_guard<std::recursive_mutex> hold(m_lock);
    count = m_rows.Count();
  }
  // The visitor runs without the lock. Rows are not removed, so these handles stay valid; rows
  // added meanwhile are not visited.
  for (u32 i = 0; i < count; ++i) visitor(static_cast<s32>(i << 4) | 1, context);
}

bool LoosePrototypeFiles::FindFiles(const char* folder, int root, Array<String>& names,
                                    const char* pattern, bool includeFolders) {
  // The leading :: picks the global function; without it the method would call itself.
  return ::FindFiles(folder, root, names, pattern, includeFolders);
}

s32 LoosePrototypeFiles::ResolveResourceName(const char* name, const RsTypeDescriptor* type) {
  return ResolveResourceIdLocked(name, type);
}

const char* LoosePrototypeFiles::GetResourceName(s32 handle) {
  Rs_InstanceMgr* table = Rs_InstanceMgr::Get();
  const u32 row = u32(handle) >> 4;
  if ((handle & 1) == 0 || table == nullptr || row >= table->GetRowCount()) return nullptr;
  return table->GetResourceName(row);
}

void LoosePrototypeFiles::Free(s32 handle) {
  void* object = nullptr;
  {
    std::lock_guard<std::recursive_mutex> hold(m_lock);
    Row* row = RowOf(handle);
    if (row == nullptr || row->loading) return;
    object = row->object;
    row->object = nullptr;
  }
  PrototypeRsMgr::Get().Free(static_cast<PrototypeFile*>(object));
}

void LoosePrototypeFiles::FreeAll() {
  // Each Free happens outside the lock, so every round searches again for the highest loadOrder. A
  // row that has an object is not loading, so Free does not turn it away.
  for (;;) {
    s32 latest = kInvalidPrototypeHandle;
    {
      std::lock_guard<std::recursive_mutex> hold(m_lock);
      u32 order = 0;
      for (u32 i = 0; i < m_rows.Count(); ++i) {
        if (m_rows[i]->object != nullptr && m_rows[i]->loadOrder >= order) {
          order = m_rows[i]->loadOrder;
          latest = static_cast<s32>(i << 4) | 1;
        }
      }
    }
    if (latest == kInvalidPrototypeHandle) return;
    Free(latest);
  }
}

u32 LoosePrototypeFiles::GetRowCount() {
  std::lock_guard<std::recursive_mutex> hold(m_lock);
  return m_rows.Count();
}

void LoosePrototypeFiles::Install() {
  if (g_installedPrototypeFiles != nullptr) return;
  void* memory = MemNew(sizeof(LoosePrototypeFiles), kMEMTAG_Prototype);
  if (memory == nullptr) return;
  g_installedPrototypeFiles = ::new (memory) LoosePrototypeFiles();
  SetPrototypeResourceHooks(g_installedPrototypeFiles);
}

void LoosePrototypeFiles::Remove() {
  if (g_installedPrototypeFiles == nullptr) return;
  // Files are freed while the hooks are still installed; the object itself is destroyed only after
  // the hooks have been switched away from it.
  g_installedPrototypeFiles->FreeAll();
  SetPrototypeResourceHooks(nullptr);
  g_installedPrototypeFiles->~LoosePrototypeFiles();
  MemFree(g_installedPrototypeFiles);
  g_installedPrototypeFiles = nullptr;
}
