// Outfits on characters with a skeleton and a render mesh: weighted
// material draws, accessories (roll, placement, joints, names, mesh flags,
// class rules), the hand prop on "Rt_Prop" and the forwarding of hiding.
#include "game/player/outfit/co_outfit.h"

#include <gtest/gtest.h>

extern "C" {
#include <lauxlib.h>
#include <lua.h>
}

#include <cstring>
#include <string>
#include <vector>

#include "anim/attach/attachment_point_table.h"
#include "anim/attach/attachment_slots.h"
#include "core/text/text_input_data_stream.h"
#include "effects/co_render_mesh.h"
#include "object/entity/domain.h"
#include "object/entity/message.h"
#include "object/prototype/prototype.h"
#include "object/prototype/prototype_parser.h"
#include "object/prototype/rtti_prototype.h"
#include "object/script/script_binding_table.h"
#include "resource/instances/rs_instance_mgr.h"
#include "resource/types/rs_manager.h"
#include "resource/types/rs_type_descriptor.h"
#include "tests/anim/attach/skeleton_attach_fixture.h"
#include "tests/object/prototype/defined_prototypes.h"

namespace {

Name OName(const char* text) { return Name::Intern(text); }

// A material handle made from a bare row number: the row sits above the low four bits, which hold
// 1, so M(11) is 177. The tests compare such handles and need no loaded material.
RsRef<Material> M(u32 row) { return RsRef<Material>(s32((row << 4) | 1)); }

// ---- Weighted draws ----------------------------------------------------------------

TEST(WeightedMaterials, OneDrawPerKeyInSlotOrderPicksTheFirstValidReplacementReachingIt) {
  WeightedMaterialTable table;
  Array<Tuple<RsRef<Material>, f32>> skin;
  skin.PushBack({RsRef<Material>(), 0.5f});  // invalid: passes its share on
  skin.PushBack({M(11), 0.25f});
  skin.PushBack({M(12), 0.25f});
  table.Set(M(1), skin);
  Array<Tuple<RsRef<Material>, f32>> cloth;
  cloth.PushBack({M(21), 0.6f});
  table.Set(M(2), cloth);

  // The draws in slot order decide; replay them on a twin generator.
  Random generator;
  // The same seed gives both generators the same sequence, so the twin can predict each draw.
  generator.Init(7);
  Random twin;
  twin.Init(7);
  MaterialOverrides chosen;
  DrawWeightedMaterials(table, generator, chosen);
  // Slot order need not be the order of the Set calls. Unused slots are skipped before the twin
  // draws, since an extra draw would put it out of step with the generator.
  for (u32 i = 0; i < table.Capacity(); ++i) {
    if (!table.IsUsed(i)) continue;
    const f32 u = RandomFloatInRange(twin, 0.0f, 1.0f);
    const RsRef<Material> key = table.KeyAt(i);
    const RsRef<Material>* got = chosen.Find(key);
    if (key == M(1)) {
      ASSERT_NE(got, nullptr);
      // The running sums are 0.5, 0.75 and 1.0. A draw of 0.3 is already reached by the invalid
      // entry, which cannot be chosen, so the choice passes to M(11); a draw of 0.8 gets M(12).
      EXPECT_EQ(*got, u <= 0.75f ? M(11) : M(12)) << u;
    } else if (u <= 0.6f) {
      ASSERT_NE(got, nullptr);
      EXPECT_EQ(*got, M(21));
    } else {
      // The only weight is 0.6, so a draw of 0.7 is reached by no entry and the key gets no
      // override at all.
      EXPECT_EQ(got, nullptr) << "weights short of the draw choose nothing";
    }
  }
  EXPECT_EQ(generator.GetIndex(), twin.GetIndex()) << "exactly one draw per key";
}

TEST(WeightedMaterials, WeightsOfPointSixLeaveTheMaterialAloneOnAboutFortyPercent) {
  WeightedMaterialTable table;
  Array<Tuple<RsRef<Material>, f32>> cloth;
  cloth.PushBack({M(21), 0.6f});
  table.Set(M(2), cloth);
  Random generator;
  generator.Init(99);
  int unchanged = 0;
  // The overrides start empty in each round while the generator runs on, so the rounds are
  // separate draws from one sequence. About 800 of the 2000 should stay empty, give or take 80;
  // the fixed seed makes the result repeatable.
  for (int i = 0; i < 2000; ++i) {
    MaterialOverrides chosen;
    DrawWeightedMaterials(table, generator, chosen);
    if (chosen.Count() == 0) ++unchanged;
  }
  EXPECT_NEAR(unchanged / 2000.0, 0.4, 0.04);
}

TEST(WeightedMaterials, RandomFloatInRangeScalesTheNextOutputByAFloatFactor) {
  Random generator;
  generator.Init(3);
  Random twin;
  twin.Init(3);
  const u32 n = twin.Next();
  // The factor is 1 / 2^32, so an output of 2^31 gives 3.0. The comparison is exact, so the order
  // of the float operations matters. The largest outputs round up to 2^32 as floats, which makes
  // the upper bound 4.0 reachable.
  EXPECT_EQ(RandomFloatInRange(generator, 2.0f, 4.0f), 2.0f + 2.0f * (f32(n) * 2.3283064365386963e-10f));
}

// ---- Characters ---------------------------------------------------------------------

constexpr const char* kOutfitPrototypes =
    "Prototype OutfitHat : BaseEntity { Add CoTransform { } Add CoRenderMesh { } }\n"
    "Prototype OutfitPail : BaseEntity { Add CoTransform { } }\n";

// Fixture that builds dressed characters in a world of its own. Outfits come from text through
// AddOutfit, and Dressed assembles the entity around them. Attachment points have to be stored in
// `points` before Dressed runs, because the skeleton takes them as it is built.
class CoOutfitTest : public animtest::SkeletonAttachTest {
protected:
  void RegisterTypes() override {
    SkeletonAttachTest::RegisterTypes();
    RegisterOutfitType();
    // The results are dropped: the calls are made so that the component types exist before
    // prototype text names them.
    CoOutfit::GetStaticType();
    CoRenderMesh::GetStaticType();
  }
  void SetUp() override {
    SkeletonAttachTest::SetUp();
    RigLayout layout = animtest::RuntimeLayout();
    // The hand prop looks for a joint of this name, so propRig is the rig for tests that expect a
    // prop, while `rig` serves those that expect none.
    layout.joints[4].name = "Rt_Prop";
    propRig = AddRig(layout);
    domain = new Domain(OName("OutfitTest"));
    world = NewWorld();
    // The test prototypes derive from BaseEntity and add components by type name, so the built-in
    // prototypes and the transform type have to be in place before the text is parsed.
    RegisterBuiltinPrototypes();
    CoTransform::GetStaticType();
    ASSERT_TRUE(ParsePrototypeText(kOutfitPrototypes, u32(std::strlen(kOutfitPrototypes)), defined, false,
                                   "outfit_test.proto"));
  }
  void TearDown() override {
    // The order matters: the world shuts down while the domain its entities were created in still
    // exists, and the prototypes they were spawned from are released after both.
    world->Shutdown();
    delete domain;
    ReleaseDefinedPrototypes(defined);
    defined.Free();
    SkeletonAttachTest::TearDown();
  }

  // An outfit resource read from its text, in the instance table.
  RsRef<Outfit> AddOutfit(const char* text) {
    RsTypeDescriptor* type = RsTypeOf<Outfit>::Descriptor();
    TextInputDataStream in(text, u32(std::strlen(text)));
    void* object = nullptr;
    type->ReadText(&object, in);
    // An ASSERT cannot be used here, because it returns without a value and this function returns
    // a handle.
    EXPECT_NE(object, nullptr);
    return RsRef<Outfit>::FromRow(table->AddExternalInstance(type, object));
  }

  // A character in the test's domain: transform, skeleton on `skeletonRig`
  // (none for the null handle), a render mesh and an outfit, built as a
  // prototype would, `prepare` setting the outfit's attributes first.
  template <class F>
  CoOutfit* Dressed(RsRef<Rig> skeletonRig, F prepare) {
    // Components join between the two EndConstruction calls, the outfit last, so the skeleton and
    // mesh it depends on are already on the entity when construction ends.
    owner = Entity::Create(Name(), world, domain);
    owner->EndConstruction(true);
    owner->AddComponentOfType(CoTransform::GetStaticType());
    if (skeletonRig.IsValid()) {
      auto* skeleton = new CoSkeleton();
      // The rig and the attachment points are set before the skeleton joins the entity, as the
      // outfit's attributes are below.
      skeleton->Rig = skeletonRig;
      skeleton->AttachmentPointTable = points;
      owner->AddComponent(skeleton);
    }
    mesh = static_cast<CoRenderMesh*>(owner->AddComponentOfType(CoRenderMesh::GetStaticType()));
    auto* outfit = new CoOutfit();
    prepare(*outfit);
    owner->AddComponent(outfit);
    owner->EndConstruction(false);
    return outfit;
  }
  CoOutfit* Dressed(RsRef<Outfit> initial) {
    return Dressed(rig, [&](CoOutfit& o) { o.Outfit = initial; });
  }

  // Names in record order. The tests rely on that order, since they go on to index the same
  // records.
  std::vector<std::string> AccessoryNames(CoOutfit* outfit) {
    std::vector<std::string> names;
    for (const AccessoryRecord& record : outfit->GetAccessories()) names.push_back(record.info.AccessoryName.Text());
    return names;
  }

  Array<RTTIPrototype*> defined;
  Domain* domain = nullptr;
  SimWorld* world = nullptr;
  // The owner and its mesh belong to the character Dressed built last; each call overwrites both,
  // so a test that needs an earlier character has to keep its own pointer.
  Entity* owner = nullptr;
  CoRenderMesh* mesh = nullptr;
  RsRef<Rig> propRig;
  // The attachment points the next character's skeleton gets.
  RsRef<AttachmentPointTable> points;
};

TEST_F(CoOutfitTest, TheInitialOutfitSpawnsItsAccessoriesOnJointsAndTheSameOutfitIsNotReapplied) {
  const RsRef<Outfit> hats = AddOutfit(
      "Outfit{Accessories=[AccessoryInfo{AccessoryName=Hat;Prototype=OutfitHat;Joint=head;ShadowCaster=true;},"
      "AccessoryInfo{AccessoryName=Glove;Joint=hand;},"
      "AccessoryInfo{AccessoryName=Tail;Joint=tail;}];}");
  CoOutfit* outfit = Dressed(hats);
  EXPECT_EQ(outfit->GetCurrentOutfit(), hats);
  EXPECT_EQ(AccessoryNames(outfit), (std::vector<std::string>{"Hat", "Glove"})) << "no joint named tail";

  // The records are handed out as const while EntityRef::Get is not a const method, hence the cast
  // here and in the tests below.
  Entity* hat = const_cast<EntityRef&>(outfit->GetAccessories()[0].entity).Get();
  ASSERT_NE(hat, nullptr);
  EXPECT_EQ(hat->GetName(), OName("Hat"));
  auto* hatMesh = static_cast<CoRenderMesh*>(hat->GetComponentOfType(CoRenderMesh::GetStaticType()));
  ASSERT_NE(hatMesh, nullptr) << "the prototype's mesh is kept";
  // The flags follow the accessory's entry: ShadowCaster is the one it sets, and the others it
  // leaves out stay off.
  EXPECT_TRUE(hatMesh->HasFlag(CoRenderMesh::kFlagShadowCaster));
  EXPECT_FALSE(hatMesh->HasFlag(CoRenderMesh::kFlagShadowReceiver));
  EXPECT_FALSE(hatMesh->HasFlag(CoRenderMesh::kFlagOwnerOnly));
  EXPECT_FALSE(hatMesh->HasFlag(CoRenderMesh::kFlagSkinned));
  Entity* glove = const_cast<EntityRef&>(outfit->GetAccessories()[1].entity).Get();
  EXPECT_EQ(glove->GetComponentOfType(CoRenderMesh::GetStaticType()), nullptr) << "no mesh set and none from a prototype";

  // Without force, applying the current outfit again does nothing, which shows in the entity
  // pointer staying the same.
  outfit->SetOutfit(hats, false);
  EXPECT_EQ(const_cast<EntityRef&>(outfit->GetAccessories()[0].entity).Get(), hat) << "nothing respawned";
  outfit->SetOutfit(hats, true);
  // Removal only queues the deletion, so the old pointer can still be read here.
  EXPECT_TRUE(hat->IsDeleteQueued()) << "forced: removed and spawned again";
  EXPECT_EQ(AccessoryNames(outfit), (std::vector<std::string>{"Hat", "Glove"}));
}

TEST_F(CoOutfitTest, RollsPlacementAndNamesDecideWhichAccessoriesRemain) {
  const RsRef<Outfit> crowded = AddOutfit(
      "Outfit{Accessories=[AccessoryInfo{AccessoryName=Cap;Joint=head;},"
      "AccessoryInfo{AccessoryName=Feather;Joint=head;Probability=0.5;},"
      "AccessoryInfo{AccessoryName=Bow;Joint=head;Probability=1;},"
      "AccessoryInfo{AccessoryName=Cap;Joint=hand;},"
      "AccessoryInfo{AccessoryName=Never;Joint=foot;Probability=0;}];}");
  // The feather's roll is random, so one round proves little. If the taken joint did not stop it,
  // it would pass half the time and stay away in all eight rounds with a chance of 1 in 256.
  for (int i = 0; i < 8; ++i) {
    SCOPED_TRACE(i);
    CoOutfit* outfit = Dressed(crowded);
    // The feather's joint is taken: never; the bow always; the second cap
    // replaces the first.
    EXPECT_EQ(AccessoryNames(outfit), (std::vector<std::string>{"Bow", "Cap"}));
    // The surviving cap is the one on the hand. It comes after the bow because the first cap's
    // record was removed and the new one added at the end.
    EXPECT_EQ(outfit->GetAccessories()[1].info.Joint, OName("hand"));
    owner->QueueDelete();
  }
}

TEST_F(CoOutfitTest, TheFakeOwnerClassSelectsClassAccessories) {
  const RsRef<Outfit> picky = AddOutfit(
      "Outfit{Accessories=[AccessoryInfo{AccessoryName=Crown;Joint=head;CharacterSpecific=Vessa;},"
      "AccessoryInfo{AccessoryName=Scarf;Joint=hand;}];}");
  // No fake class is set here, and the owner does not count as Vessa, so the crown is dropped
  // while the scarf, which names no class, stays.
  CoOutfit* plain = Dressed(picky);
  EXPECT_EQ(AccessoryNames(plain), (std::vector<std::string>{"Scarf"}));
  CoOutfit* faked = Dressed(rig, [&](CoOutfit& o) {
    o.Outfit = picky;
    o.FakeOwnerClass = OName("Vessa");
  });
  EXPECT_EQ(AccessoryNames(faked), (std::vector<std::string>{"Crown", "Scarf"}));
}

TEST_F(CoOutfitTest, SetUpNeedsAMeshAndASkeletonAndStrippingRemovesTheAccessories) {
  const RsRef<Outfit> hats = AddOutfit("Outfit{Accessories=[AccessoryInfo{AccessoryName=Hat;Joint=head;}];}");
  // The null rig handle makes Dressed leave the skeleton out; the transform and mesh are still
  // there, so the missing skeleton alone decides the result.
  CoOutfit* bare = Dressed(RsRef<Rig>(), [&](CoOutfit& o) { o.Outfit = hats; });
  EXPECT_FALSE(bare->GetCurrentOutfit().IsValid()) << "no skeleton: not set up";

  CoOutfit* outfit = Dressed(hats);
  ASSERT_EQ(outfit->GetAccessories().Count(), 1u);
  Entity* hat = const_cast<EntityRef&>(outfit->GetAccessories()[0].entity).Get();
  // A null outfit strips the character, yet the alias passed with it is still stored, so the two
  // are independent.
  outfit->ApplyOutfit(RsRef<Outfit>(), OName("Zuzirez_Pumpkin"));
  EXPECT_EQ(outfit->GetAccessories().Count(), 0u);
  EXPECT_TRUE(hat->IsDeleteQueued());
  EXPECT_EQ(outfit->GetCostumeAlias(), OName("Zuzirez_Pumpkin"));
}

TEST_F(CoOutfitTest, TheHandPropHangsOnRtPropAndIsDeletedWithoutThatJoint) {
  PrototypeRef pail(FindPrototypeByName("OutfitPail"));
  // No outfit is set in this test: the prop comes from DefaultCandyPail alone and does not need
  // one.
  CoOutfit* withJoint = Dressed(propRig, [&](CoOutfit& o) { o.DefaultCandyPail = pail; });
  Entity* prop = withJoint->GetHandProp();
  ASSERT_NE(prop, nullptr);
  EXPECT_EQ(prop->GetName(), OName("Candy Pail"));
  EXPECT_FALSE(prop->IsDeleteQueued());

  // Attaching the same prototype again is no shortcut: a new entity is spawned and the old one is
  // queued for deletion.
  withJoint->AttachHandProp(pail);
  EXPECT_TRUE(prop->IsDeleteQueued()) << "the old pail goes";
  EXPECT_NE(withJoint->GetHandProp(), prop);

  // This rig has no Rt_Prop joint, so no prop is left on the character.
  CoOutfit* without = Dressed(rig, [&](CoOutfit& o) { o.DefaultCandyPail = pail; });
  EXPECT_EQ(without->GetHandProp(), nullptr);
}

// Counts hide and unhide messages.
class HideCounter : public RTTIObject {
public:
  void HandleMessage(Message* message) override {
    // IsA also accepts types derived from HideMessage; other messages leave the count alone.
    if (IsA(message->GetType(), HideMessage::GetStaticType())) ++hides;
  }
  int hides = 0;
};

TEST_F(CoOutfitTest, HidingReachesEveryAccessoryAndThePail) {
  const RsRef<Outfit> hats = AddOutfit(
      "Outfit{Accessories=[AccessoryInfo{AccessoryName=Hat;Joint=head;},AccessoryInfo{AccessoryName=Cape;Joint=spine;}];}");
  PrototypeRef pail(FindPrototypeByName("OutfitPail"));
  CoOutfit* outfit = Dressed(propRig, [&](CoOutfit& o) {
    o.Outfit = hats;
    o.DefaultCandyPail = pail;
  });
  ASSERT_EQ(outfit->GetAccessories().Count(), 2u);
  // The pail is not among the accessory records, so it is added by hand as the third receiver.
  std::vector<Entity*> receivers{const_cast<EntityRef&>(outfit->GetAccessories()[0].entity).Get(),
                                 const_cast<EntityRef&>(outfit->GetAccessories()[1].entity).Get(),
                                 outfit->GetHandProp()};
  HideCounter counters[3];
  for (size_t i = 0; i < receivers.size(); ++i) {
    ASSERT_NE(receivers[i], nullptr);
    receivers[i]->AddListener(&counters[i]);
  }
  Message* hide = new HideMessage;
  // The message goes to the owner only. A count of exactly 1 on each receiver shows that it was
  // passed on, and not twice.
  SendMessage(&hide, owner);
  for (size_t i = 0; i < receivers.size(); ++i) {
    EXPECT_EQ(counters[i].hides, 1) << i;
    // The counters live on the stack, so they have to be unhooked before the test returns and the
    // entities outlast them.
    receivers[i]->RemoveListener(&counters[i]);
  }
}

TEST_F(CoOutfitTest, ScriptsReadTheCostumeAliasAndAnEmptyOutfitNameStrips) {
  RegisterOutfitScriptBindings();
  lua_State* state = luaL_newstate();
  // The table stays at the top of the stack while the loop fills it: each push puts a function
  // above it, and lua_setfield at -2 stores and pops that function. lua_setglobal finally pops the
  // table itself.
  lua_newtable(state);
  for (u32 i = 0; i < g_gameScriptBindings.EntryCount(); ++i) {
    lua_pushcfunction(state, g_gameScriptBindings.entries[i].function);
    lua_setfield(state, -2, g_gameScriptBindings.entries[i].name);
  }
  lua_setglobal(state, "game");
  const RsRef<Outfit> hats = AddOutfit("Outfit{Accessories=[AccessoryInfo{AccessoryName=Hat;Joint=head;}];}");
  CoOutfit* outfit = Dressed(hats);
  outfit->ApplyOutfit(hats, OName("Zuzirez_Pumpkin"));
  // An entity without components, for asking about an alias where there is no outfit.
  Entity* bare = Entity::Create(Name(), world, domain);
  // Scripts get entities as light userdata, which is a plain pointer: Lua neither owns nor frees
  // them.
  lua_pushlightuserdata(state, owner);
  lua_setglobal(state, "e");
  lua_pushlightuserdata(state, bare);
  lua_setglobal(state, "bare");
  // "#n" and the strings the call returned.
  auto results = [&](const char* call) {
    const int top = lua_gettop(state);
    if (luaL_dostring(state, (std::string("return ") + call).c_str()) != 0) return std::string("error");
    std::string out = "#" + std::to_string(lua_gettop(state) - top);
    for (int i = top + 1; i <= lua_gettop(state); ++i) out += std::string(",") + lua_tostring(state, i);
    lua_settop(state, top);
    return out;
  };
  EXPECT_EQ(results("game.GetZuzirezAlias(e)"), "#1,Zuzirez_Pumpkin");
  EXPECT_EQ(results("game.GetZuzirezAlias(bare)"), "#0");
  // One argument too many makes the binding return nothing, even though the entity has an alias.
  EXPECT_EQ(results("game.GetZuzirezAlias(e, 1)"), "#0");
  EXPECT_EQ(results("game.SetOutfit(e, \"\")"), "#0");
  EXPECT_FALSE(outfit->GetCurrentOutfit().IsValid());
  EXPECT_EQ(outfit->GetAccessories().Count(), 0u);
  lua_close(state);
}

}  // namespace

// ---- Attachment points, skinned accessories, class materials --------------------------

TEST_F(CoOutfitTest, AccessoriesClaimFreeAttachmentPointsFallBackToJointsAndGiveThePointsBack) {
  // The table type has to be registered before its descriptor is used to read the text below.
  RegisterAttachmentPointTableType();
  // The hash table maps a point's name to indices into AttachmentPoints, so "Crown" leads to entry
  // 0, which sits on the head joint.
  const char* text = "AttachmentPointTable{IndexHashTable={Crown=[0];};AttachmentPoints=[<head,<0,0.5,0>,<0,0,0>>];}";
  TextInputDataStream in(text, u32(std::strlen(text)));
  void* object = nullptr;
  RsTypeOf<AttachmentPointTable>::Descriptor()->ReadText(&object, in);
  ASSERT_NE(object, nullptr);
  points = RsRef<AttachmentPointTable>::FromRow(
      table->AddExternalInstance(RsTypeOf<AttachmentPointTable>::Descriptor(), object));
  // The tiara takes the crown; the halo rolls and finds it taken; the band
  // skips the check and, the point being taken, hangs on the joint; the
  // brooch names a point the table lacks and a joint the rig lacks.
  const RsRef<Outfit> crowned = AddOutfit(
      "Outfit{Accessories=[AccessoryInfo{AccessoryName=Tiara;AttachmentPoint=Crown;Joint=head;},"
      "AccessoryInfo{AccessoryName=Halo;AttachmentPoint=Crown;Joint=head;Probability=0.999;},"
      "AccessoryInfo{AccessoryName=Band;AttachmentPoint=Crown;Joint=head;},"
      "AccessoryInfo{AccessoryName=Brooch;AttachmentPoint=Chest;Joint=chest;}];}");
  // The halo's probability of 0.999 is just below 1, which is what brings in the check for a free
  // point; its roll fails about once in a thousand, so its absence comes from the taken point.
  CoOutfit* outfit = Dressed(crowned);
  auto* skeleton = static_cast<CoSkeleton*>(owner->GetComponentOfType(CoSkeleton::GetStaticType()));
  ASSERT_EQ(AccessoryNames(outfit), (std::vector<std::string>{"Tiara", "Band"}));
  // The claim index is the entry in the point table, so 0 is a real claim and -1 stands for none.
  EXPECT_EQ(outfit->GetAccessories()[0].claimIndex, 0);
  EXPECT_EQ(outfit->GetAccessories()[1].claimIndex, -1) << "on the joint, no claim";
  EXPECT_FALSE(AttachmentSlots::HasFreePoint(skeleton, OName("Crown")));

  // The empty outfit is a different resource, so it is applied without force. Removing the tiara
  // has to free its claim, or the point would stay taken for later outfits.
  outfit->SetOutfit(AddOutfit("Outfit{}"), false);
  EXPECT_TRUE(AttachmentSlots::HasFreePoint(skeleton, OName("Crown"))) << "released with its accessory";
}

TEST_F(CoOutfitTest, ASkinnedAccessoryFollowsTheOwnersSkeletonAtItsOrigin) {
  const RsRef<Outfit> caped = AddOutfit(
      "Outfit{Accessories=[AccessoryInfo{AccessoryName=Cape;Prototype=OutfitHat;Joint=head;Skinned=true;"
      "PosOffset=<0,1,0>;}];}");
  CoOutfit* outfit = Dressed(caped);
  // The owner's flag changes after the cape was spawned, and the copy is made at spawn time. The
  // outfit is therefore forced on again; without force the same outfit would be skipped and the
  // old cape kept.
  mesh->CelShaded = true;
  outfit->SetOutfit(caped, true);
  ASSERT_EQ(outfit->GetAccessories().Count(), 1u);
  Entity* cape = const_cast<EntityRef&>(outfit->GetAccessories()[0].entity).Get();
  ASSERT_NE(cape, nullptr);
  auto* follower = static_cast<CoSkeleton*>(cape->GetComponentOfType(CoSkeleton::GetStaticType()));
  ASSERT_NE(follower, nullptr);
  // The cape has a skeleton of its own, attached to the owner's, and its transform is a direct
  // child of the owner's transform.
  EXPECT_EQ(follower->GetAttachParent(), owner);
  auto* transform = static_cast<CoTransform*>(cape->GetComponentOfType(CoTransform::GetStaticType()));
  ASSERT_NE(transform, nullptr);
  EXPECT_EQ(transform->GetParent(), owner->GetComponentOfType(CoTransform::GetStaticType()));
  EXPECT_TRUE(animtest::Near(transform->GetLocalPosition(), vec3(0, 0, 0))) << "the offset is for joints only";
  auto* capeMesh = static_cast<CoRenderMesh*>(cape->GetComponentOfType(CoRenderMesh::GetStaticType()));
  ASSERT_NE(capeMesh, nullptr);
  EXPECT_TRUE(capeMesh->HasFlag(CoRenderMesh::kFlagSkinned));
  EXPECT_TRUE(capeMesh->CelShaded) << "copied from the owner's mesh";
}

TEST_F(CoOutfitTest, ClassMaterialsApplyToTheirClassAndOutliveTheOutfit) {
  // One material replaced by a weighted draw that always picks, one by the
  // class rule of "Vessa".
  const RsRef<Outfit> dressy = AddOutfit("Outfit{}");
  // The text gives an empty outfit, and the material tables are filled in directly on the
  // resource. This has to happen before Dressed, which applies them.
  Outfit* body = GetOutfit(dressy);
  ASSERT_NE(body, nullptr);
  Array<Tuple<RsRef<Material>, f32>> always;
  // A weight of 1.0 reaches every draw from 0 to 1, so the random choice has a fixed result.
  always.PushBack({M(11), 1.0f});
  body->Materials.Set(M(1), always);
  MaterialOverrides vessa;
  vessa.Insert(M(2), M(22));
  body->CharacterMaterials.Insert(OName("Vessa"), vessa);
  const RsRef<Outfit> plainOutfit = AddOutfit("Outfit{}");

  for (const char* ownerClass : {"Vessa", "Corrum"}) {
    SCOPED_TRACE(ownerClass);
    Dressed(rig, [&](CoOutfit& o) {
      o.Outfit = dressy;
      o.FakeOwnerClass = OName(ownerClass);
    });
    ASSERT_NE(mesh->GetOverrides().Find(M(1)), nullptr);
    EXPECT_EQ(*mesh->GetOverrides().Find(M(1)), M(11));
    const bool isVessa = std::string(ownerClass) == "Vessa";
    // Corrum has no entry in CharacterMaterials, so M(2) is overridden for Vessa alone, while the
    // weighted M(1) applies to both classes.
    ASSERT_EQ(mesh->GetOverrides().Find(M(2)) != nullptr, isVessa);
    if (isVessa) {
      EXPECT_EQ(*mesh->GetOverrides().Find(M(2)), M(22));
    }

    auto* outfit = static_cast<CoOutfit*>(owner->GetComponentOfType(CoOutfit::GetStaticType()));
    // The plain outfit has no materials of its own, so whatever overrides remain afterwards were
    // left by the first outfit.
    outfit->SetOutfit(plainOutfit, false);
    EXPECT_EQ(mesh->GetOverrides().Find(M(1)), nullptr) << "the weighted overrides go with their outfit";
    EXPECT_EQ(mesh->GetOverrides().Find(M(2)) != nullptr, isVessa) << "class overrides stay";
  }
}
