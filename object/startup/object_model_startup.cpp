#include "object/startup/object_model_startup.h"

#include "core/random/perlin_noise.h"
#include "object/curves/attribute_modifier.h"
#include "object/entity/co_transform.h"
#include "object/entity/component.h"
#include "object/entity/domain.h"
#include "object/entity/entity.h"
#include "object/entity/message.h"
#include "object/prototype/prototype.h"
#include "object/prototype/rtti_prototype.h"
#include "object/reflection/rtti_object.h"
#include "object/reflection/rtti_type.h"
#include "object/simulation/action.h"
#include "object/simulation/state_machine.h"

namespace {

// Readers everywhere may take these records as built; their parents are
// built on the way.
RTTIType* (*const kStartupTypeRecords[])() = {
    &RTTIObject::GetStaticType,
    &Message::GetStaticType,
    &RTTIPrototype::GetStaticType,
    &AbstractPrototypeBase::GetStaticType,
    &AttributeModifier::GetStaticType,
    &FloatAttributeModifier::GetStaticType,
    &Vec2AttributeModifier::GetStaticType,
    &Vec3AttributeModifier::GetStaticType,
    &Vec4AttributeModifier::GetStaticType,
    &NameAttributeModifier::GetStaticType,
    &StringAttributeModifier::GetStaticType,
    &BoolAttributeModifier::GetStaticType,
    &CoTransform::GetStaticType,
    &DummyMessage::GetStaticType,
    &Prototype::GetStaticType,
    &Entity::GetStaticType,
    &KW::State::GetStaticType,
    &Component::GetStaticType,
    &SimulationStatusMessage::GetStaticType,
    &KilledMessage::GetStaticType,
    &TeamChangedMessage::GetStaticType,
    &TeamMateAddedMessage::GetStaticType,
    &TeamMateRemovedMessage::GetStaticType,
    &PhysicsStateChanged::GetStaticType,
    &PhysicsStopRootMotion::GetStaticType,
    &ResourceChangedMessage::GetStaticType,
    &InteractionMessage::GetStaticType,
    &BeginImpactReflexMessage::GetStaticType,
    &EndImpactReflexMessage::GetStaticType,
    &Action::GetStaticType,
    &Domain::GetStaticType,
};

}  // namespace

void RegisterObjectModel() {
  static bool registered = false;
  if (registered) return;
  registered = true;
  // The records come first: every later step may create or name objects.
  for (RTTIType* (*getStaticType)() : kStartupTypeRecords) getStaticType();
  DefaultDomainName();
  RegisterAttributeModifiers();
  // The flicker noise, built now so that it is only read once threads run.
  GlobalPerlinNoise(0);
  RegisterDomainScriptBindings();
}
