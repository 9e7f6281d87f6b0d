/*
 * Tests the descriptors that map attribute names to object fields, and the per-class lists that
 * hold them. A class's list is built by the lambda given to ClassAttributeList when GetAttributes
 * is first called, takes in the parent's descriptors and is then shared, so many checks compare
 * addresses rather than contents. Two local race classes count their builds in atomics, and a
 * third local class loses a descriptor to an injected allocation failure. The remaining tests work
 * on the fixture classes and cover flags, lookup, cloning, ownership of texts and accessors with
 * and without a setter.
 */
#include "object/reflection/attribute.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <latch>
#include <thread>
#include <vector>

#include "core/memory/memory.h"
#include "core/text/text_input_data_stream.h"
#include "object/reflection/rtti_type.h"
#include "object/reflection/typed_attribute.h"
#include "tests/object/reflection/reflection_fixtures.h"

using namespace refltest;

namespace {

// A parent and a child whose tables count their runs and take their time,
// so that threads asking at once would build twice if they could.
std::atomic<int> g_raceParentBuilds{0};
std::atomic<int> g_raceChildBuilds{0};

class RaceParent : public RTTIObject {
public:
  static constexpr const char* kTypeName = "ReflRaceParent";
  static Array<Attribute*>* GetAttributes() {
    return ClassAttributeList<RaceParent, RTTIObject>([](Array<Attribute*>& list) {
      g_raceParentBuilds.fetch_add(1);
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
      AddAttribute(list, new (kMEMTAG_Attribute)
                             ReferenceAttribute<u32>(KW_ATTRIBUTE_OFFSET(RaceParent, a), "A"));
    });
  }
  u32 a = 0;
};

class RaceChild : public RaceParent {
public:
  static constexpr const char* kTypeName = "ReflRaceChild";
  static Array<Attribute*>* GetAttributes() {
    // Naming RaceParent here brings the parent's descriptors into the child's list, so a thread
    // that asks for the child needs the parent's list as well. The finished list holds two
    // entries, "A" and "B".
    return ClassAttributeList<RaceChild, RaceParent>([](Array<Attribute*>& list) {
      g_raceChildBuilds.fetch_add(1);
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
      AddAttribute(list, new (kMEMTAG_Attribute)
                             ReferenceAttribute<u32>(KW_ATTRIBUTE_OFFSET(RaceChild, b), "B"));
    });
  }
  u32 b = 0;
};

// A table whose second descriptor cannot be allocated.
class Starved : public RTTIObject {
public:
  static constexpr const char* kTypeName = "ReflStarved";
  static Array<Attribute*>* GetAttributes() {
    return ClassAttributeList<Starved, RTTIObject>([](Array<Attribute*>& list) {
      AddAttribute(list, new (kMEMTAG_Attribute)
                             ReferenceAttribute<u32>(KW_ATTRIBUTE_OFFSET(Starved, a), "A"));
      // The failure is switched on after "A" has been added, so the allocation it hits is the one
      // for "B". Moved up, it would starve "A" instead.
      MemInjectFailures(0, 1);
      AddAttribute(list, new (kMEMTAG_Attribute)
                             ReferenceAttribute<u32>(KW_ATTRIBUTE_OFFSET(Starved, b), "B"));
      // Switched off inside the builder, so that whatever runs after it, later tests included,
      // allocates normally again.
      MemInjectFailures(0, 0);
    });
  }
  u32 a = 0;
  u32 b = 0;
};

// Orders by hash first and lets Name::Compare settle equal hashes, so the order is not
// alphabetical. The comparison is strict: two entries of the same name fail it. A list of no
// entries or one passes, as the loop starts at 1 and looks back.
void ExpectNameOrder(const Array<Attribute*>& list) {
  for (u32 i = 1; i < list.Count(); ++i) {
    const u32 h0 = list[i - 1]->Name.Hash();
    const u32 h1 = list[i]->Name.Hash();
    EXPECT_TRUE(h0 < h1 || (h0 == h1 && Name::Compare(list[i - 1]->Name, list[i]->Name) < 0))
        << list[i - 1]->Name.Text() << " before " << list[i]->Name.Text();
  }
}

}  // namespace

// Flags are compared as whole words, so a change to a single bit shows up here. Sizes are bytes
// inside the object: "Weather" expects 28 for seven floats of 4 bytes, "Slots" 12 for three values
// of 4. "Scale" and "Level" expect offset 0 because they are reached through the object's
// functions and not through a field address.
TEST(Attribute, TypedConstructorsSetKindFlagsOffsetAndSize) {
  const Array<Attribute*>& list = *Sample::GetAttributes();
  struct Case {
    const char* name;
    u32 flags;
    s32 offset;
    u32 size;
  };
  const Case cases[] = {
      {"Flag", 0x81001E, KW_ATTRIBUTE_OFFSET(Sample, flag), 1},
      {"Tiny", 0x81001E, KW_ATTRIBUTE_OFFSET(Sample, tiny), 1},
      {"Byte", 0x81001E, KW_ATTRIBUTE_OFFSET(Sample, byte), 1},
      {"Short", 0x81001E, KW_ATTRIBUTE_OFFSET(Sample, shortValue), 2},
      {"UShort", 0x81001E, KW_ATTRIBUTE_OFFSET(Sample, ushortValue), 2},
      {"Count", 0x81001E, KW_ATTRIBUTE_OFFSET(Sample, count), 4},
      {"Mask", 0x81001E, KW_ATTRIBUTE_OFFSET(Sample, mask), 4},
      {"Wide", 0x81001E, KW_ATTRIBUTE_OFFSET(Sample, wide), 8},
      {"Speed", 0x81003E, KW_ATTRIBUTE_OFFSET(Sample, speed), 4},
      {"Label", 0x101001E, KW_ATTRIBUTE_OFFSET(Sample, label), 0},
      {"Title", 0x1001E, KW_ATTRIBUTE_OFFSET(Sample, title), 0},
      {"Note", 0x1001E, KW_ATTRIBUTE_OFFSET(Sample, note), 0},
      {"Weather", 0xC001E, KW_ATTRIBUTE_OFFSET(Sample, weather), 28},
      {"Slots", 0xC001E, KW_ATTRIBUTE_OFFSET(Sample, slots), 12},
      {"Tags", 0xC001E, KW_ATTRIBUTE_OFFSET(Sample, tags), 2 * sizeof(Name)},
      {"Scale", 0x82001E, 0, 4},
      {"Level", 0x82001A, 0, 4},  // no setter: not saved
      {"Owner", 0x102001E, 0, 0},
  };
  for (const Case& c : cases) {
    Attribute* attribute = Find(list, c.name);
    // Must stop the test on a missing name, since the next lines read through the pointer.
    ASSERT_NE(attribute, nullptr) << c.name;
    EXPECT_EQ(attribute->Flags, c.flags) << c.name;
    EXPECT_EQ(attribute->Offset, c.offset) << c.name;
    EXPECT_EQ(attribute->Size, c.size) << c.name;
  }
  // Offsets count from the attribute base, one word into the object.
  Sample sample;
  EXPECT_EQ(static_cast<char*>(sample.AttributeBase()) + KW_ATTRIBUTE_OFFSET(Sample, mask),
            reinterpret_cast<char*>(&sample.mask));
  // A Record has no word in front of its fields: its first field sits at 0, and its own address
  // serves as the base when a compiled record is applied to it.
  EXPECT_EQ(KW_ATTRIBUTE_OFFSET(Record, id), 0);

  // Descriptors belong to the global list from construction on.
  auto* locked = new (kMEMTAG_Attribute)
      AccessorAttribute<f32, Sample>("LockedProbe", &Sample::GetScale, &Sample::SetScale, true);
  // The true passed as the last constructor argument adds the lowest bit: 0x82001E, which "Scale"
  // has with the same getter and setter, becomes 0x82001F.
  EXPECT_EQ(locked->Flags, 0x82001Fu);
}

TEST(Attribute, ClassListHoldsParentAndOwnDescriptorsInNameOrder) {
  const Array<Attribute*>& parent = *Sample::GetAttributes();
  const Array<Attribute*>& child = *SampleChild::GetAttributes();
  // Nineteen is the eighteen rows checked in the test above plus "None", the array of no elements.
  // A new fixture attribute changes this number.
  EXPECT_EQ(parent.Count(), 19u);
  // The child brings two descriptors but grows by one: "Extra" is new, while its clone of "Speed"
  // takes the place of the parent's.
  EXPECT_EQ(child.Count(), parent.Count() + 1);
  ExpectNameOrder(parent);
  ExpectNameOrder(child);
  for (Attribute* attribute : parent) {
    if (std::string(attribute->Name.Text()) == "Speed") continue;  // the child's clone
    // Find looks for the pointer and gives -1 when it is absent, so this proves that the child
    // shares the parent's descriptors and does not copy them.
    EXPECT_NE(child.Find(attribute), -1) << attribute->Name.Text();
  }
  EXPECT_NE(Find(child, "Extra"), nullptr);
  EXPECT_EQ(parent.Tag(), kMEMTAG_Attribute);

  // Registered under both identities, with the parent's identity.
  EXPECT_EQ(FindAttributeList(TypeIdentityOf<SampleChild>()), &child);
  EXPECT_EQ(FindAttributeList(TypeIdentityOf<SampleChild*>()), &child);
  EXPECT_EQ(FindAttributeListParent(TypeIdentityOf<SampleChild>()), TypeIdentityOf<Sample>());
  EXPECT_EQ(FindAttributeList(TypeIdentityOf<Record>()), Record::GetAttributes());
  EXPECT_EQ(FindAttributeListParent(TypeIdentityOf<Record>()), nullptr);

  // A class that adds nothing has its parent's list under its own name.
  const Array<Attribute*>& quiet = *SampleQuiet::GetAttributes();
  EXPECT_NE(&quiet, &parent);
  ASSERT_EQ(quiet.Count(), parent.Count());
  // Entries are compared by address: the array is the quiet class's own, the descriptors in it are
  // the parent's.
  for (u32 i = 0; i < quiet.Count(); ++i) EXPECT_EQ(quiet[i], parent[i]);
  EXPECT_EQ(FindAttributeList(TypeIdentityOf<SampleQuiet>()), &quiet);

  // The record's map sees the finished list.
  EXPECT_EQ(SampleChild::GetStaticType()->AttributeMap.Count(), child.Count());
  // The map hands back a pointer to its stored pointer, hence the null check before the
  // dereference below.
  Attribute** extra = SampleChild::GetStaticType()->AttributeMap.Find(N("Extra"));
  ASSERT_NE(extra, nullptr);
  EXPECT_EQ(*extra, Find(child, "Extra"));
}

// The hint is where a caller expects the next name. After a hit at index i it moves to i + 1, or
// stays on the last index at the end of the list: with 19 entries, a hit at 0 leaves 1 and a hit
// at 18 leaves 18. After a miss it keeps its value.
TEST(Attribute, FindAttributeSearchesInNameOrderAndMovesTheHint) {
  const Array<Attribute*>& list = *Sample::GetAttributes();
  for (u32 i = 0; i < list.Count(); ++i) {
    // Starts far beyond the list's end, so the search has to cope with a hint that is no valid
    // index.
    u32 hint = 1000;
    EXPECT_EQ(FindAttribute(list[i]->Name, list, &hint), list[i]);
    EXPECT_EQ(hint, i + 1 < list.Count() ? i + 1 : list.Count() - 1);
  }
  u32 hint = 5;
  EXPECT_EQ(FindAttribute(N("NoSuchAttribute"), list, &hint), nullptr);
  EXPECT_EQ(hint, 5u);

  Array<Attribute*> empty;
  // The hint is still 5 here, past the end of a list without entries, and must not be followed.
  EXPECT_EQ(FindAttribute(N("Speed"), empty, &hint), nullptr);

  Array<Attribute*> one;
  one.PushBack(list[3]);
  // In a list of one, the next index and the last index are both 0, whatever the hint was before.
  hint = 9;
  EXPECT_EQ(FindAttribute(list[3]->Name, one, &hint), list[3]);
  EXPECT_EQ(hint, 0u);
}

// Even threads ask for the parent's list and odd ones for the child's, so the parent's is wanted
// from both sides at once. The exact counts hold because no other test in this file touches these
// two classes: both counters are still 0 when the threads start.
TEST(Attribute, ListsAreBuiltExactlyOnceWhenEightThreadsAskFirst) {
  constexpr int kThreads = 8;
  std::latch start(kThreads);
  std::vector<std::thread> threads;
  // Sized before the threads start, so that each thread writes its own element and the vector
  // never moves under them.
  std::vector<Array<Attribute*>*> seen(kThreads);
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      // Holds the threads back until the eighth has arrived, so that their first calls overlap.
      start.arrive_and_wait();
      seen[t] = t % 2 ? RaceChild::GetAttributes() : RaceParent::GetAttributes();
    });
  }
  // The results in seen may be read only after the joins.
  for (std::thread& thread : threads) thread.join();
  EXPECT_EQ(g_raceParentBuilds.load(), 1);
  EXPECT_EQ(g_raceChildBuilds.load(), 1);
  for (int t = 0; t < kThreads; ++t) {
    EXPECT_EQ(seen[t], t % 2 ? RaceChild::GetAttributes() : RaceParent::GetAttributes());
    // The child's list counts the inherited "A" and its own "B".
    EXPECT_EQ(seen[t]->Count(), t % 2 ? 2u : 1u);
  }
}

// One failed allocation costs one descriptor and not the list: "A" stays usable, and a lookup of
// "B" ends like that of an unknown name.
TEST(Attribute, DescriptorThatCannotBeAllocatedIsLeftOutOfTheList) {
  const Array<Attribute*>& list = *Starved::GetAttributes();
  ASSERT_EQ(list.Count(), 1u);
  EXPECT_STREQ(list[0]->Name.Text(), "A");
  EXPECT_EQ(FindAttribute(N("B"), list), nullptr);
}

TEST(Attribute, CloneWithDefaultSharesHoldersAndLeavesTheSourceUntouched) {
  auto* speed = static_cast<TypedAttribute<f32>*>(Find(*Sample::GetAttributes(), "Speed"));
  auto* childSpeed = static_cast<TypedAttribute<f32>*>(Find(*SampleChild::GetAttributes(), "Speed"));
  ASSERT_NE(speed, nullptr);
  ASSERT_NE(childSpeed, nullptr);
  ASSERT_NE(speed, childSpeed);
  EXPECT_EQ(*speed->Default.GetExact<f32>(), 1.0f);
  EXPECT_EQ(*childSpeed->Default.GetExact<f32>(), 2.0f);
  // The clone shares name, flags, texts' contents, offset and the limits.
  EXPECT_EQ(childSpeed->Name, speed->Name);
  EXPECT_EQ(childSpeed->Flags, speed->Flags);
  EXPECT_EQ(childSpeed->Offset, speed->Offset);
  EXPECT_STREQ(childSpeed->TypeHint, "Speed:float");
  EXPECT_NE(childSpeed->TypeHint, speed->TypeHint);
  // Equal holder addresses mean that both descriptors refer to one stored limit, not to two equal
  // ones.
  EXPECT_EQ(childSpeed->Minimum.GetHolder(), speed->Minimum.GetHolder());

  // Each copy adds a reference to the shared holders and joins the global
  // list.
  const s32 before = speed->Minimum.GetHolder()->RefCount.load();
  const u32 globalBefore = GlobalAttributeCount();
  TypedAttribute<f32>* clone = speed->CloneWithDefault(3.0f);
  ASSERT_NE(clone, nullptr);
  EXPECT_EQ(speed->Minimum.GetHolder()->RefCount.load(), before + 1);
  EXPECT_EQ(GlobalAttributeCount(), globalBefore + 1);

  SampleChild object;
  object.speed = 2.0f;
  // Each descriptor compares the object with its own default. The value 2 is the child's default
  // but not the parent's, which is 1, and the new clone answers for 3.
  EXPECT_TRUE(childSpeed->IsDefault(object.AttributeBase()));
  EXPECT_FALSE(speed->IsDefault(object.AttributeBase()));
  object.speed = 3.0f;
  EXPECT_TRUE(clone->IsDefault(object.AttributeBase()));
}

// Type hints accumulate: "ControllingActor", then null, which adds nothing, then ":Name" give one
// text. A description is replaced instead, and null clears it.
TEST(Attribute, DescriptionAndTypeHintsAreOwnedCopies) {
  auto* probe = new (kMEMTAG_Attribute) ReferenceAttribute<u32>(0, "HintProbe");
  probe->AppendTypeHint("ControllingActor");
  probe->AppendTypeHint(nullptr);
  probe->AppendTypeHint(":Name");
  EXPECT_STREQ(probe->TypeHint, "ControllingActor:Name");
  char text[] = "help";
  probe->SetDescription(text);
  // Changes the caller's buffer after the call. The descriptor must still say "help", which it can
  // only do from a copy.
  text[0] = 'y';
  EXPECT_STREQ(probe->Description, "help");
  probe->SetDescription(nullptr);
  EXPECT_EQ(probe->Description, nullptr);
}

TEST(Attribute, AccessorWithoutSetterIgnoresWritesButConsumesItsInput) {
  auto* level = static_cast<TypedAttribute<s32>*>(Find(*Sample::GetAttributes(), "Level"));
  ASSERT_NE(level, nullptr);
  Sample sample;
  void* base = sample.AttributeBase();
  EXPECT_EQ(level->GetValue(base), 7);

  level->SetValue(base, 3);
  EXPECT_EQ(sample.level, 7);

  TextInputDataStream in("{Level=12;Count=4;}");
  in.BeginBlock();
  Name key;
  in.ReadNameKey(key);
  // The value 12 has to be read and dropped. If it stayed in the stream, the next key read would
  // meet it instead of "Count".
  level->ReadMember(base, in);
  in.ReadNameKey(key);
  EXPECT_STREQ(key.Text(), "Count");
  EXPECT_EQ(sample.level, 7);

  const s32 twelve = 12;
  // A cursor over four bytes and no values, the compiled form of one s32.
  CompiledCursor cursor{nullptr, 0, reinterpret_cast<const u8*>(&twelve), 4};
  CompiledConsumed consumed;
  EXPECT_TRUE(level->ApplyCompiled(consumed, base, cursor));
  // The bytes count as used although nothing is written, because the attribute that follows in a
  // record starts where this one ends.
  EXPECT_EQ(consumed.bytes, 4u);
  EXPECT_EQ(consumed.values, 0u);
  EXPECT_EQ(sample.level, 7);

  Any four = Any::From<s32>(4);
  // True says that the held type fits, not that the object changed.
  EXPECT_TRUE(level->FromAny(base, four));
  EXPECT_EQ(sample.level, 7);
}

TEST(Attribute, AccessorWithSetterGoesThroughTheObjectsFunctions) {
  auto* scale = static_cast<TypedAttribute<f32>*>(Find(*SampleChild::GetAttributes(), "Scale"));
  ASSERT_NE(scale, nullptr);
  SampleChild child;  // accessors reach the subclass object through its base
  scale->SetValue(child.AttributeBase(), 2.5f);
  EXPECT_EQ(child.scale, 2.5f);
  // Counts the setter's calls, which tells a write through the function from a write straight to
  // the field.
  EXPECT_EQ(child.scaleSets, 1);
  // The stream starts at the value itself: ReadMember expects the key and "=" to have been read
  // already.
  TextInputDataStream in("4.25");
  scale->ReadMember(child.AttributeBase(), in);
  EXPECT_EQ(child.scale, 4.25f);
  EXPECT_EQ(scale->GetValue(child.AttributeBase()), 4.25f);
}
