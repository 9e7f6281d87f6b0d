/*
 * Writes a pack with the project's own writer, reads every entry back through the running
 * scheduler and compares the bytes with the source. The fixture points the read root at a scratch
 * folder, because the pack is written by full path but opened by a path relative to that root.
 * Requests are built from what the pack itself reports, so a disagreement between writer and
 * reader shows up as wrong or missing data.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "resource/files/file_roots.h"
#include "resource/io/io_requests.h"
#include "resource/io/rs_io_mgr.h"
#include "resource/packs/rs_pack_file.h"
#include "tests/resource/io/io_test_support.h"
#include "tools/kwpack/kwpack.h"

namespace {

// Packs written by the project's writer under a scratch data root.
class PackReads : public iotest::IoTest {
protected:
  void SetUp() override {
    iotest::IoTest::SetUp();
    // The root outlives this test, so the old value is kept and put back in TearDown.
    m_savedRead = GetFileRoot(kFileRoot_Read);
    ASSERT_TRUE(SetFileRoot(kFileRoot_Read, m_root.c_str()));
    MakeFolder("Win");
    MakeFolder("Win/Packs");
  }
  void TearDown() override {
    SetFileRoot(kFileRoot_Read, m_savedRead.c_str());
    iotest::IoTest::TearDown();
  }
  // The request the loader makes for a pack's entry.
  static IOR_Asset* RequestFor(RsPackFile* pack, u32 index) {
    auto* request = new IOR_Asset();
    u64 offset = 0;
    u32 stored = 0, prefix = 0, main = 0;
    pack->GetLocation(index, &offset, &stored, &prefix, &main);
    request->row = pack->GetFirstRow() + index;
    request->requestedPriority = 100;
    request->descriptor = pack->GetDescriptor(index);
    request->file = pack;
    request->sourceOffset = offset;
    request->prefixSize = prefix;
    // The stored size includes the prefix, which the request carries separately: 1200 stored with
    // a prefix of 200 leaves 1000 bytes of data.
    request->dataSize = s32(stored - prefix);
    request->objectSize = main;
    return request;
  }

private:
  std::string m_savedRead;
};

TEST_F(PackReads, EntriesOfAWrittenPackArriveUnpackedWithTheirExtraParts) {
  struct Case {
    const char* name;
    u32 compression;
    u32 extra;
    u32 main;
  };
  const Case cases[] = {
      {"props/stored", 1, 0, 150000}, {"props/zlib", 2, 200, 90000}, {"props/lzf", 4, 0, 30000},
      {"props/zlib_small", 2, 0, 10},
  };
  std::vector<kwpack::PackInput> inputs;
  for (const Case& c : cases) {
    kwpack::PackInput input;
    input.name = c.name;
    input.type = iotest::CachedType();
    input.compression = c.compression;
    // Different seeds for the extra and main parts make a mix-up between them visible.
    const std::string extra = iotest::PatternBytes(c.extra, 1);
    const std::string main = iotest::PatternBytes(c.main, 2);
    input.extra.assign(extra.begin(), extra.end());
    input.main.assign(main.begin(), main.end());
    inputs.push_back(input);
  }
  std::string error;
  ASSERT_TRUE(kwpack::WritePack(Path("Win/Packs/Props.~p"), inputs, kwpack::PackOptions{}, &error)) << error;
  auto* pack = new RsPackFile("Win/Packs/Props.~p");
  ASSERT_TRUE(pack->IsValid());
  ASSERT_TRUE(RsFile::EnsureRegistered(pack));
  io->Start();
  for (u32 i = 0; i < std::size(cases); ++i) io->Submit(RequestFor(pack, i), false, false);
  ASSERT_TRUE(completions.WaitFor(std::size(cases)));
  // Requests may finish in any order, so each is matched to its case by its index in the pack,
  // which has to follow the order of the inputs.
  for (IOR_Asset* request : completions.Snapshot()) {
    const u32 i = request->LocalIndex();
    const Case& c = cases[i];
    ASSERT_TRUE(request->HasBuffers()) << c.name;
    EXPECT_EQ(request->compression, c.compression) << c.name;
    // The whole main part is expected in the first piece, since this type does not use the
    // manager's layout.
    EXPECT_EQ(std::string(reinterpret_cast<char*>(request->pieces[0].base), c.main), iotest::PatternBytes(c.main, 2))
        << c.name;
    if (c.extra != 0) {
      EXPECT_EQ(std::string(reinterpret_cast<char*>(request->extra.base), c.extra), iotest::PatternBytes(c.extra, 1))
          << c.name;
    }
  }
}

}  // namespace
