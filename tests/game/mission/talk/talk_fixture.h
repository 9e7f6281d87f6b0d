// What the talk and quest-contact tests share: the dialogue world of the
// dialogue tests, a character with a voice and a talk component of the
// test's choosing, a player with a voice, a component that notes the
// talk messages its entity receives, and a step loop that notes the sets
// the character's voice plays.
#pragma once

#include <string>
#include <vector>

#include "game/mission/talk/talk_messages.h"
#include "tests/game/mission/dialog/dialog_action_fixture.h"

namespace talktest {

using dialogtest::AddLine;
using dialogtest::N;

// Notes the type names of the talk messages its entity receives.
class MessageLog : public Component {
public:
  static constexpr const char* kTypeName = "TalkTestMessageLog";
  static RTTIType* GetStaticType() {
    return StaticTypeRecord<MessageLog>(&Component::GetStaticType, &ClassFactory<MessageLog>,
                                        &Component::GetAttributes, kMEMTAG_Gameplay);
  }
  MessageLog() { Type = GetStaticType(); }
  void HandleMessage(Message* message) override {
    if (message == nullptr) return;
    if (IsA(message->GetType(), AboutToTalkMessage::GetStaticType()) ||
        IsA(message->GetType(), DoneTalkingMessage::GetStaticType()))
      names.push_back(message->GetType()->Name.Text());
  }
  std::vector<std::string> names;
};

class TalkWorldTest : public dialogtest::DialogWorldTest {
protected:
  void SetUp() override {
    DialogWorldTest::SetUp();
    AmbientTalkBubblesEnabled = true;
    player = Character();
  }
  void TearDown() override {
    AmbientTalkBubblesEnabled = true;
    DialogWorldTest::TearDown();
  }

  // A one-line set of that name in the character's library, under the
  // one made-up resource all of its sets share. Its line finishes by
  // itself (a skippable line would wait for a button).
  RsRef<DialogSets> AddSet(Entity* character, const char* name, s16 priority = kSLP_ScriptDefault) {
    const std::string code = std::string("TALK_") + name;
    const LineCode line = AddLine(code.c_str(), "Hi");
    return Give(character, MakeSet({line}, kDSF_PreserveIndex | kDSF_FinishLine, priority), name);
  }
  // The character with its message log.
  Entity* Speaker(Component* talk) {
    Entity* entity = Character();
    log = new MessageLog();
    entity->AddComponent(log);
    entity->AddComponent(talk);
    return entity;
  }
  // Steps until the component stops interacting (and one step more, for
  // the done message), noting each set the character's voice starts;
  // false when it did not stop within the limit.
  bool RunTalk(Entity* character, CoInteraction* talk, int limit = 600) {
    for (int i = 0; i < limit; ++i) {
      Tick();
      const Name playing = Voice(character)->GetPlayingSet();
      if (!playing.IsEmpty() && (played.empty() || played.back() != playing.Text())) played.push_back(playing.Text());
      if (!talk->IsInteracting()) {
        Tick();
        return true;
      }
    }
    return false;
  }

  Entity* player = nullptr;
  MessageLog* log = nullptr;
  std::vector<std::string> played;
};

}  // namespace talktest
