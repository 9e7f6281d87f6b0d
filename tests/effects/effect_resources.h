// Effects as the game loads them, for tests: a scratch read root with a
// fresh resource table where each effect is a loose text file, resolved by
// name to the handle the manager plays.
#pragma once

#include <gtest/gtest.h>

#include <cstdio>
#include <ftw.h>
#include <string>
#include <sys/stat.h>

#include "effects/effect.h"
#include "resource/files/file_roots.h"
#include "resource/instances/rs_instance_mgr.h"
#include "resource/io/rs_io_mgr.h"
#include "resource/names/rs_name_resolver.h"
#include "resource/types/resource_types.h"

class EffectResources {
public:
  // An effect whose one camera shake waits 100 s (shaking nothing): it
  // runs until it is stopped.
  static constexpr const char* kLasting = "Effect{SortedTimeline=[CameraShakeEvent{StartTime=100;}];}";

  EffectResources() {
    char pattern[] = "/tmp/kw_effects_XXXXXX";
    if (::mkdtemp(pattern) != nullptr) m_root = pattern;
    const char* previous = GetFileRoot(kFileRoot_Read);
    m_savedRead = previous != nullptr ? previous : "";
    SetFileRoot(kFileRoot_Read, m_root.c_str());
    RegisterResourceTypes();
    RegisterEffectType();
    m_table = new Rs_InstanceMgr();
    m_table->Reset();
    m_table->GetIoMgr()->Start();
  }
  ~EffectResources() {
    m_table->GetIoMgr()->Stop();
    m_table->Shutdown();
    delete m_table;
    SetFileRoot(kFileRoot_Read, m_savedRead.c_str());
    if (!m_root.empty()) ::nftw(m_root.c_str(), &RemoveEntry, 16, FTW_DEPTH | FTW_PHYS);
  }
  EffectResources(const EffectResources&) = delete;
  EffectResources& operator=(const EffectResources&) = delete;

  // Stores "<name>.Effct" holding `body` and answers its handle.
  RsRef<Effect> Put(const std::string& name, const std::string& body) {
    const std::string file = name + ".Effct";
    for (size_t slash = file.find('/'); slash != std::string::npos; slash = file.find('/', slash + 1))
      ::mkdir((m_root + "/" + file.substr(0, slash)).c_str(), 0777);
    const std::string text = "1 " + body;
    const u32 count = u32(text.size());
    FILE* f = std::fopen((m_root + "/" + file).c_str(), "wb");
    if (f == nullptr) return RsRef<Effect>();
    std::fwrite(&count, 4, 1, f);
    std::fwrite(text.data(), 1, text.size(), f);
    std::fclose(f);
    if (CreateIndieFile(file.c_str(), RsTypeOf<Effect>::Descriptor()) == nullptr) return RsRef<Effect>();
    return RsRef<Effect>(ResolveResourceIdLocked(name.c_str(), RsTypeOf<Effect>::Descriptor()));
  }

private:
  static int RemoveEntry(const char* path, const struct stat*, int, struct FTW*) { return std::remove(path); }

  std::string m_root;
  std::string m_savedRead;
  Rs_InstanceMgr* m_table = nullptr;
};
