/*
 * Describes the Stance record to the reflection and resource systems, so that its fields can be
 * read from and written to attribute text and a loaded stance fetched by name. RegisterStanceType
 * comes first: it gets the attribute list built from StanceTable and hands the registry the
 * descriptor, the list's getter and the text functions. From then on StanceFromName turns a name
 * into a handle and GetStance turns the handle into an object, both passing the same descriptor as
 * the type. The attack and death accessors hold no data of their own and work on the first entries
 * of two lists.
 */
#include "anim/resource/stance.h"

#include "anim/resource/anim_resource.h"
#include "anim/resource/tuple_list_kind.h"
#include "effects/effect_ref.h"
#include "object/reflection/container_kinds.h"
#include "object/reflection/enum_kinds.h"
#include "object/reflection/record_resource_text.h"
#include "object/reflection/typed_attribute.h"
#include "object/values/compound_value_kinds.h"
#include "object/values/reference_value_kinds.h"
#include "physics/simulation_data_ref.h"
#include "resource/instances/rs_instance_mgr.h"
#include "resource/instances/rs_loading.h"
#include "resource/names/rs_name_resolver.h"
#include "resource/types/rs_descriptor_registry.h"
#include "resource/types/rs_object_manager.h"
#include "resource/types/rs_type_descriptor.h"

// Serves StopAnims and RangedAttackAnims. Both specializations have to stand before StanceTable,
// whose attribute templates would otherwise pick the generic list kind and lose the check for an
// opening '['.
template <>
struct ValueKind<Array<Stance::TimedAnim>> : TupleListKind<Stance::TimedAnim> {};
template <>
struct ValueKind<Array<Stance::IdleAnim>> : TupleListKind<Stance::IdleAnim> {};

namespace {

// Declared ahead of the descriptor, which stores its address.
RsObjectManager<Stance> g_stanceManager(kMEMTAG_AnimRuntime);

// The record's size in the stored 32-bit layout; it seeds the type hash.
constexpr u32 kStanceObjectSize = 336;

// The address of this object stands for the type in name lookup, loading and registration, so a
// second copy would not be interchangeable with it. RsTypeOf hands out the same pointer.
RsTypeDescriptor g_stanceDescriptor{"Stance",
                                    "Stnce",
                                    "Animations for a character's locomotion state",
                                    kStanceObjectSize,
                                    kRSC_Animation,
                                    0,
                                    0,
                                    kRSK_Text,
                                    &g_stanceManager};

// A null description leaves the attribute without one, as for JumpAnim or BreatheScale.
template <class T>
void Add(Array<Attribute*>& list, s32 offset, const char* name, const char* description) {
  auto* attribute = AddReferenceAttribute<T>(list, offset, name);
  if (attribute != nullptr && description != nullptr) attribute->SetDescription(description);
}

// Registers a whole fixed array as one attribute keyed by MoveDirection. The offset is that of
// element 0, so the field must be a plain array of exactly kMoveDirectionCount elements of type T.
template <class T>
void AddByDirection(Array<Attribute*>& list, s32 offset, const char* name, const char* description) {
  auto* attribute = AddAttribute(list, new (kMEMTAG_Attribute) ArrayAttribute<T>(
                                           kMoveDirectionCount, name, EnumKeyOf<MoveDirection>(), offset));
  if (attribute != nullptr) attribute->SetDescription(description);
}

// Takes member functions in place of an offset, so reading the attribute from text goes through
// the setter and writing it through the getter.
void AddAccessor(Array<Attribute*>& list, const char* name, Stance::AnimRef (Stance::*getter)() const,
                 void (Stance::*setter)(const Stance::AnimRef&), const char* description) {
  auto* attribute =
      AddAttribute(list, new (kMEMTAG_Attribute) AccessorAttribute<Stance::AnimRef, Stance>(name, getter, setter));
  if (attribute != nullptr) attribute->SetDescription(description);
}

// Expands to two arguments, the field's offset and its name as text. The stored attribute name is
// therefore the C++ field name, and renaming a field turns the old name in existing stance text
// into an unknown attribute.
#define KW_STANCE(member) KW_ATTRIBUTE_OFFSET(Stance, member), #member

// A field without a row here is neither read nor written as text. The type given in a row must
// match the field's type, since the attribute is handed only an offset to reach it by.
void StanceTable(Array<Attribute*>& list) {
  using Ref = Stance::AnimRef;
  using Refs = Array<Ref>;
  Add<Ref>(list, KW_STANCE(StartAnim), "An anim to play when starting the stance. Not supported in all stances.");
  Add<Ref>(list, KW_STANCE(EndAnim), "An anim to play when ending the stance. Not supported in all stances.");
  Add<Name>(list, KW_STANCE(StartEndJoint), "The joint on which to play the start and end animations.");
  Add<Ref>(list, KW_STANCE(BreatheAnim),
           "The animation to play while the charcter is standing still, but not playing an idle.");
  Add<Refs>(list, KW_STANCE(ForwardAnims),
            "Forward movement animations. Must be listed in order from slowest to fastest.");
  Add<Refs>(list, KW_STANCE(BackwardAnims),
            "Backward movement animations. Must be listed in order from slowest to fastest.");
  Add<Refs>(list, KW_STANCE(StrafeLeftAnims),
            "Strafe left animations. Must be listed in order from slowest to fastest.");
  Add<Refs>(list, KW_STANCE(StrafeRightAnims),
            "Strafe left animations. Must be listed in order from slowest to fastest.");
  Add<Refs>(list, KW_STANCE(TurnRightAnims), "Turn left animations. Must be listed in order from slowest to fastest.");
  Add<Refs>(list, KW_STANCE(TurnLeftAnims), "Turn left animations. Must be listed in order from slowest to fastest.");
  Add<Refs>(list, KW_STANCE(MovingTurnRightAnims), "Turn right anims to play while moving at different speeds.");
  Add<Refs>(list, KW_STANCE(MovingTurnLeftAnims), "Turn right anims to play while moving at different speeds.");
  Add<Ref>(list, KW_STANCE(LoopingTurnAnim), "A looping turn anim for short turns.");
  Add<Array<Stance::TimedAnim>>(list, KW_STANCE(StopAnims),
                                "Stopping anims, and the fraction in the walk/run anim to play them");
  Add<Array<Stance::IdleAnim>>(list, KW_STANCE(IdleAnims),
                               "Idle animations with probability to play and a bool for headtracking");
  Add<Array<Stance::TimedAnim>>(list, KW_STANCE(RangedAttackAnims),
                                "Ranged Attack anims, and the distance at which to play them");
  Add<Refs>(list, KW_STANCE(DeathAnims), "Anims to randomly play when killed.");
  Add<Ref>(list, KW_STANCE(GetUpFromBackAnim),
           "The anim to play when getting up from ragdoll and you're on your back.");
  Add<Ref>(list, KW_STANCE(GetUpFromBellyAnim),
           "The anim to play when getting up from ragdoll and you're on your belly.");
  AddByDirection<Ref>(list, KW_STANCE(StaggerAnims),
                      "The anims to play hit by a staggering attack from different directions.");
  AddByDirection<Ref>(list, KW_STANCE(FlinchAnims),
                      "The anims to play hit by a flinching attack from different directions.");
  Add<Ref>(list, KW_STANCE(FlailForwardAnim), "The anim to play while flying through the air when hit from the back.");
  Add<Ref>(list, KW_STANCE(FlailForwardTransitionAnim),
           "The anim to play when you hit the ground while flailing forwards.");
  Add<Ref>(list, KW_STANCE(FlailBackwardAnim),
           "The anim to play while flying through the air when hit from the back.");
  Add<Ref>(list, KW_STANCE(FlailBackwardTransitionAnim),
           "The anim to play when you hit the ground while flailing backward.");
  Add<Ref>(list, KW_STANCE(BraceAgainstAirAnim),
           "The anim to play bracing against a strong wind/breath (from the front).");
  Add<Ref>(list, KW_STANCE(JumpAnim), nullptr);
  Add<Range<f32>>(list, KW_STANCE(JumpWindow), nullptr);
  Add<Ref>(list, KW_STANCE(StunnedAnim), "The anim to play when a character is stunned.");
  Add<Ref>(list, KW_STANCE(OverlayAnim), "An optional animation to play over top of the other locomotion animations.");
  Add<Name>(list, KW_STANCE(OverlayJoint), "The joint on which to play the overlay animation.");
  Add<AnimationPriority>(list, KW_STANCE(OverlayAnimPriority), "The priority at which to play the overlay animation.");
  Add<vec3>(list, KW_STANCE(JumpFinalVelocity), "Velocity set on the CoPhysics when jump is finished");
  Add<vec3>(list, KW_STANCE(JumpFinalAngularVelocity), "Angular Velocity set on the CoPhysics when jump is finished");
  Add<Ref>(list, KW_STANCE(FakeTurnLeftAnim), "Animation to play while procedurally turning left");
  Add<Ref>(list, KW_STANCE(FakeTurnRightAnim), "Animation to play while procedurally turning right");
  Add<Ref>(list, KW_STANCE(Running180Anim), nullptr);
  // Effect in the template argument is the global class. Inside Stance the field of the same name
  // hides it, which is why the header spells it ::Effect.
  Add<RsRef<Effect>>(list, KW_STANCE(Effect), "Effect played while in this stance.");
  Add<RsRef<SimulationData>>(list, KW_STANCE(SimOverride), "Overrides or adds a CoSimulation in this stance");
  Add<bool>(list, KW_STANCE(EnableHeadTracking), "Enables or disables head tracking while in this stance.");
  Add<bool>(list, KW_STANCE(EnableLegIK), "Enables or disables leg IK while in this stance.");
  AddByDirection<f32>(list, KW_STANCE(GroundSpeedOverrides),
                      "Set the movement speed in each direction to override the regular movement speed.");
  Add<f32>(list, KW_STANCE(BreatheOffset), nullptr);
  Add<f32>(list, KW_STANCE(BreatheScale), nullptr);
  // AttackAnim shares storage with RangedAttackAnims, so their order in the text matters. Read
  // first, its entry is lost when the list is read, because TupleListKind empties the array; read
  // second, it replaces entry 0 and leaves the others.
  AddAccessor(list, "AttackAnim", &Stance::GetAttackAnim, &Stance::SetAttackAnim,
              "A slot to hold attack anims that don't fit into the melee structure.");
  AddAccessor(list, "DeathAnim", &Stance::GetDeathAnim, &Stance::SetDeathAnim, "Anims to play when killed.");
}

#undef KW_STANCE

}  // namespace

Stance::Stance() = default;

Array<Attribute*>* Stance::GetAttributes() { return ClassAttributeList<Stance>(&StanceTable); }

bool Stance::HasGroundSpeedOverride() const {
  // Exact comparison works because -1 has an exact float form and untouched entries hold just
  // that. Any other value counts as set, 0 included: a forward override of 0 returns true on the
  // first step.
  for (u32 d = kDIRECTION_Forward; d < kDIRECTION_None; ++d)
    if (GroundSpeedOverrides[d] != -1.0f) return true;
  return false;
}

// Returns the handle of the first pair and ignores its distance. An empty list gives a default
// handle, so the result alone does not tell an empty list from an entry holding such a handle.
Stance::AnimRef Stance::GetAttackAnim() const {
  return RangedAttackAnims.IsEmpty() ? AnimRef() : RangedAttackAnims[0].b;
}

// With {(5.0, X), (10.0, Y)}, setting Z gives {(1.0, Z), (10.0, Y)}: the old distance 5.0 is lost
// even if Z equals X. On an empty list the entry is appended, also for a default handle, so the
// list is not empty afterwards.
void Stance::SetAttackAnim(const AnimRef& animation) {
  const TimedAnim entry{1.0f, animation};
  if (RangedAttackAnims.IsEmpty())
    RangedAttackAnims.PushBack(entry);
  else
    RangedAttackAnims[0] = entry;
}

Stance::AnimRef Stance::GetDeathAnim() const { return DeathAnims.IsEmpty() ? AnimRef() : DeathAnims[0]; }

// Changes entry 0 alone: setting C on {A, B} gives {C, B}, and on an empty list {C}.
void Stance::SetDeathAnim(const AnimRef& animation) {
  if (DeathAnims.IsEmpty())
    DeathAnims.PushBack(animation);
  else
    DeathAnims[0] = animation;
}

RsTypeDescriptor* RsTypeOf<Stance>::Descriptor() { return &g_stanceDescriptor; }

// These wrappers fix the record type, giving the registry plain functions that take untyped object
// pointers.
void WriteStanceText(const void* object, OutputDataStream& stream) { WriteRecordResourceText<Stance>(object, stream); }
void ReadStanceText(void** object, InputDataStream& stream) { ReadRecordResourceText<Stance>(object, stream); }

RsRef<Stance> StanceFromName(const char* name) {
  // Null is tested before the first character is read, and neither case reaches the resolver.
  if (name == nullptr || name[0] == '\0') return RsRef<Stance>();
  return RsRef<Stance>(ResolveResourceIdLocked(name, &g_stanceDescriptor));
}

Stance* GetStance(RsRef<Stance> handle) {
  Rs_InstanceMgr* table = Rs_InstanceMgr::Get();
  // With 100 rows, row 100 is already refused. A null instance table also gives null, so a call
  // made before there is one returns without loading.
  if (!handle.IsValid() || table == nullptr || handle.Row() >= table->GetRowCount()) return nullptr;
  // The cast relies on passing the descriptor whose manager handles Stance objects.
  return static_cast<Stance*>(
      GetResourceInstance(table, handle.Row(), &g_stanceDescriptor, kRsPriority_Blocking, false, true, false));
}

void RegisterStanceType() {
  static bool registered = false;
  if (registered) return;
  // Set before the work, so a call arriving from within the registrations below would return at
  // once.
  registered = true;
  // References to an unregistered type read as invalid handles, so the animation type has to be
  // registered before any stance text is read.
  RegisterAnimResourceType();
  RegisterAnimationPriorityEnum();  // OverlayAnimPriority reads by name
  // Compiled blocks find the list by type: build it now.
  Stance::GetAttributes();
  Rs_DescriptorRegistry::Register(&g_stanceDescriptor, &Stance::GetAttributes, &WriteStanceText, &ReadStanceText);
}
