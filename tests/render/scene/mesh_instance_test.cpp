// Mesh instances: binding a set, requesting and applying levels with their
// residency, replacements, modifiers, bounds and the foliage parameters.
#include "render/scene/mesh_instance.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "object/reflection/attribute.h"
#include "tests/render/scene/scene_resources.h"

namespace {

// Checks how an instance moves between mesh levels and keeps the counts on what it uses.
// SetMeshSet binds a set, SetLOD requests a level and ApplyLOD makes it current, and the requested
// and the current level each hold their own residency count on the set. Those counts and the
// shared texture sets belong to the set and the residency manager, so the tests read them from
// there to see that replacing, clearing or destroying gives back what was taken. The fixture's
// base supplies the materials, sets and textures.
class MeshInstanceTest : public SceneResourceTest {
protected:
  // The top bit of the word is not part of the count and is masked off, so 0x80000002 reads as 2.
  static u32 Count(const MeshSet* set, u32 level) { return set->lods[level].residentCount & 0x7FFFFFFFu; }
};

TEST_F(MeshInstanceTest, ANewInstanceHasTheDefaults) {
  MeshInstance instance;
  EXPECT_EQ(instance.flags, 0x500000u);
  EXPECT_EQ(instance.fadeRate, 4.0f);
  EXPECT_EQ(instance.GetCurrentLOD(), -1);
  EXPECT_EQ(instance.GetRequestedLOD(), -1);
  // Without a level the instance points to the one shared empty set, so the pointers can be
  // compared directly.
  EXPECT_EQ(instance.GetCurrentTextureSet(), TextureSet::Empty());
  EXPECT_FALSE(instance.GetMeshSet().IsValid());
}

TEST_F(MeshInstanceTest, AnotherSetKeepsTheRequestedLevelClamped) {
  const RsRef<Material> stone = AddMaterial();
  MeshSet* three = nullptr;
  const RsRef<MeshSet> big = AddSet({{stone}, {stone}, {stone}}, &three);
  MeshSet* two = nullptr;
  const RsRef<MeshSet> small = AddSet({{stone}, {}}, &two);
  three->visualType = kVT_Building;
  MeshInstance instance;
  instance.SetMeshSet(big);
  EXPECT_EQ(instance.visualType, kVT_Building);
  EXPECT_EQ(instance.GetRequestedLOD(), -1) << "binding requests nothing";
  instance.SetLOD(2);
  EXPECT_EQ(Count(three, 2), 1u);
  const u32 flags = instance.flags;
  instance.SetMeshSet(big);
  EXPECT_EQ(instance.flags, flags) << "the same set does nothing";
  // The small set has levels 0 and 1, so the request for level 2 becomes level 1. The hold moves
  // along with it, from the old set's level 2 to the new set's level 1.
  instance.SetMeshSet(small);
  EXPECT_EQ(instance.GetRequestedLOD(), 1);
  EXPECT_EQ(instance.GetRequestedMesh(), two->lods[1].Mesh);
  EXPECT_EQ(Count(three, 2), 0u) << "the old set's level was given back";
  EXPECT_EQ(Count(two, 1), 1u);
  EXPECT_TRUE(instance.GetRequestedTextureSet()->IsEmpty()) << "level 1 has no materials";
}

TEST_F(MeshInstanceTest, ALevelPastTheSetsCountIsEmptyAndFindsTheNearestResidentBelow) {
  MeshSet* set = nullptr;
  const RsRef<MeshSet> ref = AddSet({{AddMaterial()}, {AddMaterial()}}, &set);
  // Only level 1 gets a loaded mesh. Level 0 does not count as resident, which is why the search
  // finds nothing once this one is removed.
  set->lods[1].Mesh = AddObject<Mesh>(new Mesh());
  MeshInstance instance;
  instance.SetMeshSet(ref);
  // Unlike a change of set, an explicit request past the end is not clamped: the requested mesh is
  // invalid and the texture set is the empty one.
  instance.SetLOD(3);
  EXPECT_FALSE(instance.GetRequestedMesh().IsValid());
  EXPECT_EQ(instance.GetRequestedTextureSet(), TextureSet::Empty());
  EXPECT_EQ(instance.FindResidentLOD(3), 1) << "searched down from level 1";
  EXPECT_EQ(instance.FindResidentLOD(0), 1) << "searched up first";
  set->lods[1].Mesh = RsRef<Mesh>();
  EXPECT_EQ(instance.FindResidentLOD(3), -1);
}

TEST_F(MeshInstanceTest, ApplyingALevelHoldsItsResidencyAndSharesItsSet) {
  Material* glass = nullptr;
  const RsRef<Material> blended = AddMaterial(&glass);
  glass->blendMode = kBLEND_Alpha;
  MeshSet* set = nullptr;
  const RsRef<MeshSet> ref = AddSet({{blended}, {}}, &set);
  // The level's flags are derived from the material, so they are computed after its blend mode has
  // been set.
  set->lods[0].Flags = u16(Material::GetMeshFlags(glass));
  {
    // The inner scope ends the life of both instances, so the counts checked after it show what
    // the destructors gave back.
    MeshInstance first;
    MeshInstance second;
    for (MeshInstance* instance : {&first, &second}) {
      instance->SetMeshSet(ref);
      instance->SetLOD(0);
      instance->ApplyLOD(0);
    }
    EXPECT_EQ(first.GetCurrentMesh(), set->lods[0].Mesh);
    // The low eleven bits of the instance's word mirror the flags of the applied level.
    EXPECT_EQ(first.flags & 0x7FFu, set->lods[0].Flags);
    EXPECT_EQ(first.flags & 0x1u, 0x1u) << "blended";
    EXPECT_EQ(first.GetCurrentTextureSet(), second.GetCurrentTextureSet()) << "one set for equal lists";
    EXPECT_EQ(Count(set, 0), 4u) << "requested and current, twice";
    EXPECT_EQ(ResidencyManager::GetRefListUsers(first.GetCurrentTextureSet()), 4u);
    first.SetLOD(1);
    first.ApplyLOD(1);
    // The first instance moved both its holds: level 0 drops from 4 to 2 and level 1 rises from 0
    // to 2.
    EXPECT_EQ(Count(set, 0), 2u);
    EXPECT_EQ(Count(set, 1), 2u);
    // Level 1 has no materials, so the blended bit must disappear. The low bits are replaced on
    // each apply, not accumulated.
    EXPECT_EQ(first.flags & 0x7FFu, 0u);
  }
  EXPECT_EQ(Count(set, 0), 0u) << "destruction gives every level back";
  EXPECT_EQ(Count(set, 1), 0u);
  EXPECT_EQ(ResidencyManager::GetRefListCount(), 0u);
}

TEST_F(MeshInstanceTest, ChangeLODKeepsTheFlagWord) {
  const RsRef<MeshSet> ref = AddSet({{}, {}});
  MeshInstance instance;
  instance.SetMeshSet(ref);
  instance.flags |= MeshInstance::kFlagPlacement;
  const u32 flags = instance.flags;
  EXPECT_TRUE(instance.ChangeLOD(1));
  EXPECT_EQ(instance.flags, flags);
  // The level is already 1, so the second call reports that nothing changed.
  EXPECT_FALSE(instance.ChangeLOD(1));
}

TEST_F(MeshInstanceTest, ReplacementsCountTheirReferencesAndRebindTheSets) {
  const RsRef<Material> original = AddMaterial();
  Material* glass = nullptr;
  const RsRef<Material> replacement = AddMaterial(&glass);
  glass->blendMode = kBLEND_Alpha;
  const RsRef<MeshSet> ref = AddSet({{original}});
  MeshInstance instance;
  instance.SetMeshSet(ref);
  instance.SetLOD(0);
  instance.SetMaterialOverride(original, replacement);
  EXPECT_EQ(Refs(replacement.Handle()), 1u);
  // A new replacement raises two bits, and RebindMaterials clears both once the texture sets are
  // rebuilt.
  EXPECT_EQ(instance.flags & 0x3000000u, 0x3000000u);
  instance.RebindMaterials();
  EXPECT_EQ(instance.flags & 0x3000000u, 0u);
  // The replacement is blended while the original is not, so the instance keeps the flags that
  // follow from its replacements in a separate word.
  EXPECT_EQ(instance.overrideMeshFlags & 0x1u, 0x1u);
  ASSERT_EQ(instance.GetRequestedTextureSet()->Count(), 1u);
  EXPECT_EQ(instance.GetRequestedTextureSet()->Handles()[0], replacement.Handle());

  // Repeating the call raises only the lower of the two bits and must not take a second reference.
  instance.SetMaterialOverride(original, replacement);
  EXPECT_EQ(instance.flags & 0x3000000u, 0x1000000u) << "the same replacement changes nothing";
  EXPECT_EQ(Refs(replacement.Handle()), 1u);

  // An invalid replacement removes the entry and gives its reference back.
  instance.SetMaterialOverride(original, RsRef<Material>());
  EXPECT_EQ(instance.GetOverrides().Count(), 0u);
  EXPECT_EQ(Refs(replacement.Handle()), 0u);
}

TEST_F(MeshInstanceTest, ModifierSlotsCountUpAndRunOut) {
  MeshInstance instance;
  // Slots are handed out in order from 0 to 31.
  for (s32 expected = 0; expected < 32; ++expected) EXPECT_EQ(instance.AllocModifierSlot(), expected);
  EXPECT_EQ(instance.AllocModifierSlot(), -1) << "all 32 slots are taken";
}

TEST_F(MeshInstanceTest, TextureModifiersHoldTheirTexturesResident) {
  RegisterMeshInstanceTypes();
  const RsRef<Material> material = AddMaterial();
  const RsRef<Texture> texture = AddEmptyRow<Texture>();
  // The test keeps ownership of the definition and deletes it at the end, after the instance has
  // cleared its modifiers.
  auto* definition = new TextureAttributeModifier();
  definition->AttributeName = Name::Intern("DiffuseTexture");
  definition->Value = texture;
  Array<MaterialModifierEntry> entries(kMEMTAG_SceneGraph);
  entries.SetCount(1);
  entries[0].material = material;
  entries[0].definitions.PushBack(definition);
  MeshInstance instance;
  instance.SetMaterialModifiers(entries, true, false);
  ASSERT_NE(instance.GetModifiers(), nullptr);
  ASSERT_EQ(instance.GetModifiers()->table.Count(), 1u);
  ASSERT_EQ(instance.GetModifiers()->table.Data()[0].b.Count(), 1u) << "bound to the material's texture slot";
  // The material itself has no texture set here, so this single count comes from the modifier's
  // value.
  EXPECT_EQ(ResidencyManager::GetCountWord(texture.Handle()), 1u);
  EXPECT_NE(instance.flags & MeshInstance::kFlagModifiersAll, 0u);
  instance.ClearMaterialModifiers();
  EXPECT_EQ(ResidencyManager::GetCountWord(texture.Handle()), 0u);
  delete definition;
}

TEST_F(MeshInstanceTest, TinyInstancesLoseThePlacementFlag) {
  MeshSet* set = nullptr;
  const RsRef<MeshSet> ref = AddSet({{}}, &set);
  set->boundingSphere.radius = 1.0f;
  set->boundingBox = Box3(vec3(-1, -1, -1), vec3(1, 1, 1));
  struct Case {
    f32 scale;
    bool keeps;
  };
  // A bounding sphere of radius 1 shrinks to 0.03 and 0.04, and the limit for keeping the flag
  // lies between the two.
  for (const Case c : {Case{0.03f, false}, Case{0.04f, true}}) {
    MeshInstance instance;
    instance.SetMeshSet(ref);
    instance.scale = c.scale;
    // The matrix stays the identity, so the separate scale field alone makes the instance small.
    instance.worldMatrix = mat4::Identity();
    instance.flags |= MeshInstance::kFlagPlacement;
    instance.UpdateWorldBounds();
    EXPECT_NE(instance.flags & MeshInstance::kFlagBoundsValid, 0u);
    EXPECT_EQ((instance.flags & MeshInstance::kFlagPlacement) != 0, c.keeps) << c.scale;
  }
}

TEST_F(MeshInstanceTest, ViewDistancesSortBlendedInstancesByTheirFarCorner) {
  MeshInstance instance;
  // Seen from the origin along +x, the near face is at distance 1 and the centre at depth 2.
  instance.worldBox = Box3(vec3(1, -1, -1), vec3(3, 1, 1));
  f32 box = 0;
  f32 sort = 0;
  instance.GetViewDistances(vec3(0, 0, 0), vec3(1, 0, 0), box, sort);
  EXPECT_FLOAT_EQ(box, 1.0f);
  EXPECT_FLOAT_EQ(sort, 2.0f) << "opaque: the centre along the view";
  // The lowest bit marks the instance as blended. Its sort distance is then measured to the far
  // corner (3, 1, 1), which gives the root of 11, about 3.32.
  instance.flags |= 0x1;
  instance.GetViewDistances(vec3(0, 0, 0), vec3(1, 0, 0), box, sort);
  EXPECT_FLOAT_EQ(sort, std::sqrt(9.0f + 1.0f + 1.0f));
}

TEST(FoliageSimParams, RegistersItsAttributesWithLeafWavelengthNotFlag8) {
  const Array<Attribute*>& list = *FoliageInstance::SimParams::GetAttributes();
  EXPECT_EQ(list.Count(), 11u);
  for (const Attribute* attribute : list) {
    const bool leaf = std::string(attribute->Name.Text()) == "LeafWavelength";
    // The equality checks both directions: LeafWavelength must lack the bit and each of the other
    // ten must have it.
    EXPECT_EQ((attribute->Flags & 0x8u) == 0, leaf) << attribute->Name.Text();
  }
  const FoliageInstance::SimParams params;
  EXPECT_EQ(params.windDirection.x, 1.0f);
  EXPECT_EQ(params.LeafBendRange.x, -0.2f);
}

}  // namespace

TEST_F(MeshInstanceTest, PinnedTexturesAreHeldOnceUntilReleasedOrDestroyed) {
  Material* stone = nullptr;
  const RsRef<Material> material = AddMaterial(&stone);
  const RsRef<Texture> texture = AddEmptyRow<Texture>();
  stone->textures[0] = texture;
  // The same material appears twice in level 0, so its texture is met twice while pins are
  // gathered and must still be pinned once.
  const RsRef<MeshSet> ref = AddSet({{material, material}, {}});
  {
    MeshInstance instance;
    instance.SetMeshSet(ref);
    instance.SetLOD(0);
    // The level's texture list holds its own reference.
    const u32 listed = ResidencyManager::GetCountWord(texture.Handle());
    instance.PinLODTextures(true);
    EXPECT_NE(instance.flags & MeshInstance::kFlagTexturesPinned, 0u);
    EXPECT_EQ(ResidencyManager::GetCountWord(texture.Handle()), listed + 1) << "a texture of two materials pinned once";
    instance.PinLODTextures(true);
    EXPECT_EQ(ResidencyManager::GetCountWord(texture.Handle()), listed + 1) << "pinning again swaps, not adds";
    instance.PinLODTextures(false);
    EXPECT_EQ(ResidencyManager::GetCountWord(texture.Handle()), listed);
    EXPECT_EQ(instance.flags & MeshInstance::kFlagTexturesPinned, 0u);
    // Pinned again and left so, to give the destructor a pin to release.
    instance.PinLODTextures(true);
  }
  EXPECT_EQ(ResidencyManager::GetCountWord(texture.Handle()), 0u) << "the destructor releases its pins";
}

TEST_F(MeshInstanceTest, AForcedLevelHoldsOnlyWhileACutsceneIsInCutsceneMode) {
  MeshInstance instance;
  // Both values have to be above zero. The last case shows that larger numbers act just like 1.
  const struct {
    u8 forced;
    s32 cutscenes;
    bool held;
  } cases[] = {{0, 0, false}, {0, 1, false}, {1, 0, false}, {1, 1, true}, {3, 2, true}};
  for (const auto& c : cases) {
    instance.forcedTopLODCount = c.forced;
    EXPECT_EQ(instance.IsLODForced(c.cutscenes), c.held) << int(c.forced) << " " << c.cutscenes;
  }
}
