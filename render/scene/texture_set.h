// TextureSet: a shared, interned list of material handles that a mesh
// instance binds to one level of detail (one per subset material, after
// the instance's replacements), with the texture demand of the frame that
// last drew it.
//
// Equal lists (same count, same rows position by position; the low four
// bits of a handle take no part) share one set, kept in one global intern
// table hashed h = h * 16777619 + (handle >> 4) from 0x811C9DC5. Holders
// add a reference when they take a set and drop it with Drop (an atomic
// decrement and nothing else): a set at count 0 stays in the table and is
// handed out again by the next Intern of an equal list, until a purge
// frees it. The purge runs inside the Intern that creates the 51st new
// set since the last purge, before it allocates. The shared empty set
// lives from start-up to exit with a reference of its own.
//
// Ownership: the table owns every set (one block: fields, then handles,
// tag Scene Graph). Threads: Intern, Purge and the table's start and end
// under the table's recursive lock; reference changes are atomic; the
// demand fields (the stamp, the requested and the satisfied scales) are
// shared by the game thread's frame build and its jobs and by the render
// thread's object caches, which meet the same sets in different frames:
// they are read and written only under the demand lock, a leaf (see
// ReadDemand, LowerSatisfied). Failures: Intern
// out of memory calls the out-of-memory handler and hands back the shared
// empty set (with a reference), never a table entry.
#pragma once

#include <atomic>

#include "core/containers/array.h"
#include "core/containers/rs_ref.h"
#include "core/containers/sorted_array.h"
#include "core/types.h"

class Material;
class MeshInstance;
struct SceneDemandFrame;

class TextureSet {
public:
  // The set equal to the list, with one reference for the caller.
  static TextureSet* Intern(const s32* handles, u32 count);
  static TextureSet* Intern(const Array<RsRef<Material>>& handles);
  // The slot takes the set of the list with replacements applied (override
  // rows looked up by binary search) and its old set loses a reference;
  // interning comes first, so a set that stays never reaches 0 between.
  static void InternWithOverrides(TextureSet*& slot, const Array<RsRef<Material>>& materials,
                                  const SortedArray<RsRef<Material>, RsRef<Material>>& overrides);
  // The slot takes the shared empty set with one reference.
  static void AcquireEmpty(TextureSet*& slot);
  static TextureSet* Empty();
  // Frees every set nobody holds; the creation counter starts over.
  static void Purge();
  static void InitTable();
  static void DestroyTable();
  // Sets in the table (held or not), sets created since the last purge.
  static u32 GetTableCount();
  static u32 GetCreationCounter();
  // Sets with holders, the shared empty set left out.
  static u32 GetHeldCount();

  void AddRef() { m_refCount.fetch_add(1, std::memory_order_acq_rel); }
  // Never frees: a set at 0 waits in the table for a purge or a revival.
  void Drop() { m_refCount.fetch_sub(1, std::memory_order_acq_rel); }
  s32 GetRefCount() const { return m_refCount.load(std::memory_order_acquire); }

  u32 Count() const { return m_count; }
  const s32* Handles() const { return m_handles; }
  bool IsEmpty() const { return m_count == 0; }

  // 32-bit list hash and key equality of the intern table.
  static u32 HashList(const s32* handles, u32 count);
  static bool SameList(const s32* a, u32 aCount, const s32* b, u32 bCount);

  // The requested and satisfied scales, read together under the demand
  // lock; false when the satisfied scales already cover the requested.
  struct Demand {
    u32 nearBits;
    u32 farBits;
    f32 nearScale;
    f32 farScale;
  };
  bool ReadDemand(Demand& out) const;
  // Lowers the satisfied scales to the demand read before (under the lock).
  void LowerSatisfied(const Demand& demand);

  // Guarded by the demand lock.
  s32 demandFrame = -1;
  s32 demandWrap = -1;
  f32 requestedScaleUV0 = 3.4028235e38f;
  f32 requestedScaleUV1 = 3.4028235e38f;
  // Float bit patterns compared as unsigned; only ever lowered.
  u32 satisfiedScaleUV0 = 0xFFFFFFFFu;
  u32 satisfiedScaleUV1 = 0xFFFFFFFFu;
  std::atomic<bool> ready{false};

private:
  friend struct TextureSetTable;
  TextureSet(const s32* handles, u32 count);

  std::atomic<s32> m_refCount{1};
  u32 m_count = 0;
  s32* m_handles = nullptr;
};

// Out[i] is handle i's loaded object, or null (invalid, not loaded).
void ResolveMaterials(const Array<RsRef<Material>>& handles, Array<Material*>& out);
void ResolveMaterials(const s32* handles, u32 count, Array<Material*>& out);

// The frame's identity and view factor that UpdateTextureSetDemand reads.
struct SceneDemandFrame {
  s32 frameNumber = 0;
  s32 frameWrap = 0;
  // The view's pixel factor.
  f32 pixelFactor = 1.0f;
};

// Records how finely the instance's requested textures are seen this
// frame: s = pixel factor x (inverse scale x distance)^2 times each of the
// requested mesh's mip constants. The first instance of a frame stamps its
// set and appends its requested-set slot to the list; later ones only
// lower the scales. Nothing when the requested mesh is invalid or not
// loaded.
void UpdateTextureSetDemand(const SceneDemandFrame& frame, MeshInstance& instance, f32 distance,
                            Array<TextureSet* const*>& list);
