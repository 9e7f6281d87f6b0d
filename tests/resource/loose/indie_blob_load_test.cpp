// A loose Blob (a single file read as it is, whose size is learnt only
// when the file is opened) loads through the I/O threads.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "resource/files/file_roots.h"
#include "resource/instances/rs_instance_mgr.h"
#include "resource/instances/rs_loading.h"
#include "resource/io/rs_io_mgr.h"
#include "resource/names/rs_name_resolver.h"
#include "resource/types/blob.h"
#include "resource/types/resource_types.h"
#include "tests/resource/files/resource_folder_test.h"

namespace {

class LooseBlobLoad : public ResourceFolderTest {};

TEST_F(LooseBlobLoad, ALooseFileLoadsWhole) {
  for (const std::string& bytes : {std::string("x"), std::string(70000, 'q'), std::string()}) {
    PutFile("loose.txt", bytes);
    const s32 handle = ResolveBlobId("loose.txt");
    ASSERT_NE(handle, kRsNullHandle);
    const u32 row = u32(handle) >> 4;
    auto* blob = static_cast<Blob*>(GetResourceInstance(table, row, RsTypeOf<Blob>::Descriptor(),
                                                        kRsPriority_Blocking, true, true, false));
    ASSERT_NE(blob, nullptr) << bytes.size();
    ASSERT_EQ(blob->size, bytes.size());
    EXPECT_EQ(std::memcmp(blob->bytes, bytes.data(), bytes.size()), 0);
  }
}

}  // namespace
