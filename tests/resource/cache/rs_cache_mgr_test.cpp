/*
 * Checks the disk cache through the files it leaves behind and through what a second cache reads
 * from them. Put writes one entry by BeginWrite, Write and EndWrite, CachedBytes reads it back,
 * and Restart puts a new cache object over the same folder so that the index and record files are
 * loaded afresh. An entry goes from Writing to Cached when its data file fills and is closed. Many
 * tests therefore use 4000-byte entries, each of which takes a whole file.
 */
#include "resource/cache/rs_cache_mgr.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "resource/files/file.h"
#include "tests/resource/io/io_test_support.h"

namespace {

// Reads in host byte order without a bounds check, so at + 4 must lie within the string; callers
// assert the file's size first.
u32 CacheTestU32(const std::string& bytes, size_t at) {
  u32 v = 0;
  std::memcpy(&v, bytes.data() + at, 4);
  return v;
}

// A cache in the scratch folder with 512-byte blocks and 4 KB files, so
// that a few small entries fill a file.
class AssetCache : public TempFolderTest {
protected:
  void SetUp() override {
    TempFolderTest::SetUp();
    iotest::CachedType();
    iotest::NeverCachedType();
    m_source = new iotest::IoEntryFile(Path("pack.bin"), {});
    // The third argument makes this a source whose entries may not be cached.
    m_private = new iotest::IoEntryFile(Path("loc.bin"), {}, false);
    cache = MakeCache();
  }
  void TearDown() override {
    // The cache goes first, while the source files handed to BeginWrite and the scratch folder
    // still exist.
    delete cache;
    delete m_source;
    delete m_private;
    TempFolderTest::TearDown();
  }
  Rs_CacheMgr* MakeCache() {
    auto* made = new Rs_CacheMgr();
    made->SetBaseFolder(m_root.c_str());
    made->SetEnabled(true);
    made->SetBlockSize(512);
    // Eight blocks per file, so a 4000-byte entry rounds up to 4096 and fills one. WaitForInit
    // makes the cache's state settled before a test looks up its first key.
    made->SetFileCapacity(4096);
    Rs_CacheMgr::Settings settings;
    settings.useHdCache = true;
    made->StartInit(settings);
    made->WaitForInit();
    return made;
  }
  // A new cache over the same folder, as at the next start.
  void Restart() {
    delete cache;
    cache = MakeCache();
  }
  // Writes an entry of `size` bytes; the status and whether it committed.
  bool Put(u32 key, u32 size, u32* status = nullptr, bool success = true,
           const RsTypeDescriptor* type = iotest::CachedType(), bool privateFile = false) {
    ReadInfo info{};
    info.contentClass = 2;
    info.compression = 1;
    info.mainSize = size;
    info.storedSize = size;
    // The key also travels in the parameters, cut to a byte, and CachedBytes compares it to show
    // that the record belongs to the key asked for.
    info.params[3] = u8(key);
    u32 ignored = 0;
    u32* out = status != nullptr ? status : &ignored;
    _WriteCtx* context = cache->BeginWrite(privateFile ? m_private : m_source, type, key, info, size, out);
    // A refusal leaves its reason in the status, and there is no context to end.
    if (context == nullptr) return false;
    const std::string bytes = iotest::PatternBytes(size, key);
    context->Write(bytes.data(), size);
    return cache->EndWrite(context, key, success);
  }
  std::string CachedBytes(u32 key, u32 size) {
    ReadInfo info{};
    File* data = cache->OpenCached(iotest::CachedType(), key, &info);
    if (data == nullptr) return "<not cached>";
    std::string bytes(size, '\0');
    // Read may deliver a part and Wait the rest, so their sum is the length. A short read shortens
    // the string and an error empties it, and either fails the comparison with the pattern. The
    // File is not deleted here; ClearCurrentRead ends the read.
    s32 n = data->Read(bytes.data(), size);
    n += data->Wait();
    cache->ClearCurrentRead();
    EXPECT_EQ(info.storedSize, size);
    EXPECT_EQ(info.params[3], u8(key));
    bytes.resize(n > 0 ? size_t(n) : 0);
    return bytes;
  }
  std::string InCache(const std::string& name) const { return "t/" + name; }

  Rs_CacheMgr* cache = nullptr;

private:
  iotest::IoEntryFile* m_source = nullptr;
  iotest::IoEntryFile* m_private = nullptr;
};

// 1000 bytes take two 512-byte blocks, so the second entry starts at 1024. Its 3000 bytes take six
// blocks and end exactly at 4096, which closes the file and makes both entries Cached.
TEST_F(AssetCache, CommittedEntriesAreFoundAgainAfterARestart) {
  EXPECT_STREQ(cache->GetCacheFolder(), (m_root + "/t").c_str());
  ASSERT_TRUE(Put(10, 1000));
  EXPECT_EQ(cache->Lookup(10), Rs_CacheMgr::kLookup_Writing);
  ASSERT_TRUE(Put(11, 3000));  // fills the 4 KB file, which is closed
  EXPECT_EQ(cache->Lookup(11), Rs_CacheMgr::kLookup_Cached);
  EXPECT_FALSE(cache->IsWriting());

  const std::string index = ReadBack(InCache("Cache.mi"));
  // A 4-byte tag and 8 bytes for the one closed file.
  ASSERT_EQ(index.size(), 12u);
  EXPECT_EQ(CacheTestU32(index, 0), 0xF0000001u);
  EXPECT_EQ(CacheTestU32(index, 4), 0u) << "file number";
  EXPECT_EQ(CacheTestU32(index, 8), 0u) << "age";
  const std::string records = ReadBack(InCache("Cache_00000.ti"));
  // Two 40-byte records are followed by a 20-byte digest, so offset 96 below is the digest's last
  // four bytes.
  ASSERT_EQ(records.size(), 2 * 40u + 20u);
  EXPECT_EQ(u8(records[0]), 2u) << "content class";
  EXPECT_EQ(u8(records[1]), 1u) << "compression";
  EXPECT_EQ(records.substr(2, 2), std::string(2, '\0')) << "padding";
  EXPECT_EQ(CacheTestU32(records, 8), 1000u) << "stored size";
  EXPECT_EQ(CacheTestU32(records, 40 + 32), 1024u) << "the second entry starts on a block";
  EXPECT_EQ(CacheTestU32(records, 40 + 36), 11u) << "key";
  EXPECT_EQ(CacheTestU32(records, 96), 0xE504201Cu);
  EXPECT_EQ(ReadBack(InCache("Cache_00000.td")).size(), 4096u);

  Restart();
  EXPECT_EQ(cache->Lookup(10), Rs_CacheMgr::kLookup_Cached);
  EXPECT_EQ(CachedBytes(10, 1000), iotest::PatternBytes(1000, 10));
  EXPECT_EQ(CachedBytes(11, 3000), iotest::PatternBytes(3000, 11));
  EXPECT_EQ(cache->Lookup(12), Rs_CacheMgr::kLookup_NotCached);
}

TEST_F(AssetCache, AnEntryWhoseWriteFailedNeverEntersTheRecordFile) {
  EXPECT_FALSE(Put(20, 1000, nullptr, false));
  EXPECT_EQ(cache->Lookup(20), Rs_CacheMgr::kLookup_NotCached);
  // 4000 bytes need all eight blocks, so this fits into file 0 only if the failed entry's blocks
  // were given back.
  ASSERT_TRUE(Put(21, 4000));  // takes the failed entry's place and closes the file
  EXPECT_EQ(ReadBack(InCache("Cache_00000.ti")).size(), 40u + 20u);
  Restart();
  EXPECT_EQ(cache->Lookup(20), Rs_CacheMgr::kLookup_NotCached);
  EXPECT_EQ(CachedBytes(21, 4000), iotest::PatternBytes(4000, 21));
}

TEST_F(AssetCache, OnlyCacheableFilesAndTypesAreWritten) {
  u32 status = 0;
  // The type is refused first with an acceptable source, then the source with an acceptable type,
  // so each rule is seen on its own.
  EXPECT_FALSE(Put(1, 100, &status, true, iotest::NeverCachedType()));
  EXPECT_EQ(status, Rs_CacheMgr::kWrite_NotCacheable);
  EXPECT_FALSE(Put(2, 100, &status, true, iotest::CachedType(), true));
  EXPECT_EQ(status, Rs_CacheMgr::kWrite_NotCacheable);

  Rs_CacheMgr disabled;
  ReadInfo info{};
  // A cache that was neither enabled nor started answers with a miss instead of requiring an init.
  EXPECT_EQ(disabled.Lookup(1), Rs_CacheMgr::kLookup_NotCached);
  EXPECT_EQ(disabled.OpenCached(iotest::CachedType(), 1, &info), nullptr);
  disabled.SetBaseFolder(m_root.c_str());
  Rs_CacheMgr::Settings settings;
  settings.useHdCache = true;
  settings.useIntermediateData = true;
  disabled.SetEnabled(true);
  disabled.StartInit(settings);
  disabled.WaitForInit();
  EXPECT_FALSE(disabled.IsReady()) << "intermediate data keep the cache off";
}

// A Tick before each Put gives the files different ages, which is what ReclaimOldest goes by. The
// literals 32 and 31 follow from kMaxFiles and have to change with it.
TEST_F(AssetCache, ThirtyTwoFilesAreFullUntilTheOldestIsReclaimed) {
  for (u32 key = 0; key < Rs_CacheMgr::kMaxFiles; ++key) {
    cache->Tick();
    ASSERT_TRUE(Put(key, 4000)) << key;
  }
  EXPECT_EQ(cache->GetFileCount(), 32u);
  u32 status = 0;
  EXPECT_FALSE(Put(100, 10, &status));
  EXPECT_EQ(status, Rs_CacheMgr::kWrite_Full);
  // Reading file 0's entry makes file 1 the least recently used.
  cache->Tick();
  EXPECT_NE(CachedBytes(0, 4000), "<not cached>");
  // The result is a position in the list of files; GetFileNumber turns it into the number used in
  // the file names.
  const s32 oldest = cache->ReclaimOldest();
  ASSERT_GE(oldest, 0);
  EXPECT_EQ(cache->GetFileNumber(u32(oldest)), 1u);
  cache->DeleteReclaimed(oldest);
  EXPECT_EQ(cache->Lookup(1), Rs_CacheMgr::kLookup_NotCached);
  EXPECT_FALSE(Exists(InCache("Cache_00001.td")));
  EXPECT_TRUE(Put(100, 4000, &status));
  // 31 files were left, so the new one takes the last position, 31, and there carries the number
  // 1.
  EXPECT_EQ(cache->GetFileNumber(31), 1u) << "the freed number is used again";
}

// Key 2 sits alone in file 2, so reclaiming it frees a number in the middle of 0 to 3. The new
// file must fill that gap instead of becoming number 4.
TEST_F(AssetCache, ANewFileTakesTheFirstFreeNumber) {
  for (u32 key = 0; key < 4; ++key) ASSERT_TRUE(Put(key, 4000));
  cache->DeleteReclaimed(cache->ReclaimKey(2));
  EXPECT_EQ(cache->Lookup(2), Rs_CacheMgr::kLookup_NotCached);
  ASSERT_TRUE(Put(9, 4000));
  EXPECT_TRUE(Exists(InCache("Cache_00002.td")));
  Restart();
  EXPECT_EQ(cache->GetFileCount(), 4u);
  EXPECT_EQ(CachedBytes(9, 4000), iotest::PatternBytes(4000, 9));
}

// Each key fills its own file, so the copies are taken from closed files. Damage to the index
// costs both keys, while damage to the records of file 1 costs key 1 alone.
TEST_F(AssetCache, ABadIndexEmptiesTheCacheAndABadRecordFileDropsOnlyItself) {
  for (u32 key = 0; key < 2; ++key) ASSERT_TRUE(Put(key, 4000));
  const std::string index = ReadBack(InCache("Cache.mi"));
  const std::string records = ReadBack(InCache("Cache_00001.ti"));
  struct Case {
    const char* what;
    std::string index;
    std::string records1;
    bool folderKept;
    bool key0;
    bool key1;
  };
  std::string badTag = index;
  badTag[0] = 2;
  std::string badDigest = records;
  // Byte 45 lies in the digest that follows the single 40-byte record, so the record itself stays
  // intact.
  badDigest[45] ^= 1;
  const Case cases[] = {
      {"wrong tag", badTag, records, false, false, false},
      {"length not 4 + 8n", index + "abc", records, false, false, false},
      {"record file of a bad length", index, records + "x", true, true, false},
      {"record digest mismatch", index, badDigest, true, true, false},
      {"all good", index, records, true, true, true},
  };
  const std::string data0 = ReadBack(InCache("Cache_00000.td"));
  const std::string data1 = ReadBack(InCache("Cache_00001.td"));
  const std::string records0 = ReadBack(InCache("Cache_00000.ti"));
  for (const Case& c : cases) {
    // The old cache is gone before the files are laid out, so nothing it does on closing can alter
    // them. A round with a bad index may have removed the folder, hence the MakeFolder below.
    delete cache;
    cache = nullptr;
    if (!Exists("t")) MakeFolder("t");
    PutFile(InCache("Cache.mi"), c.index);
    PutFile(InCache("Cache_00000.td"), data0);
    PutFile(InCache("Cache_00000.ti"), records0);
    PutFile(InCache("Cache_00001.td"), data1);
    PutFile(InCache("Cache_00001.ti"), c.records1);
    cache = MakeCache();
    EXPECT_TRUE(cache->IsReady()) << c.what;
    EXPECT_EQ(Exists(InCache("Cache_00000.ti")), c.folderKept) << c.what;
    EXPECT_EQ(cache->Lookup(0) == Rs_CacheMgr::kLookup_Cached, c.key0) << c.what;
    EXPECT_EQ(cache->Lookup(1) == Rs_CacheMgr::kLookup_Cached, c.key1) << c.what;
  }
}

// Three closed files and an open one must all go, leaving an index of just its 4-byte tag.
TEST_F(AssetCache, ReclaimingEverythingEmptiesTheFolderAndTheIndex) {
  for (u32 key = 0; key < 3; ++key) ASSERT_TRUE(Put(key, 4000));
  ASSERT_TRUE(Put(7, 100));  // a file still being written
  cache->DeleteReclaimed(cache->ReclaimAll());
  EXPECT_EQ(cache->GetFileCount(), 0u);
  EXPECT_FALSE(cache->IsWriting());
  EXPECT_EQ(cache->Lookup(7), Rs_CacheMgr::kLookup_NotCached);
  EXPECT_FALSE(Exists(InCache("Cache_00000.td")));
  EXPECT_EQ(ReadBack(InCache("Cache.mi")).size(), 4u);
  EXPECT_TRUE(Put(8, 4000)) << "and the cache goes on";
}

TEST_F(AssetCache, AbandoningTheFileBeingWrittenForgetsItsEntries) {
  // 100 bytes leave the file open, so the entry is still in the Writing state when the file is
  // dropped.
  ASSERT_TRUE(Put(5, 100));
  EXPECT_EQ(cache->Lookup(5), Rs_CacheMgr::kLookup_Writing);
  cache->Lock();
  cache->AbandonWriteFile();
  EXPECT_EQ(cache->Lookup(5), Rs_CacheMgr::kLookup_NotCached);
  EXPECT_FALSE(Exists(InCache("Cache_00000.td")));
  EXPECT_FALSE(Exists(InCache("Cache_00000.ti")));
}

}  // namespace
