// ResidencyManager: keeps render resources loaded while anything that may
// be drawn refers to them, and lets them go late, on the render thread.
//
// Game-side owners report the textures (and other typed resources), the
// mesh-set levels of detail and the texture sets they use. Each tracked
// row has a count word (low 31 bits: render references; bit 31: not
// referenced since the last reset, cleared by the first change) and a
// last-use frame; each mesh-set level keeps the same pair in its LODData.
// While a count is above zero the manager holds exactly one resource
// reference on the row; the count reaching zero queues a release entry
// (bits 0-23 row, 24-27 kind, 28-31 level) that the render thread drains:
//   kind 0  a mesh set got its first level reference: load it and enter it
//           in the mesh-set table;
//   kind 1  a level of a set dropped to zero: unload its mesh unless it is
//           loaded and referenced, drop the level's resource reference;
//   kind 2  a tracked row dropped to zero: drop its resource reference.
// A count that comes back before the drain took a second reference, which
// the drain's drop balances, so the resource never leaves in between.
//
// Texture sets are registered per user; the first registration gathers
// the textures of the set's materials (UpdateRefList, again on every
// Refresh until complete) and references them; the last unregistration
// releases them.
//
// Ownership: one global manager between CreateResidencyManager and
// DestroyResidencyManager; every static call does nothing without it.
// Threads: reference changes from any thread, each row's count under its
// bucket lock (row & 7, 8 locks in their own 128-byte slots); the deferred
// list and the reference-list table have their own locks; the mesh-set
// table belongs to the render thread (ProcessDeferredReleases, Refresh,
// ReleaseAll). Lock order: a bucket lock may be held while the deferred
// lock is taken; the resource table's lock is never taken inside a bucket
// lock. Failures: invalid handles, rows without type and (for clumps and
// texture lists) rows of other types are skipped; counts never go below 0.
#pragma once

#include "core/containers/rs_ref.h"
#include "core/types.h"

class Clump;
class MeshSet;
class TextureSet;

class ResidencyManager {
public:
  // Entry kinds of the deferred list.
  enum : u32 { kEntryMeshSet = 0, kEntryLevel = 1, kEntryResource = 2 };
  // AddLodRefs/ReleaseLodRefs level meaning every level of the set.
  static constexpr u32 kAllLevels = 15;
  static constexpr u32 kBucketCount = 8;

  static u32 PackEntry(u32 row, u32 kind, u32 level) {
    return (row & 0xFFFFFFu) | ((kind & 0xFu) << 24) | ((level & 0xFu) << 28);
  }

  // The textures among a clump's members (its resource's, then its own).
  static void AddRefs(const Clump* clump);
  static void ReleaseRefs(const Clump* clump);
  // Any typed handles; an empty row of a type with placeholders gets one.
  static void AddHandleRefs(u32 count, const s32* handles);
  static void ReleaseHandleRefs(const s32* handles, u32 count);
  // Level kAllLevels: every level of the set (at most five).
  static void AddLodRefs(u32 level, RsRef<MeshSet> set);
  static void ReleaseLodRefs(RsRef<MeshSet> set, u32 level);
  static void RegisterRefList(TextureSet* set);
  static void UnregisterRefList(TextureSet* set);
  // Every valid handle's material present and its diffuse texture (when it
  // names one) loaded; an empty list is ready.
  static bool AreMaterialsReady(const s32* handles, u32 count);
  // Render thread. Returns at once when called while it runs.
  static void ProcessDeferredReleases();
  // Render thread: level ready bits and load requests of the sets in the
  // table, then the reference lists still gathering.
  static void Refresh();
  // For each listed slot's set whose requested scales are finer than the
  // ones satisfied: asks its materials for that detail, and records it as
  // satisfied once nothing is missing.
  static void UpdateTextureDetail(TextureSet* const* const* slots, u32 count);
  // Drains the list, then every count starts over (0 with bit 31 set),
  // each counted row and mesh level giving back the resource reference it
  // held, and the mesh sets' levels are unloaded and marked not ready.
  static void ReleaseAll();
  // Render thread, after a frame that drew the world.
  static void AdvanceFrame();

  // Inspection (tests and the exit report).
  static u32 GetFrameStamp();
  // The count word of a tracked row (0x80000000 untouched or reset).
  static u32 GetCountWord(s32 handle);
  static u32 GetLastUse(s32 handle);
  static u32 GetDeferredCount();
  static u32 GetDeferredEntry(u32 index);
  // Render thread (or with it stopped).
  static u32 GetMeshSetTableCount();
  static u32 GetRefListCount();
  // Users of the set's reference list (0 when not registered).
  static u32 GetRefListUsers(const TextureSet* set);
  static u32 GetRefListTextureCount(const TextureSet* set);
  // Tracked rows and levels of loaded mesh sets whose count is above zero
  // (any thread).
  static u32 GetReferencedRowCount();
  static u32 GetReferencedLevelCount();
};

bool CreateResidencyManager();
bool HasResidencyManager();
void DestroyResidencyManager();
