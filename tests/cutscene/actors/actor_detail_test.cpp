// A cutscene's actors keep their most detailed level while the play holds
// cutscene mode: the creation command holds the actor's mesh at level 0,
// pins each texture of that level once in the residency manager and gives
// all of it back when the play's timeline goes. The actor is a bound
// entity with a render mesh over a mesh set made in memory.
#include <gtest/gtest.h>

#include "cutscene/actors/actor_creation_commands.h"
#include "cutscene/cutscene.h"
#include "cutscene/cutscene_command.h"
#include "cutscene/cutscene_helpers.h"
#include "cutscene/cutscene_manager.h"
#include "effects/co_render_mesh.h"
#include "object/entity/co_transform.h"
#include "object/entity/domain.h"
#include "object/entity/entity.h"
#include "object/simulation/simulation_manager.h"
#include "object/simulation/simulation_world.h"
#include "resource/clumps/clump.h"
#include "tests/render/scene/scene_resources.h"

namespace {

Name DetailName(const char* text) { return Name::Intern(text, kNAME_Copy); }

class CreatedActorDetail : public SceneResourceTest {
protected:
  void SetUp() override {
    SceneResourceTest::SetUp();
    RegisterCutsceneCommandTypes();
    CoTransform::GetStaticType();
    CoRenderMesh::GetStaticType();
    world = new SimWorld(WORLD_Game);
    simulation.AddWorld(world);
    SimulationManager::SetGlobal(&simulation);
    CutsceneManager::Create();
    helpers = CutsceneHelpers::Get();
    ASSERT_NE(helpers, nullptr);
    play.worldIndex = WORLD_Game;
    helpers->SetCurrentCutscene(&play);

    Material* stone = nullptr;
    const RsRef<Material> material = AddMaterial(&stone);
    texture = AddEmptyRow<Texture>();
    stone->textures[0] = texture;
    // Level 0 names the material twice: its texture is pinned once.
    set = AddSet({{material, material}, {material}});
  }
  void TearDown() override {
    helpers->SetCurrentCutscene(nullptr);
    CutsceneManager::Destroy();
    SimulationManager::SetGlobal(nullptr);
    FlushDestroyedComponents();
    SceneResourceTest::TearDown();
  }

  // A bound actor whose mesh asks for its coarse level.
  Entity* Lamp() {
    Entity* entity = Entity::Create(DetailName("DetailTestLamp"), world, &domain);
    entity->AddComponentOfType(CoTransform::GetStaticType());
    auto* mesh = static_cast<CoRenderMesh*>(entity->AddComponentOfType(CoRenderMesh::GetStaticType()));
    mesh->instance.SetMeshSet(set);
    mesh->instance.SetLOD(1);
    play.AddNamedEntity(entity, DetailName("^Lamp"));
    return entity;
  }
  static MeshInstance& InstanceOf(Entity* entity) { return entity->GetComponent<CoRenderMesh>()->instance; }
  u32 Pins() const { return ResidencyManager::GetCountWord(texture.Handle()); }

  Domain domain;
  SimulationManager simulation;
  SimWorld* world = nullptr;
  CutsceneHelpers* helpers = nullptr;
  Cutscene play;
  RsRef<Texture> texture;
  RsRef<MeshSet> set;
};

}  // namespace

TEST_F(CreatedActorDetail, InCutsceneModeTheActorIsHeldAtItsTopLevelWithItsTexturesPinnedOnceUntilThePlayEnds) {
  Entity* lamp = Lamp();
  const u32 before = Pins();
  play.inCutsceneMode = true;
  {
    CcCreateEntity create;
    // As the timeline's copies are: with their type record.
    create.Type = CcCreateEntity::GetStaticType();
    create.ActorName = DetailName("^Lamp");
    create.SnapToGround = false;
    create.started = true;
    create.Start();
    ASSERT_EQ(create.GetActor(), lamp);
    EXPECT_EQ(InstanceOf(lamp).forcedTopLODCount, 1u);
    EXPECT_EQ(InstanceOf(lamp).GetRequestedLOD(), 0);
    EXPECT_EQ(Pins(), before + 1) << "a texture of two materials is pinned once";
    ASSERT_NE(create.GetActorClump(), nullptr);
    EXPECT_GT(create.GetActorClump()->GetRefCount(), 0);
  }
  // The actor was found, so it stays: its count goes back, its pins go.
  EXPECT_FALSE(lamp->IsDeleteQueued());
  EXPECT_EQ(InstanceOf(lamp).forcedTopLODCount, 0u);
  EXPECT_EQ(Pins(), before);
  play.inCutsceneMode = false;
}

TEST_F(CreatedActorDetail, OutsideCutsceneModeOrWhenAskedNotToTheLevelIsLeftToTheFrame) {
  const struct {
    const char* what;
    bool cutsceneMode;
    bool dontForce;
  } cases[] = {{"no cutscene mode", false, false}, {"DontForceTopLOD", true, true}};
  Entity* lamp = Lamp();
  const u32 before = Pins();
  for (const auto& c : cases) {
    play.inCutsceneMode = c.cutsceneMode;
    CcCreateEntity create;
    // As the timeline's copies are: with their type record.
    create.Type = CcCreateEntity::GetStaticType();
    create.ActorName = DetailName("^Lamp");
    create.SnapToGround = false;
    create.DontForceTopLOD = c.dontForce;
    create.started = true;
    create.Start();
    ASSERT_EQ(create.GetActor(), lamp) << c.what;
    EXPECT_EQ(InstanceOf(lamp).forcedTopLODCount, 0u) << c.what;
    EXPECT_EQ(InstanceOf(lamp).GetRequestedLOD(), 1) << c.what;
    EXPECT_EQ(Pins(), before) << c.what;
  }
  play.inCutsceneMode = false;
}
