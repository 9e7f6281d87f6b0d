/*
 * Ties one resource name to its source asset and its compiled file. The constructor derives the
 * names and, for a known source, the compile parameters that later calls rely on. Reading goes
 * through OpenChecked, which refuses a stale compiled file; IsUpToDate or GetReadInfo then checks
 * the header. Munge goes the other way: it builds an object from the source, passes it to
 * WriteCompiledFile and installs it in the row. The objects come from a shared pool guarded by the
 * resolver lock.
 */
#include "resource/loose/rs_asset_file.h"

#include <cstdio>
#include <cstring>
#include <string>
#include <strings.h>

#include "core/log/log.h"
#include "core/memory/memory.h"
#include "core/text/string.h"
#include "resource/files/file.h"
#include "resource/files/file_roots.h"
#include "resource/files/mem_file.h"
#include "resource/instances/rs_instance_mgr.h"
#include "resource/instances/rs_load_report.h"
#include "resource/io/rs_compressor.h"
#include "resource/io/rs_decompressor.h"
#include "resource/loose/compiled_header.h"
#include "resource/loose/content_class.h"
#include "resource/loose/munge_params_registry.h"
#include "resource/names/rs_cache_helper.h"
#include "resource/names/rs_name_resolver.h"
#include "resource/types/rs_descriptor_registry.h"
#include "resource/types/rs_manager.h"
#include "resource/types/rs_munge_params.h"
#include "resource/types/rs_type_descriptor.h"

namespace {

constexpr u32 kAssetOpenAsync = kFileOpen_Async | kFileOpen_ShareRead;  // 0x2800
constexpr u32 kAssetOpenSync = kFileOpen_ShareRead;                      // 0x800
constexpr u32 kAssetOpenWrite = kFileOpen_CreateAlways | kFileOpen_Read | kFileOpen_Write;  // 0x1700
constexpr u32 kAssetUnknownSize = 0xFFFFFFFFu;
constexpr u32 kStoredMainLimit = 4095;

bool IsAbsoluteResourcePath(const char* path) {
  return path != nullptr && (path[0] == '/' || path[0] == '\\' || (path[0] != '\0' && path[1] == ':'));
}

// The fixed pool the asset files come from (under the resolver lock).
struct AssetFilePool {
  u8* block = nullptr;
  u32 capacity = 0;
  u32 slotSize = 0;
  u32 used = 0;
  void* freeList = nullptr;
};

AssetFilePool& AssetPool() {
  static AssetFilePool pool;
  return pool;
}

bool InAssetPool(const AssetFilePool& pool, const void* p) {
  return pool.block != nullptr && p >= pool.block && p < pool.block + size_t(pool.capacity) * pool.slotSize;
}

struct DependencyCheck {
  u64 compiledTime;
  bool older;
};

// Judges one line of the list. A typed, relative entry is first resolved as a resource to its
// source file; failing that, the path is tried under the read root. A dependency found in neither
// way does not count against the compiled file.
bool CheckOneDependency(void* context, const char* path, u32 pathLength, const char* type, u32 typeLength) {
  DependencyCheck& check = *static_cast<DependencyCheck*>(context);
  const std::string name(path, pathLength);
  u64 time = 0;
  bool found = false;
  if (type != nullptr && !IsAbsoluteResourcePath(name.c_str())) {
    const std::string typeName(type, typeLength);
    char file[kMaxPath];
    if (const RsTypeDescriptor* descriptor = Rs_DescriptorRegistry::FindByName(typeName.c_str())) {
      if (FindSourceFile(2, name.c_str(), descriptor, file)) found = FileStat(kFileRoot_Absolute, file, &time);
    }
  }
  if (!found) found = FileStat(kFileRoot_Read, name.c_str(), &time);
  // An equal time counts as changed: with a compiled time of 100, a dependency at 100 rejects the
  // file and one at 99 does not. Returning false ends the walk, since one is enough.
  if (found && time >= check.compiledTime) {
    check.older = false;
    return false;
  }
  return true;
}

}  // namespace

bool DependencyListPath(const char* compiledPath, char* out, u32 size) {
  const size_t n = std::strlen(compiledPath);
  int written;
  if (n >= 2 && compiledPath[n - 2] == '~') {
    // For "a.mesh~c", 8 characters long, the first 7 are kept and "d" is added, giving "a.mesh~d".
    written = std::snprintf(out, size, "%.*sd", int(n - 1), compiledPath);
  } else {
    written = std::snprintf(out, size, "%s.dep", compiledPath);
  }
  return written >= 0 && u32(written) < size;
}

void* RsAssetFile::operator new(size_t size) noexcept {
  AssetFilePool& pool = AssetPool();
  RsResolverLock lock;
  if (pool.block == nullptr) {
    pool.capacity = GetResourceNameSettings().usePackfiles ? kPoolWithPacks : kPoolWithoutPacks;
    // Rounded up to 16 so that every slot keeps the block's alignment: 100 bytes take 112.
    pool.slotSize = u32((size + 15) & ~size_t(15));
    pool.block = static_cast<u8*>(MemAlloc(size_t(pool.capacity) * pool.slotSize, 16, kMEMTAG_RsrcSystem));
    if (pool.block == nullptr) pool.capacity = 0;
    // A free slot holds the pointer to the next one in its own first bytes. Linking from the last
    // slot down leaves slot 0 at the head, so a new pool hands out slots in rising order.
    for (u32 i = pool.capacity; i-- > 0;) {
      void* slot = pool.block + size_t(i) * pool.slotSize;
      *static_cast<void**>(slot) = pool.freeList;
      pool.freeList = slot;
    }
  }
  if (pool.freeList != nullptr && size <= pool.slotSize) {
    void* slot = pool.freeList;
    pool.freeList = *static_cast<void**>(slot);
    ++pool.used;
    return slot;
  }
  // The pool is empty: from the heap.
  return MemNew(size, kMEMTAG_RsrcSystem);
}

void RsAssetFile::operator delete(void* block) noexcept {
  if (block == nullptr) return;
  AssetFilePool& pool = AssetPool();
  RsResolverLock lock;
  // Heap blocks were never counted in `used`, so freeing them leaves the pool's figures alone.
  if (InAssetPool(pool, block)) {
    *static_cast<void**>(block) = pool.freeList;
    pool.freeList = block;
    --pool.used;
    return;
  }
  MemFree(block);
}

u32 RsAssetFile::GetPoolCapacity() {
  RsResolverLock lock;
  return AssetPool().capacity;
}

void RsAssetFile::ResetPool() {
  AssetFilePool& pool = AssetPool();
  RsResolverLock lock;
  // Freeing the block while a slot is out would leave live objects in freed memory, so nothing
  // happens until `used` is 0.
  if (pool.used != 0 || pool.block == nullptr) return;
  MemFree(pool.block);
  pool = AssetFilePool{};
}

// For a known source at "Unmunged/props/box.mb" under the data root and type extension "mesh",
// m_name becomes "props/box" and m_compiledName "props/box.mesh~c". m_path is set only when the
// absolute file exists, and LoadParams comes last because it needs that path.
RsAssetFile::RsAssetFile(const char* name, const RsTypeDescriptor* descriptor) : m_descriptor(descriptor) {
  // Asset files never enter the asset cache.
  m_flags.store(kFirstRowMask, std::memory_order_release);
  if (name == nullptr) name = "";
  const char* relative = name;
  if (IsAbsoluteResourcePath(name)) {
    if (FileExists(kFileRoot_Absolute, name)) SetPath(name);
    relative = StripRootPrefix(name);
    // The folder is dropped only when a root prefix was stripped and something follows it, so a
    // bare "Unmunged/" does not become an empty name.
    static const char kUnmunged[] = "Unmunged/";
    if (relative != name && PathsEqual(relative, kUnmunged, sizeof kUnmunged - 1) &&
        std::strlen(relative) > sizeof kUnmunged - 1)
      relative += sizeof kUnmunged - 1;
  }
  char normal[kMaxResourceName];
  u32 length = NormalizeResourcePath(normal, relative);
  if (descriptor == nullptr || !descriptor->HasFlag(kRSF_LoosePath)) {
    if (const char* dot = FindExtension(normal)) {
      length = u32(dot - normal);
      normal[length] = '\0';
    }
  }
  m_name = MemStrDup(normal, kMEMTAG_RsrcPaths);
  // A name still absolute after stripping gets no parameters, and WriteCompiledFile refuses it.
  m_absoluteName = IsAbsoluteResourcePath(normal);
  char extension[32];
  TypeShortExtension(descriptor, extension, sizeof extension);
  char compiled[kMaxPath];
  const int n = std::snprintf(compiled, sizeof compiled, "%s.%s~c", normal, extension);
  // A name too long for a compiled file has none.
  if (n > 0 && u32(n) < sizeof compiled) m_compiledName = MemStrDup(compiled, kMEMTAG_RsrcPaths);
  if (!m_absoluteName && (descriptor == nullptr || !descriptor->HasFlag(kRSF_NoCompile))) LoadParams();
}

RsAssetFile::~RsAssetFile() {
  UnmountResourceFile(this);
  delete m_params;
  MemDelete(m_name);
  MemDelete(m_compiledName);
}

// Needs a known source, and does nothing once m_params holds an object.
void RsAssetFile::LoadParams() {
  if (!GetResourceNameSettings().useIntermediateData || m_params != nullptr || m_path == nullptr) return;
  ComputeMungeParams(m_path, m_descriptor, &m_params, &m_paramsTime);
}

bool RsAssetFile::ReloadParams() {
  LoadParams();
  return false;
}

const char* RsAssetFile::GetName(u32) { return m_name != nullptr ? m_name : ""; }

const RsTypeDescriptor* RsAssetFile::GetDescriptor(u32) { return m_descriptor; }

// Folder 1, where WriteCompiledFile puts its output, is searched before folder 0, so a locally
// compiled file hides one found there.
bool RsAssetFile::FindCompiled(char* outPath) {
  if (m_compiledName == nullptr) return false;
  return FindSourceFile(1, m_compiledName, nullptr, outPath) || FindSourceFile(0, m_compiledName, nullptr, outPath);
}

bool RsAssetFile::IsValid() {
  if (m_path != nullptr) return true;
  char path[kMaxPath];
  return GetResourceNameSettings().useMungedData && FindCompiled(path);
}

// True means nothing in the list speaks against the file. A list that cannot be named, opened or
// read also gives true, leaving the decision to the time checks OpenChecked has already made.
bool RsAssetFile::DependenciesOlderThan(const char* compiledPath, u64 compiledTime) {
  char listPath[kMaxPath];
  if (!DependencyListPath(compiledPath, listPath, sizeof listPath)) return true;
  File* list = File::Open(listPath, kFileRoot_Read, kFileOpen_Read);
  if (list == nullptr) return true;
  const s64 size = list->GetSize();
  std::string text(size > 0 && size < 0x7FFFFFFF ? size_t(size) : 0, '\0');
  const s32 got = text.empty() ? 0 : list->Read(text.data(), u32(text.size()));
  delete list;
  if (got < 0) return true;
  DependencyCheck check{compiledTime, true};
  ParseDependencyList(text.data(), u32(got), &CheckOneDependency, &check);
  return check.older;
}

// Returns an open file that the caller must delete, or null. The cheap time comparisons run before
// the dependency list, which needs another file read. A changed dependency, or a known source with
// intermediate data off, gives null and leaves `reason` untouched.
File* RsAssetFile::OpenChecked(u32 flags, String* reason) {
  char compiledPath[kMaxPath];
  if (!FindCompiled(compiledPath)) {
    if (reason != nullptr) reason->SetText("Missing/invalid");
    return nullptr;
  }
  File* file = File::Open(compiledPath, kFileRoot_Absolute, flags);
  if (file == nullptr) {
    if (reason != nullptr) reason->SetText("Error opening");
    return nullptr;
  }
  u64 sourceTime = 0;
  if (m_path == nullptr || !FileStat(kFileRoot_Absolute, m_path, &sourceTime)) return file;
  const u64 compiledTime = file->GetTime();
  const char* why = nullptr;
  bool accept = true;
  // With a source at 200 and a compiled file at 150 this gives "OOD src"; with both at 150 the
  // next tests decide.
  if (sourceTime > compiledTime) {
    why = "OOD src";
  } else if (m_paramsTime > compiledTime) {
    why = "OOD params";
  } else if (m_params != nullptr && !m_params->IsValidFor(m_path, sourceTime)) {
    why = "Params override";
  } else if (GetResourceNameSettings().useIntermediateData) {
    accept = DependenciesOlderThan(compiledPath, compiledTime);
  } else {
    // Without intermediate data a known source is always compiled again.
    accept = false;
  }
  // Both are needed: a named reason leaves `accept` true, and a refused dependency leaves `why`
  // null.
  if (why == nullptr && accept) return file;
  delete file;
  if (why != nullptr && reason != nullptr) reason->SetText(why);
  return nullptr;
}

// Goes a step beyond OpenChecked by reading the header, so a file that is new enough but belongs
// to another type layout is refused.
bool RsAssetFile::IsUpToDate(u32, String* reason) {
  File* file = OpenChecked(kAssetOpenSync, reason);
  if (file == nullptr) return false;
  u8 bytes[kCompiledHeaderSize];
  const bool read = file->Read(bytes, kCompiledHeaderSize) == s32(kCompiledHeaderSize);
  delete file;
  if (!read || !IsCompiledHeaderValidFor(DecodeCompiledHeader(bytes), m_descriptor)) {
    if (reason != nullptr) reason->SetText("Bad header");
    return false;
  }
  return true;
}

// Works on the write root only, so a compiled file that FindCompiled takes from elsewhere stays.
// Results of std::remove are ignored, so a file that is already gone causes no error.
void RsAssetFile::DeleteOutputs(u32 flag) {
  char path[kMaxPath];
  char full[kMaxPath];
  if (m_compiledName == nullptr) return;
  std::snprintf(path, sizeof path, "%s/%s", DataFolderName(1), m_compiledName);
  if (BuildFilePath(path, full, kFileRoot_Write) != nullptr) {
    char list[kMaxPath];
    if (DependencyListPath(full, list, sizeof list)) std::remove(list);
    std::remove(full);
  }
  if (flag != 0) {
    char extension[32];
    TypeShortExtension(m_descriptor, extension, sizeof extension);
    for (const char* tail : {"xp~c", "xp~d"}) {
      std::snprintf(path, sizeof path, "%s/%s.%s.%s", DataFolderName(6), m_name, extension, tail);
      if (BuildFilePath(path, full, kFileRoot_Write) != nullptr) std::remove(full);
    }
  }
}

bool RsAssetFile::GetCompiledPath(String& out) {
  char path[kMaxPath];
  if (!FindCompiled(path)) {
    out.SetText(nullptr);
    return false;
  }
  out.SetText(path);
  return true;
}

void RsAssetFile::GetCachePath(String& out, const RsTypeDescriptor*) {
  char path[kMaxPath];
  char full[kMaxPath];
  std::snprintf(path, sizeof path, "%s/%s", DataFolderName(1), m_compiledName != nullptr ? m_compiledName : "");
  BuildFilePath(path, full, kFileRoot_Read);
  out.SetText(full);
}

File* RsAssetFile::LockHandle(u32 which, String* reason) {
  return OpenChecked(which != 0 ? kAssetOpenAsync : kAssetOpenSync, reason);
}

void RsAssetFile::UnlockHandle(File* file, u32) { delete file; }

// The file starts with its header, so the offset is 0 and the prefix 64 bytes. The sizes are
// unknown until GetReadInfo decodes that header.
void RsAssetFile::GetLocation(u32, u64* offset, u32* storedSize, u32* prefixSize, u32* mainSize) {
  if (offset != nullptr) *offset = 0;
  if (storedSize != nullptr) *storedSize = kAssetUnknownSize;
  if (prefixSize != nullptr) *prefixSize = kCompiledHeaderSize;
  if (mainSize != nullptr) *mainSize = kAssetUnknownSize;
}

bool RsAssetFile::GetReadInfo(const u8* header, const RsTypeDescriptor* descriptor, u32, ReadInfo* info, u32,
                              u32, u32, String*) {
  if (header == nullptr || info == nullptr) return false;
  const CompiledHeader h = DecodeCompiledHeader(header);
  // A compiled file of another layout is rebuilt from its source, never
  // loaded anyway: no reason is given, so no second chance is offered.
  if (!IsCompiledHeaderValidFor(h, descriptor != nullptr ? descriptor : m_descriptor)) return false;
  *info = ReadInfo{};
  info->contentClass = h.contentClass;
  info->compression = h.compression;
  info->mainSize = h.mainSize;
  info->storedSize = h.storedSize;
  info->extraSize = h.extraSize;
  std::memcpy(info->params, h.params, sizeof(info->params));
  return true;
}

// The row sits above the low four bits, which hold 1: row 5 gives 5 * 16 + 1 = 81. The
// unregistered value -16 has 0 in those bits.
s32 RsAssetFile::GetHandle() const {
  return IsRegistered() ? s32((GetFirstRow() << 4) | 1u) : -16;
}

// Returns true once an object was built. The result of WriteCompiledFile is ignored, so a resource
// whose file could not be written is still installed in its row.
bool RsAssetFile::Munge(u32, const RsTypeDescriptor* descriptor) {
  if (m_path == nullptr) return false;
  if (descriptor == nullptr) descriptor = m_descriptor;
  if (descriptor == nullptr) return false;
  char context[Log::kContextBufferSize];
  Log::PushContext(context, "Munge %s from %s", descriptor->TypeName, GetName(0));
  const char* extension = FindExtension(m_path);
  RsBuildFunction build = nullptr;
  for (RsExtensionEntry* e = descriptor->ExtensionEntries; e != nullptr && extension != nullptr; e = e->next) {
    // The entries have no leading dot, hence the + 1, and case is ignored: ".MB" matches "mb".
    if (strcasecmp(e->text, extension + 1) == 0) {
      build = e->build;
      break;
    }
  }
  void* object = nullptr;
  {
    RsLoadReport report(descriptor->TypeName, GetName(0), m_path);
    if (build == nullptr) Rs_NoteLoadFault("no reader for the extension \"%s\"", extension != nullptr ? extension : "");
    object = build != nullptr ? build(m_path, const_cast<RsTypeDescriptor*>(descriptor)) : nullptr;
    if (object == nullptr) report.Failed();
  }
  if (object == nullptr) {
    SetFlag(kFailed, true);
    // Popped on both ways out, because the buffer given to PushContext lives in this stack frame.
    Log::PopContext();
    return false;
  }
  WriteCompiledFile(object);
  Log::PopContext();
  if (Rs_InstanceMgr* table = Rs_InstanceMgr::Get(); table != nullptr && IsRegistered()) {
    table->SetRowType(GetFirstRow(), descriptor->TypeIndex);
    table->InstallObject(GetFirstRow(), object);
  }
  return true;
}

// Works in a fixed order: stored bytes after a 64-byte gap, a size check, then the header. A
// failure after the file is opened ends in DeleteOutputs, so that a partial file is not picked up
// later.
bool RsAssetFile::WriteCompiledFile(void* object) {
  if (m_descriptor == nullptr || m_descriptor->HasFlag(kRSF_NoCompile) || m_absoluteName) return false;
  RsManager* manager = m_descriptor->Manager;
  if (manager == nullptr || m_compiledName == nullptr) return false;
  char path[kMaxPath];
  const int n = std::snprintf(path, sizeof path, "%s/%s/%s", GetFileRoot(kFileRoot_Write), DataFolderName(1),
                              m_compiledName);
  if (n <= 0 || u32(n) >= sizeof path) return false;
  File* file = File::Open(path, kFileRoot_Absolute, kAssetOpenWrite);
  if (file == nullptr) return false;

  // Both parts are built in memory because the extra part precedes the main part in the file and
  // both sizes go into the header.
  MemFile* extra = MemFile::CreateGrowable("munge extra");
  MemFile* main = MemFile::CreateGrowable("munge main");
  RsCacheHelper helper(GetHandle());
  u8 params[16] = {};
  bool ok = extra != nullptr && main != nullptr &&
            manager->Write(helper, m_descriptor, m_params, object, params, extra, main) && main->GetSize() > 0;
  CompiledHeader header = MakeCompiledHeader(m_descriptor);
  if (ok) {
    // For a type that is not native, a main of 4,095 bytes is stored plain and one of 4,096 is
    // compressed. Parameters can turn compression off; having none allows it.
    const bool large = m_descriptor->Kind == kRSK_Native || main->GetSize() > s64(kStoredMainLimit);
    const bool allowed = m_params == nullptr || m_params->Compression;
    header.compression = u8(large && allowed ? kRsCompression_Zlib : kRsCompression_Stored);
    Rs_Compressor compressor;
    ok = file->Seek(kCompiledHeaderSize, kFileSeek_Begin) == s64(kCompiledHeaderSize) &&
         compressor.Begin(header.compression, file);
    // Both parts go through one compressor, extra first, and only the main part's Put passes true
    // as its last argument. A result of 0 means success.
    if (ok && extra->GetSize() > 0) ok = compressor.Put(extra->GetBuffer(), u32(extra->GetSize()), false) == 0;
    if (ok) ok = compressor.Put(main->GetBuffer(), u32(main->GetSize()), true) == 0;
    header.storedSize = compressor.GetWritten();
    compressor.End();
    header.contentClass = u8(ContentClassOf(m_name));
    header.mainSize = u32(main->GetSize());
    header.extraSize = u32(extra->GetSize());
    std::memcpy(header.params, params, sizeof(header.params));
  }
  // With 1,000 stored bytes the file must be 1,064 long. This is tested before the header is
  // written, so a file of the wrong size never receives one.
  if (ok) ok = file->GetSize() == s64(header.storedSize) + kCompiledHeaderSize;
  if (ok) {
    u8 bytes[kCompiledHeaderSize];
    EncodeCompiledHeader(header, bytes);
    ok = file->Seek(0, kFileSeek_Begin) == 0 && file->Write(bytes, kCompiledHeaderSize) == s32(kCompiledHeaderSize);
  }
  // Closed before DeleteOutputs, since some platforms refuse to remove an open file.
  delete file;
  delete extra;
  delete main;
  if (!ok) DeleteOutputs(0);
  return ok;
}
