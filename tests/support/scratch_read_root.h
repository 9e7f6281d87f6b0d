// A scratch folder set as the read root, with a fresh resource table over
// it, for tests that put loose resources where the game looks for them by
// name. The folder and the previous read root are restored on destruction.
#pragma once

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <ftw.h>
#include <string>
#include <sys/stat.h>

#include "resource/files/file_roots.h"
#include "resource/instances/rs_instance_mgr.h"
#include "resource/io/rs_io_mgr.h"
#include "resource/names/rs_name_resolver.h"
#include "resource/types/blob.h"
#include "resource/types/resource_types.h"

class ScratchReadRoot {
public:
  // `pattern` is a mkdtemp pattern; `registerTypes` registers the types the
  // test stores before the table is made.
  ScratchReadRoot(const char* pattern, void (*registerTypes)()) {
    std::string folder = pattern;
    if (::mkdtemp(folder.data()) != nullptr) m_root = folder;
    const char* previous = GetFileRoot(kFileRoot_Read);
    m_savedRead = previous != nullptr ? previous : "";
    SetFileRoot(kFileRoot_Read, m_root.c_str());
    RegisterResourceTypes();
    if (registerTypes != nullptr) registerTypes();
    m_table = new Rs_InstanceMgr();
    m_table->Reset();
    m_table->GetIoMgr()->Start();
  }
  ~ScratchReadRoot() {
    m_table->GetIoMgr()->Stop();
    m_table->Shutdown();
    delete m_table;
    SetFileRoot(kFileRoot_Read, m_savedRead.c_str());
    if (!m_root.empty()) ::nftw(m_root.c_str(), &RemoveEntry, 16, FTW_DEPTH | FTW_PHYS);
  }
  ScratchReadRoot(const ScratchReadRoot&) = delete;
  ScratchReadRoot& operator=(const ScratchReadRoot&) = delete;

  // Stores a text resource as the text resources are stored (a 32-bit
  // length, then "1 " and the text) under `file` (name and extension).
  void PutTextResource(const std::string& file, RsTypeDescriptor* type, const std::string& body) {
    MakeFolders(file);
    const std::string text = "1 " + body;
    const u32 count = u32(text.size());
    FILE* f = std::fopen((m_root + "/" + file).c_str(), "wb");
    ASSERT_NE(f, nullptr);
    std::fwrite(&count, 4, 1, f);
    std::fwrite(text.data(), 1, text.size(), f);
    std::fclose(f);
    ASSERT_NE(CreateIndieFile(file.c_str(), type), nullptr);
  }

  // Stores `bytes` as a loose file under `name` and makes it a Blob.
  void PutBlob(const std::string& name, const std::string& bytes) {
    MakeFolders(name);
    FILE* f = std::fopen((m_root + "/" + name).c_str(), "wb");
    ASSERT_NE(f, nullptr);
    std::fwrite(bytes.data(), 1, bytes.size(), f);
    std::fclose(f);
    ASSERT_NE(CreateIndieFile(name.c_str(), RsTypeOf<Blob>::Descriptor()), nullptr);
  }
  const std::string& Root() const { return m_root; }

protected:
  void MakeFolders(const std::string& file) {
    for (size_t slash = file.find('/'); slash != std::string::npos; slash = file.find('/', slash + 1))
      ::mkdir((m_root + "/" + file.substr(0, slash)).c_str(), 0777);
  }

private:
  static int RemoveEntry(const char* path, const struct stat*, int, struct FTW*) { return std::remove(path); }

  std::string m_root;
  std::string m_savedRead;
  Rs_InstanceMgr* m_table = nullptr;
};
