/*
 * Drives the animation event kinds by hand through Fire, Update and End on a character in a small
 * test world. Fire starts a sound or an effect, or places an entity, and the event instance keeps
 * the handle. Update moves what is attached along with its joint and returns false once there is
 * nothing left to follow, and End stops or removes it where the event's settings say so. The
 * fixture supplies the audio, effects and session hooks these calls rely on and takes them down
 * again after each test.
 */
#include "anim/resource/anim_event_kinds.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "anim/skeleton.h"
#include "tests/audio/test_audio.h"
#include "effects/effect_instance.h"
#include "effects/effect_manager.h"
#include "tests/effects/effect_resources.h"
#include "object/reflection/attribute.h"
#include "object/simulation/hooks/session_hooks.h"
#include "object/simulation/simulation_hooks.h"
#include "tests/anim/attach/skeleton_attach_fixture.h"

namespace {

using animtest::Near;

// A session whose local player (index 0) is one entity.
class OnePlayerSession : public SessionHooks {
public:
  s32 GetLocalPlayerIndex() override { return 0; }
  // Tests point `player` at the owner, or at null, to choose whether the sound's owner counts as
  // the local player.
  Entity* GetPlayerEntity(u32 index) override { return index == 0 ? player : nullptr; }
  Entity* player = nullptr;
};

// The hook is a plain function with no context argument, so what it records has to live in a
// global. It is emptied before each test and before each case that counts calls.
std::vector<std::pair<PoolHandle, Entity*>> g_started;
void RecordStart(const PoolHandle& sound, Entity* owner) { g_started.push_back({sound, owner}); }

class AnimEventKinds : public animtest::SkeletonAttachTest {
protected:
  void SetUp() override {
    SkeletonAttachTest::SetUp();
    RegisterAnimEventKindTypes();
    ResetSoundService();
    // Foot/Step lists its parameters as Surface and player, so "player" has index 1 counting from
    // 0. Foot/Scuff has no parameters, which covers the case where there is nothing to set.
    audio = std::make_unique<TestAudio>(std::initializer_list<TestSound>{
        {"Foot/Step", 1.0f, false, true, -1.0f, "FX", "params=Surface,player"}, {"Foot/Scuff", 1.0f, false, true}});
    EffectManager::Create();
    effects = std::make_unique<EffectResources>();
    lasting = effects->Put("Fx/Particles", EffectResources::kLasting);
    SetSessionHooks(&session);
    g_started.clear();
    world = NewWorld();
    // The character stands at x = 10, away from the origin, so something left unplaced at (0, 0,
    // 0) cannot pass for correctly placed.
    owner = Character(world, vec3(10, 0, 0));
    skeleton = Skel(owner)->GetSkeleton();
  }
  void TearDown() override {
    // The hook and the session are unset first, because the session is a member of this fixture
    // and must not stay installed after it.
    SetAnimSoundStartedHook(nullptr);
    SetSessionHooks(nullptr);
    // The manager goes before the effect resources, and the base fixture is taken down last, after
    // everything set up on top of it.
    EffectManager::Destroy();
    effects.reset();
    audio.reset();
    SkeletonAttachTest::TearDown();
  }
  std::unique_ptr<TestAudio> audio;
  std::unique_ptr<EffectResources> effects;
  RsRef<Effect> lasting;
  // The caller owns the returned event and must delete it.
  static AnimEvent_PlaySound* Sound(const char* cue, const char* joint) {
    auto* event = new AnimEvent_PlaySound;
    event->Sound.Name = Name::Intern(cue);
    event->JointName = Name::Intern(joint);
    return event;
  }
  // Reads the joint's place at the time of the call, so the result changes once the owner is
  // moved. Compare against a saved value to test that something stayed behind.
  vec3 JointPlace(const char* joint) {
    Transform t;
    EXPECT_TRUE(skeleton->GetJointWorldTransformByName(Name::Intern(joint), t));
    return t.position;
  }

  OnePlayerSession session;
  SimWorld* world = nullptr;
  Entity* owner = nullptr;
  Skeleton* skeleton = nullptr;
};

TEST_F(AnimEventKinds, EachKindIsRegisteredWithItsAttributesDefaultsAndDescriptions) {
  struct Expect {
    const char* type;
    std::vector<std::string> own;  // beyond the base's four
  };
  const Expect kinds[] = {
      {"AnimEvent_PlaySound", {"Sound", "StopAtEnd"}},
      {"AnimEvent_SpawnParticles", {"ParticleSystem", "AttachToJoint", "StopOnAnimEnd"}},
      {"AnimEvent_SpawnEntity", {"Prototype", "AttachToJoint", "RotOffsetEuler"}},
      {"AnimEvent_RemoveEntity", {}},
      {"AnimEvent_Footstep", {}},
      {"AnimEvent_GoRagdoll", {}},
  };
  for (const Expect& k : kinds) {
    RTTIType* type = RTTIType::FindByName(Name::Intern(k.type));
    ASSERT_NE(type, nullptr) << k.type;
    EXPECT_TRUE(IsA(type, AnimEvent::GetStaticType())) << k.type;
    const Array<Attribute*>& list = *type->GetAttributes();
    // The count is exact, so an attribute added to a kind fails here until the table lists it.
    // AnimEvent_PlaySound must have 4 + 2 = 6, and the kinds with an empty list just the base's 4.
    EXPECT_EQ(list.Count(), 4u + k.own.size()) << k.type;
    for (const std::string& name : k.own) {
      bool found = false;
      for (const Attribute* a : list) found = found || name == a->Name.Text();
      EXPECT_TRUE(found) << k.type << " " << name;
    }
    // Creating through the type checks its factory as well: one that built a base event would
    // report another type.
    RTTIObject* made = type->CreateObject();
    ASSERT_NE(made, nullptr) << k.type;
    EXPECT_EQ(made->GetType(), type);
    delete made;
  }
  // Returns "?" for an attribute that does not exist and an empty string for one without a
  // description, so the StopAtEnd check below also proves that the attribute is there.
  auto description = [](RTTIType* type, const char* name) -> std::string {
    for (const Attribute* a : *type->GetAttributes())
      if (std::string(a->Name.Text()) == name) return a->Description != nullptr ? a->Description : "";
    return "?";
  };
  EXPECT_EQ(description(AnimEvent_SpawnParticles::GetStaticType(), "AttachToJoint"),
            "If true the fx is parented under the joint. If false the fx stays at the spawn position.");
  EXPECT_EQ(description(AnimEvent_SpawnParticles::GetStaticType(), "StopOnAnimEnd"),
            "True to stop the particles when the animation ends, false to leave them playing");
  EXPECT_EQ(description(AnimEvent_SpawnEntity::GetStaticType(), "AttachToJoint"),
            "If true the prototype is parented under the joint. If false the prototype stays at the spawn position.");
  EXPECT_EQ(description(AnimEvent_PlaySound::GetStaticType(), "StopAtEnd"), "");

  const AnimEvent_PlaySound sound;
  EXPECT_FALSE(sound.StopAtEnd);
  EXPECT_EQ(sound.playerParam, -1);
  const AnimEvent_SpawnParticles particles;
  EXPECT_TRUE(particles.AttachToJoint);
  EXPECT_TRUE(particles.StopOnAnimEnd);
  EXPECT_FALSE(particles.ParticleSystem.IsValid());
  const AnimEvent_SpawnEntity spawn;
  EXPECT_TRUE(spawn.AttachToJoint);
  EXPECT_TRUE(spawn.Prototype.IsEmpty());
}

TEST_F(AnimEventKinds, ClonesCopyTheAttributesButNeverAHandleOrASpawnedEntity) {
  AnimEvent_PlaySound* sound = Sound("Foot/Step", "hand");
  sound->StopAtEnd = true;
  // Fired before cloning so that there is a live handle the clone could wrongly copy. Sharing it
  // would let one instance's End stop another's sound.
  sound->Fire(skeleton, owner);
  ASSERT_TRUE(IsSoundPlaying(sound->sound));
  auto* soundCopy = static_cast<AnimEvent_PlaySound*>(sound->Clone());
  EXPECT_EQ(soundCopy->GetType(), AnimEvent_PlaySound::GetStaticType());
  EXPECT_EQ(soundCopy->Sound.Name, sound->Sound.Name);
  EXPECT_TRUE(soundCopy->StopAtEnd);
  EXPECT_EQ(soundCopy->JointName, sound->JointName);
  // An index of -1 means no sound, and a playerParam of -1 means no parameter has been looked up.
  EXPECT_EQ(soundCopy->sound.index, -1);
  EXPECT_EQ(soundCopy->playerParam, -1);

  AnimEvent_SpawnParticles particles;
  particles.ParticleSystem = lasting;
  particles.StopOnAnimEnd = false;
  particles.Fire(skeleton, owner);
  ASSERT_NE(EffectInstance::Resolve(particles.effect), nullptr);
  auto* particlesCopy = static_cast<AnimEvent_SpawnParticles*>(particles.Clone());
  EXPECT_EQ(particlesCopy->ParticleSystem, particles.ParticleSystem);
  EXPECT_FALSE(particlesCopy->StopOnAnimEnd);
  EXPECT_EQ(EffectInstance::Resolve(particlesCopy->effect), nullptr);

  AnimEvent_SpawnEntity spawn;
  spawn.Prototype = Name::Intern("Lantern");
  spawn.RotOffsetEuler = Euler(0, 90, 0);
  // The entity is put in place directly instead of by Fire, so no prototype called Lantern has to
  // exist.
  spawn.spawned.Assign(Character(world, vec3(0, 0, 0), false));
  auto* spawnCopy = static_cast<AnimEvent_SpawnEntity*>(spawn.Clone());
  EXPECT_EQ(spawnCopy->Prototype, spawn.Prototype);
  EXPECT_EQ(spawnCopy->RotOffsetEuler.y, 90.0f);
  EXPECT_EQ(spawnCopy->spawned.GetHandle(), -1);
  // Clone returns heap objects that belong to the caller; the events they were copied from are
  // separate.
  delete soundCopy;
  delete particlesCopy;
  delete spawnCopy;
  delete sound;
}

TEST_F(AnimEventKinds, ASoundFollowsItsJointTellsTheHookAndMarksTheLocalPlayer) {
  struct Case {
    const char* cue;
    bool ownerIsPlayer;
    f32 player;         // the "player" parameter after firing
    bool hasParameter;  // the cue's event has one
  };
  // The parameter becomes 1 for the local player and 0 for another owner. For Foot/Scuff the value
  // is not compared, as the cue has no such parameter and the index must stay -1.
  const Case cases[] = {
      {"Foot/Step", true, 1.0f, true},
      {"Foot/Step", false, 0.0f, true},
      {"Foot/Scuff", true, 0.0f, false},
  };
  SetAnimSoundStartedHook(&RecordStart);
  for (const Case& c : cases) {
    session.player = c.ownerIsPlayer ? owner : nullptr;
    g_started.clear();
    AnimEvent_PlaySound* event = Sound(c.cue, "head");
    event->Fire(skeleton, owner);
    // The instance is looked up once and used again after the move, so the later check is on the
    // same sound and not on a restarted one.
    SoundInstance* playing = SoundInstance::Resolve(event->sound);
    ASSERT_NE(playing, nullptr) << c.cue;
    EXPECT_TRUE(Near(playing->position, JointPlace("head"))) << c.cue;
    ASSERT_EQ(g_started.size(), 1u);
    EXPECT_EQ(g_started[0].first.index, event->sound.index);
    EXPECT_EQ(g_started[0].second, owner);
    EXPECT_EQ(event->playerParam, c.hasParameter ? 1 : -1) << c.cue;
    if (c.hasParameter) {
      EXPECT_EQ(SoundParameter(playing, 1), c.player) << c.cue;
    }

    Place(owner)->SetWorldPosition(vec3(20, 0, 0));
    EXPECT_TRUE(event->Update(skeleton, owner, 0.1f));
    EXPECT_TRUE(Near(playing->position, JointPlace("head"))) << "moved with the joint";
    // The owner goes back to x = 10 so that the next case starts from the same place.
    Place(owner)->SetWorldPosition(vec3(10, 0, 0));
    event->End(skeleton);
    EXPECT_TRUE(IsSoundPlaying(event->sound)) << "without StopAtEnd it plays out";
    SoundInstance::Stop(SoundInstance::Resolve(event->sound), true);
    // The audio is stepped after the stop, before Update is asked whether the sound is still
    // there.
    TestAudio::Step();
    EXPECT_FALSE(event->Update(skeleton, owner, 0.1f)) << "a sound that is gone ends the instance";
    delete event;
  }
}

TEST_F(AnimEventKinds, StopAtEndStopsTheSound) {
  AnimEvent_PlaySound* event = Sound("Foot/Scuff", "");
  event->StopAtEnd = true;
  event->Fire(skeleton, owner);
  SoundInstance* playing = SoundInstance::Resolve(event->sound);
  ASSERT_NE(playing, nullptr);
  EXPECT_TRUE(Near(playing->position, vec3(10, 0, 0))) << "no joint: the owner";
  event->End(skeleton);
  // No audio step comes between End and this check, so the sound must already count as stopped
  // when End returns.
  EXPECT_FALSE(IsSoundPlaying(event->sound));
  delete event;
}

TEST_F(AnimEventKinds, ParticlesStartOnTheJointFollowItWhenAttachedAndStopAtTheEnd) {
  struct Case {
    bool attach;
    bool stopAtEnd;
  };
  // The two flags change together: one effect follows the joint and is stopped by End, the other
  // stays where it started and plays on.
  const Case cases[] = {{true, true}, {false, false}};
  EffectManager* manager = EffectManager::Get();
  for (const Case& c : cases) {
    AnimEvent_SpawnParticles event;
    event.JointName = Name::Intern("head");
    event.ParticleSystem = lasting;
    event.AttachToJoint = c.attach;
    event.StopOnAnimEnd = c.stopAtEnd;
    // The counter runs across cases, so the check is on its increase and not on its total.
    const u64 plays = manager->GetStats().played;
    event.Fire(skeleton, owner);
    EXPECT_EQ(manager->GetStats().played, plays + 1);
    EffectInstance* instance = EffectInstance::Resolve(event.effect);
    ASSERT_NE(instance, nullptr);
    EXPECT_EQ(instance->GetEffect(), event.ParticleSystem);
    EXPECT_EQ(instance->GetScale(), 1.0f);
    EXPECT_EQ(instance->GetMask(), -1);
    EXPECT_EQ(instance->GetOwner(), owner);
    EXPECT_TRUE(Near(instance->GetTransform().position, JointPlace("head")));
    const vec3 start = instance->GetTransform().position;
    const u64 revision = instance->GetChangeStamp();

    Place(owner)->SetWorldPosition(vec3(0, 0, 7));
    EXPECT_TRUE(event.Update(skeleton, owner, 0.1f));
    // An attached effect has its transform written exactly once per Update, which raises the stamp
    // by one. A loose effect must not be touched at all, not even rewritten with the same
    // transform.
    EXPECT_EQ(instance->GetChangeStamp(), revision + (c.attach ? 1 : 0));
    EXPECT_TRUE(Near(instance->GetTransform().position, c.attach ? JointPlace("head") : start)) << c.attach;
    Place(owner)->SetWorldPosition(vec3(10, 0, 0));
    event.End(skeleton);
    EXPECT_EQ(EffectInstance::Resolve(event.effect) == nullptr, c.stopAtEnd);
    // This effect outlives End, so it is stopped by hand. That also shows Update returning false
    // once the effect is gone.
    if (!c.stopAtEnd) {
      EffectHandle::Stop(event.effect, false);
      EXPECT_FALSE(event.Update(skeleton, owner, 0.1f));
    }
  }
  // With no effect set, Fire must return without asking the manager to play anything.
  AnimEvent_SpawnParticles none;
  const u64 plays = manager->GetStats().played;
  none.Fire(skeleton, owner);
  EXPECT_EQ(manager->GetStats().played, plays) << "no effect, nothing started";
}

TEST_F(AnimEventKinds, ASpawnedEntityRidesOnTheJointAndIsQueuedForDeletionAtTheEnd) {
  AnimEvent_SpawnEntity event;
  event.JointName = Name::Intern("hand");
  event.Position = vec3(0, 0, 1);
  Entity* lantern = Character(world, vec3(0, 0, 0), false);
  // The entity is assigned beforehand and no Prototype is set, so Fire has only to place the one
  // it already holds.
  event.spawned.Assign(lantern);
  event.Fire(skeleton, owner);
  // Joint 4 is the rig's "hand".
  ASSERT_EQ(skeleton->GetJointFollowerChildren(4), Place(lantern));
  Transform offset;
  offset.position = vec3(0, 0, 1);
  // The event's Position is an offset in the joint's own frame, so it is combined with the joint's
  // world transform and not simply added to its position.
  EXPECT_TRUE(Near(Place(lantern)->GetWorldPosition(),
                   Transform::Combine(skeleton->GetJointWorldTransform(4), offset).position));
  EXPECT_TRUE(event.Update(skeleton, owner, 0.1f));
  event.End(skeleton);
  // The entity is only queued for deletion, so the pointer can still be read here, while the event
  // drops its own handle at once.
  EXPECT_TRUE(lantern->IsDeleteQueued());
  EXPECT_EQ(event.spawned.GetHandle(), -1);
  EXPECT_FALSE(event.Update(skeleton, owner, 0.1f));

  AnimEvent_SpawnEntity loose;
  loose.AttachToJoint = false;
  Entity* crate = Character(world, vec3(0, 0, 0), false);
  loose.spawned.Assign(crate);
  loose.Fire(skeleton, owner);
  // Without AttachToJoint the crate is moved to the owner's place at (10, 0, 0) but gets no
  // parent, so it will not follow later movement.
  EXPECT_EQ(Place(crate)->GetParent(), nullptr);
  EXPECT_TRUE(Near(Place(crate)->GetWorldPosition(), vec3(10, 0, 0)));
}

TEST_F(AnimEventKinds, AMissingPrototypeIsClearedOnThatInstanceOnly) {
  AnimEvent_SpawnEntity resourceEvent;
  resourceEvent.Prototype = Name::Intern("NoSuchPrototype");
  // The clone plays the part of the running instance and resourceEvent that of the authored event
  // it was made from. Clearing the name on the original would change what later clones are given.
  auto* instance = static_cast<AnimEvent_SpawnEntity*>(resourceEvent.Clone());
  instance->Fire(skeleton, owner);
  EXPECT_TRUE(instance->Prototype.IsEmpty());
  EXPECT_EQ(instance->spawned.GetHandle(), -1);
  EXPECT_FALSE(instance->Update(skeleton, owner, 0.1f));
  EXPECT_EQ(resourceEvent.Prototype, Name::Intern("NoSuchPrototype"));
  delete instance;
}

TEST_F(AnimEventKinds, RemoveEntityQueuesWhatHangsOnTheJointAndMarkersDoNothing) {
  Entity* hat = Character(world, vec3(0, 0, 0), false);
  Transform identity;
  ASSERT_TRUE(skeleton->AttachToJointByName(Place(hat), Name::Intern("head"), &identity));
  AnimEvent_RemoveEntity bare;
  bare.JointName = Name::Intern("hand");
  bare.Fire(skeleton, owner);
  // Only the named joint is searched: the hat hangs on the head, so an event for the hand leaves
  // it alone.
  EXPECT_FALSE(hat->IsDeleteQueued()) << "nothing on the hand";
  AnimEvent_RemoveEntity remove;
  remove.JointName = Name::Intern("head");
  remove.Fire(skeleton, owner);
  EXPECT_TRUE(hat->IsDeleteQueued());
  // Removal is done entirely in Fire, so the first Update already reports the event as finished.
  EXPECT_FALSE(remove.Update(skeleton, owner, 0.1f));

  // The marker kinds start nothing that needs following, so Update ends them straight away too.
  AnimEvent_Footstep step;
  AnimEvent_GoRagdoll ragdoll;
  step.Fire(skeleton, owner);
  ragdoll.Fire(skeleton, owner);
  EXPECT_FALSE(step.Update(skeleton, owner, 0.1f));
  EXPECT_FALSE(ragdoll.Update(skeleton, owner, 0.1f));
}

}  // namespace
