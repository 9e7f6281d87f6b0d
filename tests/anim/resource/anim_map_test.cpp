/*
 * Tests the map that replaces one animation by another when a follower copies its master's
 * movement. The fixture registers the types, adds three animations a, b and c to the table and can
 * add a map with the row a = b. The first tests check the type's description, key look-up and text
 * form directly. The last one links two characters, plays a clip on the master, ticks the world
 * once and reads the clip that arrived in the follower's movement layer.
 */
#include "anim/resource/anim_map.h"

#include <gtest/gtest.h>

#include <string>

#include "anim/blend/blend_node_control.h"
#include "core/text/text_input_data_stream.h"
#include "core/text/text_output_data_stream.h"
#include "resource/names/rs_name_resolver.h"
#include "resource/types/rs_object_manager.h"
#include "resource/types/rs_type_descriptor.h"
#include "tests/anim/attach/skeleton_attach_fixture.h"
#include "tests/anim/clip/clip_test_support.h"
#include "tests/support/log_capture.h"

namespace {

// The three animations come from one recipe, so a test can tell them apart by handle alone.
class AnimMaps : public animtest::SkeletonAttachTest {
protected:
  // The base class registers its own types first, and the map type is added to them.
  void RegisterTypes() override {
    SkeletonAttachTest::RegisterTypes();
    RegisterAnimMapType();
  }
  void SetUp() override {
    SkeletonAttachTest::SetUp();
    // The source is a member because the recipe keeps only its address while the animations are
    // built.
    source = cliptest::MakeSource();
    animtest::AnimRecipe recipe;
    // The length counts the steps between frames, one fewer than the frames: 31 frames at 30 per
    // second would last 1 second.
    recipe.length = f32(source.frameCount - 1) / source.frameRate;
    recipe.tracks = {0, 1, 2, 3, 4, 5};
    recipe.source = &source;
    a = AddAnim(recipe);
    b = AddAnim(recipe);
    c = AddAnim(recipe);
  }
  // A map row {a = b}.
  RsRef<AnimMap> AddMap() {
    // The map is constructed in memory from MemNew rather than by a plain new, then given to the
    // table, whose row becomes the handle.
    void* memory = MemNew(sizeof(AnimMap), kMEMTAG_GameRsrc);
    auto* map = ::new (memory) AnimMap();
    map->Map.Set(a, b);
    return RsRef<AnimMap>::FromRow(table->AddExternalInstance(RsTypeOf<AnimMap>::Descriptor(), map));
  }
  void Play(Entity* e, RsRef<AnimResource> anim) {
    Skel(e)->GetRootSkeleton()->AddNode(kAP_Movement, new BlendNode_Control(anim, true, Name(), 0), 0, 0.2f, -1);
  }
  // The animation the follower's movement layer plays, or the invalid
  // handle when it holds no node.
  static RsRef<AnimResource> Copied(Entity* follower) {
    BlendStack* stack = Skel(follower)->GetBlendStack();
    // The stack may not reach the movement layer yet, so the count is checked before the layer is
    // fetched.
    if (stack->GetLayerCount() <= kAP_Movement) return RsRef<AnimResource>();
    const BlendLayer* layer = stack->GetLayer(kAP_Movement);
    if (layer->entries.IsEmpty() || layer->entries[0].node == nullptr) return RsRef<AnimResource>();
    // The cast relies on the node being a BlendNode_Control, the class that Play adds.
    return static_cast<BlendNode_Control*>(layer->entries[0].node)->animation;
  }

  kwanim::ClipSource source;
  RsRef<AnimResource> a, b, c;
};

TEST_F(AnimMaps, TheTypeIsRegisteredAsAnAnimationTextResource) {
  const RsTypeDescriptor* type = RsTypeOf<AnimMap>::Descriptor();
  EXPECT_STREQ(type->TypeName, "AnimMap");
  EXPECT_STREQ(type->Extensions, "AnMap");
  EXPECT_STREQ(type->Description, "Animation Map");
  EXPECT_EQ(type->CategoryMask, 0x8u);
  EXPECT_EQ(type->Flags, 0u);
  EXPECT_EQ(type->ObjectSize, 32u);
  EXPECT_EQ(static_cast<RsTextObjectManager*>(type->Manager)->GetMemTag(), 38u);
  EXPECT_EQ(Rs_DescriptorRegistry::FindByName("AnimMap"), type);
}

TEST_F(AnimMaps, KeysAreTheSameAnimationByValidBitAndRow) {
  AnimMap map;
  map.Map.Set(a, b);
  RsRef<AnimResource> to;
  // Setting the bits 0x6 changes the handle's number but neither its lowest bit nor its row, so
  // the look-up must still find b.
  EXPECT_TRUE(map.Find(RsRef<AnimResource>(a.Handle() | 0x6), to)) << "other low bits: the same key";
  EXPECT_EQ(to, b);
  EXPECT_FALSE(map.Find(c, to));
  map.Map.Set(a, c);
  EXPECT_EQ(map.Map.Count(), 1u) << "an existing key is replaced";
  EXPECT_TRUE(map.Find(a, to));
  EXPECT_EQ(to, c);
  EXPECT_EQ(Hash<RsRef<AnimResource>>()(a), a.Row());
}

TEST_F(AnimMaps, UnknownNamesReadAsInvalidHandlesThatMatchNothingAndTheNullFormIsNoMap) {
  void* object = nullptr;
  const std::string text = "AnimMap{Map={Characters/Vessa/Walk=Characters/Vessa/Run;};}";
  TextInputDataStream in(text.c_str(), text.size());
  ReadAnimMapText(&object, in);
  auto* map = static_cast<AnimMap*>(object);
  ASSERT_NE(map, nullptr);
  // Either outcome is accepted: the pair may be dropped, or kept under an invalid key. What
  // matters is that a real clip does not match it.
  EXPECT_LE(map->Map.Count(), 1u);
  RsRef<AnimResource> to;
  EXPECT_FALSE(map->Find(a, to)) << "a playing clip is never an unknown name";
  TextOutputDataStream out;
  WriteAnimMapText(map, out);
  EXPECT_EQ(std::string(out.GetText()).rfind("AnimMap{Map={", 0), 0u) << out.GetText();
  // The reader hands over an object that the caller must destroy and then give back with MemFree.
  map->~AnimMap();
  MemFree(map);

  TextOutputDataStream none;
  WriteAnimMapText(nullptr, none);
  TextInputDataStream back(none.GetText(), 0);
  void* nothing = nullptr;
  ReadAnimMapText(&nothing, back);
  EXPECT_EQ(nothing, nullptr) << "the null form reads as no map";
  EXPECT_EQ(AnimMapFromName("").Handle(), -16);
  EXPECT_EQ(AnimMapFromName("NoSuchMap").Handle(), -16);
  EXPECT_EQ(GetAnimMap(RsRef<AnimMap>()), nullptr);
}

TEST_F(AnimMaps, AFollowerPlaysTheMappedClipAndSkipsUnlistedOnesANullMapCopiesAll) {
  struct Case {
    const char* what;
    bool withMap;
    bool playA;  // else C
    bool copied;
    bool mapped;
  };
  // When nothing is copied the last column has no effect. The second row shows that a map
  // suppresses a clip it does not list, while the third shows that without a map the clip passes
  // unchanged.
  const Case cases[] = {
      {"A = B", true, true, true, true},
      {"C is not listed", true, false, false, false},
      {"no map", false, true, true, false},
  };
  for (const Case& k : cases) {
    SimWorld* world = NewWorld();
    Entity* master = Character(world);
    Entity* follower = Character(world);
    // The link is made before the master plays anything. The handle -16 is the invalid one and
    // stands for no map.
    Skel(follower)->SetMaster(master, k.withMap ? AddMap().Handle() : -16);
    const RsRef<AnimResource> played = k.playA ? a : c;
    Play(master, played);
    // One tick has to be enough to bring the master's clip over to the follower.
    world->Tick(1.0f / 30.0f);
    const RsRef<AnimResource> copied = Copied(follower);
    EXPECT_EQ(copied.IsValid(), k.copied) << k.what;
    if (k.copied) {
      EXPECT_EQ(copied, k.mapped ? b : played) << k.what;
    }
  }
}

}  // namespace
