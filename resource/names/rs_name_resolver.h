// Resource name resolution: from a typed name ("UI/Flash/Pause/Pause" of
// type "FlashConfig") to the handle of its instance-table row.
//
// A name is normalised ("\" becomes "/", A-Z are lowered, at most 259
// characters, and, unless the type keeps loose paths (flag 0x400), cut at
// its extension: the last "." not followed by a "/"), then hashed with the
// type into a 64-bit key: key A = HashBytes from the type hash, key B =
// MurmurHash2 from the type hash. One table maps every key of every mounted
// file to where that resource lives: a single-resource file, or a local
// index within one of at most 96 mounted multi-resource files (packs).
//
// The first mounted file that holds a name keeps it; later files holding
// the same name have that row shadowed. A single-resource file replaces any
// entry of its key. Unmounting removes only entries that still point at
// the file.
//
// Threads: the resolver lock guards the name table, the mounted files and
// the remembered names. ResolveResourceId expects it held (RsResolverLock);
// the other operations take it. It comes before the instance-table lock.
//
// Failures: unknown names give -16 (kRsNullHandle); nothing allocates per
// resolve. A 97th mounted file is refused with an ERROR line.
#pragma once

#include <cstdint>

#include "core/types.h"

class RsFile;
struct RsTypeDescriptor;

constexpr s32 kRsNullHandle = -16;
constexpr u32 kMaxResourceName = 260;
constexpr u32 kMaxMountedFiles = 96;

struct NameKey {
  u32 a;
  u32 b;
  bool operator==(const NameKey& o) const { return a == o.a && b == o.b; }
};

// A name and its type, as remembered for later resolution.
struct RsNamedType {
  const char* name;
  const RsTypeDescriptor* descriptor;
};

// What the resolver reads of the engine settings; the application fills it
// at start-up.
struct RsNameSettings {
  // Packs are mounted at start-up (on until the configuration is read).
  bool usePackfiles = true;
  bool useIntermediateData = false;
  bool useMungedData = false;
  bool discardAssetNames = false;
};
void SetResourceNameSettings(const RsNameSettings& settings);
RsNameSettings GetResourceNameSettings();

// The resolver lock, held for its scope.
class RsResolverLock {
public:
  RsResolverLock();
  ~RsResolverLock();
  RsResolverLock(const RsResolverLock&) = delete;
  RsResolverLock& operator=(const RsResolverLock&) = delete;
};

// Copies the normalised name into `out` (kMaxResourceName bytes); its
// length. Null or "" gives "".
u32 NormalizeResourcePath(char* out, const char* name);
NameKey MakeNameKey(const char* name, const RsTypeDescriptor* descriptor);

// ResolveResourceId under the resolver lock.
s32 ResolveResourceIdLocked(const char* name, const RsTypeDescriptor* descriptor);
// The caller holds the resolver lock. -16 for a null or empty name.
s32 ResolveResourceId(const char* name, const RsTypeDescriptor* descriptor);
// One lock hold for the whole array.
void ResolveResourceIds(s32* handles, u32 count, const RsNamedType* pairs);
// Each run (start << 8) | length resolves pairs[start .. start + length)
// into the same positions of `handles`.
void ResolveResourceIdRuns(const u32* runs, u32 runCount, const RsNamedType* pairs, s32* handles);
// The location word of the name (0 when absent): a single-resource file's
// address (bit 0 clear), or (mounted index << 24) | (local index << 1) | 1.
uintptr_t FindNameEntry(const RsTypeDescriptor* descriptor, const char* name);

// An individual loose file (RsIndieFile), or an asset compiled on demand
// (RsAssetFile), made, registered and mounted for the name; null when it
// is not valid. A name under "Unmunged/" finds the asset file already
// mounted for the name behind that folder.
RsFile* CreateIndieFile(const char* name, const RsTypeDescriptor* descriptor);
RsFile* CreateAssetFile(const char* name, const RsTypeDescriptor* descriptor);

// Enters the file's names (see the file comment); false when a
// multi-resource file finds the mounted-file table full.
bool MountResourceFile(RsFile* file);
void UnmountResourceFile(RsFile* file);
u32 GetMountedFileCount();
RsFile* GetMountedFile(u32 index);
// Empties the name table and the mounted-file table (table shutdown).
void ClearResourceNames();

// The name's lasting copy (tag "Rsrc Paths") and its type: valid until
// ClearRememberedNames.
RsNamedType RememberResourceName(const RsTypeDescriptor* descriptor, const char* name);
void ClearRememberedNames();

// The path of `name` under data folder `folderIndex` (0-7) in `outPath`
// (kMaxResourceName bytes): with a descriptor and folder 2, the name with
// each of the type's extensions in list order; otherwise the name itself.
// True when a file exists there; the path is empty otherwise.
bool FindSourceFile(u32 folderIndex, const char* name, const RsTypeDescriptor* descriptor, char* outPath);
