/*
 * Follows loose files from source text to compiled file, on real files in a temporary folder. The
 * fixture points the read root at that folder and the write root at its "w" subfolder, then makes
 * an instance table that the resolver fills with rows. Compiling goes through a resolved handle,
 * its row and the asset file that owns the row; the tests then read the compiled file back, shift
 * file times or damage its bytes to see when it is still accepted. Parameter files, the parameter
 * text reader, the file pool and dependency list paths are tested beside this.
 */
#include "resource/loose/rs_asset_file.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <string>
#include <sys/stat.h>

#include "core/memory/memory.h"
#include "core/text/data_stream.h"
#include "core/text/string.h"
#include "resource/files/file_roots.h"
#include "resource/files/mem_file.h"
#include "resource/files/win32_file.h"
#include "resource/io/rs_decompressor.h"
#include "resource/loose/compiled_header.h"
#include "resource/loose/munge_params_registry.h"
#include "resource/loose/rs_indie_file.h"
#include "resource/names/rs_cache_helper.h"
#include "resource/names/rs_name_resolver.h"
#include "resource/types/resource_types.h"
#include "resource/types/rs_descriptor_registry.h"
#include "resource/types/rs_munge_params.h"
#include "resource/types/rs_object_manager.h"
#include "tests/resource/files/temp_folder.h"
#include "tests/resource/resource_test_support.h"

namespace {

// A text type whose compiled form grows with `repeat`.
struct LooseThing {
  s32 value = 0;
  s32 repeat = 1;
};

// Writes the value `repeat` times and never `repeat` itself, so the compiled form is not what
// ReadLooseThing takes in. That is harmless here, as the tests compare compiled bytes and do not
// read them back into an object.
void WriteLooseThing(const void* object, OutputDataStream& stream) {
  const LooseThing* thing = static_cast<const LooseThing*>(object);
  for (s32 i = 0; i < thing->repeat; ++i) stream.WriteS32(thing->value);
}

void ReadLooseThing(void** object, InputDataStream& stream) {
  // Made as the type's manager frees it.
  if (*object == nullptr) *object = ::new (MemNew(sizeof(LooseThing), kMEMTAG_GameRsrc)) LooseThing();
  LooseThing* thing = static_cast<LooseThing*>(*object);
  stream.ReadS32(thing->value);
  stream.ReadS32(thing->repeat);
}

RsObjectManager<LooseThing> g_looseThingManager;

// Gives one of two types that differ in name, extension and kind but share a manager, so a test
// can compare how text and native types are compiled. The descriptors are static and outlive each
// test, hence the TypeIndex check: a second call must not register them again.
RsTypeDescriptor* LooseTextType(bool native) {
  static RsTypeDescriptor text{"LooseThing", "lth", "test", 8, kRSC_Game, 0, 3, kRSK_Text, &g_looseThingManager};
  static RsTypeDescriptor compiled{"LooseThingN", "ltn", "test", 8, kRSC_Game, 0, 3, kRSK_Native,
                                   &g_looseThingManager};
  RsTypeDescriptor* type = native ? &compiled : &text;
  if (type->TypeIndex == kRsNoType) Rs_DescriptorRegistry::Register(type, nullptr, &WriteLooseThing, &ReadLooseThing);
  return type;
}

class LooseFileTest : public TempFolderTest {
protected:
  // The base class comes first because m_root and Path() are used below. The old roots are saved
  // before they are replaced, and the table is made last, once roots and settings are in place.
  void SetUp() override {
    TempFolderTest::SetUp();
    RegisterResourceTypes();
    m_savedRead = GetFileRoot(kFileRoot_Read);
    m_savedWrite = GetFileRoot(kFileRoot_Write);
    MakeFolder("w");
    MakeFolder("Unmunged");
    MakeFolder("Unmunged/things");
    ASSERT_TRUE(SetFileRoot(kFileRoot_Read, m_root.c_str()));
    ASSERT_TRUE(SetFileRoot(kFileRoot_Write, Path("w").c_str()));
    Settings(true);
    table = new Rs_InstanceMgr();
    table->Reset();
  }
  // Undoes SetUp in reverse: the table goes while the temporary roots still hold, and the roots
  // move back before the base class ends its work on the folder.
  void TearDown() override {
    table->Shutdown();
    delete table;
    MungeParamsRegistry::Clear();
    SetResourceNameSettings(RsNameSettings{});
    SetFileRoot(kFileRoot_Read, m_savedRead.c_str());
    SetFileRoot(kFileRoot_Write, m_savedWrite.c_str());
    TempFolderTest::TearDown();
  }
  static void Settings(bool intermediate) {
    RsNameSettings settings;
    settings.useIntermediateData = intermediate;
    SetResourceNameSettings(settings);
  }
  void SetTime(const std::string& relative, time_t seconds) {
    // Access and modification time both get whole seconds with no nanoseconds, so two files given
    // the same number compare as exactly equal.
    const timespec times[2] = {{seconds, 0}, {seconds, 0}};
    ASSERT_EQ(::utimensat(AT_FDCWD, Path(relative).c_str(), times, 0), 0) << relative;
  }
  // Resolves the source by its absolute path (which makes, registers and
  // mounts its asset file) and compiles it.
  RsAssetFile* MungeSource(const std::string& relative, RsTypeDescriptor* type) {
    const s32 handle = ResolveResourceIdLocked(Path(relative).c_str(), type);
    EXPECT_NE(handle, kRsNullHandle);
    // ASSERT macros return no value and cannot be used in a function that returns a pointer, so
    // failure is recorded with EXPECT and handed on as null. Callers have to check the result.
    if (handle == kRsNullHandle) return nullptr;
    // The low four bits of a handle are not part of the row number, so they are shifted out before
    // the table is asked.
    auto* file = dynamic_cast<RsAssetFile*>(table->GetFile(u32(handle) >> 4));
    EXPECT_NE(file, nullptr);
    if (file != nullptr) {
      // A failed compile is recorded as a test failure, yet the file is still returned.
      EXPECT_TRUE(file->Munge(0, type));
    }
    return file;
  }

  Rs_InstanceMgr* table = nullptr;
  std::string m_savedRead, m_savedWrite;
};

TEST_F(LooseFileTest, AnIndieFileReadsItsFileAsItIs) {
  PutFile("Unmunged/raw.bin", "12345");
  RsIndieFile file(rstest::LooseType(), "Unmunged/raw.bin");
  EXPECT_TRUE(file.IsValid());
  EXPECT_TRUE(file.IsCacheable());
  String reason;
  File* opened = file.LockHandle(1, &reason);
  ASSERT_NE(opened, nullptr);
  EXPECT_NE(dynamic_cast<Win32AsyncFile*>(opened), nullptr);
  // The handle goes back with the same first argument, 1, that it was locked with.
  file.UnlockHandle(opened, 1);
  ReadInfo info{};
  // There is no header to read from, so the bytes pointer is null and the size comes from the
  // caller: the 5 passed in returns as both mainSize and storedSize, with compression 1, meaning
  // stored.
  ASSERT_TRUE(file.GetReadInfo(nullptr, nullptr, 0, &info, 5, 0, 0, nullptr));
  EXPECT_EQ(info.contentClass, 1u);
  EXPECT_EQ(info.compression, 1u);
  EXPECT_EQ(info.mainSize, 5u);
  EXPECT_EQ(info.storedSize, 5u);
  EXPECT_EQ(info.extraSize, 0u);

  RsIndieFile missing(rstest::LooseType(), "Unmunged/none.bin");
  EXPECT_FALSE(missing.IsValid());
  // A name with no file behind it and an empty name both give null, but the reason text tells them
  // apart.
  EXPECT_EQ(missing.LockHandle(0, &reason), nullptr);
  EXPECT_STREQ(reason.CStr(), "Error opening");
  RsIndieFile empty(rstest::LooseType(), "");
  EXPECT_EQ(empty.LockHandle(0, &reason), nullptr);
  EXPECT_STREQ(reason.CStr(), "Missing");

  // The resolver keeps only files that exist.
  EXPECT_NE(ResolveResourceIdLocked("Unmunged/raw.bin", rstest::LooseType()), kRsNullHandle);
  EXPECT_EQ(ResolveResourceIdLocked("Unmunged/none.bin", rstest::LooseType()), kRsNullHandle);
}

TEST_F(LooseFileTest, MungeWritesTheCompiledFileStoredOrZlibAsTheTypeAndSizeSay) {
  struct Case {
    const char* what;
    bool native;
    int repeat;
    const char* ownParams;  // the source's own ~m text, or null
    u32 compression;
  };
  // Compression 1 is stored and 2 is zlib. A small text object stays stored and a large one is
  // packed, unless the source's own parameters turn compression off; the native type is packed
  // even when small.
  const Case cases[] = {
      {"small text", false, 1, nullptr, 1},
      {"large text", false, 6000, nullptr, 2},
      {"large text, compression off", false, 6000, "RsMungeParams{Compression=0;}", 1},
      {"small native", true, 1, nullptr, 2},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    RsTypeDescriptor* type = LooseTextType(c.native);
    // A new number for each case gives each source its own name, so no row or compiled file is
    // shared between cases.
    const std::string base = "Unmunged/things/box" + std::to_string(n++);
    const std::string source = base + "." + (c.native ? "ltn" : "lth");
    PutFile(source, "7 " + std::to_string(c.repeat));
    if (c.ownParams != nullptr) PutFile(source + "~m", c.ownParams);
    RsAssetFile* file = MungeSource(source, type);
    ASSERT_NE(file, nullptr);
    // The file holds parameters just when the source has its own ~m text; the other cases run with
    // none.
    EXPECT_EQ(file->GetParams() != nullptr, c.ownParams != nullptr);
    auto* object = static_cast<LooseThing*>(table->GetLoadedObject(file->GetFirstRow()));
    ASSERT_NE(object, nullptr);
    EXPECT_EQ(object->repeat, c.repeat);

    // What the manager writes, for comparison.
    MemFile* expected = MemFile::CreateGrowable("expected");
    RsCacheHelper helper(-16);
    u8 params[16];
    // Writing the same object through the same manager gives the uncompressed bytes to expect, so
    // the check does not depend on how the manager lays them out.
    ASSERT_TRUE(type->Manager->Write(helper, type, nullptr, object, params, nullptr, expected));
    const std::string main(reinterpret_cast<char*>(expected->GetBuffer()), size_t(expected->GetSize()));
    delete expected;

    // "Unmunged/things/" is 16 characters long, so substr(16) leaves "box0" for the first case.
    // The compiled file keeps the source's extension and adds "~c".
    const std::string compiled =
        ReadBack("w/Win/Cache/things/" + base.substr(16) + "." + (c.native ? "ltn" : "lth") + "~c");
    // Stops before the decode below, which would otherwise read past the end of a short or absent
    // file.
    ASSERT_GE(compiled.size(), kCompiledHeaderSize);
    const CompiledHeader header = DecodeCompiledHeader(reinterpret_cast<const u8*>(compiled.data()));
    EXPECT_TRUE(IsCompiledHeaderValidFor(header, type));
    EXPECT_EQ(header.compression, c.compression);
    EXPECT_EQ(header.mainSize, main.size());
    EXPECT_EQ(header.storedSize, compiled.size() - kCompiledHeaderSize);
    ReadInfo info{};
    ASSERT_TRUE(file->GetReadInfo(reinterpret_cast<const u8*>(compiled.data()), type, 0, &info, 0, 0, 0, nullptr));
    std::string unpacked(info.mainSize, '\0');
    Rs_Decompressor d;
    d.Reset(info.storedSize, info.compression, info.mainSize);
    // The target has to be set before Feed, which unpacks into it. Its size is mainSize, the
    // unpacked length, while the input length is storedSize; in the stored cases the two are
    // equal.
    d.AddSegment(reinterpret_cast<u8*>(unpacked.data()), info.mainSize);
    EXPECT_EQ(d.Feed(info.storedSize, reinterpret_cast<const u8*>(compiled.data()) + kCompiledHeaderSize), 0);
    EXPECT_EQ(d.Finish(), 0);
    EXPECT_EQ(unpacked, main);
  }
}

TEST_F(LooseFileTest, ACompileThatMakesNothingMarksTheFileFailed) {
  RsTypeDescriptor* type = LooseTextType(false);
  // The source exists, so the file counts as valid, but "xyz" is not the type's extension and the
  // compile gives no result.
  PutFile("Unmunged/things/odd.xyz", "7 1");
  RsAssetFile file(Path("Unmunged/things/odd.xyz").c_str(), type);
  ASSERT_TRUE(file.IsValid());
  EXPECT_FALSE(file.Munge(0, type));
  EXPECT_TRUE(file.HasFailed());
  // Here no source exists under that name, so the file is invalid from the start and Munge has to
  // report failure as well.
  RsAssetFile sourceless("things/none", type);
  EXPECT_FALSE(sourceless.IsValid());
  EXPECT_FALSE(sourceless.Munge(0, type));
}

TEST_F(LooseFileTest, TheCompiledFileIsCheckedAgainstSourceParametersAndDependencies) {
  RsTypeDescriptor* type = LooseTextType(false);
  const std::string source = "Unmunged/things/box.lth";
  const std::string compiled = "w/Win/Cache/things/box.lth~c";
  PutFile(source, "7 1");
  // One real compile leaves a compiled file with a good header. The rows below can then differ in
  // file times and settings alone.
  ASSERT_NE(MungeSource(source, type), nullptr);
  PutFile("Unmunged/dep.txt", "d");
  struct Case {
    const char* what;
    time_t source, compiled, params, dependency;  // 0: no such file
    bool intermediate;
    bool upToDate;
    const char* reason;
  };
  // Source and parameters make the compiled file stale when they are strictly newer: 1001 against
  // 1000 fails, 1000 against 1000 passes. A dependency is stricter, as an equal time already fails
  // and 999 passes. Without intermediate data the file is refused although its times are fine.
  const Case cases[] = {
      {"same time as the source", 1000, 1000, 0, 0, true, true, ""},
      {"older than the source", 1001, 1000, 0, 0, true, false, "OOD src"},
      {"older than its parameters", 1000, 1000, 1001, 0, true, false, "OOD params"},
      {"parameters of the same time", 1000, 1000, 1000, 0, true, true, ""},
      {"a dependency of the same time", 1000, 1000, 0, 1000, true, false, ""},
      {"an older dependency", 1000, 1000, 0, 999, true, true, ""},
      {"without intermediate data", 1000, 1000, 0, 0, false, false, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Settings(c.intermediate);
    // What the previous row left must go first: parameters held by the registry, the ~m file and
    // the ~d list. Otherwise a row marked 0 would still see them.
    MungeParamsRegistry::Clear();
    std::remove(Path(source + "~m").c_str());
    std::remove(Path("w/Win/Cache/things/box.lth~d").c_str());
    if (c.params != 0) {
      PutFile(source + "~m", "RsMungeParams{Compression=1;}");
      SetTime(source + "~m", c.params);
    }
    if (c.dependency != 0) {
      PutFile("w/Win/Cache/things/box.lth~d", "Unmunged/dep.txt\r\n");
      SetTime("Unmunged/dep.txt", c.dependency);
    }
    // Times are set after the files are written, since writing a file gives it the current time.
    SetTime(source, c.source);
    SetTime(compiled, c.compiled);
    RsAssetFile file(Path(source).c_str(), type);
    String reason;
    EXPECT_EQ(file.IsUpToDate(0, &reason), c.upToDate);
    EXPECT_STREQ(reason.CStr(), c.reason);
  }

  Settings(true);
  std::remove(Path(source + "~m").c_str());
  std::string bytes = ReadBack(compiled);
  // Byte 5 is the low byte of the version, changed from 5 to 4, and byte 7 the low byte of the
  // platform, changed from 0 to 1. Source and compiled file get equal times, so nothing but the
  // header can be the cause of refusal.
  for (auto [offset, value] : {std::pair<int, char>{5, 4}, std::pair<int, char>{7, 1}}) {
    std::string bad = bytes;
    bad[offset] = value;
    PutFile(compiled, bad);
    SetTime(source, 1000);
    SetTime(compiled, 1000);
    RsAssetFile file(Path(source).c_str(), type);
    String reason;
    EXPECT_FALSE(file.IsUpToDate(0, &reason));
    EXPECT_STREQ(reason.CStr(), "Bad header");
  }
  // Without a source, a compiled file is only used with UseMungedData on.
  PutFile(compiled, bytes);
  for (bool munged : {false, true}) {
    RsNameSettings settings;
    settings.useMungedData = munged;
    SetResourceNameSettings(settings);
    RsAssetFile byName("things/box", type);
    EXPECT_EQ(byName.IsValid(), munged);
  }
  std::remove(Path(compiled).c_str());
  RsAssetFile file(Path(source).c_str(), type);
  String reason;
  // With the compiled file gone there is nothing to open, even though the source is still there.
  EXPECT_EQ(file.LockHandle(1, &reason), nullptr);
  EXPECT_STREQ(reason.CStr(), "Missing/invalid");
}

TEST_F(LooseFileTest, ParameterFilesApplyFromTheFarthestFolderToTheSourcesOwn) {
  RsTypeDescriptor* type = LooseTextType(false);
  MakeFolder("a");
  MakeFolder("a/b");
  PutFile("a/b/box.lth", "1 1");
  // Each file sets Compression to its own value; the last applied wins.
  struct File {
    const char* path;
    time_t time;
  };
  // Listed in the order they are applied, farthest folder first, with times that fall as the order
  // rises. The deciding file is thus never the newest, except when it stands alone, which keeps
  // the two results apart.
  const File files[] = {{"a/LooseThing.Munge", 500},
                        {"a/LooseThing.Win.Munge", 400},
                        {"a/b/LooseThing.Munge", 300},
                        {"a/b/LooseThing.Win.Munge", 200},
                        {"a/b/box.lth~m", 100}};
  // With only files i.. present, file i decides; the time is the newest.
  for (int last = 4; last >= 0; --last) {
    SCOPED_TRACE(files[last].path);
    MungeParamsRegistry::Clear();
    for (int i = 0; i < 5; ++i) {
      // Files past `last` were written by an earlier pass and have to be removed, not just left
      // unwritten.
      std::remove(Path(files[i].path).c_str());
      if (i > last) continue;
      PutFile(files[i].path, std::string("RsMungeParams{Compression=") + (i == last ? "0" : "1") + ";}");
      SetTime(files[i].path, files[i].time);
    }
    RsMungeParams* params = nullptr;
    u64 time = 0;
    ComputeMungeParams(Path("a/b/box.lth").c_str(), type, &params, &time);
    ASSERT_NE(params, nullptr);
    EXPECT_FALSE(params->Compression);
    u64 expected = 0;
    // The expected time is asked of FileStat instead of being written as 500, so both sides use
    // the same time unit.
    FileStat(kFileRoot_Read, files[0].path, &expected);
    EXPECT_EQ(time, expected);
    // ComputeMungeParams hands over a new object, which the caller deletes; params starts at null
    // on each pass.
    delete params;
  }
}

TEST_F(LooseFileTest, AParameterTextNamingAnotherClassIsRefused) {
  RsMungeParams* params = nullptr;
  const std::string other = "InstallManifest{}";
  // The text is well formed but names a class other than the one asked for, so the call fails and
  // leaves the pointer null.
  EXPECT_FALSE(ReadMungeParamsText(other.data(), u32(other.size()), &params));
  EXPECT_EQ(params, nullptr);
  const std::string unknown = "NoSuchClass{Compression=0;}";
  EXPECT_FALSE(ReadMungeParamsText(unknown.data(), u32(unknown.size()), &params));
  const std::string good = "RsMungeParams{Compression=0;}";
  ASSERT_TRUE(ReadMungeParamsText(good.data(), u32(good.size()), &params));
  EXPECT_FALSE(params->Compression);
  // An existing object is not replaced by another class either.
  EXPECT_FALSE(ReadMungeParamsText(other.data(), u32(other.size()), &params));
  delete params;
}

TEST_F(LooseFileTest, ThePoolSizeFollowsUsePackfiles) {
  for (bool packs : {true, false}) {
    RsNameSettings settings;
    settings.usePackfiles = packs;
    SetResourceNameSettings(settings);
    // The new setting is in place before the table is reset and the file made, and the capacity is
    // read while that file still exists.
    table->Reset();
    RsAssetFile* file = new RsAssetFile("things/x", LooseTextType(false));
    EXPECT_EQ(RsAssetFile::GetPoolCapacity(), packs ? 512u : 32768u);
    delete file;
  }
}

}  // namespace

TEST(DependencyListPath, NamesTheListBesideTheCompiledFileOrRefusesAPathThatDoesNotFit) {
  struct Case {
    const char* compiled;
    u32 size;
    bool fits;
    const char* list;
  };
  // A "~c" ending becomes "~d", and other names get ".dep" added. The size includes the closing
  // zero: "Cache/box.bin" has 13 characters, plus 4 and 1 makes 18, so 17 is refused.
  // "Cache/box.lth~d" has 15 and needs 16.
  const Case cases[] = {
      {"Cache/box.lth~c", 64, true, "Cache/box.lth~d"},
      {"Cache/box.bin", 64, true, "Cache/box.bin.dep"},
      {"Cache/box.bin", 18, true, "Cache/box.bin.dep"},
      // One byte short: a cut name would be another file (and one to delete).
      {"Cache/box.bin", 17, false, nullptr},
      {"Cache/box.lth~c", 15, false, nullptr},
  };
  for (const Case& c : cases) {
    char out[64];
    EXPECT_EQ(DependencyListPath(c.compiled, out, c.size), c.fits) << c.compiled << " in " << c.size;
    // After a refusal the buffer's content is not relied on, so it is compared only when the path
    // fits.
    if (c.fits) {
      EXPECT_STREQ(out, c.list);
    }
  }
}
