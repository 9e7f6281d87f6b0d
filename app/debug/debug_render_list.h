// Per-entity debug overlays: a small text panel next to chosen entities
// with their position, speed, component states and playing animations, and
// a box around their bounds.
//
// DebugRenderList (one global) holds the overlays. Entities are chosen by
// script (AddEntity forced: stays whatever groups do) or by the nine entity
// groups switched on and off (SetGroupEnabled; the group test decides who
// belongs to a group). A removed entity leaves its overlay in place, empty,
// for the next AddEntity to reuse.
//
// The list needs a make function (the application installs one that makes
// LVDebugRenderInfo); without one AddEntity does nothing. What the panel
// shows is asked of DebugOverlayView: the viewer's camera, physics,
// animation and team answers the overlay cannot know itself. The default
// view has no viewer, so no panel is shown until the game installs one.
//
// Ownership: the list owns its overlays; an overlay holds a counted
// reference to its entity. Threads: main thread. Failures: none reported.
#pragma once

#include <string>
#include <vector>

#include "core/math/bounds.h"
#include "core/math/vector.h"
#include "core/types.h"
#include "object/entity/entity_ref.h"

class DebugDialog;
class Entity;

// The switches the game keeps for the overlays.
struct DebugOverlaySettings {
  bool on = false;
  bool allowed = true;
  bool showAnimations = false;
  bool showLocation = true;  // location and physics
  bool showController = true;
  bool showDamageable = false;
  bool showNavigation = false;
  bool showLocomotion = false;
  // 0 every chosen entity; 1 only those with a damageable component; 2 only
  // those also on the local player's team.
  s32 mode = 0;
  // The debug camera is the viewer (also when there is no local player).
  bool forceDebugCamera = false;
};
DebugOverlaySettings& GetDebugOverlaySettings();

// One playing animation of an entity's skeleton.
struct DebugAnimationEntry {
  s32 layer;
  f32 weight;
  f32 time;
  std::string name;
};

// What the overlays ask of cameras, physics, animation and the rules.
class DebugOverlayView {
public:
  virtual ~DebugOverlayView();
  // The viewer camera projects the point to normalised screen coordinates
  // (-1..1, y up); false without a viewer.
  virtual bool Project(const vec3& point, f32& sx, f32& sy);
  virtual bool HasViewer();
  virtual bool IsBoxVisible(const Box3& box);
  virtual void DrawBox(const Box3& box);
  virtual void DrawScreenRect(f32 x, f32 y, f32 width, f32 height);
  virtual bool GetPhysicsBounds(Entity* entity, Box3& out);
  virtual bool GetRenderBoundsCentre(Entity* entity, vec3& out);
  virtual bool GetVelocity(Entity* entity, vec3& out);
  // The current state's name of a component's state machine (the slot's
  // component: controller, damageable, navigation), and the type name of
  // what that state holds; null when there is none.
  virtual const char* GetStateName(Entity* entity, s32 slot);
  virtual const char* GetStateDetail(Entity* entity, s32 slot);
  virtual void AppendLocomotionText(Entity* entity, std::string& text);
  // The physics state's type name (null without a state machine) and the
  // character's marker: 1 "[S]", 2 "[X]", 0 none.
  virtual const char* GetPhysicsStateName(Entity* entity);
  virtual s32 GetPhysicsCharacterMarker(Entity* entity);
  virtual void ListAnimations(Entity* entity, std::vector<DebugAnimationEntry>& out);
  virtual bool IsRigidBodyActive(Entity* entity);
  virtual bool IsOnLocalPlayerTeam(Entity* entity);
  virtual void GetScreenSize(f32& width, f32& height);
  // Whether the entity has the component of that cached slot (EntitySlot).
  virtual bool HasComponent(Entity* entity, s32 slot);
};
// The installed view (a default one that knows nothing until replaced);
// null restores the default. The caller keeps ownership.
void SetDebugOverlayView(DebugOverlayView* view);
DebugOverlayView& GetDebugOverlayView();

struct DebugRect {
  s32 left, top, right, bottom;
};

class EntityDebugRenderInfo {
public:
  virtual ~EntityDebugRenderInfo();
  virtual void Update(f32 dt) = 0;
  virtual bool IsPanelVisible() const = 0;
  virtual void DrawMarker() = 0;
  virtual void ResolveOverlap(const EntityDebugRenderInfo& other) = 0;
  virtual void ApplyPosition() = 0;
  virtual void SetEntityHook(Entity*) {}

  EntityRef entity;
  DebugRect rect = {0, 0, 0, 0};
  bool forced = false;
};

class LVDebugRenderInfo : public EntityDebugRenderInfo {
public:
  LVDebugRenderInfo();
  ~LVDebugRenderInfo() override;
  void Update(f32 dt) override;
  bool IsPanelVisible() const override;
  void DrawMarker() override;
  // Moves this rectangle left of the other (then above it) when they
  // overlap; a moved rectangle is applied to the panel.
  void ResolveOverlap(const EntityDebugRenderInfo& other) override;
  void ApplyPosition() override;

  DebugDialog* Panel() const { return m_panel; }

private:
  void HidePanel();
  DebugDialog* m_panel = nullptr;
};

// The panel text of an entity as the settings choose it (the text of mode
// 0; position from the entity's transform).
std::string BuildDebugOverlayText(Entity* entity, const DebugOverlaySettings& settings, DebugOverlayView& view);
// The panel rectangle for a text of that measured size at the projected
// point: width rounded up to 16, kept 32 pixels inside the screen.
DebugRect PlaceDebugPanel(f32 x, f32 y, f32 textWidth, f32 textHeight, f32 screenWidth, f32 screenHeight);
// Moves `rect` clear of `other` (left, then up); true when it moved.
bool ResolveDebugRectOverlap(DebugRect& rect, const DebugRect& other, s32 captionHeight);

class DebugRenderList {
public:
  using MakeFunction = EntityDebugRenderInfo* (*)();
  using GroupTestFunction = bool (*)(Entity* entity, s32 group);
  static constexpr s32 kGroupCount = 9;

  static DebugRenderList& Get();

  void SetMakeFunction(MakeFunction make) { m_make = make; }
  void SetGroupTest(GroupTestFunction test) { m_groupTest = test != nullptr ? test : &DefaultGroupTest; }

  void AddEntity(Entity* entity, bool forced);
  void RemoveEntity(Entity* entity);
  void SetGroupEnabled(s32 group, bool on);
  bool IsGroupEnabled(s32 group) const { return group >= 0 && group < kGroupCount && (m_groupMask >> group & 1) != 0; }
  s32 GetGroupMask() const { return m_groupMask; }
  // Destroys every overlay (simulation shutdown).
  void Clear();
  // Every overlay's Update, then overlaps resolved between visible panels.
  void Update(f32 dt);

  u32 Count() const { return u32(m_overlays.size()); }
  EntityDebugRenderInfo* At(u32 index) const { return m_overlays[index]; }

  // 0 the local player's entity; 1 wisp-player controllers; 2 physics
  // characters that are not; 3 vehicles; 4-6 nobody; 7 active rigid
  // bodies; 8 entities with a transform and no physics.
  static bool DefaultGroupTest(Entity* entity, s32 group);

private:
  bool InEnabledGroup(Entity* entity, s32 exceptGroup) const;

  std::vector<EntityDebugRenderInfo*> m_overlays;
  MakeFunction m_make = nullptr;
  GroupTestFunction m_groupTest = &DefaultGroupTest;
  s32 m_groupMask = 0;
};

// The make function the game installs.
EntityDebugRenderInfo* MakeLVDebugRenderInfo();
