// Shared fixture of the pack tests: a scratch data root with a fresh
// instance table, packs written there by the project's writer, and a
// hand-made header file for directories the writer would never produce.
#pragma once

#include <gtest/gtest.h>

#include <array>
#include <string>
#include <vector>

#include "resource/files/file_roots.h"
#include "resource/instances/rs_instance_mgr.h"
#include "resource/names/rs_name_resolver.h"
#include "resource/packs/rs_pack_format.h"
#include "resource/types/blob.h"
#include "resource/types/resource_types.h"
#include "resource/types/rs_descriptor_registry.h"
#include "tests/resource/files/temp_folder.h"
#include "tests/resource/resource_test_support.h"
#include "tools/kwpack/kwpack.h"

namespace packtest {

// A header file built field by field.
struct HandPack {
  std::vector<std::string> types{"Blob"};
  // The length 10 is passed because the text holds zero bytes; without it the string would end at
  // the first one. Name offset 0 gives "abcd", 5 gives "efgh", and 10 is the first offset past the
  // end.
  std::string names{"abcd\0efgh\0", 10};
  std::vector<PackEntry> entries;
  std::vector<u16> index;
  std::vector<std::array<u32, 4>> params{{1, 2, 3, 4}};
  u8 version = 2;
  u8 flags = 0;
  u16 reserved = 0;
  u32 magic = kPackMagic;

  // Appends the tables behind a zeroed header and notes each offset as it is reached. The header
  // is encoded last, over those first kPackHeaderSize bytes, when every offset is known and the
  // string no longer grows, since an append can move its buffer. No field is checked against
  // another, so a test can describe a broken directory.
  std::string Bytes() const {
    std::string out(kPackHeaderSize, '\0');
    auto u32be = [&](u32 v) {
      u8 b[4];
      PackStoreU32(b, v);
      out.append(reinterpret_cast<char*>(b), 4);
    };
    PackHeader h{};
    h.magic = magic;
    h.version = version;
    h.flags = flags;
    h.reserved0 = reserved;
    h.typeTableOffset = out.size();
    h.typeCount = u32(types.size());
    for (const std::string& t : types) {
      // The stored length counts the terminator: "Blob" gives 5, and its whole record takes 4 + 5
      // + 12 = 21 bytes with the three zero words.
      u32be(u32(t.size() + 1));
      out.append(t.c_str(), t.size() + 1);
      u32be(0);
      u32be(0);
      u32be(0);
    }
    h.nameBlobOffset = out.size();
    h.nameBlobSize = u32(names.size());
    out += names;
    h.fileTableOffset = out.size();
    h.fileCount = u32(entries.size());
    for (const PackEntry& e : entries) {
      u8 b[16];
      PackStoreU64(b, e.sizes);
      PackStoreU32(b + 8, e.location);
      PackStoreU32(b + 12, e.info);
      out.append(reinterpret_cast<char*>(b), 16);
    }
    h.indexTableOffset = out.size();
    // Only the offset of this table goes into the header, not a count, so a test has to supply one
    // index per entry itself.
    for (u16 i : index) {
      u8 b[2];
      PackStoreU16(b, i);
      out.append(reinterpret_cast<char*>(b), 2);
    }
    h.paramTableOffset = out.size();
    h.paramCount = u32(params.size());
    for (const auto& p : params)
      for (u32 w : p) u32be(w);
    EncodePackHeader(h, reinterpret_cast<u8*>(out.data()));
    return out;
  }
};

class PackTest : public TempFolderTest {
protected:
  // Types are registered before a test opens a pack, because a header that names an unknown type
  // makes the pack invalid. The old read root is saved before it is replaced, so that TearDown can
  // put it back.
  void SetUp() override {
    TempFolderTest::SetUp();
    RegisterResourceTypes();
    rstest::PlainType();
    m_savedRead = GetFileRoot(kFileRoot_Read);
    ASSERT_TRUE(SetFileRoot(kFileRoot_Read, m_root.c_str()));
    MakeFolder("Win");
    MakeFolder("Win/Packs");
    table = new Rs_InstanceMgr();
    table->Reset();
  }
  void TearDown() override {
    table->Shutdown();
    delete table;
    SetResourceNameSettings(RsNameSettings{});
    SetFileRoot(kFileRoot_Read, m_savedRead.c_str());
    TempFolderTest::TearDown();
  }

  static kwpack::PackInput BlobEntry(const std::string& name, const std::string& bytes, u32 compression = 1) {
    kwpack::PackInput in;
    in.name = name;
    in.type = RsTypeOf<Blob>::Descriptor();
    in.compression = compression;
    in.main.assign(bytes.begin(), bytes.end());
    return in;
  }
  // Writes "Win/Packs/<file>" (ending in ~p) and its header; the relative
  // path.
  std::string Write(const std::string& file, const std::vector<kwpack::PackInput>& entries,
                    bool unaligned = false) {
    std::string error;
    kwpack::PackOptions options;
    options.unaligned = unaligned;
    // EXPECT and not ASSERT, which cannot be used in a function that returns a value. After a
    // failed write the path is still returned.
    EXPECT_TRUE(kwpack::WritePack(Path("Win/Packs/" + file), entries, options, &error)) << error;
    return "Win/Packs/" + file;
  }

  Rs_InstanceMgr* table = nullptr;
  std::string m_savedRead;
};

}  // namespace packtest
