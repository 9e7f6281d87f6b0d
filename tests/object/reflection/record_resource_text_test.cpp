/*
 * Checks the functions that read and write a record through an untyped pointer, and the variant
 * that runs a fix-up after the read. Tables of ReadCase drive most reads: Read() calls the case's
 * reader, with memory refused if the case asks for it, and returns the pointer the reader left.
 * The tests then compare that pointer, the record's values and the live counts per memory tag with
 * what the case expects.
 */
#include "object/reflection/record_resource_text.h"

#include <gtest/gtest.h>

#include <string>

#include "core/text/text_input_data_stream.h"
#include "core/text/text_output_data_stream.h"
#include "object/reflection/typed_attribute.h"
#include "tests/object/reflection/reflection_fixtures.h"

using namespace refltest;

namespace {

// A record whose reader runs a fix-up: the member form adds 1, the free
// form 10, so a test sees which ran and how often.
struct FixedRecord {
  static constexpr const char* kTypeName = "ReflFixedRecord";
  static Array<Attribute*>* GetAttributes() {
    return ClassAttributeList<FixedRecord>([](Array<Attribute*>& list) {
      AddReferenceAttribute<u32>(list, KW_ATTRIBUTE_OFFSET(FixedRecord, id), "Id");
    });
  }
  void Fix() {
    fixes += 1;
    idSeenByFix = id;
  }
  u32 id = 0;
  // Like idSeenByFix, this is not in the attribute list, so the text cannot set it and a change
  // must come from a fix-up.
  u32 fixes = 0;
  u32 idSeenByFix = 0;
};

void FixFromOutside(FixedRecord& record) { record.fixes += 10; }

// The pointer has lost its type, so T must be the type the object was made as. The destructor runs
// while the memory is still there.
template <class T>
void Free(void* object) {
  if (object == nullptr) return;
  static_cast<T*>(object)->~T();
  MemDelete(object);
}

// One read: its text and reader, whether the record's allocation is
// refused, and what a read with no object given ends with (a record made,
// under `tag`, with `fixes` from its fix-up).
struct ReadCase {
  const char* name;
  const char* text;
  void (*read)(void**, InputDataStream&);
  bool failAllocation = false;
  bool made = true;
  u32 tag = kMEMTAG_Object;
  u32 fixes = 0;
};

void* Read(const ReadCase& c, InputDataStream& in, void* given = nullptr) {
  void* object = given;
  // Refusal is switched on just around the read. The stream and any given record already exist by
  // then, and the reset keeps it away from the test's later allocations.
  if (c.failAllocation) MemInjectFailures(0, 1);
  c.read(&object, in);
  MemInjectFailures(0, 0);
  return object;
}

constexpr const char* kRecordText = "ReflRecord{Id=4;Kind=Crate;}";
constexpr const char* kFixedText = "ReflFixedRecord{Id=3;}";
// Both forms have the same signature as the plain reader, so they fit ReadCase::read.
constexpr auto kFixedByMember = &ReadRecordResourceTextThen<FixedRecord, &FixedRecord::Fix>;
constexpr auto kFixedByFunction = &ReadRecordResourceTextThen<FixedRecord, &FixFromOutside>;

}  // namespace

TEST(RecordResourceText, NullObjectIsWrittenAsTheNullValueAndARecordAsItsBlock) {
  TextOutputDataStream none;
  WriteRecordResourceText<Record>(nullptr, none);
  EXPECT_EQ(std::string(none.GetText()), ";");

  Record record;
  record.id = 7;
  record.kind = N("Barrel");
  TextOutputDataStream direct;
  WriteRecordText(direct, record);
  TextOutputDataStream viaResource;
  WriteRecordResourceText<Record>(&record, viaResource);
  EXPECT_EQ(std::string(viaResource.GetText()), std::string(direct.GetText()));
}

TEST(RecordResourceText, ReadWithoutObjectMakesOneUnlessTheTextIsNullOrMemoryRunsOut) {
  // Asked for before the loop, so that building the list cannot fall inside a counted or refused
  // read.
  Record::GetAttributes();
  const ReadCase cases[] = {
      {.name = "block", .text = kRecordText, .read = &ReadRecordResourceText<Record>},
      {.name = "block under another tag", .text = kRecordText,
       .read = &ReadRecordResourceText<Record, kMEMTAG_Cutscene>, .tag = kMEMTAG_Cutscene},
      {.name = "null value", .text = ";", .read = &ReadRecordResourceText<Record>, .made = false},
      {.name = "empty text", .text = "", .read = &ReadRecordResourceText<Record>, .made = false},
      {.name = "no memory", .text = kRecordText, .read = &ReadRecordResourceText<Record>, .failAllocation = true,
       .made = false},
  };
  for (const ReadCase& c : cases) {
    SCOPED_TRACE(c.name);
    TextInputDataStream in(c.text);
    // Taken after the stream is built, so the difference comes from the read: one for a made
    // record, none without.
    const s32 tagged = g_memTagStats[c.tag].count.load();
    const s32 objects = g_memTagStats[kMEMTAG_Object].count.load();
    void* object = Read(c, in);
    EXPECT_FALSE(in.HasErrors());
    ASSERT_EQ(object != nullptr, c.made);
    if (!c.made) {
      EXPECT_EQ(g_memTagStats[c.tag].count.load(), tagged);
      continue;
    }
    EXPECT_EQ(g_memTagStats[c.tag].count.load(), tagged + 1);
    // Under another tag the default count must not move. For kMEMTAG_Object itself this would
    // contradict the check above.
    if (c.tag != kMEMTAG_Object) {
      EXPECT_EQ(g_memTagStats[kMEMTAG_Object].count.load(), objects);
    }
    const Record& read = *static_cast<Record*>(object);
    EXPECT_EQ(read.id, 4u);
    EXPECT_EQ(read.kind, N("Crate"));
    Free<Record>(object);
  }
}

TEST(RecordResourceText, ReadIntoAGivenObjectFillsItInPlace) {
  Record record;
  record.weight = 2.5f;
  void* object = &record;
  // Weight is missing from the text, so its 2.5 has to survive the read.
  TextInputDataStream in("ReflRecord{Id=9;}");
  ReadRecordResourceText<Record>(&object, in);
  EXPECT_EQ(object, &record);
  EXPECT_EQ(record.id, 9u);
  EXPECT_EQ(record.weight, 2.5f);
}

TEST(RecordResourceText, FixUpRunsOnceAfterEveryReadAndNeverWithoutARecord) {
  // The shared fixtures do not register this record, so the test does it before the first read.
  FixedRecord::GetAttributes();
  const ReadCase cases[] = {
      {.name = "member", .text = kFixedText, .read = kFixedByMember, .fixes = 1},
      {.name = "function", .text = kFixedText, .read = kFixedByFunction, .fixes = 10},
      {.name = "null value", .text = ";", .read = kFixedByMember, .made = false},
      {.name = "no memory", .text = kFixedText, .read = kFixedByMember, .failAllocation = true, .made = false},
  };
  for (const ReadCase& c : cases) {
    // This gives six reads: each fix-up form with a made and a given record, and the two cases
    // without a record once each.
    for (const bool given : {false, true}) {
      // A given record is always read into, so only the made one can be missing.
      if (given && !c.made) continue;
      SCOPED_TRACE(std::string(c.name) + (given ? ", given" : ", made"));
      TextInputDataStream in(c.text);
      // A fresh record starts with fixes at 0, so a fix-up that ran twice would show as 2 or 20.
      FixedRecord record;
      void* object = Read(c, in, given ? &record : nullptr);
      if (!c.made) {
        EXPECT_EQ(object, nullptr);
        continue;
      }
      ASSERT_NE(object, nullptr);
      const FixedRecord& read = *static_cast<FixedRecord*>(object);
      EXPECT_EQ(read.id, 3u);
      EXPECT_EQ(read.fixes, c.fixes);
      // The fix-up sees the record as read, not as constructed.
      if (c.fixes == 1) {
        // Only the member form stores the id it saw, hence the condition.
        EXPECT_EQ(read.idSeenByFix, 3u);
      }
      if (!given) Free<FixedRecord>(object);
    }
  }
}
