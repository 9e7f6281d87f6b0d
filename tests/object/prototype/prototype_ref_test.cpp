/*
 * Checks how three forms of prototype reference behave as attributes: one counted reference and
 * two raw pointers. The holder class exposes one member of each form, and the helpers find an
 * attribute by name and run its write or read on a holder. The tests send references through text,
 * through a compiled record that is applied later, and through an Any. SetUp parses the entity
 * prototype Lamp first, and ownership is judged by comparing Lamp's RefCount before and after a
 * step.
 */
#include "object/prototype/prototype_ref.h"

#include <gtest/gtest.h>

#include <string>

#include "core/text/text_input_data_stream.h"
#include "core/text/text_output_data_stream.h"
#include "object/prototype/prototype.h"
#include "object/reflection/compiled_attributes.h"
#include "object/reflection/typed_attribute.h"
#include "object/values/reference_value_kinds.h"
#include "tests/object/prototype/entity_build_support.h"

namespace {

using buildtest::EntityBuildTest;

// Holds every prototype form: a counted reference and the two pointers.
class PrototypeRefHolder : public RTTIObject {
public:
  static constexpr const char* kTypeName = "PrototypeRefHolder";
  static RTTIType* GetStaticType() {
    return StaticTypeRecord<PrototypeRefHolder>(&RTTIObject::GetStaticType, &ClassFactory<PrototypeRefHolder>,
                                                &PrototypeRefHolder::GetAttributes, kMEMTAG_Object);
  }
  static Array<Attribute*>* GetAttributes() {
    return ClassAttributeList<PrototypeRefHolder, RTTIObject>([](Array<Attribute*>& list) {
      AddAttribute(list, new (kMEMTAG_Attribute)
                             ReferenceAttribute<PrototypeRef>(KW_ATTRIBUTE_OFFSET(PrototypeRefHolder, ref), "Ref"));
      AddAttribute(list, new (kMEMTAG_Attribute) ReferenceAttribute<RTTIPrototype*>(
                             KW_ATTRIBUTE_OFFSET(PrototypeRefHolder, any), "Any"));
      AddAttribute(list, new (kMEMTAG_Attribute) ReferenceAttribute<Prototype*>(
                             KW_ATTRIBUTE_OFFSET(PrototypeRefHolder, entity), "Entity"));
    });
  }
  PrototypeRefHolder() { Type = GetStaticType(); }
  // The pointer members hold what reading gave them.
  ~PrototypeRefHolder() override {
    // The destructor has to give back the raw pointers' references itself. A test that stores an
    // uncounted pointer in one of them must clear it before the holder dies, or the count ends one
    // too low.
    if (any != nullptr) any->Release();
    if (entity != nullptr) entity->Release();
  }
  PrototypeRef ref;
  RTTIPrototype* any = nullptr;
  Prototype* entity = nullptr;
};

const Attribute* RefAttribute(const char* name) {
  return FindAttribute(Name::Intern(name, kNAME_Copy), *PrototypeRefHolder::GetAttributes());
}

// Gives the value alone: a reference to Lamp comes out as "Lamp", without the semicolon that the
// tests put after a name they read.
std::string WrittenRef(const char* attribute, PrototypeRefHolder& holder) {
  TextOutputDataStream out;
  RefAttribute(attribute)->WriteValue(holder.AttributeBase(), out);
  return out.CopyText().CStr();
}

void ReadRef(const char* attribute, PrototypeRefHolder& holder, const std::string& text) {
  TextInputDataStream in(text.c_str(), text.size());
  RefAttribute(attribute)->ReadMember(holder.AttributeBase(), in);
}

class PrototypeRefTest : public EntityBuildTest {
protected:
  void SetUp() override {
    EntityBuildTest::SetUp();
    // The text names BaseEntity and CoBuildGlow, so the base fixture's SetUp has to run before
    // this parse.
    ASSERT_TRUE(Parse("Prototype Lamp : BaseEntity { Add CoBuildGlow { Intensity=2; } }\n"));
  }
};

TEST_F(PrototypeRefTest, NamedPrototypeIsWrittenByNameAndReadBackWithOneMoreReference) {
  RTTIPrototype* lamp = Find("Lamp");
  PrototypeRefHolder holder;
  holder.ref.Set(lamp);
  // Taken after Set, so it already includes the holder's own reference.
  const s32 counted = lamp->RefCount.load();
  EXPECT_EQ(WrittenRef("Ref", holder), "Lamp");
  PrototypeRefHolder copy;
  ReadRef("Ref", copy, "Lamp;");
  EXPECT_EQ(copy.ref.Get(), lamp);
  EXPECT_EQ(lamp->RefCount.load(), counted + 1);
  // An empty value and an unknown name release what the member held.
  ReadRef("Ref", copy, ";");
  EXPECT_EQ(copy.ref.Get(), nullptr);
  ReadRef("Ref", holder, "Nowhere;");
  EXPECT_EQ(holder.ref.Get(), nullptr);
  // Two references are gone since the count stood at counted + 1: the copy's on the empty value
  // and the holder's on the unknown name. That is the count from before Set.
  EXPECT_EQ(lamp->RefCount.load(), counted - 1);
}

TEST_F(PrototypeRefTest, InlinePrototypeReadsAndWritesItsParentAndBody) {
  PrototypeRefHolder holder;
  ReadRef("Ref", holder, "Prototype : Lamp { Override { CoBuildGlow:Intensity=4; } };");
  RTTIPrototype* inline_ = holder.ref.Get();
  ASSERT_NE(inline_, nullptr) << log.All();
  // An inline prototype has no name to register a type under, so only its parent link is filled.
  EXPECT_EQ(inline_->OwnType, nullptr);
  EXPECT_EQ(inline_->ParentPrototype, Find("Lamp"));
  const std::string text = WrittenRef("Ref", holder);
  // rfind with position 0 can match only at the start, which makes this a prefix test.
  EXPECT_EQ(text.rfind("Prototype : Lamp{", 0), 0u) << text;

  PrototypeRefHolder again;
  ReadRef("Ref", again, text);
  ASSERT_NE(again.ref.Get(), nullptr) << text;
  EXPECT_NE(again.ref.Get(), inline_);
  // The second read makes a separate object, so sameness is shown by the text: writing what was
  // read gives the same characters again.
  EXPECT_EQ(WrittenRef("Ref", again), text);
}

TEST_F(PrototypeRefTest, CompiledReferenceIsLookedUpWhenApplied) {
  RTTIPrototype* lamp = Find("Lamp");
  CompiledAttributes record;
  TextInputDataStream in("PrototypeRefHolder{Ref=Lamp;Any=Lamp;Entity=Lamp;}");
  ASSERT_TRUE(record.Compile(in, nullptr, PrototypeRefHolder::GetStaticType()));
  // References to named prototypes leave no raw bytes; each of the three becomes one entry in
  // Values.
  EXPECT_TRUE(record.Bytes.IsEmpty());
  ASSERT_EQ(record.Values.Count(), 3u);
  const s32 counted = lamp->RefCount.load();
  {
    PrototypeRefHolder holder;
    ASSERT_TRUE(record.Apply(holder.AttributeBase(), holder.GetType()));
    EXPECT_EQ(holder.ref.Get(), lamp);
    EXPECT_EQ(holder.any, lamp);
    EXPECT_EQ(holder.entity, lamp);
    // Apply takes one reference per member, for the raw pointers too, and the holder's destructor
    // returns all three at the end of this block.
    EXPECT_EQ(lamp->RefCount.load(), counted + 3);
  }
  EXPECT_EQ(lamp->RefCount.load(), counted);

  CompiledAttributes inline_;
  TextInputDataStream anonymous("PrototypeRefHolder{Ref=Prototype : Lamp { };}");
  // An anonymous prototype has no name that could be looked up when the record is applied, so
  // compiling it is refused.
  EXPECT_FALSE(inline_.Compile(anonymous, nullptr, PrototypeRefHolder::GetStaticType()));
}

TEST_F(PrototypeRefTest, PointerFormsCopyWithoutCounting) {
  RTTIPrototype* lamp = Find("Lamp");
  const s32 counted = lamp->RefCount.load();
  PrototypeRefHolder holder;
  const Attribute* any = RefAttribute("Any");
  Any held = Any::From<RTTIPrototype*>(lamp);
  EXPECT_TRUE(any->FromAny(holder.AttributeBase(), held));
  EXPECT_EQ(holder.any, lamp);
  Any back;
  any->ToAny(back, holder.AttributeBase());
  EXPECT_EQ(back.GetValuePointer(), lamp);
  // Both directions through Any move only the pointer, unlike reading from text, which adds a
  // reference.
  EXPECT_EQ(lamp->RefCount.load(), counted);
  holder.any = nullptr;  // never counted: not the holder's to release
}

}  // namespace
