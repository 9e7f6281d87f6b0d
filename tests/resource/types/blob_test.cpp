/*
 * Follows a raw byte resource from the block the loader fills, through the manager that turns the
 * block into an object, to the file reader that serves its bytes. LoadTestBlob plays the loader's
 * part with no file behind it, and the fixture mounts two named rows in a fresh instance table so
 * that names and handles resolve. One test installs a loaded blob in a row by hand and watches the
 * row's reference count as a reader is used and deleted.
 */
#include "resource/types/blob.h"

#include <gtest/gtest.h>

#include <cstring>

#include "core/containers/array.h"
#include "core/memory/memory.h"
#include "resource/files/blob_file.h"
#include "resource/files/mem_file.h"
#include "resource/names/rs_cache_helper.h"
#include "resource/names/rs_name_resolver.h"
#include "resource/types/resource_types.h"
#include "tests/resource/resource_test_support.h"

namespace {

using rstest::MemoryResourceFile;

// A Blob loaded the way the loader does it: a laid-out block, filled, then
// handed to the manager as a segment.
Blob* LoadTestBlob(const char* bytes, u32 size) {
  RsTypeDescriptor* type = RsTypeOf<Blob>::Descriptor();
  Array<RsLoadSegment> segments;
  type->Manager->LayoutSegments(nullptr, size, segments);
  EXPECT_EQ(segments.Count(), 1u);
  if (segments.Count() != 1) return nullptr;
  std::memcpy(segments[0].base, bytes, size);
  segments[0].filled = size;
  MemFile segment("segment", segments[0].base, size, size, false, false);
  // The load must come before ReleaseSegments: it takes the block over, and the callers still read
  // the blob's bytes after the release.
  Blob* blob = static_cast<Blob*>(type->Manager->Load(type, nullptr, segment));
  type->Manager->ReleaseSegments(segments);
  return blob;
}

class Blobs : public rstest::TableTest {
protected:
  void SetUp() override {
    RegisterResourceTypes();
    rstest::TableTest::SetUp();
    // The table destroys the file at shutdown, so the fixture only borrows this pointer. The two
    // entries take consecutive rows, `row` and `row + 1`.
    file = new MemoryResourceFile({{"Data/Main.Clumps", RsTypeOf<Blob>::Descriptor()},
                                   {"Data/notes.txt", RsTypeOf<Blob>::Descriptor()}});
    file->mainSize = 77;
    row = Register(file);
    ASSERT_TRUE(MountResourceFile(file));
  }
  MemoryResourceFile* file = nullptr;
  u32 row = 0;
};

TEST_F(Blobs, ABlobTakesItsSegmentOverAndItsManagerFreesIt) {
  const s32 before = g_memTagStats[kMEMTAG_RsrcSystem].count.load();
  Blob* blob = LoadTestBlob("hello", 5);
  ASSERT_NE(blob, nullptr);
  EXPECT_EQ(blob->size, 5u);
  EXPECT_EQ(std::memcmp(blob->bytes, "hello", 5), 0);
  RsTypeDescriptor* type = RsTypeOf<Blob>::Descriptor();
  EXPECT_EQ(type->Manager->GetMemorySize(blob), 5u);
  EXPECT_EQ(type->Manager->CreateObject(type), nullptr);

  MemFile* out = MemFile::CreateGrowable("out");
  RsCacheHelper helper(-16);
  EXPECT_TRUE(type->Manager->Write(helper, type, nullptr, blob, nullptr, nullptr, out));
  EXPECT_EQ(out->GetSize(), 5);
  delete out;

  type->Manager->DestroyObject(type, blob);
  EXPECT_EQ(g_memTagStats[kMEMTAG_RsrcSystem].count.load(), before);
}

TEST_F(Blobs, BlobNamesKeepTheirExtension) {
  // The lookup ignores case and takes a backslash for a slash. Without its extension the name
  // matches no entry and gives the invalid handle, -16.
  EXPECT_EQ(ResolveBlobId("DATA\\main.clumps"), HandleOf(row));
  EXPECT_EQ(ResolveBlobId("Data/Main"), -16);
  EXPECT_EQ(ResolveBlobId(""), -16);
}

TEST_F(Blobs, ABlobFileLoadsOnItsFirstReadAndDropsItsReferenceWhenDestroyed) {
  Blob* blob = LoadTestBlob("0123456789", 10);
  table->MarkReferenced(row);
  table->InstallObject(row, blob);

  BlobFile* reader = new BlobFile(HandleOf(row));
  EXPECT_EQ(reader->GetSize(), 10);
  EXPECT_EQ(reader->GetBlob(), nullptr);
  EXPECT_EQ(table->GetRefCount(row), 0u);

  char out[4] = {};
  EXPECT_EQ(reader->Read(out, 4), 4);
  EXPECT_EQ(std::memcmp(out, "0123", 4), 0);
  EXPECT_EQ(reader->GetBlob(), blob);
  EXPECT_EQ(table->GetRefCount(row), 1u);
  // Two back from the end of 10 bytes is position 8, so a read of 4 gets 2 bytes and the next gets
  // 0. A seek outside 0 to 10 fails and leaves the position at 10.
  EXPECT_EQ(reader->Seek(2, kFileSeek_End), 8);
  EXPECT_EQ(reader->Read(out, 4), 2);
  EXPECT_EQ(reader->Read(out, 4), 0);
  EXPECT_EQ(reader->Seek(11, kFileSeek_Begin), -1);
  EXPECT_EQ(reader->Seek(-1, kFileSeek_Begin), -1);
  EXPECT_EQ(reader->Tell(), 10);
  EXPECT_EQ(reader->Write("x", 1), -1);

  // The last reference goes with the file, and Blob is unloadable.
  delete reader;
  EXPECT_EQ(table->GetRefCount(row), 0u);
  EXPECT_EQ(table->GetObjectWord(row), 0u);
}

TEST_F(Blobs, ABlobFileOfAnUnloadedBlobTakesItsSizeFromTheFile) {
  BlobFile reader(HandleOf(row + 1));
  // 77 is the mainSize set in SetUp, so the size is known with no object loaded.
  EXPECT_EQ(reader.GetSize(), 77);
  // Nothing can load it yet: it reads as empty and holds nothing.
  char out[4];
  EXPECT_EQ(reader.Read(out, 4), 0);
  EXPECT_EQ(table->GetRefCount(row + 1), 0u);
  BlobFile invalid(-16);
  EXPECT_EQ(invalid.GetSize(), 0);
  EXPECT_EQ(invalid.Read(out, 4), 0);
}

}  // namespace
