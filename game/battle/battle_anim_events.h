// The four battle markers that battle clips carry on their timelines: a
// prompt is coming (with its kind), the prompt's window opens (with its
// length), the target flinches (with a length), the action lands.
//
// They are markers only: firing and stopping them does nothing, since the
// battle actor times prompts, flinches and hits from its action's frame
// fields. They are registered so that clips naming them load, copy and
// save. Records "AnimEvent_PrepareQTE", "AnimEvent_ActivateQTE",
// "AnimEvent_BattleThreaten", "AnimEvent_BattleTrigger" (parent AnimEvent,
// factory, tag 41); each attribute list is AnimEvent's and then its own.
//
// Ownership: the clip's event keys own them. Threads: any (they hold only
// data). Failures: none.
#pragma once

#include "anim/resource/anim_event.h"
#include "game/script_enums.h"

class AnimEvent_PrepareQTE : public AnimEvent {
public:
  static constexpr const char* kTypeName = "AnimEvent_PrepareQTE";
  static RTTIType* GetStaticType();
  static Array<Attribute*>* GetAttributes();
  RTTIType* GetType() const override { return Type != nullptr ? Type : GetStaticType(); }
  AnimEvent* Clone() const override;
  void Fire(Skeleton*, Entity*) override {}
  void End(Skeleton*) override {}

  BattlePrompt PromptType = kBATTLEPROMPT_PressA;
};

class AnimEvent_ActivateQTE : public AnimEvent {
public:
  static constexpr const char* kTypeName = "AnimEvent_ActivateQTE";
  static RTTIType* GetStaticType();
  static Array<Attribute*>* GetAttributes();
  RTTIType* GetType() const override { return Type != nullptr ? Type : GetStaticType(); }
  AnimEvent* Clone() const override;
  void Fire(Skeleton*, Entity*) override {}
  void End(Skeleton*) override {}

  f32 Duration = 0.4f;
};

class AnimEvent_BattleThreaten : public AnimEvent {
public:
  static constexpr const char* kTypeName = "AnimEvent_BattleThreaten";
  static RTTIType* GetStaticType();
  static Array<Attribute*>* GetAttributes();
  RTTIType* GetType() const override { return Type != nullptr ? Type : GetStaticType(); }
  AnimEvent* Clone() const override;
  void Fire(Skeleton*, Entity*) override {}
  void End(Skeleton*) override {}

  f32 Duration = 1.0f;
};

class AnimEvent_BattleTrigger : public AnimEvent {
public:
  static constexpr const char* kTypeName = "AnimEvent_BattleTrigger";
  static RTTIType* GetStaticType();
  static Array<Attribute*>* GetAttributes();
  RTTIType* GetType() const override { return Type != nullptr ? Type : GetStaticType(); }
  AnimEvent* Clone() const override;
  void Fire(Skeleton*, Entity*) override {}
  void End(Skeleton*) override {}
};

// The four records and their attribute lists (later calls do nothing).
void RegisterBattleAnimEventTypes();
