/*
 * Checks a pack from its header file to the unpacked bytes of an entry. Most tests write a pack
 * with the project's writer or lay out a header by hand, open it through RsPackFile and compare
 * names, types, read information and data. Reading an entry follows one path: GetReadInfo and
 * GetLocation say what is stored where, LockHandle lends the data file, and the decompressor turns
 * the stored bytes into the result. The last two tests also register packs with the fixture's
 * instance table, and there the rows must stay the same while the data behind them is exchanged.
 */
#include "resource/packs/rs_pack_file.h"

#include <gtest/gtest.h>

#include <cstring>
#include <dirent.h>
#include <string>
#include <vector>

#include "resource/files/win32_file.h"
#include "resource/io/rs_decompressor.h"
#include "tests/resource/packs/pack_test_support.h"

namespace {

using packtest::HandPack;
using packtest::PackTest;

// Counts directory records, so the result includes "." and ".." and the descriptor that opendir
// itself holds. These extras are the same in each call, which makes the difference between two
// calls meaningful but not the number alone. If the directory cannot be opened the result is 0.
int PackFileOpenDescriptors() {
  int n = 0;
  if (DIR* dir = opendir("/proc/self/fd")) {
    while (readdir(dir) != nullptr) ++n;
    closedir(dir);
  }
  return n;
}

// The entry's unpacked bytes, read from the data file as the I/O layer
// will: locate, read the stored bytes, unpack.
std::string PackFileReadEntry(RsPackFile& pack, u32 index) {
  ReadInfo info{};
  EXPECT_TRUE(pack.GetReadInfo(nullptr, nullptr, index, &info, 0, 0, 0, nullptr));
  u64 offset = 0;
  // The prefix starts at 99 so that the check for 0 below also fails when GetLocation leaves it
  // unwritten.
  u32 stored = 0, prefix = 99, main = 0;
  pack.GetLocation(index, &offset, &stored, &prefix, &main);
  EXPECT_EQ(prefix, 0u);
  EXPECT_EQ(stored, info.storedSize);
  EXPECT_EQ(main, info.mainSize);
  std::vector<u8> bytes(stored);
  File* file = pack.LockHandle(0, nullptr);
  EXPECT_NE(file, nullptr);
  // ASSERT is not possible in a function with a result, so a missing file is reported above and
  // then answered with a text that no entry contains.
  if (file == nullptr) return "<no file>";
  EXPECT_EQ(file->Seek(s64(offset), kFileSeek_Begin), s64(offset));
  s32 got = file->Read(bytes.data(), stored);
  // Read may leave work pending, so the bytes Wait reports are added to its own result. A negative
  // result is an error and is kept as it is, without waiting.
  if (got >= 0) got += file->Wait();
  pack.UnlockHandle(file, 0);
  EXPECT_EQ(got, s32(stored));
  std::string out(info.extraSize + info.mainSize, '\0');
  Rs_Decompressor d;
  // The decompressor is told both sizes up front and gets the output as one segment covering extra
  // and main part. All stored bytes go in with a single Feed, so Finish must find the stream
  // complete.
  d.Reset(stored, info.compression, u32(out.size()));
  d.AddSegment(reinterpret_cast<u8*>(out.data()), u32(out.size()));
  EXPECT_EQ(d.Feed(stored, bytes.data()), 0);
  EXPECT_EQ(d.Finish(), 0);
  return out;
}

TEST_F(PackTest, AWrittenPackReadsBackNamesTypesParametersAndBytes) {
  std::string large;
  // Each line has 26 characters, so the text is 7,800 bytes long and repeats every seven lines:
  // enough for compression forms 2 and 4 to work on, unlike the five bytes of "first".
  for (int i = 0; i < 300; ++i) large += "lanterns light the vale " + std::to_string(i % 7) + "\n";
  std::vector<kwpack::PackInput> entries = {BlobEntry("Data/One.txt", "first"), BlobEntry("Worlds/Two.bin", large, 2),
                                            BlobEntry("props/three.bin", large, 4)};
  entries[1].params[0] = 7;
  entries[1].params[3] = 0xA0B0C0D0u;
  RsPackFile pack(Write("Main.~p", entries).c_str());
  ASSERT_TRUE(pack.IsValid());
  ASSERT_EQ(pack.GetCount(), 3u);
  EXPECT_EQ(std::string(pack.GetShortName()), "Main.~p");
  EXPECT_EQ(std::string(pack.GetPath()), Path("Win/Packs/Main.~p"));
  const char* names[] = {"Data/One.txt", "Worlds/Two.bin", "props/three.bin"};
  // BlobEntry sets no content class, so these three different values are worked out on the
  // writer's side, not handed in by the test.
  const u32 classes[] = {1, 3, 2};
  const u32 kinds[] = {1, 2, 4};
  for (u32 i = 0; i < 3; ++i) {
    SCOPED_TRACE(names[i]);
    EXPECT_STREQ(pack.GetName(i), names[i]);
    EXPECT_EQ(pack.GetDescriptor(i), RsTypeOf<Blob>::Descriptor());
    ReadInfo info{};
    ASSERT_TRUE(pack.GetReadInfo(nullptr, nullptr, i, &info, 0, 0, 0, nullptr));
    EXPECT_EQ(info.contentClass, classes[i]);
    EXPECT_EQ(info.compression, kinds[i]);
    EXPECT_EQ(info.extraSize, 0u);
    EXPECT_EQ(PackFileReadEntry(pack, i), i == 0 ? "first" : large);
  }
  // A stored entry keeps its size; equal parameters share one record.
  EXPECT_EQ(pack.GetEntry(0).StoredSize(), 5u);
  // Entry 1 has its own parameters while entries 0 and 2 keep the untouched ones, so three entries
  // need two records.
  EXPECT_EQ(pack.GetHeader().paramCount, 2u);
  ReadInfo info{};
  pack.GetReadInfo(nullptr, nullptr, 1, &info, 0, 0, 0, nullptr);
  // Copying the bytes gives a view as four 32-bit words without reading the field through a
  // pointer of another type.
  u32 words[4];
  std::memcpy(words, info.params, sizeof words);
  EXPECT_EQ(words[0], 7u);
  EXPECT_EQ(words[3], 0xA0B0C0D0u);
  // The type entry carries the compiled-file check words.
  ASSERT_EQ(pack.GetTypeCount(), 1u);
  EXPECT_STREQ(pack.GetTypeEntry(0).name, "Blob");
  EXPECT_EQ(pack.GetTypeEntry(0).words[1], RsTypeOf<Blob>::Descriptor()->TypeHash);
  // Entries sit on 2,048-byte boundaries unless the pack says otherwise.
  EXPECT_EQ(pack.GetEntry(1).Offset() % 2048, 0u);
}

TEST_F(PackTest, TheDataFileOpensAlignedOrUnalignedAsTheHeaderFlagSays) {
  for (bool unaligned : {false, true}) {
    // The pack lives inside the loop body, so it is destroyed before the next round writes the
    // same file name again.
    RsPackFile pack(Write("Flag.~p", {BlobEntry("a", "1"), BlobEntry("b", "2")}, unaligned).c_str());
    ASSERT_TRUE(pack.IsValid());
    File* data = pack.LockHandle(0, nullptr);
    EXPECT_EQ(dynamic_cast<Win32UnalignedAsyncReadFile*>(data) != nullptr, unaligned);
    EXPECT_EQ(dynamic_cast<Win32AsyncFile*>(data) != nullptr, !unaligned);
    pack.UnlockHandle(data, 0);
    // Entry 0 stores one byte. Entry 1 therefore follows at offset 1 when packed tightly, and at
    // 2,048 when padded to the next boundary.
    EXPECT_EQ(pack.GetEntry(1).Offset(), unaligned ? 1u : 2048u);
  }
}

TEST_F(PackTest, AHandMadeEntryDecodesEveryBitField) {
  HandPack hand;
  // Two types and name offset 5 are used so that no expected value equals the first table slot:
  // reading either field as 0 would give Blob or "abcd" instead of RsTestPlain and "efgh".
  hand.types = {"Blob", "RsTestPlain"};
  // 00 00 C8 00 00 00 00 C8 | 00 00 40 03 | 00 00 28 14
  hand.entries = {PackEntry{0x0000C800000000C8ull, 0x00004003u, 0x00002814u}};
  hand.index = {0};
  hand.params = {{0x01020304u, 0x05060708u, 0x090A0B0Cu, 0x0D0E0F10u}};
  PutFile("Win/Packs/Hand.~h", hand.Bytes());
  // The content is never read here; only the decoded location is checked, and the range from 2,048
  // to 2,148 lies within these 4,096 bytes.
  PutFile("Win/Packs/Hand.~p", std::string(4096, 'x'));
  RsPackFile pack("Win/Packs/Hand.~p");
  ASSERT_TRUE(pack.IsValid());
  u64 offset = 0;
  u32 stored = 0, prefix = 0, main = 0;
  pack.GetLocation(0, &offset, &stored, &prefix, &main);
  EXPECT_EQ(offset, 2048u);
  EXPECT_EQ(stored, 100u);
  EXPECT_EQ(main, 100u);
  ReadInfo info{};
  ASSERT_TRUE(pack.GetReadInfo(nullptr, nullptr, 0, &info, 0, 0, 0, nullptr));
  EXPECT_EQ(info.extraSize, 0u);
  EXPECT_EQ(info.contentClass, 3u);
  EXPECT_EQ(info.compression, 2u);
  EXPECT_EQ(pack.GetDescriptor(0), rstest::PlainType());
  EXPECT_STREQ(pack.GetName(0), "efgh");
  // Parameters: the four words in native order, two 64-bit halves.
  u64 halves[2];
  std::memcpy(halves, info.params, sizeof halves);
  // On a little-endian machine the first word becomes the low half, so the expected value is
  // 0x0506070801020304.
  EXPECT_EQ(halves[0], (u64(0x05060708u) << 32) | 0x01020304u);
  EXPECT_EQ(halves[1], (u64(0x0D0E0F10u) << 32) | 0x090A0B0Cu);
}

TEST_F(PackTest, ABadHeaderOrDirectoryLeavesThePackInvalidWithNoFileOpen) {
  // The last two arguments are the type index and the name offset, here "Blob" and "efgh". The
  // cases below change just these two to step outside a table.
  const PackEntry good = PackEntry::Make(1, 0, 1, 1, 0, 1, 0, 5);
  struct Case {
    const char* what;
    void (*change)(HandPack&);
    size_t cut;  // header file bytes kept (0: all)
  };
  // The bad indexes are the smallest that fail: name offset 10 in a blob of 10 bytes, type index 1
  // and parameter index 1 in tables of one. An unknown type spoils the whole pack even though the
  // only entry uses "Blob".
  const Case cases[] = {
      {"good", [](HandPack&) {}, 0},
      {"version 1", [](HandPack& h) { h.version = 1; }, 0},
      {"version 3", [](HandPack& h) { h.version = 3; }, 0},
      {"magic", [](HandPack& h) { h.magic = 0x6B777067u; }, 0},
      {"reserved u16", [](HandPack& h) { h.reserved = 1; }, 0},
      {"unknown type among known", [](HandPack& h) { h.types.push_back("NoSuchPackType"); }, 0},
      {"header cut short", [](HandPack&) {}, 40},
      {"tables cut short", [](HandPack&) {}, 150},
      {"name offset past the blob", [](HandPack& h) { h.entries[0] = PackEntry::Make(1, 0, 1, 1, 0, 1, 0, 10); }, 0},
      {"name without terminator", [](HandPack& h) { h.names = std::string("abcd\0efgh", 9); }, 0},
      {"type index past the table", [](HandPack& h) { h.entries[0] = PackEntry::Make(1, 0, 1, 1, 0, 1, 1, 5); }, 0},
      {"parameter index past the table", [](HandPack& h) { h.index[0] = 1; }, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    HandPack hand;
    hand.entries = {good};
    hand.index = {0};
    c.change(hand);
    std::string bytes = hand.Bytes();
    // Behind the header lie 21 + 10 + 16 + 2 + 16 = 65 bytes of tables. A cut has to stay below
    // the header size plus 65, because resize would otherwise append zeros and leave the header
    // file whole.
    if (c.cut != 0) bytes.resize(c.cut);
    PutFile("Win/Packs/Bad.~h", bytes);
    // The data file exists in each case, so a pack that turns out invalid does so because of its
    // header file.
    PutFile("Win/Packs/Bad.~p", "x");
    const int before = PackFileOpenDescriptors();
    RsPackFile* pack = new RsPackFile("Win/Packs/Bad.~p");
    const bool good = std::string(c.what) == "good";
    EXPECT_EQ(pack->IsValid(), good);
    File* data = pack->LockHandle(0, nullptr);
    EXPECT_EQ(data != nullptr, good);
    pack->UnlockHandle(data, 0);
    // Only the data file of a good pack stays open.
    EXPECT_EQ(PackFileOpenDescriptors() - before, good ? 1 : 0);
    delete pack;
  }
  // No header file at all.
  PutFile("Win/Packs/Lone.~p", "x");
  RsPackFile lone("Win/Packs/Lone.~p");
  EXPECT_FALSE(lone.IsValid());
}

TEST_F(PackTest, TypeNamesAreCutTo63CharactersBeforeTheLookup) {
  static const std::string cutName = "PackTypeCut" + std::string(52, 'X');
  // Static, because the registry goes on referring to the descriptor after the test, and the
  // descriptor to the characters of cutName. That string must stay declared first.
  static RsTypeDescriptor cut{cutName.c_str(), "ptn", "test", 16, kRSC_Game, 0, 0, kRSK_Native, nullptr};
  ASSERT_EQ(std::strlen(cut.TypeName), 63u);
  // The check keeps a repeated run in the same process from registering the descriptor twice.
  if (cut.TypeIndex == kRsNoType) Rs_DescriptorRegistry::Register(&cut, nullptr, nullptr, nullptr);
  HandPack hand;
  hand.entries = {PackEntry::Make(1, 0, 1, 1, 0, 1, 0, 0)};
  hand.index = {0};
  // The names in the header are 63, 64 and 73 characters long, and all three must lead to the
  // registered one of 63.
  for (const char* tail : {"", "Y", "YYYYYYYYYY"}) {
    SCOPED_TRACE(tail);
    hand.types = {std::string(cut.TypeName) + tail};
    PutFile("Win/Packs/Long.~h", hand.Bytes());
    PutFile("Win/Packs/Long.~p", "x");
    RsPackFile pack("Win/Packs/Long.~p");
    ASSERT_TRUE(pack.IsValid());
    EXPECT_EQ(pack.GetDescriptor(0), &cut);
  }
  // Cut to 63, a 64-character name of a type that only exists in full is
  // not found.
  static const std::string fullName = "PackTypeFull" + std::string(52, 'Z');
  static RsTypeDescriptor full{fullName.c_str(), "ptf", "test", 16, kRSC_Game, 0, 0, kRSK_Native, nullptr};
  ASSERT_EQ(std::strlen(full.TypeName), 64u);
  if (full.TypeIndex == kRsNoType) Rs_DescriptorRegistry::Register(&full, nullptr, nullptr, nullptr);
  hand.types = {full.TypeName};
  // The data file is still there from the loop, so only the type name can make this pack invalid:
  // its 64 characters are cut to 63, and no type is registered under that.
  PutFile("Win/Packs/Long.~h", hand.Bytes());
  RsPackFile pack("Win/Packs/Long.~p");
  EXPECT_FALSE(pack.IsValid());
}

TEST_F(PackTest, RegisteringTakesRowsAndDiscardingNamesLeavesTheShortName) {
  // Created with new because the table refers to the pack once it is registered. A local object
  // would be gone before TearDown shuts the table down.
  RsPackFile* pack = new RsPackFile(Write("Rows.~p", {BlobEntry("a", "1"), BlobEntry("b", "2")}).c_str());
  ASSERT_TRUE(pack->IsValid());
  ASSERT_TRUE(RsFile::EnsureRegistered(pack));
  EXPECT_EQ(pack->GetOrderId(), pack->GetFirstRow());
  EXPECT_EQ(table->GetFile(pack->GetFirstRow() + 1), pack);
  EXPECT_EQ(table->GetRowDescriptor(pack->GetFirstRow() + 1), RsTypeOf<Blob>::Descriptor());
  EXPECT_TRUE(pack->IsCacheable());
  pack->DiscardNames();
  EXPECT_STREQ(pack->GetName(0), "Rows.~p");
  EXPECT_STREQ(pack->GetName(1), "Rows.~p");
}

TEST_F(PackTest, AdoptingTakesTheOtherDataButKeepsNamesRowsAndParameters) {
  std::vector<kwpack::PackInput> english = {BlobEntry("Text/A", "hello"), BlobEntry("Text/B", "bye", 2)};
  english[0].params[0] = 11;
  std::vector<kwpack::PackInput> french = {BlobEntry("Text/A", "bonjour", 4), BlobEntry("Text/B", "au revoir")};
  french[0].params[0] = 22;
  RsPackFile* mounted = new RsPackFile(Write("Loc_enUS.~p", english).c_str());
  ASSERT_TRUE(RsFile::EnsureRegistered(mounted));
  const u32 first = mounted->GetFirstRow();
  // The other pack's names are stored in another order.
  french[0].name = "Zz/LongerName";
  RsPackFile* other = new RsPackFile(Write("Loc_frFR.~p", french).c_str());
  ASSERT_TRUE(other->IsValid());
  ASSERT_TRUE(mounted->AdoptPack(other));
  EXPECT_EQ(mounted->GetFirstRow(), first);
  EXPECT_STREQ(mounted->GetName(0), "Text/A");
  EXPECT_STREQ(mounted->GetName(1), "Text/B");
  EXPECT_EQ(std::string(mounted->GetPath()), Path("Win/Packs/Loc_frFR.~p"));
  EXPECT_STREQ(mounted->GetShortName(), "Loc_frFR.~p");
  ReadInfo info{};
  mounted->GetReadInfo(nullptr, nullptr, 1, &info, 0, 0, 0, nullptr);
  // Entry 1 was written with form 2 in the mounted pack and with form 1 in the other, so a 1 shows
  // that the size and form fields came over with the data.
  EXPECT_EQ(info.compression, 1u);  // the new entry's own form
  mounted->GetReadInfo(nullptr, nullptr, 0, &info, 0, 0, 0, nullptr);
  EXPECT_EQ(info.params[0], 11);  // parameters stay the mounted pack's
  EXPECT_EQ(PackFileReadEntry(*mounted, 0), "bonjour");
  EXPECT_EQ(PackFileReadEntry(*mounted, 1), "au revoir");
  EXPECT_EQ(mounted->GetOrderId(), first);

  // Another entry count: refused, the mounted pack unchanged.
  RsPackFile* shorter = new RsPackFile(Write("Loc_deDE.~p", {BlobEntry("Text/A", "hallo")}).c_str());
  ASSERT_TRUE(shorter->IsValid());
  EXPECT_FALSE(mounted->AdoptPack(shorter));
  EXPECT_EQ(PackFileReadEntry(*mounted, 0), "bonjour");
  // Another entry type: refused too.
  std::vector<kwpack::PackInput> typed = {BlobEntry("Text/A", "x"), BlobEntry("Text/B", "y")};
  // The entry count matches this time, so the refusal can only come from comparing the types entry
  // by entry.
  typed[1].type = rstest::PlainType();
  RsPackFile* retyped = new RsPackFile(Write("Loc_itIT.~p", typed).c_str());
  ASSERT_TRUE(retyped->IsValid());
  EXPECT_FALSE(mounted->AdoptPack(retyped));
  EXPECT_EQ(std::string(mounted->GetPath()), Path("Win/Packs/Loc_frFR.~p"));
}

}  // namespace
