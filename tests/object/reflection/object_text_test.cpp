/*
 * Checks that objects and plain records can be written as text and read back. Text() turns an
 * object into a string and ReadSample() makes a new object from one; the tests compare the two or
 * search the text for single attributes. Streams are opened by hand where a test needs several
 * values, an existing object or the error state. Objects that the reader makes belong to the test,
 * which frees them.
 */
#include "object/reflection/object_text.h"

#include <gtest/gtest.h>

#include <string>

#include "core/text/text_input_data_stream.h"
#include "core/text/text_output_data_stream.h"
#include "object/reflection/typed_attribute.h"
#include "tests/object/reflection/reflection_fixtures.h"

using namespace refltest;

namespace {

// A class that saves nothing, and one that cannot be made from its name.
class TextQuiet : public RTTIObject {
public:
  static constexpr const char* kTypeName = "ReflTextQuiet";
  static RTTIType* GetStaticType() {
    return StaticTypeRecord<TextQuiet>(&RTTIObject::GetStaticType, &ClassFactory<TextQuiet>,
                                       &TextQuiet::GetAttributes, kMEMTAG_Object);
  }
  static Array<Attribute*>* GetAttributes() {
    return ClassAttributeList<TextQuiet, RTTIObject>([](Array<Attribute*>& list) {
      // Clearing kATTR_Saved leaves the attribute in the list but keeps it out of the text, so the
      // block comes out empty.
      if (Attribute* hidden = AddAttribute(list, new (kMEMTAG_Attribute) ReferenceAttribute<u32>(
                                                     KW_ATTRIBUTE_OFFSET(TextQuiet, hidden), "Hidden")))
        hidden->Flags &= ~u32(kATTR_Saved);
    });
  }
  TextQuiet() { Type = GetStaticType(); }
  u32 hidden = 0;
};

class TextAbstract : public RTTIObject {
public:
  static constexpr const char* kTypeName = "ReflTextAbstract";
  static RTTIType* GetStaticType() {
    // The null factory leaves the class known by name but impossible to make.
    return StaticTypeRecord<TextAbstract>(&RTTIObject::GetStaticType, nullptr,
                                          &TextAbstract::GetAttributes, kMEMTAG_Object);
  }
  static Array<Attribute*>* GetAttributes() {
    return ClassAttributeList<TextAbstract, RTTIObject>([](Array<Attribute*>& list) {
      AddAttribute(list, new (kMEMTAG_Attribute)
                             ReferenceAttribute<u32>(KW_ATTRIBUTE_OFFSET(TextAbstract, value), "Value"));
    });
  }
  u32 value = 0;
};

// Writes only the attributes that the test sets, in list order.
std::string Text(RTTIObject* object, bool defaults = false) {
  TextOutputDataStream out;
  out.WriteDefaults = defaults;
  WriteObjectText(out, object);
  return out.GetText();
}

// Starts from a null object, so the reader has to make one and the caller must delete it. The cast
// is unchecked: the text must name ReflSample or a class derived from it.
Sample* ReadSample(const char* text, bool* ok = nullptr) {
  TextInputDataStream in(text);
  RTTIObject* object = nullptr;
  const bool read = ReadObjectText(in, object);
  if (ok != nullptr) *ok = read;
  return static_cast<Sample*>(object);
}

}  // namespace

TEST(ObjectText, WriterEmitsSavedAttributesInListOrderAndLeavesDefaultsOut) {
  Sample sample;
  sample.speed = 1.0f;  // its default: left out unless defaults are written
  sample.count = 3;
  sample.label = N("Door");
  const std::string text = Text(&sample);
  EXPECT_EQ(text.rfind("ReflSample{", 0), 0u) << text;
  EXPECT_EQ(text.back(), '}');
  EXPECT_EQ(text.find("Speed="), std::string::npos) << text;
  EXPECT_NE(text.find("Count=3;"), std::string::npos) << text;
  EXPECT_NE(text.find("Label=Door;"), std::string::npos) << text;
  EXPECT_EQ(text.find("Level="), std::string::npos) << text;  // not saved: no setter
  EXPECT_NE(Text(&sample, true).find("Speed=1;"), std::string::npos);

  // The attributes stand in the list's order.
  size_t last = 0;
  // Each name must stand further on than the one before. Starting from 0 works because the class
  // name and its brace come first. Attributes that are not in the text, such as Level, are passed
  // over.
  for (Attribute* attribute : *Sample::GetAttributes()) {
    const size_t at = Text(&sample, true).find(std::string(attribute->Name.Text()) + "=");
    if (at == std::string::npos) continue;
    EXPECT_GT(at, last) << attribute->Name.Text();
    last = at;
  }

  TextQuiet quiet;
  EXPECT_EQ(Text(&quiet), "ReflTextQuiet{}");
}

TEST(ObjectText, WrittenTextReadsBackIntoANewObject) {
  Sample sample;
  sample.flag = true;
  sample.count = -12;
  sample.speed = 0.25f;
  sample.label = N("Gate");
  // The space checks that a value of two words comes back whole, all nine characters.
  sample.title.SetText("two words");
  sample.slots[1] = 5;
  sample.weather[6] = 1.5f;
  sample.SetScale(3.0f);
  const std::string text = Text(&sample);
  bool ok = false;
  Sample* back = ReadSample(text.c_str(), &ok);
  ASSERT_TRUE(ok);
  ASSERT_NE(back, nullptr);
  // Writing the copy again compares all saved attributes at once.
  EXPECT_EQ(Text(back), text);
  EXPECT_EQ(back->title.Length(), 9u);
  delete back;
}

TEST(ObjectText, ReaderTakesAnyOrderSkipsUnknownsAndKeepsTheLaterValue) {
  StreamReports reports;
  bool ok = false;
  // Count comes twice and 4 wins over 1. The unknown value is a list with a block inside, so the
  // reader must match the inner brackets to find where it ends.
  Sample* sample =
      ReadSample("ReflSample{Title=t;Unknown=[1,{2}];Count=1;Mask=9;Count=4;Flag=1;}", &ok);
  ASSERT_TRUE(ok);
  EXPECT_EQ(sample->count, 4);
  EXPECT_EQ(sample->mask, 9u);
  EXPECT_TRUE(sample->flag);
  EXPECT_STREQ(sample->title.CStr(), "t");
  EXPECT_EQ(reports.Errors(), 0);
  delete sample;

  // An empty block value keeps the constructor's values; a class name
  // without a block gives a constructed object.
  Sample* plain = ReadSample("ReflSample;");
  ASSERT_NE(plain, nullptr);
  EXPECT_EQ(plain->level, 7);
  delete plain;
  Sample existing;
  existing.count = 8;
  TextInputDataStream in("ReflSample{};");
  RTTIObject* object = &existing;
  EXPECT_TRUE(ReadObjectText(in, object));
  EXPECT_EQ(object, &existing);
  EXPECT_EQ(existing.count, 8);
}

TEST(ObjectText, UnknownOrUnmakeableClassesAreSkippedWithTheirValue) {
  StreamReports reports;
  // Makes the class record first, so the second text fails for want of a factory and not because
  // its name is unknown.
  TextAbstract::GetStaticType();
  struct Case {
    const char* text;
  };
  for (const char* text : {"[NoSuchClassHere{Count=1;Inner={a=b;};},ReflSample{Count=2;}]",
                           "[ReflTextAbstract{Value=1;},ReflSample{Count=2;}]",
                           "[NoSuchClassHere,ReflSample{Count=2;}]"}) {
    TextInputDataStream in(text);
    // The list shows where a failed read stops: the second value gives count 2 only if the whole
    // first value was consumed.
    in.BeginList();
    RTTIObject* first = nullptr;
    EXPECT_FALSE(ReadObjectText(in, first)) << text;
    EXPECT_EQ(first, nullptr);
    RTTIObject* second = nullptr;
    ASSERT_TRUE(ReadObjectText(in, second)) << text;
    EXPECT_EQ(static_cast<Sample*>(second)->count, 2) << text;
    EXPECT_TRUE(in.EndList()) << text;
    delete second;
  }
  // An object passed in must be of the class the text names.
  Other other;
  RTTIObject* into = &other;
  TextInputDataStream in("ReflSample{Count=5;}");
  EXPECT_FALSE(ReadObjectText(in, into));
  EXPECT_EQ(other.count, 0);
}

TEST(ObjectText, PlainRecordsUseTheirTypeName) {
  // The weight is not set but still written, as its attribute has no flag to omit a default.
  Record record;
  record.id = 4;
  record.kind = N("Crate");
  TextOutputDataStream out;
  WriteRecordText(out, record);
  EXPECT_EQ(std::string(out.GetText()), "ReflRecord{Id=4;Kind=Crate;Weight=0;}" );
  Record* back = nullptr;
  TextInputDataStream in(out.GetText());
  ASSERT_TRUE(ReadRecordText(in, back));
  EXPECT_EQ(back->id, 4u);
  EXPECT_EQ(back->kind, N("Crate"));
  back->~Record();
  MemDelete(back);
}

TEST(ObjectText, UnclosedBlockStopsAtTheEndAndCountsTheError) {
  StreamReports reports;
  TextInputDataStream in("ReflSample{Count=3;Title=x");
  RTTIObject* object = nullptr;
  // An unfinished block still returns true with the values read so far, so the result alone does
  // not tell a caller that the text was complete.
  EXPECT_TRUE(ReadObjectText(in, object));
  EXPECT_TRUE(in.HasErrors());
  EXPECT_EQ(static_cast<Sample*>(object)->count, 3);
  delete object;
}
