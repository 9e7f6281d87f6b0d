// The sample level's world resources kept in data/ are what levelgen writes
// today, byte for byte.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "tools/levelgen/level_writers.h"

namespace {

std::vector<unsigned char> SampleLevelFileBytes(const std::string& path) {
  std::vector<unsigned char> bytes;
  FILE* f = std::fopen(path.c_str(), "rb");
  if (f == nullptr) return bytes;
  unsigned char buffer[4096];
  size_t n;
  while ((n = std::fread(buffer, 1, sizeof buffer, f)) > 0) bytes.insert(bytes.end(), buffer, buffer + n);
  std::fclose(f);
  return bytes;
}

}  // namespace

TEST(SampleLevel, RegeneratingGivesTheBytesKeptInData) {
  std::vector<levelgen::LevelFile> files;
  std::string error;
  ASSERT_TRUE(levelgen::WriteSampleLevel(files, &error)) << error;
  ASSERT_FALSE(files.empty());
  for (const levelgen::LevelFile& file : files) {
    const std::vector<unsigned char> kept = SampleLevelFileBytes(std::string(KW_DATA_FOLDER) + "/" + file.path);
    EXPECT_FALSE(kept.empty()) << file.path << " is missing: run levelgen <data folder>";
    EXPECT_TRUE(kept == file.bytes) << file.path << " differs from what levelgen writes";
  }
}
