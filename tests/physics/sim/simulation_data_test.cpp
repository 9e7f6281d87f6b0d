/*
 * Checks how simulation data moves between three forms: text, live SimulationData objects, and the
 * compiled pair of packed bytes and a value list. The fixture's tests go through Load, which puts
 * a file under the test's root, resolves it and hands back the object. The compiled tests need no
 * files: they find a single attribute with FindIn, run Compile on a text and then give the result
 * to ApplyCompiled through a cursor. Bytes and values travel together, because numbers go into the
 * first and names into the second.
 */
#include "physics/sim/simulation_data.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "core/text/text_input_data_stream.h"
#include "core/text/text_output_data_stream.h"
#include "object/reflection/attribute.h"
#include "object/reflection/compiled_attributes.h"
#include "object/reflection/object_text.h"
#include "tests/physics/sim/simulation_data_files.h"
#include "tests/resource/files/resource_folder_test.h"
#include "tests/support/log_capture.h"

namespace {

using SimSetup = CoCustomSimulation::Setup;

// Compares interned names, so the key is interned once and each attribute then costs one
// comparison. Null means the list has no such attribute; the table of present and absent names
// relies on that, and other callers assert or dereference the result.
Attribute* FindIn(const Array<Attribute*>& list, const char* name) {
  const Name key = Name::Intern(name);
  for (Attribute* attribute : list)
    if (attribute->Name == key) return attribute;
  return nullptr;
}

// RegisterTypes supplies the type whose descriptor PutSimulationData needs when it mounts a file,
// so Load depends on that registration having run.
class SimulationDataFiles : public ResourceFolderTest {
protected:
  void RegisterTypes() override { RegisterSimulationDataType(); }

  // The name may hold one folder, as in "Sim/Plain": PutSimulationData creates only the directory
  // before the last slash, in a single mkdir. When the file cannot be opened or mounted, the
  // reference passed on here is empty, so callers assert the result before using it.
  SimulationData* Load(const std::string& name, const std::string& text) {
    return GetSimulationData(simtest::PutSimulationData(m_root, name, text));
  }
};

TEST_F(SimulationDataFiles, DataWithoutValuesTakesTheDefaultsAndTheDescriptorIsRegistered) {
  const RsTypeDescriptor* descriptor = RsTypeOf<SimulationData>::Descriptor();
  ASSERT_NE(descriptor, nullptr);
  EXPECT_STREQ(descriptor->Extensions, "SimDt");
  EXPECT_STREQ(descriptor->Description, "Simulation Data");
  EXPECT_EQ(descriptor->CategoryMask, 0x4u);
  EXPECT_EQ(descriptor->Flags, 0x200u);

  // Only BaseJoint is given, so every other value checked below is a default of the data or of the
  // setup.
  SimulationData* data = Load("Sim/Plain", "SimulationData{Setups=[CoCustomSimulation::Setup{BaseJoint=Tail;}];}");
  ASSERT_NE(data, nullptr);
  EXPECT_EQ(data->AnimPriority, kAP_Simulation);
  EXPECT_TRUE(data->RagdollCollision);
  EXPECT_FALSE(data->Debug);
  ASSERT_EQ(data->Setups.Count(), 1u);
  const SimSetup& setup = *data->Setups[0];
  EXPECT_EQ(setup.BaseJoint, Name::Intern("Tail"));
  EXPECT_FALSE(setup.IsHair());
  EXPECT_EQ(setup.ParticleMass, 0.25f);
  EXPECT_EQ(setup.MinLength, 0.5f);
  EXPECT_EQ(setup.HairStraight, 1.0f);
  EXPECT_EQ(setup.WindSpeedMult, -1.0f);
  EXPECT_EQ(setup.HairPoseWeight, -1.0f);
  EXPECT_TRUE(setup.Gravity == vec3(0, -9.8f, 0));
  EXPECT_FALSE(setup.IsLoop);
}

TEST_F(SimulationDataFiles, EachSetupClassReadsOnlyItsOwnAttributes) {
  // Each setup is deliberately given attributes of the other kind: the hair gets PanelStiff, the
  // cloth gets HairRoot and three more hair attributes. The load must still succeed, with those
  // values left out.
  SimulationData* data = Load("Sim/Kinds",
                              "SimulationData{AnimPriority=kAP_Gesture;RagdollCollision=false;Setups=["
                              "CoCustomSimulation::HairSetup{HairRoot=Head;HairStrands=[Pony];"
                              "HairRestConstraints=[[0.5]];PanelStiff=3;},"
                              "CoCustomSimulation::ClothSetup{ClothRoot=Spine;ClothStrands=[Cape,CapeB];PanelStiff=2;"
                              "HairRestConstraints=[[1]];HairPosedConstraints=[[1]];HairPoseWeight=0.3;HairRoot=X;},"
                              "null];}");
  ASSERT_NE(data, nullptr);
  EXPECT_EQ(data->AnimPriority, kAP_Gesture);
  EXPECT_FALSE(data->RagdollCollision);
  // The null entry is no setup.
  ASSERT_EQ(data->Setups.Count(), 2u);
  const SimSetup& hair = *data->Setups[0];
  EXPECT_TRUE(hair.IsHair());
  EXPECT_FALSE(hair.IsCloth());
  EXPECT_EQ(hair.HairRoot, Name::Intern("Head"));
  ASSERT_EQ(hair.HairRestConstraints.Count(), 1u);
  EXPECT_EQ(hair.PanelStiff, 0.0f);  // not a hair attribute
  const SimSetup& cloth = *data->Setups[1];
  EXPECT_TRUE(cloth.IsHair());
  EXPECT_TRUE(cloth.IsCloth());
  // ClothRoot is stored in the field HairRoot. The text sets HairRoot=X after ClothRoot=Spine, so
  // finding Spine here shows that X was skipped and not merely overwritten.
  EXPECT_EQ(cloth.HairRoot, Name::Intern("Spine"));
  // The strands follow the same rule: ClothStrands=[Cape,CapeB] ends up in HairStrands, giving
  // two.
  EXPECT_EQ(cloth.HairStrands.Count(), 2u);
  EXPECT_EQ(cloth.PanelStiff, 2.0f);
  EXPECT_TRUE(cloth.HairRestConstraints.IsEmpty());
  EXPECT_TRUE(cloth.HairPosedConstraints.IsEmpty());
  // The text said 0.3; -1 is the default that the plain setup showed in the test above.
  EXPECT_EQ(cloth.HairPoseWeight, -1.0f);

  // Asks the attribute lists directly, without a load. A derived class's list also finds what the
  // base setup offers, as the WorldConstraints row for cloth shows.
  struct Case {
    Array<Attribute*>* list;
    const char* name;
    bool present;
  } cases[] = {
      {SimSetup::GetAttributes(), "BaseJoint", true},
      {SimSetup::GetAttributes(), "HairRoot", false},
      {CoCustomSimulation::HairSetup::GetAttributes(), "HairPosedConstraints", true},
      {CoCustomSimulation::HairSetup::GetAttributes(), "ClothRoot", false},
      {CoCustomSimulation::ClothSetup::GetAttributes(), "ClothStrands", true},
      {CoCustomSimulation::ClothSetup::GetAttributes(), "ScaleChainLengths", false},
      {CoCustomSimulation::ClothSetup::GetAttributes(), "WorldConstraints", true},
  };
  for (const Case& c : cases) EXPECT_EQ(FindIn(*c.list, c.name) != nullptr, c.present) << c.name;
}

TEST_F(SimulationDataFiles, WritingThenReadingGivesBackEveryRecord) {
  // The records mix real joint names with the empty name "", which has to survive as an empty Name
  // and must not turn into a joint or end the record early.
  SimulationData* data = Load(
      "Sim/Full",
      "SimulationData{Debug=true;RagdollExcluded=[Head,Spine];Setups=[CoCustomSimulation::Setup{"
      "BaseJoint=Tail;FirstJoint=1;LastJoint=3;IsLoop=true;RootDamping=<1,2,3>;MinSteps=2;Steps=7;"
      "RestPosConstraints=[<1,0.5,<0,1,0>>];StickConstraints=[<0,2,0.3,0.9>];"
      "FixedConstraints=[<1,<0,0,1>,0.25,Head>,<2,<0,0,0>,1,\"\">];"
      "PlaneConstraints=[<1,<0,1,0,2>,0.5>];DistanceConstraints=[<2,<1,0,0>,0.4,7>];WorldConstraints=[0,2];"
      "SphereColliders=[<<<0,1,0>,0.2>,Head>,<<<0,0,0>,0.1>,\"\">];"
      "CapsuleColliders=[<<<0,0,0>,<0,1,0>,0.1>,\"\">];PlaneColliders=[<<<0,0,0>,1>,Spine>];"
      "RagdollIncluded=[Spine];}];}");
  ASSERT_NE(data, nullptr);
  TextOutputDataStream out;
  RsTypeOf<SimulationData>::Descriptor()->WriteText(data, out);
  // The reference is the writer's own output, not the text loaded above, so differences in spacing
  // or number format between hand-written and generated text do not matter. It is copied into a
  // string because CopyText returns a temporary.
  const std::string text = out.CopyText().CStr();

  // ReadText gets the address of a null pointer and leaves a new object there. The test owns that
  // object and releases it at the end.
  void* read = nullptr;
  TextInputDataStream in(text.c_str());
  RsTypeOf<SimulationData>::Descriptor()->ReadText(&read, in);
  ASSERT_NE(read, nullptr);
  auto* back = static_cast<SimulationData*>(read);
  TextOutputDataStream again;
  RsTypeOf<SimulationData>::Descriptor()->WriteText(back, again);
  EXPECT_EQ(std::string(again.CopyText().CStr()), text);

  // Equal texts alone would also come out if a value had been lost on the first load and was
  // missing from both writes. These checks compare the second object with the values in the
  // original text.
  ASSERT_EQ(back->Setups.Count(), 1u);
  const SimSetup& setup = *back->Setups[0];
  EXPECT_TRUE(back->Debug);
  EXPECT_EQ(back->RagdollExcluded.Count(), 2u);
  EXPECT_TRUE(setup.IsLoop);
  EXPECT_EQ(setup.Steps, 7);
  ASSERT_EQ(setup.FixedConstraints.Count(), 2u);
  EXPECT_EQ(setup.FixedConstraints[0].d, Name::Intern("Head"));
  EXPECT_TRUE(setup.FixedConstraints[1].d.IsEmpty());
  ASSERT_EQ(setup.SphereColliders.Count(), 2u);
  EXPECT_EQ(setup.SphereColliders[0].a.radius, 0.2f);
  EXPECT_TRUE(setup.SphereColliders[1].b.IsEmpty());
  EXPECT_TRUE(setup.CapsuleColliders[0].b.IsEmpty());
  EXPECT_EQ(setup.PlaneColliders[0].a.b, 1.0f);
  EXPECT_EQ(setup.DistanceConstraints[0].d, 7.0f);
  EXPECT_EQ(setup.PlaneConstraints[0].b.w, 2.0f);
  EXPECT_EQ(setup.WorldConstraints[1], 2u);
  EXPECT_TRUE(setup.RootDamping == vec3(1, 2, 3));
  // Destroyed by hand and then freed with MemFree, in that order, since the destructor still needs
  // the memory. The reference setup points into this object and must not be used afterwards.
  back->~SimulationData();
  MemFree(back);
}

// The compiled form of each record list: a u32 count, the packed fields,
// the names in the value list.
TEST(SimulationDataCompiled, EveryRecordListCompilesToItsPackedSize) {
  // The bytes are 4 for the count plus the records' numbers at 4 bytes each: a RestPosConstraints
  // record has one index, one scalar and a vector of three, so 20, and two records make 44. Names
  // add no bytes but one value each, even the empty one, so two PlaneColliders give two names. A
  // list of names alone is just its 4-byte count.
  struct Case {
    const char* attribute;
    const char* text;
    u32 bytes;
    u32 names;
  } cases[] = {
      {"RestPosConstraints", "[<1,0.5,<0,1,0>>,<2,1,<0,0,0>>]", 4 + 2 * 20, 0},
      {"StickConstraints", "[<0,2,0.3,0.9>]", 4 + 16, 0},
      {"FixedConstraints", "[<1,<0,0,1>,0.25,Head>]", 4 + 20, 1},
      {"PlaneConstraints", "[<1,<0,1,0,2>,0.5>]", 4 + 24, 0},
      {"DistanceConstraints", "[<2,<1,0,0>,0.4,7>]", 4 + 24, 0},
      {"WorldConstraints", "[0,2,3]", 4 + 3 * 4, 0},
      {"SphereColliders", "[<<<0,1,0>,0.2>,Head>]", 4 + 16, 1},
      {"CapsuleColliders", "[<<<0,0,0>,<0,1,0>,0.1>,Head>]", 4 + 28, 1},
      {"PlaneColliders", "[<<<0,1,0>,1>,Spine>,<<<0,0,1>,0>,\"\">]", 4 + 2 * 16, 2},
      {"RagdollExcluded", "[Head,Spine]", 4, 2},
  };
  for (const Case& c : cases) {
    Attribute* attribute = FindIn(*SimSetup::GetAttributes(), c.attribute);
    ASSERT_NE(attribute, nullptr) << c.attribute;
    Array<Any> values;
    Array<u8> bytes;
    TextInputDataStream in(c.text);
    ASSERT_TRUE(attribute->Compile(values, bytes, in)) << c.attribute;
    EXPECT_EQ(bytes.Count(), c.bytes) << c.attribute;
    EXPECT_EQ(values.Count(), c.names) << c.attribute;

    // Applied, the record list holds what the text said.
    SimSetup setup;
    CompiledConsumed consumed;
    // The cursor only points into the two arrays, so both must stay alive and unchanged until the
    // call returns.
    ASSERT_TRUE(attribute->ApplyCompiled(consumed, setup.AttributeBase(),
                                         CompiledCursor{values.Data(), values.Count(), bytes.Data(), bytes.Count()}))
        << c.attribute;
    TextOutputDataStream out;
    // The applied setup is written as text and compiled a second time. Identical bytes mean that
    // the count and the packed numbers passed through the setup unchanged.
    attribute->WriteValue(setup.AttributeBase(), out);
    TextInputDataStream again(out.CopyText().CStr());
    Array<Any> values2;
    Array<u8> bytes2;
    ASSERT_TRUE(attribute->Compile(values2, bytes2, again)) << c.attribute;
    EXPECT_EQ(bytes2.Count(), bytes.Count()) << c.attribute;
    EXPECT_EQ(std::memcmp(bytes2.Data(), bytes.Data(), bytes.Count()), 0) << c.attribute;
  }
}

TEST(SimulationDataCompiled, AValueWithoutItsBracketOrWithAForeignSetupFails) {
  // There is no fixture here to register the types, and the second block compiles a setup by its
  // class name.
  RegisterSimulationDataType();
  {
    // Each block has its own capture, so the single expected message is counted without lines from
    // the other block.
    LogCapture log;
    Attribute* attribute = FindIn(*SimSetup::GetAttributes(), "StickConstraints");
    Array<Any> values;
    Array<u8> bytes;
    TextInputDataStream in("<0,1,0.5,1>");
    EXPECT_FALSE(attribute->Compile(values, bytes, in));
    EXPECT_EQ(log.CountContaining("expected token '[', got something else"), 1);
  }
  {
    LogCapture log;
    Attribute* setups = FindIn(*SimulationData::GetAttributes(), "Setups");
    Array<Any> values;
    Array<u8> bytes;
    // A valid list goes first, so that the failure further down can be put down to the class named
    // there and not to the syntax of the list.
    TextInputDataStream good("[CoCustomSimulation::ClothSetup{PanelStiff=2;}]");
    ASSERT_TRUE(setups->Compile(values, bytes, good));
    SimulationData data;
    CompiledConsumed consumed;
    ASSERT_TRUE(setups->ApplyCompiled(consumed, &data,
                                      CompiledCursor{values.Data(), values.Count(), bytes.Data(), bytes.Count()}));
    ASSERT_EQ(data.Setups.Count(), 1u);
    EXPECT_TRUE(data.Setups[0]->IsCloth());
    EXPECT_EQ(data.Setups[0]->PanelStiff, 2.0f);

    // Fresh arrays keep the failing compile apart from the bytes and values of the good one.
    Array<Any> otherValues;
    Array<u8> otherBytes;
    TextInputDataStream foreign("[CoSimulation{Debug=true;}]");
    EXPECT_FALSE(setups->Compile(otherValues, otherBytes, foreign));
    EXPECT_FALSE(log.lines.empty());
  }
}

// A compiled count is data: one far beyond the bytes left neither sizes
// the array nor reads past the block.
TEST(SimulationDataCompiled, AForgedCountFailsWithoutSizingTheArray) {
  // The flag data picks both the attribute list and the object to apply to: the SimulationData for
  // Setups, a HairSetup for the three record lists.
  struct Case {
    const char* attribute;
    bool data;
  } cases[] = {{"RestPosConstraints", false}, {"WorldConstraints", false}, {"HairRestConstraints", false},
               {"Setups", true}};
  for (const Case& c : cases) {
    Attribute* attribute = FindIn(c.data ? *SimulationData::GetAttributes()
                                         : *CoCustomSimulation::HairSetup::GetAttributes(),
                                  c.attribute);
    ASSERT_NE(attribute, nullptr) << c.attribute;
    Array<u8> bytes;
    // About two thousand million records are claimed while only 8 bytes follow, room for two
    // WorldConstraints and not even one RestPosConstraints record. The number is still positive as
    // a signed 32-bit value, so a test for a negative count would not catch it.
    const u32 count = 0x7FFFFFF0u;
    bytes.Append(reinterpret_cast<const u8*>(&count), 4);
    for (u32 i = 0; i < 8; ++i) bytes.PushBack(0);
    CompiledConsumed consumed;
    // No values are supplied either, so the call has to fail without taking a name from the list.
    const CompiledCursor cursor{nullptr, 0, bytes.Data(), bytes.Count()};
    if (c.data) {
      SimulationData data;
      EXPECT_FALSE(attribute->ApplyCompiled(consumed, &data, cursor)) << c.attribute;
      EXPECT_EQ(data.Setups.Count(), 0u);
    } else {
      CoCustomSimulation::HairSetup setup;
      EXPECT_FALSE(attribute->ApplyCompiled(consumed, setup.AttributeBase(), cursor)) << c.attribute;
      // Capacity is checked and not only the failure, because memory reserved from the claimed
      // count would be the harm even if no record were read. A small allocation of up to 8 is
      // allowed.
      EXPECT_LE(setup.RestPosConstraints.Capacity(), 8u);
      EXPECT_LE(setup.HairRestConstraints.Capacity(), 8u);
    }
  }
}

}  // namespace
