// A scratch folder under /tmp for tests that touch real files, removed
// with everything in it when the test ends, and small helpers to make and
// read files in it directly (not through the code under test).
#pragma once

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <ftw.h>
#include <string>
#include <vector>
#include <sys/stat.h>

#include "core/log/log.h"

class TempFolderTest : public ::testing::Test {
protected:
  void SetUp() override {
    char pattern[] = "/tmp/kw_resource_XXXXXX";
    ASSERT_NE(::mkdtemp(pattern), nullptr);
    m_root = pattern;
    Log::SetMessageBoxHook(&RecordMessageBox);
    s_boxes.clear();
  }
  void TearDown() override {
    Log::SetMessageBoxHook(nullptr);
    ::nftw(m_root.c_str(), &RemoveEntry, 16, FTW_DEPTH | FTW_PHYS);
  }

  std::string Path(const std::string& relative) const { return m_root + "/" + relative; }
  void MakeFolder(const std::string& relative) { ASSERT_EQ(::mkdir(Path(relative).c_str(), 0777), 0); }
  void PutFile(const std::string& relative, const std::string& bytes) {
    FILE* f = std::fopen(Path(relative).c_str(), "wb");
    ASSERT_NE(f, nullptr);
    std::fwrite(bytes.data(), 1, bytes.size(), f);
    std::fclose(f);
  }
  std::string ReadBack(const std::string& relative) const {
    FILE* f = std::fopen(Path(relative).c_str(), "rb");
    if (!f) return "<missing>";
    std::string out;
    char buffer[4096];
    size_t n;
    while ((n = std::fread(buffer, 1, sizeof buffer, f)) > 0) out.append(buffer, n);
    std::fclose(f);
    return out;
  }
  bool Exists(const std::string& relative) const {
    struct stat st;
    return ::stat(Path(relative).c_str(), &st) == 0;
  }

  // Message boxes asked for during the test, as "caption: text".
  static inline std::vector<std::string> s_boxes;
  std::string m_root;

private:
  static int RecordMessageBox(void*, const char* text, const char* caption, int) {
    s_boxes.push_back(std::string(caption) + ": " + text);
    return 0;
  }
  static int RemoveEntry(const char* path, const struct stat*, int, struct FTW*) { return ::remove(path); }
};
