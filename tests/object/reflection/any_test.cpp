/*
 * Tests Any, which keeps one value of some type in a reference-counted holder that copies share.
 * Plain types are matched exactly, while a held pointer to a reflected class also answers for the
 * ancestors of that class. The lifetime tests compare reference counts and memory tag counters
 * before and after a scope, to show that the value is destroyed with the last reference. The final
 * test repeats the sharing from several threads.
 */
#include "object/reflection/any.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <thread>
#include <vector>

#include "core/text/name.h"
#include "core/text/string.h"
#include "object/reflection/rtti_type.h"
#include "tests/object/reflection/reflection_fixtures.h"

using namespace refltest;

namespace {

// A class whose record is made only when a test asks for it.
class LateRecord : public RTTIObject {
public:
  static constexpr const char* kTypeName = "ReflLateRecord";
  static RTTIType* GetStaticType() {
    // The record is made on the first call, and no constructor of this class makes that call, so
    // the test decides when it exists.
    return StaticTypeRecord<LateRecord>(&RTTIObject::GetStaticType, &ClassFactory<LateRecord>,
                                        &RTTIObject::GetAttributes, kMEMTAG_Object);
  }
};

// Three doubles make a value wider than the 16 bytes whose alignment is checked below.
struct Wide {
  static constexpr const char* kTypeName = "ReflWide";
  double values[3];
};

}  // namespace

TEST(Any, IsAnswersByExactIdentityForPlainTypes) {
  Any empty;
  Any signedValue = Any::From<s32>(-4);
  Any unsignedValue = Any::FromUInt(4, kMEMTAG_Object);
  struct Case {
    const char* what;
    bool got;
    bool expected;
  };
  const Case cases[] = {
      {"empty is no int", empty.Is<s32>(), false},
      {"int is int", signedValue.Is<s32>(), true},
      {"int is not unsigned int", signedValue.Is<u32>(), false},
      {"unsigned int is not int", unsignedValue.Is<s32>(), false},
      {"unsigned int is unsigned int", unsignedValue.Is<u32>(), true},
      {"int is not float", signedValue.Is<f32>(), false},
  };
  // The answers were worked out while the table was built; the loop only compares, so one failure
  // does not hide the others.
  for (const Case& c : cases) EXPECT_EQ(c.got, c.expected) << c.what;
  // GetExact does not convert: asking for the wrong type gives null, even between signed and
  // unsigned.
  EXPECT_EQ(signedValue.GetExact<u32>(), nullptr);
  ASSERT_NE(signedValue.GetExact<s32>(), nullptr);
  EXPECT_EQ(*signedValue.GetExact<s32>(), -4);
  EXPECT_EQ(empty.GetValuePointer(), nullptr);
}

TEST(Any, HeldPointersAnswerForTheirClassItsAncestorsAndTheConstForm) {
  SampleChild child;
  Sample sample;
  Any derived = Any::From<SampleChild*>(&child);
  Any base = Any::From<Sample*>(&sample);
  EXPECT_TRUE(derived.Is<SampleChild*>());
  EXPECT_TRUE(derived.Is<const SampleChild*>());
  EXPECT_TRUE(derived.Is<Sample*>());
  EXPECT_TRUE(derived.Is<RTTIObject*>());
  EXPECT_FALSE(derived.Is<Other*>());
  // The match goes from a class up to its ancestors, so a Sample pointer is not accepted as a
  // SampleChild pointer.
  EXPECT_FALSE(base.Is<SampleChild*>());
  EXPECT_TRUE(base.Is<Sample*>());
  // The value pointer of a held pointer is the object itself.
  EXPECT_EQ(derived.GetValuePointer(), &child);
  EXPECT_TRUE(derived.GetHolder()->IsPointer);
  EXPECT_EQ(derived.GetHolder()->Type, SampleChild::GetStaticType());
}

TEST(Any, HolderMadeBeforeItsRecordMatchesByIdentityOnly) {
  // A null pointer is enough, because the holder's type comes from the declared pointer type and
  // not from an object.
  LateRecord* object = nullptr;
  Any early = Any::From<LateRecord*>(object);
  EXPECT_EQ(early.GetHolder()->Type, nullptr);
  EXPECT_TRUE(early.Is<LateRecord*>());
  // With no record in the holder there are no ancestors to look through; only the identical
  // pointer type matches.
  EXPECT_FALSE(early.Is<RTTIObject*>());

  LateRecord::GetStaticType();
  Any late = Any::From<LateRecord*>(object);
  EXPECT_TRUE(late.Is<RTTIObject*>());
  // The earlier holder keeps the null Type it was made with; creating the record afterwards does
  // not update it.
  EXPECT_FALSE(early.Is<RTTIObject*>());
}

TEST(Any, AssignSharesTheHolderAndSelfAssignKeepsTheCount) {
  Any a = Any::FromFloat(2.5f, kMEMTAG_Object);
  Any::_Holder* holder = a.GetHolder();
  EXPECT_EQ(holder->RefCount.load(), 1);
  // Self-assignment at a count of one is the risky case: releasing the old holder before taking
  // the new reference would destroy the value.
  Any::Assign(a, a);
  EXPECT_EQ(a.GetHolder(), holder);
  EXPECT_EQ(holder->RefCount.load(), 1);

  Any b;
  Any::Assign(b, a);
  EXPECT_EQ(b.GetHolder(), holder);
  EXPECT_EQ(holder->RefCount.load(), 2);
  Any empty;
  // Assigning an empty Any drops only b's reference, 2 to 1, and the holder lives on through a.
  Any::Assign(b, empty);
  EXPECT_TRUE(b.IsEmpty());
  EXPECT_EQ(holder->RefCount.load(), 1);
}

TEST(Any, LastReleaseRunsTheValuesDestructorOnce) {
  Name name = N("ReflAnyHeldName");
  const s32 before = name.RefCount();
  {
    Any held = Any::FromName(name);
    EXPECT_EQ(name.RefCount(), before + 1);
    Any copy = held;
    // The copy shares the holder, so the Name inside is not copied and its count stays the same.
    EXPECT_EQ(name.RefCount(), before + 1);
  }
  EXPECT_EQ(name.RefCount(), before);

  const s32 objectBlocks = g_memTagStats[kMEMTAG_Object].count.load();
  const s32 stringBlocks = g_memTagStats[kMEMTAG_String].count.load();
  {
    Any text = Any::FromString(String("a text long enough to need storage"));
    EXPECT_STREQ(text.GetExact<String>()->CStr(), "a text long enough to need storage");
    EXPECT_EQ(g_memTagStats[kMEMTAG_Object].count.load(), objectBlocks + 1);
  }
  EXPECT_EQ(g_memTagStats[kMEMTAG_Object].count.load(), objectBlocks);
  // This count returns to its start only if the String's destructor freed its text; freeing the
  // holder's block alone would not be enough.
  EXPECT_EQ(g_memTagStats[kMEMTAG_String].count.load(), stringBlocks);
}

TEST(Any, ValuesAreSixteenByteAligned) {
  // The values range from a single byte to a struct of three doubles, so alignment cannot come
  // from the value's own size.
  const Any values[] = {Any::FromBool(true, kMEMTAG_Object), Any::From<u8>(1), Any::From<u64>(2),
                        Any::FromName(N("x")), Any::From<Wide>(Wide{{1, 2, 3}})};
  for (const Any& value : values) {
    EXPECT_EQ(reinterpret_cast<uintptr_t>(value.GetValuePointer()) % 16, 0u);
  }
  // A bool has no class record, so its holder carries no Type.
  EXPECT_EQ(values[0].GetHolder()->Type, nullptr);
}

TEST(Any, CountsStaySoundWhenThreadsShareAHolder) {
  Any shared = Any::FromUInt(7, kMEMTAG_Object);
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t) {
    threads.emplace_back([&shared] {
      for (int i = 0; i < 10000; ++i) {
        // Each round takes two references and drops both, so 8 threads with 10000 rounds make
        // 160000 increments and as many decrements. A single lost update would leave the final
        // count different from 1.
        Any copy = shared;
        Any other;
        Any::Assign(other, copy);
      }
    });
  }
  // All threads must have finished before the count is read and before shared, which they capture
  // by reference, goes away.
  for (std::thread& thread : threads) thread.join();
  EXPECT_EQ(shared.GetHolder()->RefCount.load(), 1);
}
