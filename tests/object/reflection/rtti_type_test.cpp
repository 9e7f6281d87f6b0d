/*
 * Exercises the records that describe reflected classes: how they are built, linked to their
 * parents, found and used to create objects. Each local class hands StaticTypeRecord its parent's
 * getter, a factory or null, an attribute getter and a memory tag, and the tests then work on the
 * record that comes back. Records are entered in registries shared by the whole program, so the
 * class names here are distinct, and a test that builds a record by hand relies on its destructor
 * to take the entry out again. Class records are built on first use, which the test with two
 * threads depends on.
 */
#include "object/reflection/rtti_type.h"

#include <gtest/gtest.h>

#include <atomic>
#include <latch>
#include <thread>

#include "core/memory/memory.h"
#include "object/reflection/attribute.h"
#include "object/reflection/rtti_object.h"
#include "object/reflection/typed_attribute.h"

namespace {

class TestMessage : public RTTIObject {
public:
  static constexpr const char* kTypeName = "RttiTestMessage";
  static RTTIType* GetStaticType() {
    return StaticTypeRecord<TestMessage>(&RTTIObject::GetStaticType, &ClassFactory<TestMessage>,
                                         &RTTIObject::GetAttributes, kMEMTAG_Object);
  }
  // Not zero, so that a test can tell that the constructor ran on the created object's memory.
  int payload = 7;
};

// No factory of its own: creating it runs TestMessage's factory.
class TestChildMessage : public TestMessage {
public:
  static constexpr const char* kTypeName = "RttiTestChildMessage";
  static RTTIType* GetStaticType() {
    return StaticTypeRecord<TestChildMessage>(&TestMessage::GetStaticType, nullptr,
                                              &RTTIObject::GetAttributes, kMEMTAG_Object);
  }
};

// Registered under the entity tag, unlike the other classes here, so that the count of that tag
// shows whether an object was allocated with the tag of its own record.
class RttiTestState : public RTTIObject {
public:
  static constexpr const char* kTypeName = "RttiTestState";
  static RTTIType* GetStaticType() {
    return StaticTypeRecord<RttiTestState>(&RTTIObject::GetStaticType, &ClassFactory<RttiTestState>,
                                       &RTTIObject::GetAttributes, kMEMTAG_Entity);
  }
};

class WithAttributes : public RTTIObject {
public:
  static constexpr const char* kTypeName = "RttiWithAttributes";
  float speed = 0.0f;
  bool concrete = false;
  // Fills the class's list when ClassAttributeList asks for it. Each descriptor is allocated under
  // the attribute tag and holds the offset of its member, not an address, so one descriptor serves
  // every object of the class.
  static void Table(Array<Attribute*>& list) {
    AddAttribute(list, new (kMEMTAG_Attribute)
                           ReferenceAttribute<float>(KW_ATTRIBUTE_OFFSET(WithAttributes, speed), "Speed"));
    AddAttribute(list, new (kMEMTAG_Attribute) ReferenceAttribute<bool>(
                           KW_ATTRIBUTE_OFFSET(WithAttributes, concrete), "Concrete"));
  }
  static Array<Attribute*>* GetAttributes() {
    return ClassAttributeList<WithAttributes, RTTIObject>(&Table);
  }
  static RTTIType* GetStaticType() {
    return StaticTypeRecord<WithAttributes>(&RTTIObject::GetStaticType, nullptr,
                                            &WithAttributes::GetAttributes, kMEMTAG_Object);
  }
};

class RaceProbe : public RTTIObject {
public:
  static constexpr const char* kTypeName = "RttiRaceProbe";
  // Atomic because two threads could build at once if the guard on the record failed, and then
  // both increments must be counted.
  static std::atomic<int> builds;
  // Given to the record as its attribute getter. Building the record asks for the attributes, so
  // the number of calls shows how often a build took place.
  static Array<Attribute*>* CountingAttributes() {
    builds.fetch_add(1);
    // Widen the window in which a second thread could start its own build.
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    return RTTIObject::GetAttributes();
  }
  static RTTIType* GetStaticType() {
    return StaticTypeRecord<RaceProbe>(&RTTIObject::GetStaticType, nullptr,
                                       &RaceProbe::CountingAttributes, kMEMTAG_Object);
  }
};
std::atomic<int> RaceProbe::builds{0};

class KindProbe : public RTTIObject {
public:
  static constexpr const char* kTypeName = "RttiKindProbe";
  static RTTIType* GetStaticType() {
    return StaticTypeRecord<KindProbe>(&RTTIObject::GetStaticType, &ClassFactory<KindProbe>,
                                       &RTTIObject::GetAttributes, kMEMTAG_Object);
  }
};

Name Text(const char* text) { return Name::Intern(text, kNAME_Copy); }

// The out-of-memory handler is a plain function without a context argument, so its count has to be
// a global. The test that uses it resets it first.
int g_outOfMemoryCalls = 0;
void CountOutOfMemory() { ++g_outOfMemoryCalls; }

}  // namespace

TEST(RTTIType, RootAndPrototypeBaseRecordsHaveTheirNamesDepthsAndNoFactory) {
  RTTIType* root = RTTIObject::GetStaticType();
  EXPECT_STREQ(root->Name.Text(), "RTTIObject");
  EXPECT_EQ(root->Parent, nullptr);
  EXPECT_EQ(root->Depth, 0);
  EXPECT_EQ(root->MemTag, kMEMTAG_Object);
  // Neither the root nor a parent of it has a factory to fall back on, so creation answers null
  // instead of an object.
  EXPECT_EQ(root->CreateObject(), nullptr);
  EXPECT_EQ(RTTIObject::GetAttributes()->Count(), 0u);

  RTTIType* base = AbstractPrototypeBase::GetStaticType();
  EXPECT_STREQ(base->Name.Text(), "AbstractPrototypeBase");
  EXPECT_EQ(base->Parent, root);
  EXPECT_EQ(base->Depth, 1);
  EXPECT_EQ(base->MemTag, kMEMTAG_Object);
  // The getter is the same function as the root's, not merely one with an equal result: this class
  // adds no attributes.
  EXPECT_EQ(base->GetAttributes, &RTTIObject::GetAttributes);
  EXPECT_EQ(base->CreateObject(), nullptr);
}

TEST(RTTIType, GetStaticTypeReturnsTheSameRecordEveryTime) {
  EXPECT_EQ(TestMessage::GetStaticType(), TestMessage::GetStaticType());
  EXPECT_EQ(TestChildMessage::GetStaticType()->Parent, TestMessage::GetStaticType());
  EXPECT_EQ(TestMessage::GetStaticType()->Depth, 1);
  EXPECT_EQ(TestChildMessage::GetStaticType()->Depth, 2);
}

// The true cases cover a class against itself, its parent and its grandparent. The false ones
// cover a base deeper than the type (message at depth 1, child at depth 2), classes on separate
// branches, and null on either side. For child against state, one step up from depth 2 reaches
// message at depth 1, which is not state.
TEST(RTTIType, IsAWalksTheParentChainByDepth) {
  RTTIType* root = RTTIObject::GetStaticType();
  RTTIType* message = TestMessage::GetStaticType();
  RTTIType* child = TestChildMessage::GetStaticType();
  RTTIType* state = RttiTestState::GetStaticType();
  struct Case {
    RTTIType* type;
    RTTIType* base;
    bool expected;
  } cases[] = {
      {message, root, true},    {child, root, true},    {state, root, true},
      {child, message, true},   {message, message, true}, {root, root, true},
      {message, child, false},  {root, message, false}, {state, message, false},
      {child, state, false},    {nullptr, root, false},  {message, nullptr, false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(IsA(c.type, c.base), c.expected)
        << (c.type ? c.type->Name.Text() : "null") << " / "
        << (c.base ? c.base->Name.Text() : "null");
  }
}

TEST(RTTIType, RecordsAreFoundByNameAndByBothIdentities) {
  RTTIType* message = TestMessage::GetStaticType();
  EXPECT_EQ(RTTIType::FindByName(Text("RttiTestMessage")), message);
  EXPECT_EQ(RTTIType::FindByIdentity(TypeIdentityOf<TestMessage>()), message);
  // The identity of the pointer type leads to the same record as that of the class, so code that
  // holds only a pointer type can find the class.
  EXPECT_EQ(RTTIType::FindByIdentity(TypeIdentityOf<TestMessage*>()), message);
  EXPECT_EQ(message->TypeInfo, TypeIdentityOf<TestMessage>());
  EXPECT_EQ(message->PointerTypeInfo, TypeIdentityOf<TestMessage*>());
  EXPECT_STREQ(message->TypeInfo->name, "RttiTestMessage");
  EXPECT_STREQ(message->PointerTypeInfo->name, "RttiTestMessage*");
  EXPECT_EQ(message->PointerTypeInfo->pointee, message->TypeInfo);
  EXPECT_FALSE(message->NoTypeInfo);
}

TEST(RTTIType, FactoryBuildsTheObjectUnderTheClassTagAndStoresTheRecord) {
  RTTIType* state = RttiTestState::GetStaticType();
  // Other objects may be alive under this tag, so only the difference from this count is checked.
  s32 before = g_memTagStats[kMEMTAG_Entity].count.load();
  RTTIObject* object = RTTIType::CreateObjectByName(Text("RttiTestState"));
  ASSERT_NE(object, nullptr);
  EXPECT_EQ(object->GetType(), state);
  // Attribute offsets are measured from the Type member, so the base is its address and not
  // necessarily that of the object.
  EXPECT_EQ(object->AttributeBase(), static_cast<void*>(&object->Type));
  EXPECT_EQ(reinterpret_cast<uintptr_t>(object) % 16, 0u);
  EXPECT_EQ(g_memTagStats[kMEMTAG_Entity].count.load(), before + 1);
  object->HandleMessage(nullptr);  // the root ignores messages
  delete object;
  EXPECT_EQ(g_memTagStats[kMEMTAG_Entity].count.load(), before);
}

TEST(RTTIType, ClassWithoutFactoryUsesItsParentsFactoryWithItsOwnRecord) {
  RTTIType* child = TestChildMessage::GetStaticType();
  EXPECT_TRUE(child->NoFactory);
  // The parent's factory is copied into the child's own record. NoFactory still tells that it was
  // inherited.
  EXPECT_EQ(child->Factory, TestMessage::GetStaticType()->Factory);
  RTTIObject* object = RTTIType::CreateObjectByName(Text("RttiTestChildMessage"));
  ASSERT_NE(object, nullptr);
  EXPECT_EQ(object->GetType(), child);
  // The inherited factory constructs a TestMessage, so the cast goes to that class, although the
  // object carries the child's record.
  EXPECT_EQ(static_cast<TestMessage*>(object)->payload, 7);
  delete object;
}

TEST(RTTIType, CreatingByAnUnknownNameGivesNullAndRegistersNothing) {
  Name unknown = Text("RttiNoSuchClass");
  EXPECT_EQ(RTTIType::CreateObjectByName(unknown), nullptr);
  // Looked up after the failed creation, to show that the attempt left no entry behind under the
  // unknown name.
  EXPECT_EQ(RTTIType::FindByName(unknown), nullptr);
  EXPECT_EQ(RTTIType::CreateObjectByName(Name()), nullptr);
}

TEST(RTTIType, FailedFactoryAllocationGivesNullAfterTheHandler) {
  // Fetched before failures are switched on, so that building the record on first use cannot take
  // the injected failure meant for the object.
  RTTIType* message = TestMessage::GetStaticType();
  OutOfMemoryHandler previous = GetOutOfMemoryHandler();
  SetOutOfMemoryHandler(&CountOutOfMemory);
  g_outOfMemoryCalls = 0;
  MemInjectFailures(0, 1);
  RTTIObject* object = message->CreateObject();
  // Failures are switched off and the handler is put back before the expectations, so that neither
  // reaches the test framework or later tests.
  MemInjectFailures(0, 0);
  SetOutOfMemoryHandler(previous);
  EXPECT_EQ(object, nullptr);
  EXPECT_EQ(g_outOfMemoryCalls, 1);
}

TEST(RTTIType, RecordWithoutIdentityOrFactoryTakesItsParentsAndLeavesTheRegistries) {
  RTTIType* base = AbstractPrototypeBase::GetStaticType();
  // The record is constructed in memory the test allocates itself, which is why it ends with an
  // explicit destructor call and MemFree instead of delete.
  void* memory = MemNew(sizeof(RTTIType), kMEMTAG_Prototype);
  ASSERT_NE(memory, nullptr);
  Name name = Text("RttiSomePrototype");
  // The three nulls leave out both identities and the factory. The record then shows its parent's
  // values in those fields, and the NoTypeInfo and NoFactory flags mark them as borrowed.
  RTTIType* proto = RegisterClassAttributes(memory, name, base, nullptr, nullptr, nullptr,
                                            base->GetAttributes, base->ObjectSize,
                                            kMEMTAG_Prototype);
  EXPECT_TRUE(proto->NoTypeInfo);
  EXPECT_TRUE(proto->NoFactory);
  EXPECT_EQ(proto->Depth, 2);
  EXPECT_EQ(proto->TypeInfo, base->TypeInfo);
  EXPECT_EQ(proto->PointerTypeInfo, base->PointerTypeInfo);
  EXPECT_EQ(RTTIType::FindByName(name), proto);
  // Not entered by identity: the identities still find the parent.
  EXPECT_EQ(RTTIType::FindByIdentity(base->TypeInfo), base);
  // The borrowed factory is null as well, since AbstractPrototypeBase has none.
  EXPECT_EQ(proto->CreateObject(), nullptr);
  EXPECT_TRUE(IsA(proto, RTTIObject::GetStaticType()));

  // The destructor has to run before the memory is freed: it takes the name out of the registry,
  // which would otherwise keep pointing at freed memory.
  proto->~RTTIType();
  MemFree(memory);
  // The freed record is no longer reachable by its name.
  EXPECT_EQ(RTTIType::FindByName(name), nullptr);
  // Destroying a record with borrowed identities must not remove the parent's entry for them.
  EXPECT_EQ(RTTIType::FindByIdentity(base->TypeInfo), base);
}

TEST(RTTIType, RegisteringANameAgainReplacesTheEarlierEntry) {
  Name name = Text("RttiReplacedName");
  RTTIType* parent = RTTIObject::GetStaticType();
  RTTIType first(name, parent, nullptr, nullptr, nullptr, nullptr, 16, kMEMTAG_Object);
  EXPECT_EQ(RTTIType::FindByName(name), &first);
  {
    RTTIType second(name, parent, nullptr, nullptr, nullptr, nullptr, 16, kMEMTAG_Object);
    EXPECT_EQ(RTTIType::FindByName(name), &second);
  }
  // The entry belonged to the second record, which is gone.
  EXPECT_EQ(RTTIType::FindByName(name), nullptr);
}

TEST(RTTIType, IsKindOfByNameTreatsRecordsWithEqualNamesAsEqual) {
  RTTIObject* object = KindProbe::GetStaticType()->CreateObject();
  ASSERT_NE(object, nullptr);
  EXPECT_FALSE(IsKindOfByName(nullptr, RTTIObject::GetStaticType()));
  EXPECT_TRUE(IsKindOfByName(object, KindProbe::GetStaticType()));
  EXPECT_TRUE(IsKindOfByName(object, RTTIObject::GetStaticType()));
  EXPECT_FALSE(IsKindOfByName(object, TestMessage::GetStaticType()));
  {
    // A distinct record that merely carries the class's name.
    RTTIType lookalike(Text("RttiKindProbe"), nullptr, nullptr, nullptr, nullptr, nullptr, 16,
                       kMEMTAG_Object);
    // The lookalike has no parent and another address, so only the comparison of names can match
    // it. IsA compares the records themselves and says no.
    EXPECT_TRUE(IsKindOfByName(object, &lookalike));
    EXPECT_FALSE(IsA(object->GetType(), &lookalike));
  }
  delete object;
}

TEST(RTTIType, AttributeMapFindsEveryDescriptorOfTheClassList) {
  RTTIType* record = WithAttributes::GetStaticType();
  EXPECT_EQ(record->AttributeMap.Count(), 2u);
  // The map uses the class's tag, while the descriptors it points to were allocated under the
  // attribute tag.
  EXPECT_EQ(record->AttributeMap.GetMemTag(), kMEMTAG_Object);
  // Find returns the address of the stored pointer, hence the second dereference below. Null means
  // that the name is absent.
  Attribute** speed = record->AttributeMap.Find(Text("Speed"));
  ASSERT_NE(speed, nullptr);
  EXPECT_STREQ((*speed)->Name.Text(), "Speed");
  ASSERT_NE(record->AttributeMap.Find(Text("Concrete")), nullptr);
  EXPECT_EQ(record->AttributeMap.Find(Text("Missing")), nullptr);
  EXPECT_EQ(RTTIObject::GetStaticType()->AttributeMap.Count(), 0u);
}

TEST(RTTIType, RecordFirstUsedOnTwoThreadsAtOnceIsBuiltOnce) {
  // Holds both threads until each has arrived, so that their first calls fall close together.
  // RaceProbe must not be used earlier in the program, or its record would already exist and the
  // test would prove nothing.
  std::latch start(2);
  RTTIType* seen[2] = {nullptr, nullptr};
  auto use = [&](int i) {
    start.arrive_and_wait();
    seen[i] = RaceProbe::GetStaticType();
  };
  std::thread prototypeThread(use, 0);
  std::thread mainThread(use, 1);
  // Both threads are joined before the results are read. Each writes only its own element of seen,
  // so the array needs no lock.
  prototypeThread.join();
  mainThread.join();
  EXPECT_EQ(seen[0], seen[1]);
  EXPECT_EQ(RaceProbe::builds.load(), 1);
  EXPECT_EQ(RTTIType::FindByName(Text("RttiRaceProbe")), seen[0]);
}
