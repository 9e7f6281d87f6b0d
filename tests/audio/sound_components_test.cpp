// The sound components on entities of a game world: the groups a
// CoSoundData keeps loaded, and where a CoSoundEmitter's persistent sound
// sits (its transform, the nearest point of a volume's box or of a spline
// path) and when its position and mute flag reach the sound. The volume and
// the path are small stand-ins installed as world interaction installs the
// real ones.
#include <gtest/gtest.h>

#include <memory>

#include "audio/sound_components.h"
#include "audio/sound_service.h"
#include "core/math/spline.h"
#include "object/entity/co_transform.h"
#include "object/entity/domain.h"
#include "object/entity/entity.h"
#include "object/simulation/simulation_world.h"
#include "tests/audio/test_audio.h"

namespace {

// Runs CoSoundEmitter and CoSoundData on real entities in a SimWorld, with TestAudio supplying the
// single cue "Hum". The fixture installs callbacks that tell an emitter which component types
// count as volume or path and what shape they have. A test builds an emitter with Emitter, moves
// the listener or the transform, calls Update by hand and reads the SoundInstance behind the
// emitter's Handle. Once a sound has started, new positions and mute flags reach it through that
// Update, so a test must call it before checking. The last two tests cover group counting and the
// registered attributes.
Name EmitterTestName(const char* text) { return Name::Intern(text, kNAME_Copy); }

// A box from (-1, 0, -2) to (1, 3, 2) around its entity.
class SoundTestVolume : public CoTransform {
public:
  static constexpr const char* kTypeName = "TestSoundVolume";
  static RTTIType* GetStaticType() {
    // Naming CoTransform as parent type lets this class stand wherever a transform is asked for,
    // and the factory lets Emitter create it from the type alone.
    return StaticTypeRecord<SoundTestVolume>(&CoTransform::GetStaticType, &ClassFactory<SoundTestVolume>,
                                        &RTTIObject::GetAttributes, kMEMTAG_Object);
  }
  SoundTestVolume() { Type = GetStaticType(); }
};

// A straight path along x at z = 5, from x = -10 to 10.
class SoundTestPath : public Component {
public:
  static constexpr const char* kTypeName = "TestSoundPath";
  static RTTIType* GetStaticType() {
    return StaticTypeRecord<SoundTestPath>(&Component::GetStaticType, &ClassFactory<SoundTestPath>, &RTTIObject::GetAttributes,
                                      kMEMTAG_Object);
  }
  // Both points must be in before the rebuild, since two points make one segment, number 0, and
  // its shape depends on both ends.
  SoundTestPath() {
    Type = GetStaticType();
    path.AddPoint(vec3(-10, 0, 5));
    path.AddPoint(vec3(10, 0, 5));
    path.RebuildSegment(0);
  }
  Spline path;
};

// Setup and teardown mirror each other: audio exists before the world and outlives it, because
// emitters that leave with the world still have sounds to stop.
class SoundComponentsTest : public testing::Test {
protected:
  void SetUp() override {
    audio = std::make_unique<TestAudio>(std::initializer_list<TestSound>{{"Hum", 1.0f, true, true}});
    RegisterAudioTypes();
    SoundEmitterShapes shapes;
    // The cast fixes the lambda's deduced return type to a const pointer; without it the lambda
    // would return a plain RTTIType pointer.
    shapes.volumeType = [] { return static_cast<const RTTIType*>(SoundTestVolume::GetStaticType()); };
    shapes.splineType = [] { return static_cast<const RTTIType*>(SoundTestPath::GetStaticType()); };
    // The box is relative to the entity and the same for whatever component is passed; the emitter
    // adds the entity's position itself.
    shapes.volumeBounds = [](Component*) { return Box3(vec3(-1, 0, -2), vec3(1, 3, 2)); };
    // The downcast holds only because splineType above names SoundTestPath as the path type. The
    // result points into the component, so it is valid only as long as the path component lives.
    shapes.splinePath = [](Component* path) { return static_cast<const Spline*>(&static_cast<SoundTestPath*>(path)->path); };
    SetSoundEmitterShapes(shapes);
    CreateKnownDomains();
    world = new SimWorld(WORLD_Game);
    // The listener belongs to the sound service and not to the fixture, so each test puts it back
    // at the origin before it starts.
    Listen(vec3(0, 0, 0));
  }
  void TearDown() override {
    // The world goes first, while domains, shapes and audio are still there for its components.
    // The shapes are cleared only after the destroyed components are flushed, and audio ends last.
    delete world;
    FlushReleasedDomains();
    ShutdownKnownDomains();
    FlushDestroyedComponents();
    SetSoundEmitterShapes(SoundEmitterShapes());
    audio.reset();
  }

  // After the first vector come forward, position, velocity and right; only the position differs
  // between calls.
  static void Listen(const vec3& at) { SetListener3D(vec3(0, 1, 0), vec3(0, 0, 1), at, vec3(0, 0, 0), vec3(1, 0, 0)); }
  Entity* NewEntity() { return Entity::Create(EmitterTestName("Lamp"), world, GetKnownDomain(kKD_Player)); }
  // An emitter of "Hum" on a new entity, with a transform of that class at
  // `at` when one is given.
  CoSoundEmitter* Emitter(RTTIType* transformType, const vec3& at = vec3(0, 0, 0), bool mute = false) {
    Entity* entity = NewEntity();
    auto* emitter = static_cast<CoSoundEmitter*>(CoSoundEmitter::GetStaticType()->CreateObject());
    // Cue name and mute flag are set before attaching, so they are in place whenever the start
    // comes. The transform is added after the emitter, so it is the transform's arrival, not the
    // emitter's, that lets the sound begin.
    emitter->Sound.Name = EmitterTestName("Hum");
    emitter->Mute = mute;
    entity->AddComponent(emitter);
    if (transformType != nullptr) {
      // The cast requires transformType to be CoTransform or a class derived from it.
      auto* transform = static_cast<CoTransform*>(entity->AddComponentOfType(transformType));
      transform->SetWorldPosition(at);
    }
    return emitter;
  }
  static SoundInstance* Sound(CoSoundEmitter* emitter) { return SoundInstance::Resolve(emitter->Handle); }
  // Needs an emitter with a live sound: the resolved pointer is used unchecked, and for an emitter
  // without a transform it is null.
  static bool OwnerMuted(CoSoundEmitter* emitter) {
    return (Sound(emitter)->flags & SoundInstance::kOwnerMuted) != 0;
  }
  static void ExpectNear(const vec3& a, const vec3& b) {
    EXPECT_NEAR(a.x, b.x, 1e-4f);
    EXPECT_NEAR(a.y, b.y, 1e-4f);
    EXPECT_NEAR(a.z, b.z, 1e-4f);
  }

  std::unique_ptr<TestAudio> audio;
  SimWorld* world = nullptr;
};

TEST_F(SoundComponentsTest, AnEmitterPlaysOnlyOnceItsEntityHasATransform) {
  CoSoundEmitter* bare = Emitter(nullptr);
  EXPECT_EQ(Sound(bare), nullptr);
  EXPECT_EQ(GetLiveSoundCount(), 0u);

  CoSoundEmitter* placed = Emitter(CoTransform::GetStaticType(), vec3(4, 0, 0), true);
  SoundInstance* sound = Sound(placed);
  ASSERT_NE(sound, nullptr);
  EXPECT_NE(sound->flags & SoundInstance::kPersistent, 0) << "played persistent";
  // The type of the entity's world serves as the mute group, so muting that group silences the
  // emitters of that world together.
  EXPECT_EQ(sound->muteGroup, s16(WORLD_Game));
  EXPECT_TRUE(OwnerMuted(placed)) << "a muted emitter starts muted";
  EXPECT_FALSE(placed->OnVolume);
  EXPECT_EQ(GetSoundEmitterCount(), 1u) << "the bare one has started nothing";
  EXPECT_EQ(GetPlayingSoundEmitterCount(), 1u);
}

TEST_F(SoundComponentsTest, OnAVolumeTheSoundSitsAtTheBoxPointNearestTheListener) {
  // With the entity at x = 10 the box spans (9, 0, -2) to (11, 3, 2). Clamping the listener to it
  // on each axis gives the expected point: (20, 9, -9) becomes (11, 3, -2).
  CoSoundEmitter* emitter = Emitter(SoundTestVolume::GetStaticType(), vec3(10, 0, 0));
  ASSERT_TRUE(emitter->OnVolume);
  struct Case {
    const char* what;
    vec3 listener;
    vec3 sound;
  };
  const Case cases[] = {
      {"inside: at the listener", vec3(10.5f, 1, -1), vec3(10.5f, 1, -1)},
      {"beside the box: on its nearest face", vec3(0, 1, 0), vec3(9, 1, 0)},
      {"off a corner: at the corner", vec3(20, 9, -9), vec3(11, 3, -2)},
      {"below: on the floor face", vec3(10, -5, 1), vec3(10, 0, 1)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Listen(c.listener);
    emitter->Update(1.0f / 30.0f);
    ExpectNear(Sound(emitter)->position, c.sound);
  }
}

TEST_F(SoundComponentsTest, OnASplineTheSoundSitsAtThePathPointNearestTheListener) {
  CoSoundEmitter* emitter = Emitter(CoTransform::GetStaticType(), vec3(0, 0, 0));
  auto* path = static_cast<SoundTestPath*>(SoundTestPath::GetStaticType()->CreateObject());
  // The path arrives after the sound has started, so the emitter must notice a component added
  // later and switch to following it.
  emitter->GetOwner()->AddComponent(path);
  ASSERT_TRUE(emitter->OnSpline);
  // One listener beside the path and one past each end: the nearest points are (3, 0, 5), (-10, 0,
  // 5) and (10, 0, 5). The entity stands at the origin, so path and world coordinates agree.
  for (const vec3& listener : {vec3(3, 0, 40), vec3(-30, 0, 0), vec3(30, 2, 5)}) {
    Listen(listener);
    emitter->Update(1.0f / 30.0f);
    vec3 nearest;
    ASSERT_GE(path->path.FindClosestPoint(listener, nearest), 0);
    ExpectNear(Sound(emitter)->position, nearest);
    EXPECT_NEAR(nearest.z, 5.0f, 1e-4f) << "on the path, not at the entity";
  }
}

TEST_F(SoundComponentsTest, AStaticEmitterPassesPositionAndMuteOnlyWhenItsTransformMoved) {
  CoSoundEmitter* still = Emitter(CoTransform::GetStaticType(), vec3(2, 0, 0));
  CoSoundEmitter* onVolume = Emitter(SoundTestVolume::GetStaticType(), vec3(0, 0, 0));
  still->Update(1.0f / 30.0f);  // takes the transform's first stamp
  onVolume->Update(1.0f / 30.0f);
  // The request is kept on the emitter; the sound's own flag changes only when an Update passes it
  // on.
  MuteSoundEmitter(still->GetOwner(), true);
  MuteSoundEmitter(onVolume->GetOwner(), true);
  still->Update(1.0f / 30.0f);
  onVolume->Update(1.0f / 30.0f);
  EXPECT_FALSE(OwnerMuted(still)) << "nothing moved";
  EXPECT_TRUE(OwnerMuted(onVolume)) << "a volume's emitter follows the listener every tick";

  // The move makes the next Update pass on the position and, with it, the mute requested earlier,
  // which was held back and not lost.
  still->GetOwner()->GetComponent<CoTransform>()->SetWorldPosition(vec3(6, 0, 0));
  still->Update(1.0f / 30.0f);
  EXPECT_TRUE(OwnerMuted(still));
  ExpectNear(Sound(still)->position, vec3(6, 0, 0));
  // Muting an entity without an emitter, or none, does nothing.
  MuteSoundEmitter(NewEntity(), true);
  MuteSoundEmitter(nullptr, true);
}

TEST_F(SoundComponentsTest, DetachingStopsTheSoundAtOnce) {
  CoSoundEmitter* emitter = Emitter(CoTransform::GetStaticType());
  // Copied out first, because the emitter must not be read once it is destroyed.
  const PoolHandle handle = emitter->Handle;
  ASSERT_TRUE(IsSoundPlaying(handle));
  emitter->GetOwner()->DestroyComponent(emitter);
  EXPECT_FALSE(IsSoundPlaying(handle));
  EXPECT_EQ(GetSoundEmitterCount(), 0u);
  // Stopping and dropping are separate: the instance keeps its slot after the stop, and the step
  // frees it.
  TestAudio::Step();
  EXPECT_EQ(SoundInstance::Resolve(handle), nullptr) << "gone after the next step";
}

TEST_F(SoundComponentsTest, SoundDataKeepsEachListedGroupLoadedWhileAttached) {
  RegisterTestSoundGroup("Street");
  RegisterTestSoundGroup("Lamps");
  auto* data = static_cast<CoSoundData*>(CoSoundData::GetStaticType()->CreateObject());
  // The list is filled before attaching, since attaching loads the groups. Street is listed twice
  // and so counts twice, while the empty name adds nothing.
  data->SoundGroups.PushBack(EmitterTestName("Street"));
  data->SoundGroups.PushBack(EmitterTestName("Lamps"));
  data->SoundGroups.PushBack(EmitterTestName("Street"));
  data->SoundGroups.PushBack(Name());
  Entity* entity = NewEntity();
  entity->AddComponent(data);
  EXPECT_EQ(GetSoundGroupState(EmitterTestName("Street")).refCount, 2);
  EXPECT_EQ(GetSoundGroupState(EmitterTestName("Lamps")).refCount, 1);
  // Detaching releases once per entry, so Street goes from 2 to 0. The queue holds groups and not
  // releases: three releases leave two entries.
  entity->DestroyComponent(data);
  EXPECT_EQ(GetSoundGroupState(EmitterTestName("Street")).refCount, 0);
  EXPECT_EQ(GetSoundGroupState(EmitterTestName("Lamps")).refCount, 0);
  EXPECT_EQ(GetPendingSoundGroupCount(), 2u) << "both wait out the delay";
}

TEST_F(SoundComponentsTest, TheComponentsAreRegisteredWithTheirAttributes) {
  const RTTIType* emitter = RTTIType::FindByName(EmitterTestName("CoSoundEmitter"));
  const RTTIType* data = RTTIType::FindByName(EmitterTestName("CoSoundData"));
  ASSERT_NE(emitter, nullptr);
  ASSERT_NE(data, nullptr);
  EXPECT_EQ(emitter->Parent, Component::GetStaticType());
  EXPECT_EQ(data->Parent, Component::GetStaticType());
  struct Case {
    const RTTIType* type;
    const char* attribute;
    const char* description;
  };
  const Case cases[] = {{emitter, "Sound", "The SoundCue that this emitter should play"},
                        {emitter, "Mute", "(Un)mutes the sound emitter."},
                        {data, "SoundGroups", nullptr}};
  // A null description means that only the attribute's presence is checked, as for SoundGroups.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.attribute);
    const Attribute* found = nullptr;
    for (const Attribute* attribute : *c.type->GetAttributes())
      if (attribute->Name == EmitterTestName(c.attribute)) found = attribute;
    ASSERT_NE(found, nullptr);
    if (c.description != nullptr) EXPECT_STREQ(found->Description, c.description);
  }
}

}  // namespace
