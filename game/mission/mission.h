// Mission: one node of the mission tree of a running game. The rules own
// the root; every other node runs one mission script ("Missions/Campaign/"
// + its path) under its parent.
//
// This is the tree as far as the rules and the mission script functions
// use it; it keeps what it is asked and answers from that. A node has a
// name, a mission code (the script's "MissionCode"), a type (the script's
// "Type", kMT_Fixed or not), a parent and children, a domain, a title and a
// description, objectives, notifications (the events it raised, kept until
// dropped) and, once it ended, an end kind.
//
// Script table: Init runs the node's script with a fresh table as its
// environment (reads fall through to the globals), so the script's
// top-level assignments fill the table; the table's "__cpp_ref" holds the
// node as light userdata and the table is kept in the registry of the
// current script state. A node whose script cannot be found or fails
// (logged) still gets its table, as far as the script got: the rules make
// the root whatever its script. StartSubMission, though, starts nothing
// for a script that cannot be found, since such a mission would never end
// and its name would block the real one. When the node goes, its table's
// "__cpp_ref" becomes false and LuaToMission stops answering for it.
//
// Ending: End, Cancel and EndChildren stop nodes; the next Tick of an
// ancestor finishes and deletes them. At that point a node that ended in
// failure asks the current rules to restart from the level checkpoint and
// a cancelled one to restart from the mission checkpoint, unless the node
// was interrupted (a restart tearing the tree down). Missions call the
// autosave hook at their first tick when they autosave on start, and when
// they are finished with end settings that ask for it (a save name and the
// flag).
//
// Ownership: a node owns its children; deleting a node deletes its subtree
// and takes it out of its parent. Nodes are allocated with tag Gameplay.
// Threads: main thread. Failures: look-ups answer null; StartSubMission
// answers null, starting nothing, without current rules or a parent.
#pragma once

#include <type_traits>

#include "core/containers/array.h"
#include "core/text/line_code.h"
#include "core/text/name.h"
#include "core/text/string.h"
#include "core/types.h"
#include "object/entity/entity_ref.h"
#include "object/reflection/rtti_object.h"

class Domain;
class Entity;
class InputDataStream;
class OutputDataStream;
struct lua_State;

enum MissionEndKind : s32 {
  kMEK_Interrupted = 0,
  kMEK_Fail = 1,
  kMEK_Complete = 2,
  kMEK_Cancel = 3,
};

// One objective a mission shows.
struct VividObjective {
  Name ObjectiveAlias;
  bool bChecked = false;
  LineCode DescriptionLineCode;
  LineCode CounterLineCode;
  Name IconAlias;
};

template <>
struct IsRelocatable<VividObjective> : std::true_type {};

// An objective as engine text: "VividObjective{ObjectiveAlias=...;...}".
// The reader takes the block from its "{" (the type word already read);
// keys it does not know are skipped.
void WriteVividObjective(OutputDataStream& stream, const VividObjective& objective);
void ReadVividObjectiveBlock(InputDataStream& stream, VividObjective& objective);

class Mission : public RTTIObject {
public:
  // A script's "Type" (MissionType): at most one fixed-type mission runs
  // under a parent. Nested so it cannot clash with other kMT_ names.
  enum MissionType : s32 {
    kMT_Normal = 0,
    kMT_Fixed = 1,
  };

  static constexpr const char* kTypeName = "Mission";
  // "Mission": parent RTTIObject, a factory (the root form), tag Gameplay.
  static RTTIType* GetStaticType();
  static Array<class Attribute*>* GetAttributes();

  static void* operator new(size_t size) noexcept { return MemNew(size, kMEMTAG_Gameplay); }
  static void* operator new(size_t, void* where) noexcept { return where; }
  static void operator delete(void* block) { MemDelete(block); }
  static void operator delete(void*, void*) {}

  // The root form: no parent, no name.
  Mission();
  // The child form: appended to the parent's children (none when null).
  Mission(Mission* parent, const Name& name, Domain* domain, s32 script);
  ~Mission() override;
  Mission(const Mission&) = delete;
  Mission& operator=(const Mission&) = delete;

  RTTIType* GetType() const override { return Type != nullptr ? Type : GetStaticType(); }

  // Builds the script table (see the header comment) unless it exists.
  virtual void Init();
  // Writes the node's own state and its subtree (the save text); the
  // object writer calls it after the type name.
  virtual void WriteOwnState(OutputDataStream& stream);
  void WriteExtraData(OutputDataStream& stream) override { WriteOwnState(stream); }
  // Reads what WriteOwnState wrote, children included.
  void ReadExtraData(InputDataStream& stream) override;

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
  // Pushes the script table (nil without one); false when there is none.
  bool PushScriptTable(lua_State* state) const;
  s32 GetEndKind() const { return m_endKind; }
  void SetEndKind(s32 kind) { m_endKind = kind; }
  bool IsRunning() const { return m_running != 0; }
  bool IsInterrupted() const { return m_interrupted != 0; }
  s32 GetMissionType() const { return m_missionType; }
  void SetMissionType(s32 type) { m_missionType = type; }
  const String& GetTitle() const { return m_title; }
  const String& GetDescription() const { return m_description; }
  void SetTitleAndDescription(const String& title, const String& description);
  void SetOwner(Entity* owner);
  Entity* GetOwner();
  // How many levels below the root the node is (the root: 0).
  u32 GetDepth() const;

  // Objectives by alias: adding an alias that exists replaces its record.
  void AddObjective(const VividObjective& objective);
  bool HasObjective(const Name& alias) const;
  bool RemoveObjective(const Name& alias);
  const Array<VividObjective>& GetObjectives() const { return m_objectives; }

  // The events the node raised ("MissionEnd", "MissionCancel",
  // "SubMissionEnd"), oldest first, until dropped.
  const Array<Name>& GetNotifications() const { return m_notifications; }

  // Autosave settings: at the first tick, and when finished (a save name
  // and the flag).
  void SetAutosaveOnStart(bool flag) { m_autosaveOnStart = flag ? 1 : 0; }
  void SetEndSettings(const Name& saveName, bool autosave);
  const Name& GetEndSaveName() const { return m_endSaveName; }

  // Runs the first-tick autosave, ticks the children and finishes and
  // deletes those that ended.
  void Tick(f32 dt);
  // End kind 3, the event "MissionCancel", and the node ends.
  void Cancel();
  void DropNotifications();
  // The subtree below ends, then the node; with `notify` it raises
  // "MissionEnd".
  void End(bool notify);
  // Every node below ends (with its notification), deepest first.
  void EndChildren();
  // The node stops (once) and its parent raises "SubMissionEnd".
  void Finish();
  // The node and its subtree are marked interrupted (end kind 0); their end
  // then asks for no restart.
  void Interrupt();
  // Builds the script table of every node of the subtree that has none.
  void RebuildScripts();
  // Clears the interrupted mark of the running nodes of the subtree.
  void ResumeRunning();
  // The script tables keep no state of their own beyond what the node
  // writes: nothing to do.
  void StoreScriptState();
  Mission* FindByCode(const Name& code);
  Mission* FindByName(const Name& name);
  // The first child that still runs, or null.
  Mission* FindRunningChild();
  // The deepest running mission below the node, following the first
  // running child at each level; the node itself when no child runs.
  Mission* GetCurrentLeaf();
  // Starts the mission script of `path` ("Missions/Campaign/" + path) under
  // `parent` through the current rules' CreateMission, named `path`, in the
  // parent's domain; null, starting nothing, for a fixed-type script under
  // a parent that already has a fixed-type child. Non-null texts become the
  // new node's title and description.
  static Mission* StartSubMission(Mission* parent, const char* path, const String* title,
                                  const String* description, Entity* owner);

protected:
  void Notify(const Name& event);
  // Marks the script table dead ("__cpp_ref" false) and releases it.
  void ReleaseScriptTable();

  Name m_name;
  Name m_code;
  Mission* m_parent = nullptr;
  Array<Mission*> m_children{kMEMTAG_Gameplay};
  Domain* m_domain = nullptr;
  s32 m_script = -16;
  s32 m_scriptTable = 0;
  lua_State* m_scriptState = nullptr;
  s32 m_endKind = kMEK_Interrupted;
  s32 m_missionType = kMT_Normal;
  u8 m_running = 1;
  u8 m_interrupted = 0;
  u8 m_finished = 0;
  u8 m_ticked = 0;
  u8 m_autosaveOnStart = 0;
  u8 m_endAutosave = 0;
  Name m_endSaveName;
  String m_title;
  String m_description;
  EntityRef m_owner;
  Array<VividObjective> m_objectives{kMEMTAG_Gameplay};
  Array<Name> m_notifications{kMEMTAG_Gameplay};
};

// The script resource of a campaign mission: the Blob "Missions/Campaign/"
// + path (the invalid handle -16 when there is none or the name does not
// fit 259 characters).
s32 FindMissionScript(const char* path);

// The live mission of a script table (its "__cpp_ref" field), or null: for
// anything but a table, a table without a mission, or one whose mission is
// gone.
Mission* LuaToMission(lua_State* state, int index);

// Called by missions at their first tick when they autosave on start and
// when they end with end settings that ask for it; the campaign installs
// it (null: nothing happens).
using MissionAutosaveHook = void (*)(Mission* mission);
void SetMissionAutosaveHook(MissionAutosaveHook hook);
MissionAutosaveHook GetMissionAutosaveHook();
