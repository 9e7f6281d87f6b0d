/*
 * Builds pack files from a manifest and checks what ends up in them. Text sources are read into an
 * object and written again by their type's manager; other files are stored as they are, or split
 * into their parts when they are already a compiled file of the entry's type. The test types below
 * register themselves on first use and must do so before a manifest names them. References inside
 * text get special attention, because the compiler has to keep their names without a table to
 * resolve them.
 */
#include "tools/kwpack/kwpack.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "core/memory/memory.h"
#include "core/text/data_stream.h"
#include "object/prototype/prototype_resource_hooks.h"
#include "object/values/reference_value_kinds.h"
#include "resource/files/mem_file.h"
#include "resource/loose/compiled_header.h"
#include "resource/names/rs_cache_helper.h"
#include "resource/packs/rs_pack_file.h"
#include "resource/types/rs_object_manager.h"
#include "tests/resource/packs/pack_test_support.h"

namespace {

using packtest::PackTest;

struct KwpackNote {
  s32 value = 0;
};

void WriteKwpackNote(const void* object, OutputDataStream& stream) {
  stream.WriteS32(static_cast<const KwpackNote*>(object)->value);
}

void ReadKwpackNote(void** object, InputDataStream& stream) {
  // An object is made just when the caller passes none; otherwise the value is read into the one
  // given. It is allocated with MemNew and placement new, to match how the manager frees it.
  if (*object == nullptr) *object = ::new (MemNew(sizeof(KwpackNote), kMEMTAG_GameRsrc)) KwpackNote();
  stream.ReadS32(static_cast<KwpackNote*>(*object)->value);
}

RsObjectManager<KwpackNote> g_kwpackNoteManager;

RsTypeDescriptor* KwpackNoteType() {
  static RsTypeDescriptor type{"KwpackNote", "note", "test", 4, kRSC_Game, 0, 1, kRSK_Text, &g_kwpackNoteManager};
  if (type.TypeIndex == kRsNoType) Rs_DescriptorRegistry::Register(&type, nullptr, &WriteKwpackNote, &ReadKwpackNote);
  return &type;
}

// A text resource that holds two references to other resources.
struct KwpackLinks {
  // -16 is the null handle, so a fresh object refers to nothing.
  s32 first = -16;
  s32 second = -16;
};

void WriteKwpackLinks(const void* object, OutputDataStream& stream) {
  WriteResourceHandle(stream, static_cast<const KwpackLinks*>(object)->first);
  WriteResourceHandle(stream, static_cast<const KwpackLinks*>(object)->second);
}

// Reads in the order in which WriteKwpackLinks writes. Nothing in the stream says which reference
// is which, so changing the order in one of the two would swap them.
void ReadKwpackLinks(void** object, InputDataStream& stream) {
  if (*object == nullptr) *object = ::new (MemNew(sizeof(KwpackLinks), kMEMTAG_GameRsrc)) KwpackLinks();
  static_cast<KwpackLinks*>(*object)->first = ReadResourceHandle(stream, nullptr);
  static_cast<KwpackLinks*>(*object)->second = ReadResourceHandle(stream, nullptr);
}

RsObjectManager<KwpackLinks> g_kwpackLinksManager;

RsTypeDescriptor* KwpackLinksType() {
  static RsTypeDescriptor type{"KwpackLinks", "links", "test", 4, kRSC_Game, 0, 1, kRSK_Text, &g_kwpackLinksManager};
  if (type.TypeIndex == kRsNoType) Rs_DescriptorRegistry::Register(&type, nullptr, &WriteKwpackLinks, &ReadKwpackLinks);
  return &type;
}

// A type that reads its own compiled form (two parts), without text.
RsManager g_kwpackNativeManager;

RsTypeDescriptor* KwpackNativeType() {
  static RsTypeDescriptor type{"KwpackNative", "natv", "test", 4, kRSC_Game, 0x110, 0, kRSK_Native,
                               &g_kwpackNativeManager};
  // Registered without a reader or writer, so CompileSource has no text route for this type and
  // works on the file's bytes directly.
  if (type.TypeIndex == kRsNoType) Rs_DescriptorRegistry::Register(&type, nullptr, nullptr, nullptr);
  return &type;
}

// Joins a header, the extra part and the main part, in that order. The compression value is merely
// noted in the header; the parts are never packed. storedSize covers both parts, so "head" and
// "body" give 8, and the params become 1, 2, 3 and 4 so a test can recognise them later.
std::string CompiledFile(const RsTypeDescriptor* type, u8 compression, const std::string& extra,
                         const std::string& main) {
  CompiledHeader header = MakeCompiledHeader(type);
  header.compression = compression;
  header.extraSize = u32(extra.size());
  header.mainSize = u32(main.size());
  header.storedSize = u32(extra.size() + main.size());
  for (u32 w = 0; w < 4; ++w) header.params[w] = w + 1;
  u8 bytes[kCompiledHeaderSize];
  EncodeCompiledHeader(header, bytes);
  return std::string(reinterpret_cast<const char*>(bytes), kCompiledHeaderSize) + extra + main;
}

TEST(Kwpack, ManifestLinesNeedFiveFieldsAndAKnownCompression) {
  std::vector<kwpack::ManifestLine> lines;
  std::string error;
  ASSERT_TRUE(kwpack::ParseManifest("# comment\n\nBase  a/b  Blob  zlib  src/b.txt  # why\nLoc x Blob 4 y\n",
                                    &lines, &error));
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0].pack, "Base");
  EXPECT_EQ(lines[0].name, "a/b");
  EXPECT_EQ(lines[0].compression, 2u);
  EXPECT_EQ(lines[0].source, "src/b.txt");
  EXPECT_EQ(lines[0].line, 3u);
  EXPECT_EQ(lines[1].compression, 4u);
  // One field too few, one too many, and a compression word that is not known. The error has to
  // name the line, so that a mistake in a long manifest can be found.
  for (const char* bad : {"Base a Blob zlib\n", "Base a Blob zlib s extra\n", "Base a Blob deflate s\n"}) {
    lines.clear();
    EXPECT_FALSE(kwpack::ParseManifest(bad, &lines, &error)) << bad;
    EXPECT_NE(error.find("manifest line 1"), std::string::npos);
  }
}

TEST_F(PackTest, TheManifestCompilesTextSourcesThroughTheManagerAndStoresOtherFiles) {
  // Registers the type before the build, which looks it up by the name written in the manifest.
  RsTypeDescriptor* note = KwpackNoteType();
  MakeFolder("src");
  PutFile("src/note.txt", "42");
  // The length is given because the data starts with a zero byte, which would otherwise end the
  // string at once.
  PutFile("src/raw.bin", std::string("\0\1\2", 3));
  PutFile("manifest.txt",
          "Notes  Text/Note  KwpackNote  stored  src/note.txt\n"
          "Notes  Raw/Bytes  Blob        zlib    src/raw.bin\n");
  std::vector<std::string> packs;
  std::string error;
  ASSERT_TRUE(kwpack::BuildPacksFromManifest(Path("manifest.txt"), Path("Win/Packs"), &packs, &error)) << error;
  ASSERT_EQ(packs, std::vector<std::string>{"Notes"});
  RsPackFile pack("Win/Packs/Notes.~p");
  ASSERT_TRUE(pack.IsValid());
  ASSERT_EQ(pack.GetCount(), 2u);
  EXPECT_EQ(pack.GetDescriptor(0), note);
  // The entry is what the manager writes for the object read from the text.
  KwpackNote object;
  object.value = 42;
  MemFile* expected = MemFile::CreateGrowable("expected");
  RsCacheHelper helper(-16);
  u8 params[16];
  ASSERT_TRUE(note->Manager->Write(helper, note, nullptr, &object, params, nullptr, expected));
  // The text "42" is two bytes, but the entry's size has to match what the manager writes for the
  // value 42. This shows that the source was compiled and not copied.
  EXPECT_EQ(pack.GetEntry(0).MainSize(), u32(expected->GetSize()));
  delete expected;
  EXPECT_EQ(pack.GetEntry(1).MainSize(), 3u);
  // The second line asked for zlib, and the entry records it as 2, while MainSize remains the
  // unpacked 3 bytes.
  EXPECT_EQ(pack.GetEntry(1).Compression(), 2u);

  // Each failing manifest breaks one thing: first the type is unknown, then the source file is
  // absent under a known type.
  PutFile("manifest.txt", "Notes  Text/Note  NoSuchType  stored  src/note.txt\n");
  EXPECT_FALSE(kwpack::BuildPacksFromManifest(Path("manifest.txt"), Path("Win/Packs"), &packs, &error));
  EXPECT_NE(error.find("unknown type NoSuchType"), std::string::npos);
  PutFile("manifest.txt", "Notes  Text/Note  Blob  stored  src/missing.txt\n");
  EXPECT_FALSE(kwpack::BuildPacksFromManifest(Path("manifest.txt"), Path("Win/Packs"), &packs, &error));
}

// kwpack has no resource table to resolve names in; the compiled entry
// must still name what the text named, or the game finds nothing there.
TEST_F(PackTest, CompilingATextResourceKeepsTheNamesItReferences) {
  RsTypeDescriptor* links = KwpackLinksType();
  // Keeps the address of the hooks in force before compiling, which is compared at the end of the
  // test.
  PrototypeResourceHooks& before = GetPrototypeResourceHooks();
  struct Case {
    const char* text;
    const char* first;
    const char* second;
  };
  // The second row names one resource twice, and both references have to keep the name. The third
  // has an empty reference first, which must not shift the name after it.
  const Case cases[] = {
      {"@Worlds/LV_Suburbs/Tile_3_4.Hfld @Weather/Rain", "@Worlds/LV_Suburbs/Tile_3_4.Hfld", "@Weather/Rain"},
      {"@Weather/Rain @Weather/Rain", "@Weather/Rain", "@Weather/Rain"},
      // An empty reference stays empty rather than taking a name.
      {"@ @Weather/Fog", "@", "@Weather/Fog"},
  };
  for (const Case& c : cases) {
    PutFile("links.txt", c.text);
    kwpack::PackInput input;
    std::string error;
    ASSERT_TRUE(kwpack::CompileSource(Path("links.txt"), links, &input, &error)) << error;
    ASSERT_GE(input.main.size(), 4u);
    // Skips the first four bytes of the main part; the size check above makes sure they exist.
    const std::string compiled(input.main.begin() + 4, input.main.end());

    const size_t first = compiled.find(c.first);
    ASSERT_NE(first, std::string::npos) << compiled;
    // The search goes on after the end of the first match, so one stored name cannot answer for
    // both references and their order is checked too.
    EXPECT_NE(compiled.find(c.second, first + std::strlen(c.first)), std::string::npos) << compiled;
  }
  // The stand-in names are gone once the source is compiled.
  EXPECT_EQ(&GetPrototypeResourceHooks(), &before);
}

}  // namespace

namespace {

using packtest::PackTest;

TEST_F(PackTest, ACompiledFileOfTheEntrysTypeIsPackedAsItsPartsAndAnyOtherFileWhole) {
  const RsTypeDescriptor* type = KwpackNativeType();
  struct Case {
    const char* what;
    // A std::string, not a char pointer, because the header contains zero bytes.
    std::string file;
    bool split;
    const char* extra;
  };
  // A file is split when its header fits the type, its parts are stored, and its length is exactly
  // header plus sizes. Breaking one of these, even by the single "!" at the end, makes it plain
  // data, which is still packed and is no error.
  const Case cases[] = {
      {"stored, of the type", CompiledFile(type, 1, "head", "body"), true, "head"},
      {"no extra part", CompiledFile(type, 1, "", "body"), true, ""},
      {"compressed", CompiledFile(type, 2, "head", "body"), false, ""},
      {"of another type", CompiledFile(RsTypeOf<Blob>::Descriptor(), 1, "head", "body"), false, ""},
      {"longer than its sizes", CompiledFile(type, 1, "head", "body") + "!", false, ""},
      {"shorter than a header", "kwcf", false, ""},
  };
  MakeFolder("src");
  for (const Case& c : cases) {
    PutFile("src/entry", c.file);
    kwpack::PackInput in;
    std::string error;
    ASSERT_TRUE(kwpack::CompileSource(Path("src/entry"), type, &in, &error)) << error;
    const std::string extra(in.extra.begin(), in.extra.end());
    const std::string main(in.main.begin(), in.main.end());
    if (c.split) {
      EXPECT_EQ(extra, c.extra) << c.what;
      EXPECT_EQ(main, "body") << c.what;
      // The params come from the file's header, where CompiledFile put 1 to 4; checking the first
      // and the last shows that they were carried over in order.
      EXPECT_EQ(in.params[0], 1u) << c.what;
      EXPECT_EQ(in.params[3], 4u) << c.what;
    } else {
      EXPECT_TRUE(extra.empty()) << c.what;
      // Packed whole means that the header bytes stay at the front of the main part and no extra
      // part is made.
      EXPECT_EQ(main, c.file) << c.what;
    }
  }
}

}  // namespace
