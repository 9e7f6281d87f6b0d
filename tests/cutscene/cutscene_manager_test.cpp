// The cutscene manager over "Cutscene" resources stored as loose files of a
// scratch read root: plays, stops, skips and listeners.
#include "cutscene/cutscene_manager.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/text/text_input_data_stream.h"
#include "core/text/text_output_data_stream.h"
#include "cutscene/cutscene.h"
#include "object/entity/message.h"
#include "resource/names/rs_name_resolver.h"
#include "tests/resource/files/resource_folder_test.h"

namespace {

class Listener : public CutsceneManager::CutsceneListener {
public:
  Listener(std::vector<std::string>& log, const char* label) : m_log(log), m_label(label) {}
  void OnCutsceneDone() override {
    m_log.push_back(m_label + (m_cutscene != nullptr ? " told" : " told without cutscene"));
  }

private:
  std::vector<std::string>& m_log;
  std::string m_label;
};

class Cutscenes : public ResourceFolderTest {
protected:
  void RegisterTypes() override { RegisterCutsceneType(); }
  void SetUp() override {
    ResourceFolderTest::SetUp();
    CutsceneManager::Create();
    manager = CutsceneManager::Get();
    ASSERT_NE(manager, nullptr);
  }
  void TearDown() override {
    CutsceneManager::Destroy();
    ResourceFolderTest::TearDown();
  }
  // "<name>.Ctsn" holding "Cutscene{body}" as its manager stores it.
  RsRef<Cutscene> Resource(const std::string& name, const std::string& body) {
    const std::string text = "1 Cutscene{" + body + "}";
    const u32 count = u32(text.size());
    PutFile(name + ".Ctsn", std::string(reinterpret_cast<const char*>(&count), 4) + text);
    EXPECT_NE(CreateIndieFile((name + ".Ctsn").c_str(), RsTypeOf<Cutscene>::Descriptor()), nullptr) << name;
    return Cutscene::FindByName(name.c_str());
  }
  CutsceneRef* Play(const std::string& name, const std::string& body) {
    CutsceneRef* ref = manager->CreateCutscene(Resource(name, body));
    EXPECT_NE(ref, nullptr) << name;
    manager->StartCutscene(ref);
    return ref;
  }

  CutsceneManager* manager = nullptr;
  std::vector<std::string> log;
};

}  // namespace

TEST_F(Cutscenes, APlayLastsHalfASecondForEachTimeItPlaysAndTellsItsListenersOnce) {
  CutsceneRef* ref = manager->CreateCutscene(Resource("Intro", "Name=Intro;LoopCount=2;"));
  ASSERT_NE(ref, nullptr);
  EXPECT_TRUE(manager->IsPending(ref));
  EXPECT_FALSE(CutsceneManager::IsCutscenePlaying());
  Listener listener(log, "mission");
  listener.m_cutscene = ref;
  manager->AddListener(&listener);
  manager->StartCutscene(ref);
  EXPECT_TRUE(manager->IsPlaying(ref));
  EXPECT_TRUE(CutsceneManager::IsCutscenePlaying());
  EXPECT_TRUE(CutsceneRunning);
  manager->Tick(0.5f);
  manager->Tick(0.5f);
  EXPECT_TRUE(manager->IsPlaying(ref));
  EXPECT_TRUE(log.empty());
  manager->Tick(0.5f);
  EXPECT_EQ(log, std::vector<std::string>{"mission told"});
  EXPECT_EQ(listener.m_cutscene, nullptr);
  EXPECT_EQ(manager->GetListenerCount(), 0u);
  EXPECT_EQ(manager->GetPlayListCount(), 0u);
  EXPECT_FALSE(CutsceneRunning);
  manager->Tick(0.5f);
  EXPECT_EQ(log.size(), 1u);
}

TEST_F(Cutscenes, AnInvalidOrUnknownResourceMakesNoCutscene) {
  EXPECT_EQ(manager->CreateCutscene(RsRef<Cutscene>()), nullptr);
  EXPECT_EQ(Cutscene::FindByName(""), RsRef<Cutscene>());
  EXPECT_EQ(manager->GetPlayListCount(), 0u);
  manager->StartCutscene(nullptr);
  manager->StopCutscene(nullptr, true);
  EXPECT_EQ(manager->GetState(nullptr), -1);
}

TEST_F(Cutscenes, StopsImmediateOrAtTheNextTicksTellEachListenerOnce) {
  CutsceneRef* now = Play("Now", "LoopCount=5;");
  CutsceneRef* early = manager->CreateCutscene(Resource("Early", ""));
  CutsceneRef* later = Play("Later", "LoopCount=5;");
  Listener a(log, "now"), b(log, "early"), c(log, "later");
  a.m_cutscene = now;
  b.m_cutscene = early;
  c.m_cutscene = later;
  for (Listener* listener : {&a, &b, &c}) manager->AddListener(listener);

  manager->StopCutscene(now, true);
  EXPECT_EQ(log, std::vector<std::string>{"now told"});
  manager->StopCutscene(early, false);
  manager->StopCutscene(later, false);
  EXPECT_EQ(manager->GetState(early), 5);
  EXPECT_EQ(manager->GetState(later), 4);
  manager->Tick(0.1f);
  EXPECT_EQ(log, (std::vector<std::string>{"now told", "later told"}));
  EXPECT_EQ(manager->GetState(early), 4);
  manager->Tick(0.1f);
  EXPECT_EQ(log, (std::vector<std::string>{"now told", "later told", "early told"}));
  EXPECT_EQ(manager->GetPlayListCount(), 0u);
}

TEST_F(Cutscenes, RemovingAListenerTakesTheFirstEqualEntryAndKeepsTheOrder) {
  CutsceneRef* intro = Play("Intro", "LoopCount=1;");
  Listener first(log, "first"), second(log, "second");
  first.m_cutscene = intro;
  second.m_cutscene = intro;
  manager->AddListener(&first);
  manager->AddListener(&second);
  manager->AddListener(&first);
  manager->RemoveListener(&first);
  EXPECT_EQ(manager->GetListenerCount(), 2u);
  manager->StopCutscene(intro, true);
  EXPECT_EQ(log, (std::vector<std::string>{"second told", "first told"}));
  EXPECT_EQ(first.m_cutscene, nullptr);
  EXPECT_EQ(second.m_cutscene, nullptr);
}

TEST_F(Cutscenes, ASkipEndsSkippableCutscenesAndAStickySkipStays) {
  CutsceneRef* skippable = Play("Skippable", "LoopCount=9;");
  CutsceneRef* fixed = Play("Fixed", "LoopCount=9;");
  fixed->neverSkippable = true;
  manager->skipRequested = true;
  manager->Tick(0.1f);
  EXPECT_EQ(manager->GetState(skippable), -1);
  EXPECT_TRUE(manager->IsPlaying(fixed));
  EXPECT_FALSE(manager->skipRequested);
  manager->stickySkip = true;
  manager->skipRequested = true;
  manager->Tick(0.1f);
  CutsceneRef* next = Play("Next", "LoopCount=9;");
  manager->Tick(0.1f);
  EXPECT_EQ(manager->GetState(next), -1);
  EXPECT_TRUE(manager->skipRequested);
}

TEST_F(Cutscenes, TheTickCounterCountsDownToZero) {
  manager->tickCounter = 2;
  for (int i = 0; i < 3; ++i) manager->Tick(0.1f);
  EXPECT_EQ(manager->tickCounter, 0);
}

TEST_F(Cutscenes, CastAcceptsOnlyCutsceneRefs) {
  CutsceneRef* intro = manager->CreateCutscene(Resource("Intro", ""));
  ASSERT_NE(intro, nullptr);
  DummyMessage other;
  EXPECT_EQ(CutsceneRef::Cast(intro), intro);
  EXPECT_EQ(CutsceneRef::Cast(nullptr), nullptr);
  EXPECT_EQ(CutsceneRef::Cast(&other), nullptr);
  EXPECT_EQ(manager->FindRef(intro), intro);
  EXPECT_EQ(manager->FindRef(&other), nullptr);
}

TEST_F(Cutscenes, SettingsRotationAndNamedEntitiesBelongToThePlay) {
  CutsceneRef* intro = manager->CreateCutscene(Resource("Intro", "Name=Intro;"));
  ASSERT_NE(intro, nullptr);
  EXPECT_STREQ(intro->GetName().Text(), "Intro");
  EXPECT_TRUE(intro->cameraStart);
  EXPECT_FALSE(intro->neverSkippable || intro->forceCutsceneMode || intro->shutPlayerUp);
  intro->SetOrigin(vec3(1, 2, 3), quat::Identity());
  intro->SetRotationDegrees(Euler(0, 90, 0));
  EXPECT_EQ(intro->originPosition, vec3(1, 2, 3));
  EXPECT_NEAR(std::abs(intro->originRotation.y), 0.7071f, 1e-3f);
  const Name actor = Name::Intern("Hero", kNAME_Copy);
  intro->AddNamedEntity(nullptr, actor);
  EXPECT_TRUE(intro->GetNamedEntities().Contains(actor));
  EXPECT_EQ(intro->GetNamedEntities().Find(actor), nullptr);
}

TEST_F(Cutscenes, TheResourceReadsItsAttributesAndWritesThemBack) {
  const std::string text =
      "Cutscene{Name=Intro;SoundGroup=Forest;LoopCount=-1;Notes=\"a note\";Timeline=CutsceneTimeline{Commands=[];};"
      "CutsceneMode=true;DefaultLightingGroup=7;PreloadTable=@;}";
  TextInputDataStream in(text.c_str(), text.size());
  void* slot = nullptr;
  ReadCutsceneText(&slot, in);
  ASSERT_NE(slot, nullptr);
  Cutscene& read = *static_cast<Cutscene*>(slot);
  EXPECT_STREQ(read.Name.Text(), "Intro");
  EXPECT_STREQ(read.SoundGroup.Text(), "Forest");
  EXPECT_EQ(read.LoopCount, -1);
  EXPECT_EQ(read.PlayCount(), 2147483648LL);
  EXPECT_STREQ(read.Notes.CStr(), "a note");
  EXPECT_NE(read.Timeline, nullptr);
  EXPECT_TRUE(read.CutsceneMode);
  EXPECT_EQ(read.DefaultLightingGroup, 7u);
  EXPECT_FALSE(read.PreloadTable.IsValid());

  TextOutputDataStream out;
  WriteCutsceneText(&read, out);
  const std::string written(out.GetText(), out.GetLength());
  TextInputDataStream again(written.c_str(), written.size());
  Cutscene copy;
  void* copySlot = &copy;
  ReadCutsceneText(&copySlot, again);
  EXPECT_EQ(copy.Name, read.Name);
  EXPECT_EQ(copy.LoopCount, read.LoopCount);
  EXPECT_EQ(copy.DefaultLightingGroup, read.DefaultLightingGroup);
  EXPECT_STREQ(copy.Notes.CStr(), "a note");
  EXPECT_NE(copy.Timeline, nullptr);
  read.~Cutscene();
  MemFree(slot);
}
