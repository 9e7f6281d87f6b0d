/*
 * Checks the text form of a DLC manifest and the hash table that maps names to manifests.
 * Manifests are written as one record and read back into a newly made one, with lists, quotes and
 * non-ASCII names intact. The table tests start with the hash, since the slots follow from it,
 * then look at the shared table and at a local one that has to grow when two names collide. The
 * shared table is expected to be empty, so entries are only added to the local one.
 */
#include "game/session/dlc_manifest.h"

#include <gtest/gtest.h>

#include <initializer_list>
#include <string>

#include "core/memory/memory.h"
#include "core/text/text_input_data_stream.h"
#include "core/text/text_output_data_stream.h"
#include "object/reflection/object_text.h"

namespace {

std::string ManifestText(const DLCManifest& manifest) {
  TextOutputDataStream out;
  WriteRecordText(out, manifest);
  return out.CopyText().CStr();
}

void PushTexts(Array<String>& list, std::initializer_list<const char*> texts) {
  for (const char* text : texts) list.PushBack(String(text));
}

// The ASSERT leaves only this helper, not the calling test, and keeps the loop from indexing past
// a shorter list.
void ExpectTexts(const Array<String>& list, std::initializer_list<const char*> expected) {
  ASSERT_EQ(list.Count(), expected.size());
  u32 i = 0;
  for (const char* text : expected) {
    EXPECT_STREQ(list[i].CStr(), text) << "element " << i;
    ++i;
  }
}

TEST(DLCManifest, WritesItsTypeNameAndEveryAttributeUnderItsOwnName) {
  DLCManifest manifest;
  manifest.DisplayNameEN.SetText("Hollow");
  manifest.DLCVersionRequired = 3;
  manifest.LoadPackfile = true;
  PushTexts(manifest.Contents, {"levels", "sounds"});
  PushTexts(manifest.RemapPaths, {"a=b"});
  // The order is the type's own, not the order of the assignments above. Unset names still appear,
  // as empty entries, and true is written as 1. The text with "=" in it is quoted while "levels"
  // and "sounds" stay bare.
  EXPECT_EQ(ManifestText(manifest),
            "DLCManifest{DisplayNameDE=;DisplayNameEN=Hollow;DisplayNameES=;DisplayNameFR=;RemapPaths=[\"a=b\"];"
            "Contents=[levels,sounds];DLCVersionRequired=3;DisplayNameJA=;LoadPackfile=1;DisplayNameIT=;}");
}

TEST(DLCManifest, RoundTripsThroughTextKeepingEveryFieldAndListOrder) {
  DLCManifest manifest;
  manifest.DisplayNameEN.SetText("The Hollow Isle");
  // The accented letter is given as its UTF-8 bytes. A hex escape runs on through every hex digit
  // that follows, and it ends correctly here because "l" is not one.
  manifest.DisplayNameFR.SetText("L'\xC3\xAEle creuse");
  manifest.DisplayNameIT.SetText("L'isola cava");
  manifest.DisplayNameDE.SetText("Die hohle Insel");
  manifest.DisplayNameES.SetText("La isla \"hueca\"");
  manifest.DisplayNameJA.SetText("\xE3\x81\x86\xE3\x81\xA4\xE3\x82\x8D\xE5\xB3\xB6");
  // The largest u32: a trip through a signed or a float value would not bring it back.
  manifest.DLCVersionRequired = 0xFFFFFFFFu;
  manifest.LoadPackfile = true;
  // Deliberately out of alphabetical order, so sorting anywhere on the way would show. One entry
  // also has a space in it.
  PushTexts(manifest.Contents, {"zeta.clump", "alpha.clump", "sounds/dlc group", "strings_dlc"});
  PushTexts(manifest.RemapPaths, {"levels/b", "dlc/levels/b", "levels/a", "dlc/levels/a"});

  const std::string text = ManifestText(manifest);
  TextInputDataStream in(text.c_str());
  DLCManifest* back = nullptr;
  ASSERT_TRUE(ReadRecordText(in, back));
  EXPECT_FALSE(in.HasErrors()) << text;
  EXPECT_EQ(back->DisplayNameEN, manifest.DisplayNameEN);
  EXPECT_EQ(back->DisplayNameFR, manifest.DisplayNameFR);
  EXPECT_EQ(back->DisplayNameIT, manifest.DisplayNameIT);
  EXPECT_EQ(back->DisplayNameDE, manifest.DisplayNameDE);
  EXPECT_EQ(back->DisplayNameES, manifest.DisplayNameES);
  EXPECT_EQ(back->DisplayNameJA, manifest.DisplayNameJA);
  EXPECT_EQ(back->DLCVersionRequired, 0xFFFFFFFFu);
  EXPECT_TRUE(back->LoadPackfile);
  ExpectTexts(back->Contents, {"zeta.clump", "alpha.clump", "sounds/dlc group", "strings_dlc"});
  ExpectTexts(back->RemapPaths, {"levels/b", "dlc/levels/b", "levels/a", "dlc/levels/a"});
  // The reader allocated the record, so it is taken down by hand: the destructor first releases
  // the strings and arrays, then MemDelete gives back the memory. The other order would destroy an
  // object in freed memory.
  back->~DLCManifest();
  MemDelete(back);
}

TEST(ManifestTable, PlacesNamesByPlainFnv1aOfTheirText) {
  // Published FNV-1a values: any final mixing would change them.
  const struct {
    const char* name;
    u32 hash;
  } cases[] = {{"", 0x811C9DC5u}, {"a", 0xE40C292Cu}, {"foobar", 0xBF9CF968u}, {"dlc1", 0xB85D57C1u}};
  // For "a" the hash xors the start value 0x811C9DC5 with 0x61 and multiplies by the prime
  // 0x01000193, keeping 32 bits: 0xE40C292C.
  for (const auto& c : cases) EXPECT_EQ(ManifestNameHash()(String(c.name)), c.hash) << c.name;
}

TEST(ManifestTable, FirstUseMakesAnEmptyOneSlotTableThatLaterCallsReturn) {
  ManifestTable& table = GetManifestTable();
  EXPECT_EQ(table.Count(), 0u);
  EXPECT_EQ(table.Capacity(), 1u);
  EXPECT_EQ(table.GetMemTag(), static_cast<u32>(kMEMTAG_Container));
  // The same address both times shows one shared table, not a new one for each call.
  EXPECT_EQ(&GetManifestTable(), &table);
}

TEST(ManifestTable, NamesThatShareAHomeSlotAreBothFoundAfterGrowingFromOneToEightSlots) {
  // "dlc1" and "dlc9" hash to 0xB85D57C1 and 0xB05D4B29: the same slot (1)
  // under the masks of one and of eight slots.
  const String first("dlc1");
  const String second("dlc9");
  // The low bytes 0xC1 and 0x29 both end in the bits 001, so masking with 7 gives slot 1 for each.
  // If the hash changed, this would stop the test before it ran without a collision.
  ASSERT_EQ(ManifestNameHash()(first) & 7u, ManifestNameHash()(second) & 7u);

  ManifestTable table;
  DLCManifest one;
  one.DLCVersionRequired = 1;
  DLCManifest nine;
  nine.DLCVersionRequired = 9;
  PushTexts(nine.Contents, {"levels"});

  // The first name fills the only slot, so the second insertion has to grow the table and place
  // both names again.
  ASSERT_NE(table.FindOrInsert(first, one), nullptr);
  EXPECT_EQ(table.Capacity(), 1u);
  ASSERT_NE(table.FindOrInsert(second, nine), nullptr);
  EXPECT_EQ(table.Capacity(), 8u);
  EXPECT_EQ(table.Count(), 2u);

  EXPECT_EQ(table.FindIndex(first), 1);  // the chain's head sits in its home slot
  // Looked up after the last insertion, because growing may move the entries and leave earlier
  // pointers stale.
  const DLCManifest* foundOne = table.Find(first);
  const DLCManifest* foundNine = table.Find(second);
  ASSERT_NE(foundOne, nullptr);
  ASSERT_NE(foundNine, nullptr);
  EXPECT_EQ(foundOne->DLCVersionRequired, 1u);
  EXPECT_EQ(foundNine->DLCVersionRequired, 9u);
  ExpectTexts(foundNine->Contents, {"levels"});
  // A name that was never inserted gives null, even with a colliding pair in the table.
  EXPECT_EQ(table.Find(String("dlc2")), nullptr);
}

}  // namespace
