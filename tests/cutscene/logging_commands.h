// Command classes for the cutscene tests that log each slot call as
// "<Label>:<slot>" into one shared log. They take rows of the command
// table whose real classes come later (an animation, an origin, a lighting
// group, a camera placement, an entity creation), so their keys and type
// tests are the real ones.
//
// Behaviour per object: `updatesUntilDone` Update calls before IsDone
// answers true (0: done at once, -1: never), `readyAfter` Preload calls
// before it answers true (0: at once, -1: never).
#pragma once

#include <string>
#include <vector>

#include "core/log/log.h"
#include "core/text/string.h"
#include "camera/cutscene_camera_commands.h"
#include "cutscene/cutscene_command.h"
#include "cutscene/cutscene_flow_commands.h"
#include "cutscene/cutscene_manager.h"
#include "cutscene/cutscene_origin_commands.h"
#include "object/reflection/typed_attribute.h"

namespace cutscene_test {

inline std::vector<std::string>& SlotLog() {
  static std::vector<std::string> log;
  return log;
}

// The current cutscene of CutsceneHelpers when a command was last
// prepared (null without the service).
inline const void*& CurrentSeenByPrepare() {
  static const void* seen = nullptr;
  return seen;
}

// A stand-in for a row whose real class exists takes a name of its own and
// derives from the real class: the registry keeps the real class under its
// name for the tests that read it from text, and the type tests by name
// (a lighting group's) still find it among the stand-in's ancestors.
template <CutsceneCommandRow kRow>
struct LoggedName {
  static constexpr const char* value = kCutsceneCommandTable[kRow].className;
};
template <>
struct LoggedName<kCC_SetCutsceneOrigin> {
  static constexpr const char* value = "LoggedSetCutsceneOrigin";
};
template <>
struct LoggedName<kCC_CameraSetTransform> {
  static constexpr const char* value = "LoggedCameraSetTransform";
};
template <>
struct LoggedName<kCC_CreateLightingGroup> {
  static constexpr const char* value = "LoggedCreateLightingGroup";
};
template <>
struct LoggedName<kCC_ActorPlayAnim> {
  static constexpr const char* value = "LoggedActorPlayAnim";
};

template <CutsceneCommandRow kRow, class Parent = CutsceneCommand>
class Logged : public CutsceneCommandClass<Logged<kRow, Parent>, kRow, Parent> {
public:
  static constexpr const char* kTypeName = LoggedName<kRow>::value;

  static void OwnAttributes(Array<Attribute*>& list) {
    Attribute* label = AddReferenceAttribute<String>(list, KW_ATTRIBUTE_OFFSET(Logged, Label), "Label");
    if (label != nullptr) {
      label->SetDescription("What the log calls the command.");
      label->AppendTypeHint("String:String");
    }
  }

  void Prepare() override {
    CutsceneHelpers* helpers = CutsceneHelpers::Get();
    CurrentSeenByPrepare() = helpers != nullptr ? helpers->GetCurrentCutscene() : nullptr;
    Note("Prepare");
  }
  void Update(f32) override {
    Note("Update");
    ++updates;
  }
  bool IsDone() override { return updatesUntilDone >= 0 && updates >= updatesUntilDone; }
  void End() override { Note(this->skipping ? "End(skipping)" : "End"); }
  bool Preload(f32 untilStart, bool blocking) override {
    Note(std::string(blocking ? "PreloadBlocking(" : "Preload(") + std::to_string(untilStart) + ")");
    ++preloads;
    return readyAfter >= 0 && preloads > readyAfter;
  }
  void EnterShot() override { Note("EnterShot"); }
  void LeaveShot() override { Note("LeaveShot"); }
  void Start() override { Note("Start"); }

  void Note(const std::string& slot) { SlotLog().push_back(std::string(Label.CStr()) + ":" + slot); }

  String Label;
  s32 updatesUntilDone = 0;
  s32 readyAfter = 0;
  s32 updates = 0;
  s32 preloads = 0;
};

using Anim = Logged<kCC_ActorPlayAnim>;             // 0x9010
using Origin = Logged<kCC_SetCutsceneOrigin, CcSetCutsceneOrigin>;           // 0x500
using Placement = Logged<kCC_ActorSetTransform>;    // 0x3000
using LightingGroup = Logged<kCC_CreateLightingGroup, CcCreateLightingGroup>;  // 0x400
using CameraMove = Logged<kCC_CameraSetTransform, CcCameraSetTransform>;  // 0x802
using CreateEntity = Logged<kCC_CreateEntity>;      // 0x2001

// A command of class C with a label, start time and group.
template <class C>
C* Make(const char* label, f32 startTime, u32 group = 0) {
  C* command = static_cast<C*>(C::GetStaticType()->CreateObject());
  command->Label = String(label);
  command->StartTime = startTime;
  command->GroupID = group;
  return command;
}

// The label of any logged command ("" for another class).
template <class C, class... Rest>
const char* LabelAs(CutsceneCommand* command) {
  if (command->GetType() == C::GetStaticType()) return static_cast<C*>(command)->Label.CStr();
  if constexpr (sizeof...(Rest) != 0)
    return LabelAs<Rest...>(command);
  else
    return "";
}
inline const char* LabelOf(CutsceneCommand* command) {
  return LabelAs<Anim, Origin, Placement, LightingGroup, CameraMove, CreateEntity>(command);
}

inline void RegisterLoggedTypes() {
  Anim::GetStaticType();
  Origin::GetStaticType();
  Placement::GetStaticType();
  LightingGroup::GetStaticType();
  CameraMove::GetStaticType();
  CreateEntity::GetStaticType();
}

}  // namespace cutscene_test

namespace cutscene_test {

// Collects the log's lines (every channel) while alive.
class LogLines {
public:
  LogLines() { ::Log::AddListener(&Collect, this); }
  ~LogLines() { ::Log::RemoveListener(this, &Collect); }
  bool Has(const std::string& part) const {
    for (const std::string& line : lines)
      if (line.find(part) != std::string::npos) return true;
    return false;
  }
  std::vector<std::string> lines;

private:
  static void Collect(void* context, int, int, const char* line) {
    static_cast<LogLines*>(context)->lines.push_back(line);
  }
};

}  // namespace cutscene_test
