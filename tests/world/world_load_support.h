// Loads world resources the way the game does: a real file in a scratch
// folder, mounted as a loose single-resource file, fetched blocking through
// a fresh instance table and its I/O threads.
#pragma once

#include <string>

#include "core/containers/array.h"
#include "resource/files/file_roots.h"
#include "resource/instances/rs_instance_mgr.h"
#include "resource/instances/rs_loading.h"
#include "resource/io/rs_io_mgr.h"
#include "resource/names/rs_file.h"
#include "resource/names/rs_name_resolver.h"
#include "resource/types/resource_types.h"
#include "resource/types/rs_output_order.h"
#include "tests/resource/files/resource_folder_test.h"

inline std::string WorldBytes(const Array<u8>& bytes) {
  return std::string(reinterpret_cast<const char*>(bytes.Data()), bytes.Count());
}

// The big-endian output switch, on for the life of the scope.
class BigEndianOutputScope {
public:
  BigEndianOutputScope() { Rs_SetBigEndianOutput(true); }
  ~BigEndianOutputScope() { Rs_SetBigEndianOutput(false); }
  BigEndianOutputScope(const BigEndianOutputScope&) = delete;
  BigEndianOutputScope& operator=(const BigEndianOutputScope&) = delete;
};

class WorldFileLoadTest : public ResourceFolderTest {
protected:
  // Writes `bytes` to `name` and loads it as a resource of `type`; null
  // when the load fails.
  void* LoadFile(const std::string& name, const std::string& bytes, const RsTypeDescriptor* type) {
    PutFile(name, bytes);
    RsFile* file = CreateIndieFile(name.c_str(), type);
    if (file == nullptr) return nullptr;
    return GetResourceInstance(table, file->GetFirstRow(), type, kRsPriority_Blocking, true, true, false);
  }
};
