// A scratch read root with a fresh resource table, for the campaign tests
// that put resources (the achievement table) where the rules look for them
// by name.
#pragma once

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <ftw.h>
#include <string>
#include <sys/stat.h>

#include "game/session/achievement_id_map.h"
#include "resource/files/file_roots.h"
#include "resource/instances/rs_instance_mgr.h"
#include "resource/io/rs_io_mgr.h"
#include "resource/names/rs_name_resolver.h"
#include "resource/types/resource_types.h"

class ScratchResources {
public:
  ScratchResources() {
    char pattern[] = "/tmp/kw_wisp_XXXXXX";
    if (::mkdtemp(pattern) != nullptr) m_root = pattern;
    const char* previous = GetFileRoot(kFileRoot_Read);
    m_savedRead = previous != nullptr ? previous : "";
    SetFileRoot(kFileRoot_Read, m_root.c_str());
    RegisterResourceTypes();
    RegisterAchievementIdMapType();
    m_table = new Rs_InstanceMgr();
    m_table->Reset();
    m_table->GetIoMgr()->Start();
  }
  ~ScratchResources() {
    m_table->GetIoMgr()->Stop();
    m_table->Shutdown();
    delete m_table;
    SetFileRoot(kFileRoot_Read, m_savedRead.c_str());
    if (!m_root.empty()) ::nftw(m_root.c_str(), &RemoveEntry, 16, FTW_DEPTH | FTW_PHYS);
  }
  ScratchResources(const ScratchResources&) = delete;
  ScratchResources& operator=(const ScratchResources&) = delete;

  // Stores a text resource as the text resources are stored (a 32-bit
  // length, then "1 " and the text) under `file` (name and extension).
  void PutTextResource(const std::string& file, RsTypeDescriptor* type, const std::string& body) {
    for (size_t slash = file.find('/'); slash != std::string::npos; slash = file.find('/', slash + 1))
      ::mkdir((m_root + "/" + file.substr(0, slash)).c_str(), 0777);
    const std::string text = "1 " + body;
    const u32 count = u32(text.size());
    FILE* f = std::fopen((m_root + "/" + file).c_str(), "wb");
    ASSERT_NE(f, nullptr);
    std::fwrite(&count, 4, 1, f);
    std::fwrite(text.data(), 1, text.size(), f);
    std::fclose(f);
    ASSERT_NE(CreateIndieFile(file.c_str(), type), nullptr);
  }
  void PutAchievementTable(const std::string& name, const std::string& body) {
    PutTextResource(name + ".AchId", RsTypeOf<AchievementIdMap>::Descriptor(), body);
  }

  const std::string& Root() const { return m_root; }

private:
  static int RemoveEntry(const char* path, const struct stat*, int, struct FTW*) { return std::remove(path); }

  std::string m_root;
  std::string m_savedRead;
  Rs_InstanceMgr* m_table = nullptr;
};


// Every achievement the campaign unlocks.
inline const char* const kAllAchievements =
    "AchievementIdMap{Map={Achv_LotsOCandy=1;Achv_BeatAllQuests=2;Achv_DLC_Quests=3;Achv_MonsterBash=4;"
    "Achv_RobotRamps=5;Achv_DLC_Zipline=6;Achv_BattleZuzirezAbilities=7;};}";
