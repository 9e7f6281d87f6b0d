// Effects as the game loads them, for tests: each effect is a loose text
// file under a scratch folder, resolved by name to the handle the manager
// plays, loaded at once and kept loaded until the helper goes. Without a
// resource table the helper makes one (and ends it); with one (a fixture's
// own) it adds its files to it and reads them from its folder only while
// putting them.
#pragma once

#include <gtest/gtest.h>

#include <cstdio>
#include <ftw.h>
#include <string>
#include <sys/stat.h>
#include <vector>

#include "effects/effect.h"
#include "effects/effect_instance.h"
#include "object/reflection/attribute.h"
#include "resource/clumps/clump.h"
#include "resource/files/file_roots.h"
#include "resource/instances/rs_instance_mgr.h"
#include "resource/io/rs_io_mgr.h"
#include "resource/names/rs_name_resolver.h"
#include "resource/types/resource_types.h"

// An event that plays until it is stopped and ends when released, as a
// looping sound would.
class TestLastingEvent : public Event {
public:
  static constexpr const char* kTypeName = "TestLastingEvent";
  static RTTIType* GetStaticType() {
    return StaticTypeRecord<TestLastingEvent>(&Event::GetStaticType, &ClassFactory<TestLastingEvent>,
                                              &TestLastingEvent::GetAttributes, kMEMTAG_Object);
  }
  static Array<Attribute*>* GetAttributes() { return ClassAttributeList<TestLastingEvent, Event>(nullptr); }

  class Instance : public EventInstance {
  public:
    using EventInstance::EventInstance;
    void Start() override { state = kEFS_Playing; }
    void Stop() override { state = kEFS_Stopped; }
    void Release() override { state = kEFS_Finished; }
    void UnloadResources() override {}
    void SetTransform(const Transform& value) override { transform = value; }
    bool IsLive() override { return true; }
    s32 Update(f32) override { return state; }
    void SetSpline(const Spline* value) override { spline = value; }
    s32 state = kEFS_Waiting;
    const Spline* spline = nullptr;
  };

  EventInstance* CreateInstance(EffectInstance* effect, s32 index, s32, const Transform& transform, f32, s32 world,
                                Entity* owner) override {
    return new Instance(transform, owner, effect, index, world);
  }
};

class EffectResources {
public:
  // An effect that runs until it is stopped and ends once released.
  static constexpr const char* kLasting = "Effect{SortedTimeline=[TestLastingEvent{}];}";

  EffectResources() {
    char pattern[] = "/tmp/kw_effects_XXXXXX";
    if (::mkdtemp(pattern) != nullptr) m_root = pattern;
    RegisterResourceTypes();
    RegisterEffectType();
    TestLastingEvent::GetStaticType();
    if (Rs_InstanceMgr::Get() != nullptr) return;
    m_table = new Rs_InstanceMgr();
    m_table->Reset();
    m_table->GetIoMgr()->Start();
  }
  ~EffectResources() {
    for (Clump* held : m_held) Clump::Delete(held);
    if (m_table != nullptr) {
      m_table->GetIoMgr()->Stop();
      m_table->Shutdown();
      delete m_table;
    }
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
    const char* previous = GetFileRoot(kFileRoot_Read);
    const std::string saved = previous != nullptr ? previous : "";
    SetFileRoot(kFileRoot_Read, m_root.c_str());
    RsRef<Effect> effect;
    if (CreateIndieFile(file.c_str(), RsTypeOf<Effect>::Descriptor()) != nullptr)
      effect = RsRef<Effect>(ResolveResourceIdLocked(name.c_str(), RsTypeOf<Effect>::Descriptor()));
    if (Clump* held = effect.IsValid() ? Clump::CreateNamed(name.c_str()) : nullptr) {
      Clump::AddResource(effect.Handle(), held);
      Clump::AdjustReference(1, held);
      m_held.push_back(held);
    }
    effect.Get();
    SetFileRoot(kFileRoot_Read, saved.c_str());
    return effect;
  }

private:
  static int RemoveEntry(const char* path, const struct stat*, int, struct FTW*) { return std::remove(path); }

  std::string m_root;
  Rs_InstanceMgr* m_table = nullptr;
  std::vector<Clump*> m_held;
};
