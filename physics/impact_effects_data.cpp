/*
 * Builds the attribute list through which reflection reads and writes an ImpactEffectsData.
 */
#include "physics/impact_effects_data.h"

#include "core/containers/array.h"
#include "object/reflection/typed_attribute.h"
#include "object/values/compound_value_kinds.h"
#include "object/values/reference_value_kinds.h"

Array<Attribute*>* ImpactEffectsData::GetAttributes() {
  return ClassAttributeList<ImpactEffectsData>([](Array<Attribute*>& list) {
    using D = ImpactEffectsData;
    // Effects and Sound go through their accessors, so a reflected write runs the setter and
    // raises Changed; a write by offset would skip that and leave users with the old table or
    // sound.
    AddAttribute(list, new (kMEMTAG_Attribute)
                           AccessorAttribute<RsRef<EffectTable>, D>("Effects", &D::GetEffects, &D::SetEffects))
        ->SetDescription("The effect to play when this projectile hits various objects.");
    AddAttribute(list, new (kMEMTAG_Attribute) AccessorAttribute<SoundCue, D>("Sound", &D::GetSound, &D::SetSound))
        ->SetDescription("The sound to play when this projectile hits an object.");
    // The two floats have no setter to run, so their offsets in the record are enough.
    AddReferenceAttribute<f32>(list, KW_ATTRIBUTE_OFFSET(D, MinImpactSpeed), "MinImpactSpeed")
        ->SetDescription("The minimum speed to generate an impact event.");
    AddReferenceAttribute<f32>(list, KW_ATTRIBUTE_OFFSET(D, MinTimeBetweenImpacts), "MinTimeBetweenImpacts")
        ->SetDescription("The time between impact events.");
  });
}
