// Mission: one node of the mission tree of a running game. The rules own
// the root (a node without parent or name); every other node runs one
// mission script ("Missions/Campaign/" + its path) under its parent.
//
// A node has a name, a mission code (the script's "MissionCode"), a parent
// and children, a domain, its script table kept in the script registry,
// a title and description, objectives, and, once it ended, an end kind.
// Tick updates the tree and raises the rules' restart requests: a mission
// that ends in failure asks for the level checkpoint, a cancelled one for
// the mission checkpoint. Missions call the autosave hook at their first
// tick (autosave-on-start) and when they end with end settings that ask
// for it.
//
// Ownership: a node owns its children; deleting a node deletes its
// subtree. Threads: main thread. Failures: look-ups answer null.
#pragma once

#include "core/containers/array.h"
#include "core/text/name.h"
#include "core/text/string.h"
#include "core/types.h"
#include "object/entity/entity_ref.h"
#include "object/reflection/rtti_object.h"

class Domain;
class Entity;
class InputDataStream;
class OutputDataStream;

enum MissionEndKind : s32 {
  kMEK_Interrupted = 0,
  kMEK_Fail = 1,
  kMEK_Complete = 2,
  kMEK_Cancel = 3,
};

enum MissionType : s32 {
  kMT_Normal = 0,
  kMT_Fixed = 1,
};

class Mission : public RTTIObject {
public:
  static constexpr const char* kTypeName = "Mission";
  static RTTIType* GetStaticType();
  static Array<class Attribute*>* GetAttributes();

  // The root form: no parent, no name.
  Mission();
  // The child form: appended to the parent's children.
  Mission(Mission* parent, const Name& name, Domain* domain, s32 script);
  ~Mission() override;
  Mission(const Mission&) = delete;
  Mission& operator=(const Mission&) = delete;

  RTTIType* GetType() const override { return Type != nullptr ? Type : GetStaticType(); }

  // Initialisation after creation (the script's start).
  virtual void Init();
  // Writes the node's own state (save text).
  virtual void WriteOwnState(OutputDataStream& stream);

  const Name& GetName() const { return m_name; }
  const Name& GetCode() const { return m_code; }
  void SetCode(const Name& code) { m_code = code; }
  Mission* GetParent() const { return m_parent; }
  const Array<Mission*>& GetChildren() const { return m_children; }
  Domain* GetDomain() const { return m_domain; }
  void SetDomain(Domain* domain) { m_domain = domain; }
  s32 GetScript() const { return m_script; }
  // The script table's registry reference (0 without one).
  s32 GetScriptTable() const { return m_scriptTable; }
  s32 GetEndKind() const { return m_endKind; }
  bool IsRunning() const { return m_running != 0; }
  s32 GetMissionType() const { return m_missionType; }
  void SetMissionType(s32 type) { m_missionType = type; }
  const String& GetTitle() const { return m_title; }
  const String& GetDescription() const { return m_description; }
  void SetTitleAndDescription(const String& title, const String& description);
  void SetOwner(Entity* owner);
  Entity* GetOwner();

  void Tick(f32 dt);
  // End kind 3 and the script event "MissionCancel".
  void Cancel();
  void DropNotifications();
  void End(bool notify);
  void EndChildren();
  void Finish();
  void Interrupt();
  void RebuildScripts();
  void ResumeRunning();
  void StoreScriptState();
  Mission* FindByCode(const Name& code);
  Mission* FindByName(const Name& name);
  Mission* FindRunningChild();
  Mission* GetCurrentLeaf();
  // Starts the mission script of `path` under `parent` through the current
  // rules; null, starting nothing, for a fixed-type script under a parent
  // that already has a fixed-type child. Non-null texts become the new
  // node's title and description.
  static Mission* StartSubMission(Mission* parent, const char* path, const String* title,
                                  const String* description, Entity* owner);

protected:
  Name m_name;
  Name m_code;
  Mission* m_parent = nullptr;
  Array<Mission*> m_children;
  Domain* m_domain = nullptr;
  s32 m_script = -16;
  s32 m_scriptTable = 0;
  s32 m_endKind = kMEK_Interrupted;
  s32 m_missionType = kMT_Normal;
  u8 m_running = 1;
  String m_title;
  String m_description;
  EntityRef m_owner;
};

// The script resource of a campaign mission: "Missions/Campaign/" + path
// (the invalid handle -16 when there is none).
s32 FindMissionScript(const char* path);

// The mission of a script table (its "__cpp_ref" field), or null.
struct lua_State;
Mission* LuaToMission(lua_State* state, int index);

// Called by missions at their first tick when they autosave on start and
// when they end with end settings that ask for it; the campaign installs
// it (null: nothing happens).
using MissionAutosaveHook = void (*)(Mission* mission);
void SetMissionAutosaveHook(MissionAutosaveHook hook);
MissionAutosaveHook GetMissionAutosaveHook();
