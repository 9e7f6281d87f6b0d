/*
 * Checks camera path resources from their type registration through loading and sampling to the
 * files kwanim writes. Most tests build a source with LinePath, encode it to bytes, sometimes
 * damage those bytes, and load them from a buffer padded with spare bytes. One test goes through
 * the resource manager instead, which provides its own block to load from. Loaded paths belong to
 * the test and are destroyed at its end.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "camera/camera_path.h"
#include "core/containers/array.h"
#include "core/math/quat.h"
#include "object/reflection/attribute.h"
#include "object/reflection/rtti_type.h"
#include "resource/files/mem_file.h"
#include "resource/types/rs_type_descriptor.h"
#include "tests/camera/camera_path_support.h"
#include "tools/kwanim/camera_path_source.h"

namespace {

using cameratest::LinePath;
using cameratest::LoadPathFile;
using cameratest::MakePath;

// A failed encoding is reported but does not stop the test, so the caller may go on with whatever
// bytes were produced.
std::vector<u8> Encode(const kwanim::CameraPathSource& source) {
  std::vector<u8> file;
  std::string error;
  EXPECT_TRUE(kwanim::EncodeCameraPath(source, &file, &error)) << error;
  return file;
}

// Writes in the byte order of the host and without needing alignment. The caller must leave four
// bytes from `at` inside the file, as nothing checks it.
void PutWordAt(std::vector<u8>& file, size_t at, u32 value) { std::memcpy(file.data() + at, &value, 4); }

TEST(CameraPath, TheTypeIsAWorldResourceTheManagerLaysOutAndUnloads) {
  RegisterCameraPathType();
  const RsTypeDescriptor* type = RsTypeOf<CameraPath>::Descriptor();
  EXPECT_STREQ(type->TypeName, "CameraPath");
  EXPECT_STREQ(type->Extensions, "CmPth");
  EXPECT_STREQ(type->Description, "Camera Path");
  EXPECT_EQ(type->CategoryMask, 0x4u);
  EXPECT_EQ(type->Flags, 0x110u);

  const CameraPathCompressionParams params;
  EXPECT_TRUE(params.Compression);
  EXPECT_FLOAT_EQ(params.PositionTolerance, 0.0005f);
  EXPECT_FLOAT_EQ(params.RotationTolerance, 0.001f);
  EXPECT_FLOAT_EQ(params.ScaleTolerance, 0.001f);
  for (Attribute* attribute : *CameraPathCompressionParams::GetAttributes())
    EXPECT_EQ(attribute->Description, nullptr) << attribute->Name.Text();
}

TEST(CameraPath, BothClipKindsLoadWithTheirFrameCountAndFileSize) {
  for (bool compressed : {false, true}) {
    SCOPED_TRACE(compressed ? "compressed" : "uncompressed");
    kwanim::CameraPathSource source = LinePath(90);
    source.compressed = compressed;
    const std::vector<u8> file = Encode(source);
    CameraPath* path = LoadPathFile(file);
    ASSERT_NE(path, nullptr);
    EXPECT_EQ(path->frameCount, 90u);
    EXPECT_EQ(path->dataSize, u32(file.size()));
    // 90 frames last 3 seconds, so 30 frames make a second. The sample at 1.0 is frame 30, which
    // LinePath puts at x = 30, and channel 0 is twice the field of view, 2 × 40 = 80. The
    // tolerances leave room for the loss of the compressed clip.
    EXPECT_FLOAT_EQ(path->GetLength(), 3.0f);
    vec3 position;
    quat rotation;
    f32 channels[7];
    path->Sample(1.0f, position, rotation, channels);
    EXPECT_NEAR(position.x, 30.0f, 0.05f);
    EXPECT_NEAR(position.y, 2.0f, 0.01f);
    EXPECT_NEAR(channels[0], 80.0f, 0.1f);
    EXPECT_NEAR(channels[1], 0.8f, 0.01f);
    EXPECT_NEAR(channels[2], 0.7f, 0.01f);
    EXPECT_NEAR(channels[3], 1000.0f, 1.0f);
    DestroyCameraPath(path);
  }
}

TEST(CameraPath, FilesThatAreShortOfAKindOrOfAClipGiveNoPath) {
  const std::vector<u8> good = Encode(LinePath(10));
  std::vector<u8> unknownKind = good;
  // The word at byte 4 names the clip kind; 1 stands for compressed, and 2 is none that the loader
  // knows.
  PutWordAt(unknownKind, 4, 2);
  // Written by a big-endian tool: the kind word reads 0x01000000.
  std::vector<u8> swappedKind = Encode([] {
    kwanim::CameraPathSource s = LinePath(10);
    s.compressed = true;
    return s;
  }());
  PutWordAt(swappedKind, 4, 0x01000000u);
  // The header is made plausible, with 10 frames and the compressed kind, so the refusal has to
  // come from checking the clip image behind it.
  std::vector<u8> compressedGarbage(40, 0xAB);
  PutWordAt(compressedGarbage, 0, 10);
  PutWordAt(compressedGarbage, 4, 1);
  // Leaves the 8 bytes of the two header words and 12 bytes of the body.
  std::vector<u8> uncompressedCut(good.begin(), good.begin() + 20);
  struct Case {
    const char* name;
    std::vector<u8> file;
  };
  const Case cases[] = {
      {"empty", {}},
      {"one word", std::vector<u8>(good.begin(), good.begin() + 4)},
      {"seven bytes", std::vector<u8>(good.begin(), good.begin() + 7)},
      {"the two words only", std::vector<u8>(good.begin(), good.begin() + 8)},
      {"unknown kind", unknownKind},
      {"big-endian kind", swappedKind},
      {"compressed image that does not check", compressedGarbage},
      {"uncompressed body cut short", uncompressedCut},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    CameraPath* path = LoadPathFile(c.file);
    EXPECT_EQ(path, nullptr);
    // Expected to receive null, which it must accept; it matters as a clean-up when a bad file is
    // loaded after all.
    DestroyCameraPath(path);
  }
}

TEST(CameraPath, TheManagerLoadsFromItsOwnBlockAndReportsTheFileSize) {
  RegisterCameraPathType();
  RsManager* manager = RsTypeOf<CameraPath>::Descriptor()->Manager;
  kwanim::CameraPathSource source = LinePath(12);
  source.compressed = true;
  const std::vector<u8> file = Encode(source);
  Array<RsLoadSegment> segments(kMEMTAG_Container);
  // The manager supplies the block, with its capacity equal to the file size and the spare bytes
  // on top. Layout, copy, load and release have to run in this order.
  manager->LayoutSegments(nullptr, u32(file.size()), segments);
  ASSERT_EQ(segments.Count(), 1u);
  EXPECT_EQ(segments[0].capacity, u32(file.size()));
  std::memcpy(segments[0].base, file.data(), file.size());
  // The spare bytes past the file are readable and zero.
  for (u32 i = 0; i < 64; ++i) ASSERT_EQ(segments[0].base[file.size() + i], 0) << i;
  MemFile piece("piece", segments[0].base, u32(file.size()), u32(file.size()), false, false);
  void* object = manager->Load(RsTypeOf<CameraPath>::Descriptor(), nullptr, piece);
  // Released before the object is used, so the checks below also show that the loaded path does
  // not depend on the block.
  manager->ReleaseSegments(segments);
  ASSERT_NE(object, nullptr);
  EXPECT_EQ(manager->GetMemorySize(object), u32(file.size()));
  EXPECT_EQ(static_cast<CameraPath*>(object)->frameCount, 12u);
  manager->DestroyObject(RsTypeOf<CameraPath>::Descriptor(), object);
}

TEST(CameraPath, TheIntroPathInTheDataIsWhatKwanimWrites) {
  std::ifstream in(std::string(KW_DATA_FOLDER) + "/" + kwanim::kLanternIntroPath, std::ios::binary);
  ASSERT_TRUE(in.good());
  const std::vector<u8> stored((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  std::vector<u8> written;
  std::string error;
  ASSERT_TRUE(kwanim::BuildCameraPathFile(kwanim::kLanternIntroPath, &written, &error)) << error;
  // Compared byte for byte, so a change to the encoder or to the intro's source requires the
  // stored file to be written again.
  EXPECT_EQ(stored, written);
  CameraPath* path = LoadPathFile(stored);
  ASSERT_NE(path, nullptr);
  EXPECT_EQ(path->frameCount, 45u);
  DestroyCameraPath(path);
}

TEST(CameraPath, KwanimAimsTheCameraAtItsTarget) {
  const vec3 eyes[] = {{0, 0, 5}, {3, 4, -2}, {-6, 1, 1}};
  for (const vec3& eye : eyes) {
    const vec3 target(0.5f, 1.0f, 0.0f);
    const quat q = kwanim::LookRotation(eye, target);
    // A camera looks along its own -Z, so turning that axis by the result must give the direction
    // from the eye to the target.
    const vec3 forward = quat::Rotate(q, vec3(0, 0, -1));
    const vec3 want = (target - eye).Normalized();
    EXPECT_NEAR(forward.x, want.x, 1e-4f);
    EXPECT_NEAR(forward.y, want.y, 1e-4f);
    EXPECT_NEAR(forward.z, want.z, 1e-4f);
    // No roll: the camera's right axis stays level.
    EXPECT_NEAR(quat::Rotate(q, vec3(1, 0, 0)).y, 0.0f, 1e-4f);
  }
}

}  // namespace
