// Shared fixtures of the resource tests: a manager that records what the
// instance table hands back, descriptors registered once for the tests, an
// in-memory resource file of several resources, a fixture that owns a fresh
// instance table, and a capture of the log's lines.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/log/log.h"
#include "resource/instances/rs_instance_mgr.h"
#include "resource/names/rs_file.h"
#include "resource/types/rs_manager.h"
#include "resource/types/rs_type_descriptor.h"

namespace rstest {

// Records the objects it is asked to destroy (it frees nothing: test
// objects live in the tests) and answers one placeholder object.
class RecordingManager : public RsManager {
public:
  void DestroyObject(const RsTypeDescriptor*, void* object) override { destroyed.push_back(object); }
  void* MakePlaceholder(s32, const RsTypeDescriptor*) override {
    ++placeholdersMade;
    return &placeholder;
  }
  void Clear() {
    destroyed.clear();
    placeholdersMade = 0;
  }

  std::vector<void*> destroyed;
  int placeholdersMade = 0;
  alignas(8) u64 placeholder = 0;
};

// Registers a test type the first time it is asked for.
RsTypeDescriptor* RegisterOnce(RsTypeDescriptor& descriptor);

// The test types, registered on first use. All share one manager.
RecordingManager& Manager();
RsTypeDescriptor* PlainType();        // flags 0
RsTypeDescriptor* UnloadableType();   // 0x100
RsTypeDescriptor* PlaceholderType();  // 0x1100
RsTypeDescriptor* OwnerThreadType();  // 0x180, owner thread: none
RsTypeDescriptor* LooseType();        // 0x400, kind native

// A resource file of names and types held in memory.
class MemoryResourceFile : public RsFile {
public:
  struct Entry {
    std::string name;
    const RsTypeDescriptor* type;
  };
  explicit MemoryResourceFile(std::vector<Entry> entries, const char* path = "memory.pack")
      : m_entries(std::move(entries)) {
    SetPath(path);
  }

  const char* GetName(u32 index) override {
    return index < m_entries.size() ? m_entries[index].name.c_str() : nullptr;
  }
  const RsTypeDescriptor* GetDescriptor(u32 index) override {
    return index < m_entries.size() ? m_entries[index].type : nullptr;
  }
  u32 GetCount() override { return u32(m_entries.size()); }
  bool GetReadInfo(const u8*, const RsTypeDescriptor*, u32 index, ReadInfo* info, u32, u32, u32,
                   String*) override {
    if (index >= m_entries.size()) return false;
    *info = ReadInfo{};
    info->mainSize = mainSize;
    return true;
  }

  u32 mainSize = 0;

private:
  std::vector<Entry> m_entries;
};

// A fresh instance table for each test, shut down and destroyed after it
// (which destroys the files it was given and forgets every mounted name).
class TableTest : public ::testing::Test {
protected:
  void SetUp() override {
    Manager().Clear();
    table = new Rs_InstanceMgr();
    table->Reset();
  }
  void TearDown() override {
    table->Shutdown();
    delete table;
    table = nullptr;
  }
  // A registered file's first row.
  u32 Register(RsFile* file) {
    EXPECT_TRUE(RsFile::EnsureRegistered(file));
    return file->GetFirstRow();
  }
  static s32 HandleOf(u32 row) { return s32((row << 4) | 1u); }

  Rs_InstanceMgr* table = nullptr;
};

// The log lines posted while it exists, as "ERROR <channel>: text" and the
// like; it keeps error output of the tests that provoke it off the console.
class RsLogCapture {
public:
  RsLogCapture() { Log::AddListener(&Listen, this); }
  ~RsLogCapture() { Log::RemoveListener(this, &Listen); }
  int CountContaining(const std::string& text) const {
    int n = 0;
    for (const std::string& line : lines)
      if (line.find(text) != std::string::npos) ++n;
    return n;
  }
  std::vector<std::string> lines;

private:
  static void Listen(void* context, int, int, const char* line) {
    static_cast<RsLogCapture*>(context)->lines.push_back(line);
  }
};

}  // namespace rstest
