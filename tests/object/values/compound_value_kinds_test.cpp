/*
 * Runs the compound value kinds through the forms an attribute handles: text, compiled bytes or
 * values, and Any holders. The tests look up attributes of CompoundSample by name and pass them
 * the object's base address, from which the attribute finds its own member. A typical case writes
 * a member as text, reads that text into a fresh object, compiles the same text and applies the
 * result to another fresh object, then compares the members. Sound cues have separate tests,
 * because they compile to an entry in the value list where the fixed-size kinds tested here
 * compile to raw bytes.
 */
#include "object/values/compound_value_kinds.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "core/text/text_input_data_stream.h"
#include "core/text/text_output_data_stream.h"
#include "object/reflection/compiled_attributes.h"
#include "object/reflection/object_text.h"
#include "object/reflection/typed_attribute.h"
#include "tests/object/reflection/reflection_fixtures.h"
#include "tests/object/values/compound_fixtures.h"

namespace {

using compoundtest::CompoundSample;

// Takes the attribute's text name, such as "Tint4", and not the member's name. The table-driven
// tests check the result for null so that a misspelt name fails there instead of crashing.
Attribute* CompoundKindAttribute(const char* name) {
  return FindAttribute(compoundtest::N(name), *CompoundSample::GetAttributes());
}

// WriteValue writes the value alone, without the name and equals sign that WriteObjectText adds.
// The text is copied into a std::string, so it outlives the stream.
std::string CompoundKindText(const Attribute* attribute, const CompoundSample& sample) {
  TextOutputDataStream out;
  attribute->WriteValue(sample.AttributeBase(), out);
  return out.CopyText().CStr();
}

// The member's bytes, for bit-for-bit comparisons.
template <class T>
std::string CompoundKindBytes(const T& value) {
  // Takes in any padding of T as well, so it suits types made up entirely of floats, such as the
  // matrix and the sphere compared below.
  return std::string(reinterpret_cast<const char*>(&value), sizeof(T));
}

// Comparing the masked flags with the mask itself demands that both bits are set and ignores the
// others. The accessor attribute Aim still reports the 12 bytes of its vec3 but carries a
// different pair of bits, and Sound records a size of 0.
TEST(CompoundValueKinds, AttributesRecordTheKindsFixedSizes) {
  struct Case {
    const char* name;
    u32 size;
  };
  const Case cases[] = {
      {"Flat", 8},    {"Spread", 8},  {"Count", 8},    {"Cell", 8},     {"Position", 12},
      {"Angles", 12}, {"Time", 12},   {"Tint4", 16},   {"Turn", 16},    {"Colour", 16},
      {"Sphere", 16}, {"Capsule", 28}, {"Box", 32},    {"OrientedBox", 80},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Attribute* a = CompoundKindAttribute(c.name);
    ASSERT_NE(a, nullptr);
    EXPECT_EQ(a->Size, c.size);
    EXPECT_EQ(a->Flags & 0x810000u, 0x810000u);
  }
  const Attribute* aim = CompoundKindAttribute("Aim");
  EXPECT_EQ(aim->Size, 12u);
  EXPECT_EQ(aim->Flags & 0x820000u, 0x820000u);
  EXPECT_EQ(CompoundKindAttribute("Sound")->Flags & 0x1010000u, 0x1010000u);
  EXPECT_EQ(CompoundKindAttribute("Sound")->Size, 0u);
}

// Each kind's text, read back bit for bit, and compiled into exactly its
// bytes.
TEST(CompoundValueKinds, TextAndCompiledFormsOfEveryKind) {
  // The fractions used, such as 2.5, 0.5 and 15.25, are exact in binary, so their short text can
  // be read back to identical bits.
  CompoundSample sample;
  sample.flat = vec2(3, 4);
  sample.position = vec3(1, 2.5f, -3);
  sample.tint4 = vec4(1, 2, 3, 4);
  sample.turn = quat(0, 1, 0, 0);
  sample.colour = Color{1, 0.5f, 0, 1};
  sample.angles = Euler(10, -20, 30);
  sample.spread = Range<f32>{0.5f, 2};
  sample.count = Range<s32>{-1, 7};
  sample.cell = Pair<s32>{3, -4};
  // The arguments are minutes, hours and seconds in that order, which is why the text below is
  // 6:30:15.250000.
  sample.time = TimeOfDay::Set(30, 6, 15.25f);
  sample.box = Box3(vec3(0, 0, 0), vec3(1, 2, 3));
  sample.sphere.centre = vec3(0, 0, 0);
  sample.sphere.radius = 2;
  sample.capsule.a = vec3(0, 0, 0);
  sample.capsule.b = vec3(0, 1, 0);
  sample.capsule.radius = 0.5f;
  sample.orientedBox.transform = mat4::Identity();
  sample.orientedBox.halfExtents = vec3(1, 2, 3);

  struct Case {
    const char* name;
    const char* text;
    u32 offset;
    u32 size;
  };
#define COMPOUND_CASE(name, member, text) \
  {name, text, u32(offsetof(CompoundSample, member)), u32(sizeof(CompoundSample::member))}
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Winvalid-offsetof"
  const Case cases[] = {
      COMPOUND_CASE("Flat", flat, "<3,4>"),
      COMPOUND_CASE("Position", position, "<1,2.5,-3>"),
      COMPOUND_CASE("Tint4", tint4, "<1,2,3,4>"),
      COMPOUND_CASE("Turn", turn, "<0,1,0,0>"),
      COMPOUND_CASE("Colour", colour, "<1,0.5,0,1>"),
      COMPOUND_CASE("Angles", angles, "<10,-20,30>"),
      COMPOUND_CASE("Spread", spread, "<0.5,2>"),
      COMPOUND_CASE("Count", count, "<-1,7>"),
      COMPOUND_CASE("Cell", cell, "<3,-4>"),
      COMPOUND_CASE("Time", time, "6:30:15.250000"),
      COMPOUND_CASE("Box", box, "<<0,0,0>,<1,2,3>>"),
      COMPOUND_CASE("Sphere", sphere, "<<0,0,0>,2>"),
      COMPOUND_CASE("Capsule", capsule, "<<0,0,0>,<0,1,0>,0.5>"),
      COMPOUND_CASE("OrientedBox", orientedBox, "{<1,0,0,0,0,1,0,0,0,0,1,0,0,0,0,1>;<1,2,3>;}"),
  };
#pragma GCC diagnostic pop
#undef COMPOUND_CASE
  const auto* base = static_cast<const char*>(static_cast<const void*>(&sample));
  // The case is taken by value because its size may be reduced below, while compiledSize keeps the
  // full size.
  for (Case c : cases) {
    // The box's four bytes of padding are compiled as zeros but are not
    // part of its value.
    const u32 compiledSize = c.size;
    // The value proper is 16 matrix floats and three half extents, 64 + 12 = 76 of the 80 bytes.
    // Comparing the padding too would make the result depend on bytes that no member owns.
    if (std::strcmp(c.name, "OrientedBox") == 0) c.size = 76;
    SCOPED_TRACE(c.name);
    const Attribute* a = CompoundKindAttribute(c.name);
    ASSERT_NE(a, nullptr);
    EXPECT_EQ(CompoundKindText(a, sample), c.text);

    // Read back into a fresh object: the same bytes.
    CompoundSample back;
    TextInputDataStream in(c.text);
    a->ReadMember(back.AttributeBase(), in);
    EXPECT_FALSE(in.HasErrors());
    const auto* backBase = static_cast<const char*>(static_cast<const void*>(&back));
    EXPECT_EQ(std::string(backBase + c.offset, c.size), std::string(base + c.offset, c.size));

    // Compiled: exactly the value's bytes, nothing in the value list; the
    // apply step takes them all.
    Array<Any> values;
    Array<u8> bytes;
    TextInputDataStream compileIn(c.text);
    EXPECT_TRUE(a->Compile(values, bytes, compileIn));
    EXPECT_EQ(values.Count(), 0u);
    ASSERT_EQ(bytes.Count(), compiledSize);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(bytes.Data()), c.size), std::string(base + c.offset, c.size));
    // Runs for the oriented box alone, over bytes 76 to 79. For the other kinds both sizes are
    // equal and the loop body is never entered.
    for (u32 i = c.size; i < compiledSize; ++i) EXPECT_EQ(bytes[i], 0);
    CompoundSample applied;
    CompiledConsumed consumed;
    // The cursor pairs each pointer with the number of entries left. On success consumed reports
    // how much of each list was used, so that a caller can step on to the next attribute.
    EXPECT_TRUE(a->ApplyCompiled(consumed, applied.AttributeBase(),
                                 CompiledCursor{values.Data(), 0, bytes.Data(), bytes.Count()}));
    EXPECT_EQ(consumed.values, 0u);
    EXPECT_EQ(consumed.bytes, compiledSize);
    const auto* appliedBase = static_cast<const char*>(static_cast<const void*>(&applied));
    EXPECT_EQ(std::string(appliedBase + c.offset, c.size), std::string(base + c.offset, c.size));
    // A cursor one byte short takes nothing.
    EXPECT_FALSE(a->ApplyCompiled(consumed, applied.AttributeBase(),
                                  CompiledCursor{values.Data(), 0, bytes.Data(), bytes.Count() - 1}));
  }
}

// Three things decide the outcome: an equal value, a default of the attribute's kind, and a kind
// that can report equality at all. Position meets them, Colour and Cell fail on the last, and Flat
// has no default.
TEST(CompoundValueKinds, DefaultTestsFollowTheKind) {
  CompoundSample sample;
  sample.position = vec3(1, 2, 3);
  EXPECT_TRUE(CompoundKindAttribute("Position")->IsDefault(sample.AttributeBase()));
  sample.position = vec3(1, 2, 3.5f);
  EXPECT_FALSE(CompoundKindAttribute("Position")->IsDefault(sample.AttributeBase()));
  // Colours and pairs equal to their defaults are never at their default.
  EXPECT_FALSE(CompoundKindAttribute("Colour")->IsDefault(sample.AttributeBase()));
  EXPECT_FALSE(CompoundKindAttribute("Cell")->IsDefault(sample.AttributeBase()));
  // Without a default of its kind nothing is at its default.
  EXPECT_FALSE(CompoundKindAttribute("Flat")->IsDefault(sample.AttributeBase()));

  // Back at its default, Position has to vanish from the whole object's text, while the colour and
  // the pair stay although they are still zero.
  sample.position = vec3(1, 2, 3);
  TextOutputDataStream out;
  WriteObjectText(out, &sample);
  const std::string text = out.CopyText().CStr();
  EXPECT_EQ(text.find("Position="), std::string::npos) << text;
  EXPECT_NE(text.find("Colour=<0,0,0,0>"), std::string::npos) << text;
  EXPECT_NE(text.find("Cell=<0,0>"), std::string::npos) << text;
}

// Nine significant digits are needed to bring back every float exactly, and the writer gives
// eight. The expected result is therefore the eight-digit decimal parsed again, not x itself: one
// third is written as 0.33333334. The values include the smallest normal float.
TEST(CompoundValueKinds, AVec3KeepsWhatEightDigitsHoldAndRoundsTheRest) {
  const f32 components[] = {2.5f, 1.0f / 3.0f, 123456.789f, 1.1754944e-38f, -7.0000005f};
  for (f32 x : components) {
    CompoundSample sample;
    // The negated component shows that the sign does not affect the rounding.
    sample.position = vec3(x, -x, 0);
    TextOutputDataStream out;
    CompoundKindAttribute("Position")->WriteValue(sample.AttributeBase(), out);
    CompoundSample back;
    TextInputDataStream in(out.CopyText().CStr());
    CompoundKindAttribute("Position")->ReadMember(back.AttributeBase(), in);
    char digits[32];
    std::snprintf(digits, sizeof digits, "%.8g", double(x));
    const f32 rounded = std::strtof(digits, nullptr);
    EXPECT_EQ(back.position.x, rounded) << out.CopyText().CStr();
    EXPECT_EQ(back.position.y, -rounded);
  }
}

TEST(CompoundValueKinds, NonFiniteComponentsPassThroughTextAndCompiledForms) {
  CompoundSample sample;
  // 1e39 is beyond the largest float, about 3.4e38, so the two components become infinities and
  // not errors.
  TextInputDataStream in("<1e39,-1e39,0>");
  CompoundKindAttribute("Position")->ReadMember(sample.AttributeBase(), in);
  EXPECT_TRUE(std::isinf(sample.position.x));
  EXPECT_TRUE(std::isinf(sample.position.y));
  sample.position.z = std::nanf("");

  const std::string text = CompoundKindText(CompoundKindAttribute("Position"), sample);
  CompoundSample back;
  // The text comes from the writer, so the test does not fix how infinities and NaN are spelt. It
  // requires that the reader accepts the writer's spelling.
  TextInputDataStream again(text.c_str());
  CompoundKindAttribute("Position")->ReadMember(back.AttributeBase(), again);
  EXPECT_EQ(back.position.x, sample.position.x) << text;
  EXPECT_EQ(back.position.y, sample.position.y) << text;
  // A NaN is unequal to itself, so this component has to be tested with isnan where the others use
  // a comparison.
  EXPECT_TRUE(std::isnan(back.position.z)) << text;

  Array<Any> values;
  Array<u8> bytes;
  TextInputDataStream compileIn(text.c_str());
  EXPECT_TRUE(CompoundKindAttribute("Position")->Compile(values, bytes, compileIn));
  CompoundSample applied;
  CompiledConsumed consumed;
  EXPECT_TRUE(CompoundKindAttribute("Position")
                  ->ApplyCompiled(consumed, applied.AttributeBase(),
                                  CompiledCursor{values.Data(), 0, bytes.Data(), bytes.Count()}));
  EXPECT_EQ(applied.position.x, sample.position.x);
  EXPECT_TRUE(std::isnan(applied.position.z));
}

TEST(CompoundValueKinds, RangesAndShapesReadWithoutTheirOuterBrackets) {
  refltest::StreamReports reports;
  CompoundSample sample;
  // Without the brackets the members are separated by the block's ";".
  TextInputDataStream in("{Spread=0.5;2;Count=-1;7;Cell=3;4;Box=<0,0,0>;<1,1,1>;Sphere=<1,2,3>;4;"
                         "Capsule=<0,0,0>;<0,1,0>;0.5;}");
  // Within the block ";" separates the parts of one value as well as the attributes. After Spread
  // the reader takes 0.5 as the minimum and 2 as the maximum, and then meets the name Count. The
  // vectors inside the box, sphere and capsule keep their own brackets.
  ReadAttributes(sample.AttributeBase(), *CompoundSample::GetAttributes(), in);
  EXPECT_FALSE(in.HasErrors());
  EXPECT_EQ(sample.spread.min, 0.5f);
  EXPECT_EQ(sample.spread.max, 2.0f);
  EXPECT_EQ(sample.count.min, -1);
  EXPECT_EQ(sample.count.max, 7);
  EXPECT_EQ(sample.cell.a, 3);
  EXPECT_EQ(sample.cell.b, 4);
  EXPECT_TRUE(sample.box.max == vec3(1, 1, 1));
  EXPECT_TRUE(sample.sphere.centre == vec3(1, 2, 3));
  EXPECT_EQ(sample.sphere.radius, 4.0f);
  EXPECT_TRUE(sample.capsule.b == vec3(0, 1, 0));
  EXPECT_EQ(sample.capsule.radius, 0.5f);
}

TEST(CompoundValueKinds, AVectorWithoutItsBracketsIsAReportedError) {
  // In both texts the centre lacks its own brackets. The second has one pair around everything,
  // which cannot stand for both the sphere and its centre; the accepted form is <<0,0,0>,2>.
  const char* texts[] = {"0,0,0,2", "<0,0,0,2>"};
  for (const char* text : texts) {
    SCOPED_TRACE(text);
    // Declared before the stream so that it is in place when the read reports its error, which is
    // counted below.
    refltest::StreamReports reports;
    CompoundSample sample;
    TextInputDataStream in(text);
    CompoundKindAttribute("Sphere")->ReadMember(sample.AttributeBase(), in);
    EXPECT_TRUE(in.HasErrors());
    EXPECT_GE(reports.Errors(), 1);
  }
}

// Excess carries upwards and the hours wrap at a day: 25:70 is 25 hours plus 1 hour 10, so 26:10,
// which becomes 2:10. Missing parts are zero, 0x10 is 16 hours, and a quoted time is read like a
// bare one.
TEST(CompoundValueKinds, TimesOfDayAreNormalisedAndTakeAnyIntegerBase) {
  struct Case {
    const char* text;
    u32 hours, minutes;
    f32 seconds;
  };
  const Case cases[] = {
      {"25:70:30", 2, 10, 30}, {"6", 6, 0, 0}, {"0x10:0:0", 16, 0, 0}, {"\"7:5:1.5\"", 7, 5, 1.5f},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    CompoundSample sample;
    TextInputDataStream in(c.text);
    CompoundKindAttribute("Time")->ReadMember(sample.AttributeBase(), in);
    EXPECT_EQ(sample.time.hours, c.hours);
    EXPECT_EQ(sample.time.minutes, c.minutes);
    EXPECT_EQ(sample.time.seconds, c.seconds);
  }
}

// Start gives a value its contents before any text is read. For an oriented box that is the
// identity matrix with zero half extents, so the box does not begin with a matrix of zeros.
TEST(CompoundValueKinds, ReadValueStartsFromZeroOrTheIdentity) {
  Any value;
  OrientedBox3 box;
  ValueKind<OrientedBox3>::Start(box);
  EXPECT_EQ(CompoundKindBytes(box.transform), CompoundKindBytes(mat4::Identity()));
  EXPECT_TRUE(box.halfExtents == vec3(0, 0, 0));

  // A full text fills the holder; it carries the kind's identity.
  TextInputDataStream full("{<2,0,0,0,0,2,0,0,0,0,2,0,1,2,3,1>;<4,5,6>;}");
  CompoundKindAttribute("OrientedBox")->ReadValue(value, full);
  const OrientedBox3* read = value.GetExact<OrientedBox3>();
  ASSERT_NE(read, nullptr);
  // The 16 numbers fill the matrix row by row, so the last four, 1, 2, 3 and 1, are row 3, and
  // element 2 of that row is 3.
  EXPECT_EQ(read->transform.m[3][2], 3.0f);
  EXPECT_TRUE(read->halfExtents == vec3(4, 5, 6));
}

// A value taken from one object with ToAny can be put into another with FromAny. FromAny goes by
// the kind held and not by size: a Sphere and a vec4 are both 16 bytes, yet the vec4 attribute
// refuses the sphere.
TEST(CompoundValueKinds, AnyValuesCarryCopiesOfTheExactKind) {
  CompoundSample sample;
  sample.sphere.centre = vec3(1, 2, 3);
  sample.sphere.radius = 4;
  Attribute* a = CompoundKindAttribute("Sphere");
  Any value;
  a->ToAny(value, sample.AttributeBase());
  ASSERT_NE(value.GetExact<Sphere>(), nullptr);
  EXPECT_EQ(value.GetExact<Sphere>()->radius, 4.0f);

  CompoundSample other;
  EXPECT_TRUE(a->FromAny(other.AttributeBase(), value));
  EXPECT_EQ(CompoundKindBytes(other.sphere), CompoundKindBytes(sample.sphere));
  // Another kind of the same size is refused.
  EXPECT_FALSE(CompoundKindAttribute("Tint4")->FromAny(other.AttributeBase(), value));

  // The accessor form goes through the getter and setter.
  sample.aim = vec3(7, 8, 9);
  // The same holder is used again, so its sphere gives way to the vec3.
  CompoundKindAttribute("Aim")->ToAny(value, sample.AttributeBase());
  EXPECT_TRUE(CompoundKindAttribute("Aim")->FromAny(other.AttributeBase(), value));
  EXPECT_TRUE(other.aim == vec3(7, 8, 9));
}

// --- Sound cues -------------------------------------------------------------

TEST(SoundCueValueKind, IsWrittenAndReadAsItsName) {
  CompoundSample sample;
  sample.sound.Name = compoundtest::N("Splash");
  EXPECT_EQ(CompoundKindText(CompoundKindAttribute("Sound"), sample), "Splash");
  // The empty Name is an empty value: only the delimiter.
  sample.sound.Name = Name();
  EXPECT_EQ(CompoundKindText(CompoundKindAttribute("Sound"), sample), ";");

  CompoundSample back;
  TextInputDataStream in("Boom");
  // Reading sets the name without looking up an event, so the id stays at -1.
  CompoundKindAttribute("Sound")->ReadMember(back.AttributeBase(), in);
  EXPECT_EQ(back.sound.Name, compoundtest::N("Boom"));
  EXPECT_EQ(back.sound.EventId, -1);
}

// The id belongs to a particular name. Reading "Boom" over "Boom" keeps 42, while "Splash" resets
// the id to -1 so that the old event is not kept under a new name. DirectSound is not part of the
// text and survives the change.
TEST(SoundCueValueKind, ReadingAnotherNameForgetsTheResolvedEventButKeepsTheFlag) {
  CompoundSample sample;
  sample.sound.Name = compoundtest::N("Boom");
  sample.sound.EventId = 42;
  sample.sound.DirectSound = 1;

  TextInputDataStream same("Boom");
  CompoundKindAttribute("Sound")->ReadMember(sample.AttributeBase(), same);
  EXPECT_EQ(sample.sound.EventId, 42);

  TextInputDataStream other("Splash");
  CompoundKindAttribute("Sound")->ReadMember(sample.AttributeBase(), other);
  EXPECT_EQ(sample.sound.Name, compoundtest::N("Splash"));
  EXPECT_EQ(sample.sound.EventId, -1);
  EXPECT_EQ(sample.sound.DirectSound, 1);
}

TEST(SoundCueValueKind, CompilesToOneValueAndAppliesNameIdAndFlag) {
  Array<Any> values;
  Array<u8> bytes;
  TextInputDataStream in("Chime");
  // The cue goes into the value list as an Any and adds no bytes, the reverse of the fixed-size
  // kinds.
  ASSERT_TRUE(CompoundKindAttribute("Sound")->Compile(values, bytes, in));
  EXPECT_EQ(bytes.Count(), 0u);
  ASSERT_EQ(values.Count(), 1u);
  const SoundCue* cue = values[0].GetExact<SoundCue>();
  ASSERT_NE(cue, nullptr);
  EXPECT_EQ(cue->Name, compoundtest::N("Chime"));
  EXPECT_EQ(cue->EventId, -1);

  // The id and flag start with other values to show that applying replaces the whole cue: 5
  // becomes -1 and the flag 1 becomes 0. Reading text, by contrast, leaves the flag alone.
  CompoundSample sample;
  sample.sound.EventId = 5;
  sample.sound.DirectSound = 1;
  CompiledConsumed consumed;
  // The byte pointer may be null here because the cursor gives it a length of 0 and this kind
  // takes no bytes.
  ASSERT_TRUE(CompoundKindAttribute("Sound")->ApplyCompiled(consumed, sample.AttributeBase(),
                                                      CompiledCursor{values.Data(), 1, nullptr, 0}));
  EXPECT_EQ(consumed.values, 1u);
  EXPECT_EQ(consumed.bytes, 0u);
  EXPECT_EQ(sample.sound.Name, compoundtest::N("Chime"));
  EXPECT_EQ(sample.sound.EventId, -1);
  EXPECT_EQ(sample.sound.DirectSound, 0);
  // No value left: nothing is taken.
  EXPECT_FALSE(CompoundKindAttribute("Sound")->ApplyCompiled(consumed, sample.AttributeBase(),
                                                       CompiledCursor{values.Data(), 0, nullptr, 0}));
}

}  // namespace
