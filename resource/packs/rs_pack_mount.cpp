/*
 * Decides which packs get mounted at start-up and swaps the localised one later. MountPacks first
 * opens each listed pack just to read its order key, sorts the list, and only then mounts, so a
 * pack that cannot be opened stops it before it has mounted anything. MountPack is the gate for
 * start-up and for the first localised mount: it refuses duplicates and, unless told otherwise,
 * localised paths. MountLocalizedPack either goes through that gate or gives new data to the pack
 * already mounted.
 */
#include "resource/packs/rs_pack_mount.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "core/containers/array.h"
#include "core/log/log.h"
#include "core/text/string.h"
#include "resource/files/file.h"
#include "resource/files/file_roots.h"
#include "resource/instances/rs_instance_mgr.h"
#include "resource/instances/rs_loading.h"
#include "resource/names/rs_name_resolver.h"
#include "resource/packs/rs_pack_file.h"

namespace {

constexpr int kPackFolderIndex = 3;

struct PackListEntry {
  char path[kMaxPath];
  u32 orderKey;
};

char g_patchFolder[kMaxPath] = "";
u32 g_listedPacks = 0;

// Case counts here. The length test comes first so the pointer cannot fall before the text:
// "Base.~p" has 7 characters, so the last 2 are compared from index 5.
bool PackNameEndsWith(const char* text, const char* tail) {
  const size_t n = std::strlen(text), m = std::strlen(tail);
  return n >= m && std::strcmp(text + n - m, tail) == 0;
}

// A mounted file of that full path (ignoring case, "\" equal to "/").
bool IsPathMounted(const char* fullPath) {
  for (u32 i = 0, n = GetMountedFileCount(); i < n; ++i) {
    RsFile* file = GetMountedFile(i);
    if (file != nullptr && file->GetPath() != nullptr && PathsEqual(file->GetPath(), fullPath, kMaxPath))
      return true;
  }
  return false;
}

// Opens the listed pack once to learn its order key. False: it cannot be
// opened, which ends the start-up.
bool ListPack(const char* folder, PackListEntry* entry, const char* name) {
  // snprintf returns the length it wanted, so a result of sizeof path or more means a cut path;
  // that counts as a failed open, since the cut path would name some other file.
  const int n = std::snprintf(entry->path, sizeof entry->path, "%s/%s", folder, name);
  File* file = n > 0 && u32(n) < sizeof entry->path ? File::Open(entry->path, kFileRoot_Read, kFileOpen_Read)
                                                    : nullptr;
  if (file == nullptr) {
    char full[kMaxPath];
    if (BuildFilePath(entry->path, full, kFileRoot_Read) == nullptr && full[0] == '\0')
      std::snprintf(full, sizeof full, "%s", entry->path);
    char text[kMaxPath + 32];
    // The number is how many packs opened before this one; if the first one fails, the text starts
    // with "PL 0".
    std::snprintf(text, sizeof text, "PL %u %s", g_listedPacks, full);
    Log::Print(kLOGCHAN_Rsrc, kLOG_Error, "%s", text);
    Log::CallMessageBoxHook(nullptr, text, "Error", 0);
    return false;
  }
  ++g_listedPacks;
  entry->orderKey = u32(file->GetSortId());
  delete file;
  return true;
}

}  // namespace

const char* LanguageCode(u32 languageIndex) {
  static const char* const kCodes[] = {"enUS", "frFR", "itIT", "deDE", "esES", "jaJP"};
  return languageIndex < 6 ? kCodes[languageIndex] : kCodes[0];
}

bool IsLocalizedPackPath(const char* path) {
  if (path == nullptr) return false;
  // The mark is lower case and only the path's letters are folded: "Win/Packs/Loc_frFR.~p"
  // matches, while "Loc_frFR.~p" alone, with no slash, does not. The path's terminator differs
  // from every mark character, so the inner loop cannot run past the end.
  static const char kMark[] = "/loc_";
  for (const char* p = path; *p != '\0'; ++p) {
    u32 i = 0;
    for (; kMark[i] != '\0'; ++i) {
      char c = p[i];
      if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
      if (c != kMark[i]) break;
    }
    if (kMark[i] == '\0') return true;
  }
  return false;
}

void SetPatchFolder(const char* folder) {
  std::snprintf(g_patchFolder, sizeof g_patchFolder, "%s", folder != nullptr ? folder : "");
}

u32 GetListedPackCount() { return g_listedPacks; }

const char* GetPackFolder() { return DataFolderName(kPackFolderIndex); }

bool IsPackMounted(const char* name) {
  char path[kMaxPath];
  char full[kMaxPath];
  const int n = std::snprintf(path, sizeof path, "%s/%s", GetPackFolder(), name != nullptr ? name : "");
  if (n <= 0 || u32(n) >= sizeof path || BuildFilePath(path, full, kFileRoot_Read) == nullptr) return false;
  RsResolverLock lock;
  return IsPathMounted(full);
}

RsPackFile* MountPack(const char* path, bool allowLocalized) {
  if (path == nullptr) return nullptr;
  // Held from the duplicate check through the mount, so two threads cannot both find the path
  // absent and mount it. MountLocalizedPack calls in with the lock already taken, so one thread
  // must be able to take it twice.
  RsResolverLock lock;
  if (!allowLocalized && IsLocalizedPackPath(path)) return nullptr;
  char full[kMaxPath];
  if (BuildFilePath(path, full, kFileRoot_Read) != nullptr && IsPathMounted(full)) return nullptr;
  RsPackFile* pack = new RsPackFile(path);
  if (pack == nullptr) return nullptr;
  if (!pack->IsValid()) {
    Log::Print(kLOGCHAN_Rsrc, kLOG_Warning, "Pack \"%s\" is not a valid pack and is skipped", path);
    delete pack;
    return nullptr;
  }
  if (!RsFile::EnsureRegistered(pack) || !MountResourceFile(pack)) {
    // Once registered the instance table owns it and destroys it at
    // shutdown; only an unregistered pack is ours to destroy.
    if (!pack->IsRegistered()) delete pack;
    return nullptr;
  }
  return pack;
}

bool MountPacks() {
  if (GetResourceNameSettings().usePackfiles) {
    const char* folder = DataFolderName(kPackFolderIndex);
    Array<String> names(kMEMTAG_RsrcPaths);
    FindFiles(folder, kFileRoot_Read, names, nullptr, false);
    Array<PackListEntry> list(kMEMTAG_RsrcPaths);
    for (const String& name : names) {
      if (!PackNameEndsWith(name.CStr(), "~p")) continue;
      // The slot is filled in place; a failure returns at once, so a half-filled entry is not
      // sorted or mounted. Localised packs are listed here too, so one that cannot be opened also
      // ends the start-up.
      PackListEntry* entry = list.PushBackSlot();
      if (!ListPack(folder, entry, name.CStr())) return false;
    }
    // Equal keys keep the listing's order.
    std::stable_sort(list.begin(), list.end(),
                     [](const PackListEntry& a, const PackListEntry& b) { return a.orderKey < b.orderKey; });

    if (g_patchFolder[0] != '\0') {
      char patch[kMaxPath];
      const int n = std::snprintf(patch, sizeof patch, "%s/Patch.~p", g_patchFolder);
      if (n > 0 && u32(n) < sizeof patch && FileExists(kFileRoot_Read, patch)) MountPack(patch, false);
    }
    // If the patch folder is the pack folder, Patch.~p comes up again here and MountPack refuses
    // it by its path.
    for (const PackListEntry& entry : list) MountPack(entry.path, false);
    MountLocalizedPack(0);
  }
  // Starting the hard-disk asset cache (UseHdCache) belongs to the cache.
  return true;
}

void MountLocalizedPack(u32 languageIndex) {
  const char* folder = DataFolderName(kPackFolderIndex);
  char path[64];
  char full[kMaxPath];
  int n = std::snprintf(path, sizeof path, "%s/Loc_%s.~p", folder, LanguageCode(languageIndex));
  // The fallback rewrites both path and full, so the code below need not know which language was
  // found.
  if (n <= 0 || u32(n) >= sizeof path || BuildFilePath(path, full, kFileRoot_Read) == nullptr) {
    n = std::snprintf(path, sizeof path, "%s/Loc_%s.~p", folder, LanguageCode(0));
    if (n <= 0 || u32(n) >= sizeof path || BuildFilePath(path, full, kFileRoot_Read) == nullptr) return;
  }

  RsResolverLock lock;
  RsPackFile* mounted = nullptr;
  // The test comes before the decrement, so the unsigned index stops at 0 without wrapping into
  // the loop body.
  for (u32 i = GetMountedFileCount(); i-- > 0;) {
    RsFile* file = GetMountedFile(i);
    if (file != nullptr && IsLocalizedPackPath(file->GetPath())) {
      mounted = dynamic_cast<RsPackFile*>(file);
      break;
    }
  }
  if (mounted == nullptr) {
    if (RsPackFile* pack = MountPack(path, true)) pack->SetCacheable(false);
    return;
  }
  if (PathsEqual(mounted->GetPath(), full, kMaxPath)) return;
  RsPackFile* replacement = new RsPackFile(path);
  if (replacement != nullptr) {
    if (replacement->IsValid())
      mounted->AdoptPack(replacement);
    else
      delete replacement;
  }
  // What is in use comes again from the new language, in the background.
  Rs_InstanceMgr* table = Rs_InstanceMgr::Get();
  if (table == nullptr || !mounted->IsRegistered()) return;
  const u32 first = mounted->GetFirstRow();
  for (u32 j = 0, count = mounted->GetCount(); j < count; ++j) {
    // Row and descriptor advance together: with a first row of 100, entry 3 is row 103.
    const u32 row = first + j;
    if (table->GetLoadedObject(row) == nullptr || (table->GetState(row) & kRSROW_Referenced) == 0) continue;
    GetResourceInstance(table, row, mounted->GetDescriptor(j), kRsPriority_Default, true, false, false);
  }
}
