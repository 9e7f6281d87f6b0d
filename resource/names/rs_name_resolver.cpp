/*
 * Maps a resource name and type to a handle, making and mounting a file on demand when the name is
 * not known. Names are normalized and hashed into a key, and the key finds a location word that
 * leads to a file and a local index; the file's first row plus that index gives the handle. Files
 * with one resource are entered directly, while packs take a slot in the mounted array. One
 * process-wide state holds the tables, and its lock guards them. A separate table keeps normalized
 * copies of remembered names.
 */
#include "resource/names/rs_name_resolver.h"

#include <cstdio>
#include <cstring>

#include "core/containers/hash_table.h"
#include "core/log/log.h"
#include "core/memory/memory.h"
#include "core/text/name.h"
#include "core/text/string.h"
#include "platform/sync.h"
#include "resource/files/file_roots.h"
#include "resource/instances/rs_instance_mgr.h"
#include "resource/loose/rs_asset_file.h"
#include "resource/loose/rs_indie_file.h"
#include "resource/names/rs_file.h"
#include "resource/types/rs_descriptor_registry.h"
#include "resource/types/rs_type_descriptor.h"

namespace {

// ((A x M) ^ ((B x M) >> 24) ^ (B x M)): where a key sits in the tables.
struct NameKeyHash {
  u32 operator()(const NameKey& key) const {
    // Shifting the top byte of b's product down lets its high bits affect the low bits of the
    // result too.
    const u32 b = key.b * kHashMultiplier;
    return (key.a * kHashMultiplier) ^ (b >> 24) ^ b;
  }
};

using NameTable = HashTable<NameKey, uintptr_t, NameKeyHash>;
using RememberedTable = HashTable<NameKey, RsNamedType, NameKeyHash>;

struct ResolverState {
  plat::CriticalSection lock;
  NameTable names{kMEMTAG_RsrcSystem};
  RsFile* mounted[kMaxMountedFiles] = {};
  u32 mountedCount = 0;
  RememberedTable remembered{kMEMTAG_RsrcPaths};
  RsNameSettings settings;

  ResolverState() { plat::InitializeCriticalSection(&lock, 0); }
};

ResolverState& Resolver() {
  // Built on first use, so the lock is initialized even when a name is resolved during static
  // initialization.
  static ResolverState state;
  return state;
}

// The file and local index a location word names; null file when none.
RsFile* FileOfLocation(uintptr_t location, u32* local) {
  *local = 0;
  if (location == 0) return nullptr;
  // Bit 0 tells the two forms apart. An even word is an RsFile pointer, whose alignment leaves
  // that bit clear, with local index 0. An odd word packs the local index in bits 1-23 and the
  // mount slot from bit 24: 0x0300000B is slot 3, local index 5.
  if ((location & 1) == 0) return reinterpret_cast<RsFile*>(location);
  const u32 index = u32(location >> 24) & 0xFFu;
  *local = u32(location >> 1) & 0x7FFFFFu;
  return index < kMaxMountedFiles ? Resolver().mounted[index] : nullptr;
}

u32 NormalizeName(char* out, const char* name, const RsTypeDescriptor* descriptor) {
  u32 length = NormalizeResourcePath(out, name);
  // Types with kRSF_LoosePath keep the extension as part of the name; for the others
  // "props/lamp.abc" and "props/lamp" share one key.
  if (descriptor == nullptr || !descriptor->HasFlag(kRSF_LoosePath)) {
    // The extension goes: the last "." with no "/" after it.
    if (const char* dot = FindExtension(out)) {
      length = u32(dot - out);
      out[length] = '\0';
    }
  }
  return length;
}

NameKey KeyOfNormalized(const char* text, u32 length, const RsTypeDescriptor* descriptor) {
  const u32 typeHash = descriptor != nullptr ? descriptor->TypeHash : 0;
  // Two different hashes form the key, both mixed with the type's hash, so the same path can name
  // one resource per type. The text itself is not part of the key.
  return NameKey{HashBytes(typeHash, length, text), MurmurHash2(length, text, typeHash)};
}

const RsTypeDescriptor* DescriptorOfRow(u32 row) {
  Rs_InstanceMgr* table = Rs_InstanceMgr::Get();
  return table != nullptr ? table->GetRowDescriptor(row) : nullptr;
}

}  // namespace

void SetResourceNameSettings(const RsNameSettings& settings) {
  RsResolverLock lock;
  Resolver().settings = settings;
}

RsNameSettings GetResourceNameSettings() {
  RsResolverLock lock;
  return Resolver().settings;
}

// The lock nests: ResolveResourceIdLocked can reach CreateIndieFile and MountResourceFile, which
// each take it again, so the owning thread must be able to re-enter.
RsResolverLock::RsResolverLock() { plat::EnterCriticalSection(&Resolver().lock); }

RsResolverLock::~RsResolverLock() { plat::LeaveCriticalSection(&Resolver().lock); }

u32 NormalizeResourcePath(char* out, const char* name) {
  u32 length = 0;
  if (name != nullptr) {
    // Stops at kMaxResourceName - 1 characters to leave room for the terminator, so longer names
    // are cut and may share a key. Only ASCII letters are lowered: "Props\Lamp" becomes
    // "props/lamp". The out buffer must hold kMaxResourceName characters.
    for (; name[length] != '\0' && length < kMaxResourceName - 1; ++length) {
      char c = name[length];
      if (c == '\\') c = '/';
      if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
      out[length] = c;
    }
  }
  out[length] = '\0';
  return length;
}

NameKey MakeNameKey(const char* name, const RsTypeDescriptor* descriptor) {
  char text[kMaxResourceName];
  const u32 length = NormalizeName(text, name, descriptor);
  return KeyOfNormalized(text, length, descriptor);
}

s32 ResolveResourceIdLocked(const char* name, const RsTypeDescriptor* descriptor) {
  RsResolverLock lock;
  return ResolveResourceId(name, descriptor);
}

// Call with the resolver lock held. This is more than a lookup: an unknown name may register and
// mount a new file, which takes rows in the instance table. Types with kRSF_LoosePath get a loose
// file whatever the settings are; other types need one of the two data settings, or the name stays
// unresolved.
s32 ResolveResourceId(const char* name, const RsTypeDescriptor* descriptor) {
  if (name == nullptr || name[0] == '\0') return kRsNullHandle;
  ResolverState& resolver = Resolver();
  const NameKey key = MakeNameKey(name, descriptor);
  const uintptr_t* location = resolver.names.Find(key);
  u32 local = 0;
  RsFile* file = location != nullptr ? FileOfLocation(*location, &local) : nullptr;
  if (file == nullptr) {
    if (descriptor != nullptr && descriptor->HasFlag(kRSF_LoosePath)) {
      file = CreateIndieFile(name, descriptor);
    } else if (resolver.settings.useIntermediateData || resolver.settings.useMungedData) {
      file = CreateAssetFile(name, descriptor);
    }
    if (file == nullptr) return kRsNullHandle;
  }
  if (local >= file->GetCount()) return kRsNullHandle;
  // First row 100 with local index 2 is row 102, handle (102 << 4) | 1 = 1633.
  return s32(((file->GetFirstRow() + local) << 4) | 1u);
}

void ResolveResourceIds(s32* handles, u32 count, const RsNamedType* pairs) {
  // One lock covers the whole batch. A name that fails stores the null handle in its place and the
  // rest go on.
  RsResolverLock lock;
  for (u32 i = 0; i < count; ++i) {
    handles[i] = ResolveResourceId(pairs[i].name, pairs[i].descriptor);
  }
}

void ResolveResourceIdRuns(const u32* runs, u32 runCount, const RsNamedType* pairs, s32* handles) {
  RsResolverLock lock;
  for (u32 r = 0; r < runCount; ++r) {
    // A run packs its start above bit 7 and its length in the low 8 bits: 0x0503 covers pairs 5, 6
    // and 7. Handles are written at the same indices as the pairs, and entries outside the runs
    // are left alone.
    const u32 start = runs[r] >> 8;
    const u32 end = start + (runs[r] & 0xFFu);
    for (u32 i = start; i < end; ++i) {
      handles[i] = ResolveResourceId(pairs[i].name, pairs[i].descriptor);
    }
  }
}

uintptr_t FindNameEntry(const RsTypeDescriptor* descriptor, const char* name) {
  RsResolverLock lock;
  // Looks only at what is mounted; unlike ResolveResourceId, it does not create a file.
  const uintptr_t* location = Resolver().names.Find(MakeNameKey(name, descriptor));
  return location != nullptr ? *location : 0;
}

namespace {

// Registers and mounts a file made for one name; destroys it when it is
// not valid or cannot be registered.
RsFile* MountSingleFile(RsFile* file) {
  if (file == nullptr) return nullptr;
  // The order matters: a file that is not valid takes no rows, and mounting needs the first row
  // that registration stores.
  if (file->IsValid() && RsFile::EnsureRegistered(file) && MountResourceFile(file)) return file;
  // Once registered, the file belongs to the instance table and must not be deleted here, even if
  // mounting failed.
  if (!file->IsRegistered()) delete file;
  return nullptr;
}

}  // namespace

RsFile* CreateIndieFile(const char* name, const RsTypeDescriptor* descriptor) {
  RsResolverLock lock;
  return MountSingleFile(new RsIndieFile(descriptor, name));
}

RsFile* CreateAssetFile(const char* name, const RsTypeDescriptor* descriptor) {
  RsResolverLock lock;
  const char* relative = StripRootPrefix(name);
  static const char kUnmunged[] = "Unmunged/";
  // The prefix is 9 characters without its terminator, and something must follow it:
  // "Unmunged/props/lamp" is looked up as "props/lamp".
  if (relative != nullptr && PathsEqual(relative, kUnmunged, sizeof kUnmunged - 1) &&
      std::strlen(relative) > sizeof kUnmunged - 1) {
    // The same asset named through its source folder.
    u32 local = 0;
    if (RsFile* file = FileOfLocation(FindNameEntry(descriptor, relative + sizeof kUnmunged - 1), &local))
      return file;
  }
  return MountSingleFile(new RsAssetFile(name, descriptor));
}

bool MountResourceFile(RsFile* file) {
  ResolverState& resolver = Resolver();
  RsResolverLock lock;
  const u32 count = file->GetCount();
  if (count == 1 && !file->IsMultiResource()) {
    // A single file takes its name over from whatever held it before, unlike the packs below.
    resolver.names.Set(MakeNameKey(file->GetName(0), file->GetDescriptor(0)), reinterpret_cast<uintptr_t>(file));
  } else {
    // The location word has 8 bits for the index, but only 96 files fit.
    if (resolver.mountedCount >= kMaxMountedFiles) {
      Log::Print(kLOGCHAN_Rsrc, kLOG_Error, "Too many mounted resource files: \"%s\" is not mounted",
                 file->GetPath() != nullptr ? file->GetPath() : "");
      return false;
    }
    const u32 index = resolver.mountedCount++;
    resolver.mounted[index] = file;
    Rs_InstanceMgr* table = Rs_InstanceMgr::Get();
    const u32 first = file->GetFirstRow();
    for (u32 i = 0; i < count; ++i) {
      const char* name = file->GetName(i);
      // The type comes from the instance table's row, so the file must already be registered.
      const NameKey key = MakeNameKey(name, DescriptorOfRow(first + i));
      const uintptr_t* existing = resolver.names.Find(key);
      u32 local = 0;
      // Among packs the first mounted wins: a name that already leads to a file is kept, and this
      // pack's row is marked as shadowed instead.
      if (existing != nullptr && FileOfLocation(*existing, &local) != nullptr) {
        if (name != nullptr && name[0] != '\0' && table != nullptr) table->MarkShadowed(first + i);
        continue;
      }
      // Slot 2 with entry 7 gives 0x0200000F. An entry index above 0x7FFFFF would run into the
      // slot bits.
      resolver.names.Set(key, (uintptr_t(index) << 24) | (uintptr_t(i) << 1) | 1u);
    }
  }
  // Names may go only now, since the loop above needs them to build the keys.
  if (resolver.settings.discardAssetNames) file->DiscardNames();
  return true;
}

void UnmountResourceFile(RsFile* file) {
  ResolverState& resolver = Resolver();
  RsResolverLock lock;
  if (!file->IsRegistered() || resolver.names.Count() == 0) return;
  const u32 first = file->GetFirstRow();
  const u32 count = file->GetCount();
  for (u32 i = 0; i < count; ++i) {
    const NameKey key = MakeNameKey(file->GetName(i), DescriptorOfRow(first + i));
    const uintptr_t* location = resolver.names.Find(key);
    u32 local = 0;
    // Another file may have taken the name over since mounting, so the entry is removed only while
    // it still leads to this file.
    if (location != nullptr && FileOfLocation(*location, &local) == file) resolver.names.Remove(key);
  }
}

u32 GetMountedFileCount() {
  RsResolverLock lock;
  // Counts the files holding a slot; files mounted for a single name are not included.
  return Resolver().mountedCount;
}

RsFile* GetMountedFile(u32 index) {
  RsResolverLock lock;
  return index < Resolver().mountedCount ? Resolver().mounted[index] : nullptr;
}

void ClearResourceNames() {
  ResolverState& resolver = Resolver();
  RsResolverLock lock;
  // Forgets names and slots without destroying the files. Remembered names have their own clearing
  // function.
  resolver.names.Clear();
  for (u32 i = 0; i < kMaxMountedFiles; ++i) resolver.mounted[i] = nullptr;
  resolver.mountedCount = 0;
}

RsNamedType RememberResourceName(const RsTypeDescriptor* descriptor, const char* name) {
  ResolverState& resolver = Resolver();
  char text[kMaxResourceName];
  const u32 length = NormalizeName(text, name, descriptor);
  const NameKey key = KeyOfNormalized(text, length, descriptor);
  RsResolverLock lock;
  // Spellings that normalize alike get the same stored string. Its pointer stays good until
  // ClearRememberedNames, so callers must not free it.
  if (const RsNamedType* found = resolver.remembered.Find(key)) return *found;
  RsNamedType entry{MemStrDup(text, kMEMTAG_RsrcPaths), descriptor};
  if (entry.name == nullptr) return RsNamedType{nullptr, descriptor};
  if (!resolver.remembered.Set(key, entry) && resolver.remembered.Find(key) == nullptr) {
    MemDelete(const_cast<char*>(entry.name));
    return RsNamedType{nullptr, descriptor};
  }
  return entry;
}

void ClearRememberedNames() {
  ResolverState& resolver = Resolver();
  RsResolverLock lock;
  // The table holds bare pointers to these copies, so they are freed before Clear drops the
  // entries.
  for (auto it = resolver.remembered.Begin(); it.IsValid(); resolver.remembered.Next(it))
    MemDelete(const_cast<char*>(it.Value().name));
  resolver.remembered.Clear();
}

bool FindSourceFile(u32 folderIndex, const char* name, const RsTypeDescriptor* descriptor, char* outPath) {
  outPath[0] = '\0';
  const char* folder = DataFolderName(int(folderIndex));
  if (folder == nullptr || name == nullptr) return false;
  char candidate[kMaxResourceName];
  const int written = folder[0] != '\0' ? std::snprintf(candidate, sizeof candidate, "%s/%s", folder, name)
                                        : std::snprintf(candidate, sizeof candidate, "%s", name);
  // snprintf returns the length it needed, so a value of sizeof candidate or more means that the
  // path was cut; it is refused rather than looked up shortened.
  if (written < 0 || u32(written) >= sizeof candidate) return false;

  if (descriptor != nullptr && folderIndex == 2) {
    // The name's own extension gives way to those of the type, tried in list order:
    // "props/lamp.abc" with entry "xyz" becomes "props/lamp.xyz".
    if (const char* dot = FindExtension(candidate)) candidate[dot - candidate] = '\0';
    for (RsExtensionEntry* entry = descriptor->ExtensionEntries; entry != nullptr; entry = entry->next) {
      char withExtension[kMaxResourceName];
      const int n = std::snprintf(withExtension, sizeof withExtension, "%s.%s", candidate, entry->text);
      if (n < 0 || u32(n) >= sizeof withExtension) continue;
      if (BuildFilePath(withExtension, outPath, kFileRoot_Read) != nullptr) return true;
    }
    outPath[0] = '\0';
    return false;
  }
  const int root = folderIndex == 1 ? kFileRoot_Write : kFileRoot_Read;
  // outPath already includes the root here, so the existence test uses the absolute root.
  if (BuildFilePath(candidate, outPath, root) != nullptr && FileExists(kFileRoot_Absolute, outPath)) return true;
  // BuildFilePath may have filled the buffer before the test failed; callers get an empty path
  // with false.
  outPath[0] = '\0';
  return false;
}
