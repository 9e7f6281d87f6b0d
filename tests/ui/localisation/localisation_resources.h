// A scratch read root with a fresh resource table where the localisation
// tests put stories, string tables, name maps and the system table as
// loose text resources, and the streaming banks that offer voice
// languages. The line database and the system table are emptied on both
// ends.
#pragma once

#include <gtest/gtest.h>

#include <cstdio>
#include <ftw.h>
#include <string>
#include <sys/stat.h>

#include "resource/files/file_roots.h"
#include "resource/instances/rs_instance_mgr.h"
#include "resource/io/rs_io_mgr.h"
#include "resource/names/rs_name_resolver.h"
#include "resource/types/prototype_resource.h"
#include "resource/types/resource_types.h"
#include "ui/localisation/line_database.h"
#include "ui/localisation/string_table.h"
#include "ui/localisation/system_line_codes.h"

class LocalisationResources {
public:
  LocalisationResources() {
    char pattern[] = "/tmp/kw_loc_XXXXXX";
    if (::mkdtemp(pattern) != nullptr) m_root = pattern;
    const char* previous = GetFileRoot(kFileRoot_Read);
    m_savedRead = previous != nullptr ? previous : "";
    SetFileRoot(kFileRoot_Read, m_root.c_str());
    RegisterResourceTypes();
    RegisterStringTableTypes();
    RegisterSystemLineCodesType();
    m_table = new Rs_InstanceMgr();
    m_table->Reset();
    m_table->GetIoMgr()->Start();
    // Stories name their tables and maps by resource name.
    InstallPrototypeResourceHooks();
    LineDatabase::Get()->Clear();
    SystemLineCodes::Forget();
  }
  ~LocalisationResources() {
    LineDatabase::Get()->Clear();
    SystemLineCodes::Forget();
    RemovePrototypeResourceHooks();
    m_table->GetIoMgr()->Stop();
    m_table->Shutdown();
    delete m_table;
    SetFileRoot(kFileRoot_Read, m_savedRead.c_str());
    if (!m_root.empty()) ::nftw(m_root.c_str(), &RemoveEntry, 16, FTW_DEPTH | FTW_PHYS);
  }
  LocalisationResources(const LocalisationResources&) = delete;
  LocalisationResources& operator=(const LocalisationResources&) = delete;

  // A text resource stored as text resources are (a 32-bit length, then
  // "1 " and the text) under `file` (name and extension).
  void Put(const std::string& file, RsTypeDescriptor* type, const std::string& body) {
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
  void PutTable(const std::string& name, const std::string& body) {
    Put(name + ".STbl", RsTypeOf<StringTable>::Descriptor(), body);
  }
  void PutStory(const std::string& name, const std::string& body) {
    Put(name + ".Story", RsTypeOf<Story>::Descriptor(), body);
  }
  void PutNames(const std::string& name, const std::string& body) {
    Put(name + ".ChrNm", RsTypeOf<CharacterNames>::Descriptor(), body);
  }
  // The streaming bank whose presence offers a voice project's language.
  void PutStreamingBank(const std::string& project, const std::string& suffix) {
    const std::string file = "Win/Audio/" + project + "/" + suffix + "_Streaming.fsb";
    MakeFolders(file);
    FILE* f = std::fopen((m_root + "/" + file).c_str(), "wb");
    ASSERT_NE(f, nullptr);
    std::fputs("bank", f);
    std::fclose(f);
  }

  const std::string& Root() const { return m_root; }

private:
  void MakeFolders(const std::string& file) {
    for (size_t slash = file.find('/'); slash != std::string::npos; slash = file.find('/', slash + 1))
      ::mkdir((m_root + "/" + file.substr(0, slash)).c_str(), 0777);
  }
  static int RemoveEntry(const char* path, const struct stat*, int, struct FTW*) { return std::remove(path); }

  std::string m_root;
  std::string m_savedRead;
  Rs_InstanceMgr* m_table = nullptr;
};
