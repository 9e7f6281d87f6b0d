// A scratch folder that is the read root of a fresh resource instance table
// with its I/O threads running: tests that load real files through the
// resource system derive from it. Types beyond the engine's built-in ones
// are registered in RegisterTypes, before the table is made.
#pragma once

#include <string>

#include "resource/files/file_roots.h"
#include "resource/instances/rs_instance_mgr.h"
#include "resource/io/rs_io_mgr.h"
#include "resource/types/resource_types.h"
#include "tests/resource/files/temp_folder.h"

class ResourceFolderTest : public TempFolderTest {
protected:
  void SetUp() override {
    TempFolderTest::SetUp();
    m_savedRead = GetFileRoot(kFileRoot_Read);
    ASSERT_TRUE(SetFileRoot(kFileRoot_Read, m_root.c_str()));
    RegisterResourceTypes();
    RegisterTypes();
    table = new Rs_InstanceMgr();
    table->Reset();
    table->GetIoMgr()->Start();
  }
  void TearDown() override {
    table->GetIoMgr()->Stop();
    table->Shutdown();
    delete table;
    table = nullptr;
    SetFileRoot(kFileRoot_Read, m_savedRead.c_str());
    TempFolderTest::TearDown();
  }
  virtual void RegisterTypes() {}

  Rs_InstanceMgr* table = nullptr;
  std::string m_savedRead;
};
