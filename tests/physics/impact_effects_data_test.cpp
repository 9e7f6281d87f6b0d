/*
 * Reads, copies and writes the impact effects record through its reflected attributes, to pin
 * which writes raise its Changed flag and how its text form looks. The attributes are looked up by
 * name and written from text, as a loader would do it, so the flag is tested along the reflection
 * path and not by plain assignment. The last test checks that the rigid body component exposes the
 * record and which of its own attributes carry the saved flag.
 */
#include "physics/impact_effects_data.h"

#include <gtest/gtest.h>

#include <string>

#include "core/containers/array.h"
#include "core/text/text_input_data_stream.h"
#include "core/text/text_output_data_stream.h"
#include "object/reflection/attribute.h"
#include "object/reflection/object_text.h"
#include "object/values/record_value_kinds.h"
#include "physics/co_physics_rigid_body.h"

namespace {

// The first match wins. A missing name gives null, so callers assert on the result before they use
// it.
const Attribute* Named(const Array<Attribute*>& list, const char* name) {
  for (const Attribute* attribute : list)
    if (std::string(attribute->Name.Text()) == name) return attribute;
  return nullptr;
}

}  // namespace

TEST(ImpactEffectsData, OnlyTheTableAndSoundWritesMarkTheRecordChanged) {
  struct Case {
    const char* attribute;
    const char* text;
    bool changed;
  };
  const Case cases[] = {
      {"Effects", "@", true},  // even a write of the null table
      {"Sound", "Clonk", true},
      {"MinImpactSpeed", "2", false},
      {"MinTimeBetweenImpacts", "0.5", false},
  };
  const Array<Attribute*>& list = *ImpactEffectsData::GetAttributes();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.attribute);
    const Attribute* attribute = Named(list, c.attribute);
    ASSERT_NE(attribute, nullptr);
    // Each case gets a fresh record, because a flag raised by an earlier write would hide a write
    // that fails to raise it.
    ImpactEffectsData data;
    EXPECT_FALSE(data.Changed);
    TextInputDataStream in(c.text);
    attribute->ReadMember(&data, in);
    EXPECT_FALSE(in.HasErrors());
    EXPECT_EQ(data.Changed, c.changed);
  }
}

TEST(ImpactEffectsData, DefaultsReadBackAndACopyKeepsTheChangedFlag) {
  ImpactEffectsData data;
  EXPECT_FALSE(data.GetEffects().IsValid());
  // An unset sound has id -1 and an empty name.
  EXPECT_EQ(data.Sound.EventId, -1);
  EXPECT_TRUE(data.Sound.Name.IsEmpty());

  TextInputDataStream in("ImpactEffectsData{Sound=Thud;MinImpactSpeed=3;MinTimeBetweenImpacts=0.25;}");
  // The reader takes a pointer to the record. It starts at data, and the checks below expect the
  // values to have landed there.
  ImpactEffectsData* read = &data;
  ASSERT_TRUE(ReadRecordText(in, read));
  EXPECT_FALSE(in.HasErrors());
  EXPECT_EQ(std::string(data.GetSound().Name.Text()), "Thud");
  EXPECT_FLOAT_EQ(data.MinImpactSpeed, 3);
  EXPECT_FLOAT_EQ(data.MinTimeBetweenImpacts, 0.25f);

  const ImpactEffectsData copy = data;
  // Reading the Sound field raised the flag in data, and the copy must carry it over.
  EXPECT_TRUE(copy.Changed);
  EXPECT_EQ(copy.Sound.Name, data.Sound.Name);

  TextOutputDataStream out;
  WriteRecordText(out, copy);
  const std::string text(out.CopyText().CStr());
  // Only single fields are searched for, so the test does not depend on their order or on the rest
  // of the text.
  EXPECT_NE(text.find("Sound=Thud;"), std::string::npos) << text;
  EXPECT_NE(text.find("MinImpactSpeed=3;"), std::string::npos) << text;
}

TEST(ImpactEffectsData, TheRigidBodyCarriesItAndNeverSavesItsUniformScale) {
  RegisterRigidBodyComponentTypes();
  const Array<Attribute*>& list = *CoPhysicsRigidBody::GetAttributes();
  const Attribute* impact = Named(list, "ImpactEffects");
  ASSERT_NE(impact, nullptr);
  EXPECT_STREQ(impact->Description, "Set of data for playing impact SFX and VFX.");
  // Every accessor of the component is saved but the scale.
  for (const char* name : {"RigidBody", "Fixed", "Keyframed", "CenterOfMassAtOrigin", "Mass", "Friction",
                           "MaxLinearVelocity", "_UniformScale"}) {
    SCOPED_TRACE(name);
    const Attribute* attribute = Named(list, name);
    ASSERT_NE(attribute, nullptr);
    // One comparison covers both outcomes: the flag must be set for the first seven names and
    // clear for the scale, which is still listed as an attribute.
    EXPECT_EQ((attribute->Flags & kATTR_Saved) != 0, std::string(name) != "_UniformScale");
  }
}
