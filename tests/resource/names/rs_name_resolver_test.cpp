/*
 * Traces a resource name from raw text to a handle: it is normalised, hashed with its type into a
 * key, and looked up among the entries that mounted files brought in. The resolver tests register
 * a file in the instance table before mounting it, because the handle found is built from the
 * file's first row plus the entry's index. They cover which file wins a shared name, what
 * unmounting leaves behind, batches, and the limit on mounted files. The last fixture looks for
 * source files on disk and therefore moves the read root to a temporary folder.
 */
#include "resource/names/rs_name_resolver.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/text/name.h"
#include "resource/files/file_roots.h"
#include "resource/types/blob.h"
#include "resource/types/resource_types.h"
#include "resource/types/rs_descriptor_registry.h"
#include "tests/resource/files/temp_folder.h"
#include "tests/resource/resource_test_support.h"

namespace {

using rstest::MemoryResourceFile;

std::string NormalizedName(const char* name) {
  char out[kMaxResourceName];
  NormalizeResourcePath(out, name);
  return out;
}

TEST(ResourceNames, NormalisingTurnsBackslashesLowersCapitalsAndCutsAt259) {
  struct Case {
    const char* name;
    const char* expected;
  };
  // Lowering touches A to Z alone: the bytes of "Ä" stay as they are while the C after it becomes
  // c.
  const Case cases[] = {
      {"UI\\Flash\\Pause.PNG", "ui/flash/pause.png"},
      {"", ""},
      {"ÄbC", "Äbc"},
  };
  for (const Case& c : cases) EXPECT_EQ(NormalizedName(c.name), c.expected) << c.name;
  EXPECT_EQ(NormalizedName(nullptr), "");
  // 259 characters and the closing zero are what is kept, so 300 letters lose their last 41.
  const std::string longName(300, 'A');
  EXPECT_EQ(NormalizedName(longName.c_str()), std::string(259, 'a'));
}

TEST(ResourceNames, KeysCutTheExtensionUnlessTheTypeKeepsLoosePaths) {
  RegisterResourceTypes();
  const RsTypeDescriptor* plain = rstest::PlainType();
  const RsTypeDescriptor* blob = RsTypeOf<Blob>::Descriptor();
  struct Case {
    const char* a;
    const char* b;
    const RsTypeDescriptor* type;
    bool same;
  };
  // One extension is cut, and only from the last path part: "name.one.two" becomes "name.one",
  // whereas "name.one" becomes "name", so those two differ. The dot in "a.b/c" belongs to the
  // folder and cuts nothing. Blob keeps its extension, so "x.lua" and "x" are separate names
  // there.
  const Case cases[] = {
      {"Data\\Scripts\\X.LUA", "data/scripts/x", plain, true},
      {"Data/x.lua", "Data/x", blob, false},
      {"Data/x.lua", "data/X.LUA", blob, true},
      {"a.b/c", "a.b/c.d", plain, true},
      {"a.b/c", "a", plain, false},
      {"name.one.two", "Name.One.Three", plain, true},
      {"name.one.two", "name.one", plain, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.a) + " / " + c.b);
    EXPECT_EQ(MakeNameKey(c.a, c.type) == MakeNameKey(c.b, c.type), c.same);
  }
  // The same path names different resources for different types.
  EXPECT_FALSE(MakeNameKey("data/x", plain) == MakeNameKey("data/x", rstest::UnloadableType()));
  // A name longer than 259 characters hashes as its first 259.
  const std::string longName(300, 'q');
  EXPECT_TRUE(MakeNameKey(longName.c_str(), plain) == MakeNameKey(longName.substr(0, 259).c_str(), plain));
}

TEST(ResourceNames, KeyAIsHashBytesOfSignedBytesAndKeyBIsMurmurFromTheTypeHash) {
  const RsTypeDescriptor* type = rstest::PlainType();
  // This is the normalised form, 7 bytes long: the two-byte é is unchanged, the capitals are
  // lowered and ".tga" is cut. Both hashes must run over exactly these bytes.
  const char text[] = "caf\xc3\xa9/x";
  const NameKey key = MakeNameKey("CAF\xc3\xa9/X.tga", type);
  EXPECT_EQ(key.a, HashBytes(type->TypeHash, 7, text));
  EXPECT_EQ(key.b, MurmurHash2(7, text, type->TypeHash));
  // Sign extension matters: the same bytes hashed unsigned differ.
  u32 unsignedHash = type->TypeHash;
  // The same hash written out with u8 in place of signed char. The bytes 0xC3 and 0xA9 are above
  // 127, so sign extension changes the result; a plain ASCII name could not show the difference.
  // The factors 8193, 9 and 33 equal adding the value shifted left by 13, 3 and 5.
  for (int i = 0; i < 7; ++i) unsignedHash = (unsignedHash ^ u8(text[i])) * 16777619u;
  unsignedHash *= 8193u;
  unsignedHash ^= unsignedHash >> 7;
  unsignedHash *= 9u;
  unsignedHash ^= unsignedHash >> 17;
  unsignedHash *= 33u;
  EXPECT_NE(key.a, unsignedHash);
}

class ResourceResolver : public rstest::TableTest {
protected:
  // Registering comes before mounting because it gives the file its rows, and the handles the
  // tests expect are counted from GetFirstRow().
  MemoryResourceFile* Pack(std::vector<MemoryResourceFile::Entry> entries, const char* path = "pack") {
    auto* pack = new MemoryResourceFile(std::move(entries), path);
    Register(pack);
    EXPECT_TRUE(MountResourceFile(pack));
    return pack;
  }
  s32 Resolve(const char* name, const RsTypeDescriptor* type) { return ResolveResourceIdLocked(name, type); }
};

TEST_F(ResourceResolver, TheFirstMountedFileKeepsANameAndLaterTwinsAreShadowed) {
  const RsTypeDescriptor* type = rstest::PlainType();
  MemoryResourceFile* first = Pack({{"Levels/One", type}, {"Levels/Two", type}});
  MemoryResourceFile* second = Pack({{"levels/two", type}, {"Levels/Three", type}});

  EXPECT_EQ(Resolve("LEVELS\\TWO.lvl", type), HandleOf(first->GetFirstRow() + 1));
  EXPECT_EQ(Resolve("levels/three", type), HandleOf(second->GetFirstRow() + 1));
  // The twin keeps its row in the second file, but the row is flagged as shadowed and its type
  // field reads 255 instead of a real type. The row after it is untouched.
  const u32 twin = second->GetFirstRow();
  EXPECT_NE(table->GetState(twin) & kRSROW_Shadowed, 0u);
  EXPECT_EQ((table->GetState(twin) & kRSROW_TypeMask) >> kRSROW_TypeShift, 255u);
  EXPECT_EQ(table->GetState(second->GetFirstRow() + 1) & kRSROW_Shadowed, 0u);
  EXPECT_EQ(GetMountedFileCount(), 2u);
  EXPECT_EQ(GetMountedFile(1), second);
  // A packed entry holds the file's place in the mounted table from bit 24, the entry's index from
  // bit 1, and a set lowest bit. "levels/two" is entry 1 of file 0, which gives 3; "levels/three"
  // is entry 1 of file 1, which gives 0x1000003.
  EXPECT_EQ(FindNameEntry(type, "levels/two"), (uintptr_t(0) << 24) | (1u << 1) | 1u);
  EXPECT_EQ(FindNameEntry(type, "levels/three"), (uintptr_t(1) << 24) | (1u << 1) | 1u);
}

TEST_F(ResourceResolver, UnknownAndEmptyNamesGiveMinus16) {
  const RsTypeDescriptor* type = rstest::PlainType();
  Pack({{"a", type}, {"b", type}});
  EXPECT_EQ(Resolve("c", type), -16);
  EXPECT_EQ(Resolve("", type), -16);
  EXPECT_EQ(Resolve(nullptr, type), -16);
  // The name exists, but the type is part of the key, so asking with another type finds nothing.
  EXPECT_EQ(Resolve("a", rstest::UnloadableType()), -16);
  // A loose-path type finds no individual file yet.
  EXPECT_EQ(Resolve("loose/thing.bin", rstest::LooseType()), -16);
  EXPECT_EQ(FindNameEntry(type, "c"), 0u);
}

TEST_F(ResourceResolver, ASingleResourceFileReplacesItsKeyAndUnmountRemovesOnlyItsOwnEntries) {
  const RsTypeDescriptor* type = rstest::PlainType();
  MemoryResourceFile* pack = Pack({{"shared", type}, {"packonly", type}});
  auto* single = new MemoryResourceFile({{"Shared", type}}, "single");
  Register(single);
  EXPECT_TRUE(MountResourceFile(single));
  EXPECT_EQ(GetMountedFileCount(), 1u);  // single files do not enter the mounted table
  // A file with a single resource takes over a name that is already present, where a later pack
  // would have been shadowed.
  EXPECT_EQ(Resolve("shared", type), HandleOf(single->GetFirstRow()));
  // The entry here is the file's own address. An aligned pointer has its lowest bit clear, so it
  // cannot be mistaken for a packed entry.
  EXPECT_EQ(FindNameEntry(type, "shared"), reinterpret_cast<uintptr_t>(single));

  // The pack brought "shared" in first, but that entry now belongs to the single file and has to
  // survive; "packonly" goes.
  UnmountResourceFile(pack);
  EXPECT_EQ(Resolve("packonly", type), -16);
  EXPECT_EQ(Resolve("shared", type), HandleOf(single->GetFirstRow()));
  UnmountResourceFile(single);
  EXPECT_EQ(Resolve("shared", type), -16);
}

TEST_F(ResourceResolver, BatchesResolveEveryPairAndRunsOnlyTheirSlices) {
  const RsTypeDescriptor* type = rstest::PlainType();
  MemoryResourceFile* pack = Pack({{"a", type}, {"b", type}, {"c", type}});
  // The empty name in the middle gets -16 and does not stop the pairs after it.
  const RsNamedType pairs[] = {{"a", type}, {"", type}, {"c", type}, {"b", type}};
  s32 handles[4];
  ResolveResourceIds(handles, 4, pairs);
  EXPECT_EQ(handles[0], HandleOf(pack->GetFirstRow()));
  EXPECT_EQ(handles[1], -16);
  EXPECT_EQ(handles[2], HandleOf(pack->GetFirstRow() + 2));
  EXPECT_EQ(handles[3], HandleOf(pack->GetFirstRow() + 1));

  // The 7s show which slots were written. The run (2 << 8) | 2 starts at pair 2 and covers two
  // pairs, and results land at the pairs' own indices, so slots 0 and 1 keep their 7.
  s32 runHandles[4] = {7, 7, 7, 7};
  const u32 runs[] = {(2u << 8) | 2u};
  ResolveResourceIdRuns(runs, 1, pairs, runHandles);
  EXPECT_EQ(runHandles[0], 7);
  EXPECT_EQ(runHandles[1], 7);
  EXPECT_EQ(runHandles[2], HandleOf(pack->GetFirstRow() + 2));
  EXPECT_EQ(runHandles[3], HandleOf(pack->GetFirstRow() + 1));
}

TEST_F(ResourceResolver, ANinetySeventhMultiResourceFileIsRefused) {
  const RsTypeDescriptor* type = rstest::PlainType();
  for (u32 i = 0; i < kMaxMountedFiles; ++i) {
    const std::string name = "n" + std::to_string(i);
    // Two entries per file are needed, since a file with one resource does not enter the mounted
    // table and would not use up a place.
    Pack({{name, type}, {name + "b", type}});
  }
  auto* extra = new MemoryResourceFile({{"late", type}, {"later", type}}, "pack97");
  Register(extra);
  // Capturing starts just before the mount, so the one error counted comes from the refusal.
  LogCapture log;
  EXPECT_FALSE(MountResourceFile(extra));
  EXPECT_EQ(log.CountContaining("ERROR"), 1);
  EXPECT_EQ(GetMountedFileCount(), kMaxMountedFiles);
  EXPECT_EQ(Resolve("late", type), -16);
  EXPECT_EQ(Resolve("n95b", type), HandleOf(GetMountedFile(95)->GetFirstRow() + 1));
}

TEST_F(ResourceResolver, RememberedNamesAreNormalisedCopiesKeptPerKey) {
  const RsTypeDescriptor* type = rstest::PlainType();
  const RsNamedType first = RememberResourceName(type, "Art\\Tree.TGA");
  const RsNamedType again = RememberResourceName(type, "art/tree");
  EXPECT_STREQ(first.name, "art/tree");
  // Compares pointers, not text: both spellings have the same key and so must give the same stored
  // copy.
  EXPECT_EQ(first.name, again.name);
  EXPECT_EQ(first.descriptor, type);
  const RsNamedType loose = RememberResourceName(rstest::LooseType(), "Art\\Tree.TGA");
  EXPECT_STREQ(loose.name, "art/tree.tga");
  ClearRememberedNames();
}

class SourceFiles : public TempFolderTest {
protected:
  void SetUp() override {
    TempFolderTest::SetUp();
    m_savedRead = GetFileRoot(kFileRoot_Read);
    ASSERT_TRUE(SetFileRoot(kFileRoot_Read, m_root.c_str()));
  }
  void TearDown() override {
    SetFileRoot(kFileRoot_Read, m_savedRead.c_str());
    TempFolderTest::TearDown();
  }
  std::string m_savedRead;
};

void IgnoreSourceObject(void**, InputDataStream&) {}

TEST_F(SourceFiles, FindSourceFileTriesTheTypesExtensionsInListOrderUnderUnmunged) {
  // Entries: the type name, then "b", then "a".
  static RsTypeDescriptor type{"SrcType", ".a,b", "test", 16, kRSC_Game, 0, 0, kRSK_Text, nullptr};
  if (type.TypeIndex == kRsNoType) Rs_DescriptorRegistry::Register(&type, nullptr, nullptr, &IgnoreSourceObject);
  MakeFolder("Unmunged");
  MakeFolder("Unmunged/m");
  PutFile("Unmunged/m/thing.a", "a");
  PutFile("Unmunged/m/thing.b", "b");
  char path[kMaxResourceName];
  // The ".x" in the name is dropped and the type's own endings are tried instead. Both thing.a and
  // thing.b exist, and b wins by coming earlier in the list.
  EXPECT_TRUE(FindSourceFile(2, "m/thing.x", &type, path));
  EXPECT_EQ(std::string(path), Path("Unmunged/m/thing.b"));

  PutFile("Unmunged/m/thing.SrcType", "t");
  EXPECT_TRUE(FindSourceFile(2, "m/thing", &type, path));
  EXPECT_EQ(std::string(path), Path("Unmunged/m/thing.SrcType"));

  // A failed search empties the path, so the result of the search before it does not linger.
  EXPECT_FALSE(FindSourceFile(2, "m/none", &type, path));
  EXPECT_STREQ(path, "");

  // Without a descriptor the name is taken as it is.
  MakeFolder("Data");
  PutFile("Data/plain.txt", "p");
  // The first argument picks the folder: 2 searched under Unmunged, 4 searches under Data, and 9
  // is refused. Without a type there are no endings to try, so "plain" does not find plain.txt.
  EXPECT_TRUE(FindSourceFile(4, "plain.txt", nullptr, path));
  EXPECT_EQ(std::string(path), Path("Data/plain.txt"));
  EXPECT_FALSE(FindSourceFile(4, "plain", nullptr, path));
  EXPECT_FALSE(FindSourceFile(9, "plain.txt", nullptr, path));
}

}  // namespace
