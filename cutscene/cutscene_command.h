// CutsceneCommand: the base of every command of a cutscene timeline, and
// CutsceneCommandClass, the one way a command class registers.
//
// A command has a start time in seconds and a lighting group (0: none),
// owns the restore actions that undo what it changed in the world, and
// carries a started and a skipping flag. The timeline (cutscene_timeline.h)
// calls its operations in this order of slots: Prepare, Update, IsDone,
// End, Preload, EnterShot, LeaveShot, GetKey, Start, Clone. What it
// guarantees: Start once, after the started flag is set and only when the
// command is enabled; IsDone right after Start (true: End at once, false:
// the command is active); on each later step IsDone, then Update and IsDone
// again while it answers false; End exactly once for a started command, and
// also for a command never started when a begun timeline is torn down (the
// skipping flag then set).
//
// Registration: a command class derives from
//     class CcStartShot : public CutsceneCommandClass<CcStartShot, kCC_StartShot> { ... };
// which gives it its type record (class name from its row of
// cutscene_command_table.h, parent CutsceneCommand or the given reflected
// parent, a factory with tag Object), its attribute list (StartTime and
// GroupID, the read-only CommandName, Description and ActorType whose
// description texts are the row's, then the class's own attributes from its
// static `OwnAttributes(list)` when it has one), its constant key and
// Clone. Clone copies the class's own members (the command's copy
// constructor copies nothing of this base): the cloner sets StartTime and
// GroupID; restore actions and flags start empty. Clones carry the tag
// Cutscene.
//
// Ownership: a timeline owns its commands; a command owns its restore
// actions and deletes them last added first. Threads: main thread.
// Failures: a failed allocation gives a null clone or object.
#pragma once

#include "core/containers/array.h"
#include "core/memory/memory.h"
#include "core/text/name.h"
#include "core/types.h"
#include "cutscene/cutscene_command_table.h"
#include "object/reflection/attribute.h"
#include "object/reflection/rtti_object.h"
#include "object/reflection/rtti_type.h"

class Component;
class CutsceneObject;
class Entity;

class CutsceneCommand : public RTTIObject {
public:
  static constexpr const char* kTypeName = "CutsceneCommand";
  // "CutsceneCommand": parent RTTIObject, no factory.
  static RTTIType* GetStaticType();
  // StartTime and GroupID, neither with a description.
  static Array<Attribute*>* GetAttributes();

  CutsceneCommand() = default;
  // Copies nothing of the base: a copy is a fresh command (Clone).
  CutsceneCommand(const CutsceneCommand&) : RTTIObject() {}
  CutsceneCommand& operator=(const CutsceneCommand&) = delete;
  // Deletes the restore actions, the last added first.
  ~CutsceneCommand() override;

  // The object's record, or CutsceneCommand's when it has none.
  RTTIType* GetType() const override;

  virtual void Prepare() {}
  virtual void Update(f32 dt) = 0;
  virtual bool IsDone() = 0;
  virtual void End() {}
  // Ready to start; the base is always ready.
  virtual bool Preload(f32 timeUntilStart, bool blocking);
  virtual void EnterShot() {}
  virtual void LeaveShot() {}
  virtual u32 GetKey() const = 0;
  virtual void Start() = 0;
  virtual CutsceneCommand* Clone() const = 0;

  // Takes ownership (null is ignored).
  void AddRestoreAction(CutsceneObject* action);
  u32 GetRestoreActionCount() const { return m_restoreActions.Count(); }
  // The entity's CoActionQueue; one the entity lacks is added for as long
  // as this command lives (a restore action). Null for a null entity or
  // when the queue class is not registered.
  Component* EnsureActionQueue(Entity* entity);

  // The value of the three self-description pseudo-attributes.
  Name GetEmptyName() const { return Name(); }

  f32 StartTime = 0.0f;
  u32 GroupID = 0;
  bool started = false;
  bool skipping = false;

private:
  Array<CutsceneObject*> m_restoreActions{kMEMTAG_Cutscene};
};

// Order of the timeline: start time, then key (a NaN time compares as
// equal, so the key decides).
bool CutsceneCommandBefore(const CutsceneCommand* a, const CutsceneCommand* b);

// Gives a command's own attribute its editor hint and description text
// (null does nothing).
void DescribeCommandAttribute(Attribute* attribute, const char* hint, const char* text);

// Appends the three pseudo-attributes of a row to a list under
// construction.
void AddCutsceneCommandDescription(Array<Attribute*>& list, const CutsceneCommandInfo& row);
// Appends the fourth pseudo-attribute of a command that addresses a group:
// the read-only ActorName (always the empty name), hinted
// "ControllingActor", without a description.
void AddGroupActorPseudoAttribute(Array<Attribute*>& list);

// Base is the C++ class the command derives from when it is not the
// reflected parent itself (a shared base without a type record of its own,
// which must derive from Parent).
template <class C, CutsceneCommandRow kRow, class Parent = CutsceneCommand, class Base = Parent>
class CutsceneCommandClass : public Base {
public:
  static constexpr const CutsceneCommandInfo& kInfo = kCutsceneCommandTable[kRow];
  static constexpr const char* kTypeName = kCutsceneCommandTable[kRow].className;
  static constexpr u32 kKey = kCutsceneCommandTable[kRow].key;

  static RTTIType* GetStaticType() {
    return StaticTypeRecord<C>(&Parent::GetStaticType, &ClassFactory<C>, &C::GetAttributes, kMEMTAG_Object);
  }
  static Array<Attribute*>* GetAttributes() { return ClassAttributeList<C, Parent>(&Table); }

  u32 GetKey() const override { return kKey; }
  CutsceneCommand* Clone() const override {
    void* memory = MemNew(sizeof(C), kMEMTAG_Cutscene);
    if (memory == nullptr) return nullptr;
    C* clone = ::new (memory) C(static_cast<const C&>(*this));
    clone->Type = C::GetStaticType();
    return clone;
  }

private:
  static void Table(Array<Attribute*>& list) {
    AddCutsceneCommandDescription(list, kInfo);
    if constexpr (requires(Array<Attribute*>& l) { C::OwnAttributes(l); }) C::OwnAttributes(list);
  }
};

// Marks the beginning of a shot: the timeline's shots run from one to the
// next. Starting it does nothing.
class CcStartShot : public CutsceneCommandClass<CcStartShot, kCC_StartShot> {
public:
  void Update(f32) override {}
  bool IsDone() override { return true; }
  void Start() override {}
};

// Type records of every command class built so far, for tests and tools.
void RegisterCutsceneCommandTypes();
