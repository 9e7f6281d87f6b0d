// Camera paths for the camera tests: paths made in memory through kwanim's
// encoder, and a resource table that holds them as rows, so that commands
// and controllers reach them through RsRef<CameraPath> as in the game.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "camera/camera_path.h"
#include "core/containers/rs_ref.h"
#include "resource/instances/rs_instance_mgr.h"
#include "resource/types/resource_types.h"
#include "resource/types/rs_type_descriptor.h"
#include "tools/kwanim/camera_path_source.h"

namespace cameratest {

// `frames` frames; frame i at (i, 2, 0) facing along -Z turned `yawPerFrame`
// degrees per frame, the channels {2 × fov, 0.8, 0.7, 1000, ...}.
inline kwanim::CameraPathSource LinePath(unsigned frames, f32 fieldOfView = 40.0f, f32 yawPerFrame = 0.0f,
                                         f32 nearChannel = 0.7f) {
  kwanim::CameraPathSource source;
  source.compressed = false;
  for (unsigned i = 0; i < frames; ++i) {
    kwanim::CameraPathSource::Frame frame;
    frame.position = vec3(f32(i), 2.0f, 0.0f);
    frame.rotation = quat::FromEulerDegrees(Euler(0.0f, yawPerFrame * f32(i), 0.0f));
    const f32 channels[7] = {2.0f * fieldOfView, 0.8f, nearChannel, 1000.0f, 2.5f, 800.0f, 0.6f};
    for (int c = 0; c < 7; ++c) frame.channels[c] = channels[c];
    source.frames.push_back(frame);
  }
  return source;
}

// Loads the file's bytes followed by the 64 spare bytes a load reads past.
inline CameraPath* LoadPathFile(const std::vector<u8>& file) {
  std::vector<u8> buffer(file);
  buffer.resize(file.size() + 64, 0);
  return LoadCameraPath(buffer.data(), u32(file.size()));
}

inline CameraPath* MakePath(const kwanim::CameraPathSource& source) {
  std::vector<u8> file;
  std::string error;
  EXPECT_TRUE(kwanim::EncodeCameraPath(source, &file, &error)) << error;
  return LoadPathFile(file);
}

// A resource instance table of its own while alive; paths added to it are
// rows the table owns.
class PathTable {
public:
  PathTable() {
    RegisterResourceTypes();
    RegisterCameraPathType();
    m_table = new Rs_InstanceMgr();
    m_table->Reset();
  }
  ~PathTable() {
    m_table->Shutdown();
    delete m_table;
  }
  PathTable(const PathTable&) = delete;
  PathTable& operator=(const PathTable&) = delete;

  RsRef<CameraPath> Add(CameraPath* path) {
    const u32 row = m_table->AddExternalInstance(RsTypeOf<CameraPath>::Descriptor(), path);
    EXPECT_NE(row, Rs_InstanceMgr::kNoRow);
    return RsRef<CameraPath>::FromRow(row);
  }
  Rs_InstanceMgr* Get() { return m_table; }

private:
  Rs_InstanceMgr* m_table;
};

}  // namespace cameratest
