// The animation resources as the game reads them: the sample data's
// compiled clips and stance (or test-made entries) packed by the project's
// writer into a scratch data root, mounted, and loaded through a fresh
// instance table and its I/O threads.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "anim/resource/anim_resource.h"
#include "anim/resource/stance.h"
#include "anim/rig_rs_manager.h"
#include "resource/files/file_roots.h"
#include "resource/instances/rs_instance_mgr.h"
#include "resource/io/rs_io_mgr.h"
#include "resource/packs/rs_pack_mount.h"
#include "resource/types/prototype_resource.h"
#include "resource/types/resource_types.h"
#include "resource/types/rs_type_descriptor.h"
#include "tests/resource/files/resource_folder_test.h"
#include "tools/kwpack/kwpack.h"

namespace animtest {

// The sample clips below data/ and their resource names.
inline const char* const kVessaClips[] = {"Walk", "Run", "Idle", "Greet", "TPose", "Jog"};

class AnimPackTest : public ResourceFolderTest {
protected:
  void SetUp() override {
    ResourceFolderTest::SetUp();
    MakeFolder("Win");
    MakeFolder("Win/Packs");
    // References in text find their rows as the game's do.
    InstallPrototypeResourceHooks();
  }
  void TearDown() override {
    RemovePrototypeResourceHooks();
    ResourceFolderTest::TearDown();
  }
  void RegisterTypes() override {
    RegisterRigType();
    RegisterStanceType();
  }

  // An entry from a source file below the data folder, compiled as kwpack
  // compiles it.
  static kwpack::PackInput SampleEntry(const std::string& name, const RsTypeDescriptor* type,
                                       const std::string& source) {
    kwpack::PackInput input;
    std::string error;
    EXPECT_TRUE(kwpack::CompileSource(std::string(KW_DATA_FOLDER) + "/" + source, type, &input, &error)) << error;
    input.name = name;
    input.type = type;
    return input;
  }
  // Vessa's clips and stance, as the Base pack holds them.
  static std::vector<kwpack::PackInput> SampleEntries() {
    std::vector<kwpack::PackInput> entries;
    for (const char* clip : kVessaClips) {
      const std::string name = std::string("Characters/Vessa/") + clip;
      entries.push_back(SampleEntry(name, RsTypeOf<AnimResource>::Descriptor(), name + ".Anim~c"));
    }
    entries.push_back(SampleEntry("Characters/Vessa/Vessa", RsTypeOf<Stance>::Descriptor(),
                                  "PackSources/base/characters/vessa.Stnce"));
    return entries;
  }
  // Writes and mounts "Win/Packs/<file>".
  void Mount(const std::string& file, const std::vector<kwpack::PackInput>& entries) {
    std::string error;
    ASSERT_TRUE(kwpack::WritePack(Path("Win/Packs/" + file), entries, kwpack::PackOptions{}, &error)) << error;
    ASSERT_NE(MountPack(("Win/Packs/" + file).c_str(), false), nullptr);
  }
};

}  // namespace animtest
