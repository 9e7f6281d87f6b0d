// Outfit: the resource type ("Outfit", extension "Outft", attribute text)
// that dresses a character: weighted material overrides, per-class fixed
// overrides, the accessories to spawn on its skeleton and an extra
// footstep sound layer. AccessoryInfo describes one accessory.
//
// The weighted tables draw from a caller's generator (the wearer's world),
// one draw per material in the table's slot order, so equal histories
// dress characters the same way on every peer.
//
// Registration: RegisterOutfitType once before any loader runs. Objects
// are owned by the instance table. Threads: the game thread. Failures: an
// outfit that does not load is treated as absent; unknown attribute names
// are skipped.
#pragma once

#include "core/containers/array.h"
#include "core/containers/hash_table.h"
#include "core/containers/rs_ref.h"
#include "core/containers/sorted_array.h"
#include "core/containers/tuple.h"
#include "core/math/vector.h"
#include "core/random/random.h"
#include "core/text/name.h"
#include "core/types.h"
#include "object/prototype/prototype_ref.h"
#include "object/values/sound_cue.h"
#include "physics/impact_effects_data.h"

class Attribute;
class Material;
class MeshSet;
struct PhysicsRigidBody;
struct RsTypeDescriptor;

// Per material to override: (replacement, weight) in draw order.
using WeightedMaterialTable = HashTable<RsRef<Material>, Array<Tuple<RsRef<Material>, f32>>>;
using MaterialOverrides = SortedArray<RsRef<Material>, RsRef<Material>>;

struct AccessoryInfo {
  static constexpr const char* kTypeName = "AccessoryInfo";
  static Array<Attribute*>* GetAttributes();

  const vec3& GetDetachDirection() const { return DetachDirection; }
  // Stored normalised unless it is (nearly) zero.
  void SetDetachDirection(const vec3& value);

  Name AccessoryName;
  PrototypeRef Prototype;
  RsRef<PhysicsRigidBody> RigidBody;
  RsRef<::MeshSet> MeshSet;
  WeightedMaterialTable Materials;
  ImpactEffectsData ImpactEffects;
  Name Joint;
  Name AttachmentPoint;
  f32 Probability = 1.0f;
  Name CharacterSpecific;
  vec3 DetachDirection{0, 1, 0};
  vec3 PosOffset{0, 0, 0};
  vec3 RotOffset{0, 0, 0};
  bool CanBeDetached = false;
  bool Skinned = false;
  bool ShadowCaster = false;
  bool DestroyOnGib = false;
};

template <>
struct IsRelocatable<AccessoryInfo> : std::true_type {};

struct Outfit {
  static constexpr const char* kTypeName = "Outfit";
  static Array<Attribute*>* GetAttributes();

  SortedArray<Name, MaterialOverrides> CharacterMaterials;
  WeightedMaterialTable Materials;
  Array<AccessoryInfo> Accessories;
  SoundCue FootstepLayerSound;
};

template <>
struct RsTypeOf<Outfit> {
  static RsTypeDescriptor* Descriptor();
};

void RegisterOutfitType();

// The loaded outfit, loading it (blocking) when needed; null for an
// invalid handle or an outfit that does not load.
Outfit* GetOutfit(RsRef<Outfit> handle);
// The outfit of that resource name; null handle for "" or an unknown name.
RsRef<Outfit> ResolveOutfitName(const char* text);

// lo + (hi - lo) * (next output * 2^-32), the factor a float constant.
f32 RandomFloatInRange(Random& generator, f32 lo, f32 hi);

// One draw per key in the table's slot order: the first replacement whose
// running weight sum reaches the draw and that is a valid handle; keys
// whose weights fall short of the draw choose nothing. The chosen pairs are
// inserted into (or replace entries of) `out`.
void DrawWeightedMaterials(const WeightedMaterialTable& table, Random& generator, MaterialOverrides& out);
