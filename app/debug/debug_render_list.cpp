/*
 * Shows debug panels and markers over entities in the game world. DebugRenderList decides which
 * entities get an overlay, by group or by force, and holds the overlays; each overlay refers to
 * its entity through a handle that may stop resolving. On every update an overlay asks the current
 * DebugOverlayView about visibility, bounds and state, then builds its text, places its panel
 * inside the screen and renders it. After all overlays are updated, the list shifts the rectangles
 * of later panels away from earlier ones. The settings and the view are shared by all overlays.
 */
#include "app/debug/debug_render_list.h"

#include <algorithm>
#include <cmath>
#include <cstdarg>
#include <cstdio>

#include "app/debug/debug_controls.h"
#include "app/script/script_marshalling.h"
#include "core/text/name.h"
#include "object/entity/co_transform.h"
#include "object/entity/entity.h"
#include "object/entity/entity_handle_table.h"
#include "object/simulation/simulation_manager.h"
#include "object/simulation/simulation_world.h"
#include "render/device/font_manager.h"
#include "render/device/graphics_manager.h"
#include "render/scene/scene_graph.h"

namespace {

// Units per second to miles per hour.
constexpr f64 kOverlayMilesPerHour = 2.2374145431945305;
constexpr s32 kOverlayPanelId = 2000;
constexpr s32 kOverlayEdge = 32;

DebugOverlayView g_defaultOverlayView;
// Never null: SetDebugOverlayView puts the default view back when it is given null, so callers use
// the reference unchecked.
DebugOverlayView* g_overlayView = &g_defaultOverlayView;

void OverlayAppendf(std::string& text, const char* format, ...) {
  char buffer[512];
  va_list arguments;
  va_start(arguments, format);
  const int length = std::vsnprintf(buffer, sizeof(buffer), format, arguments);
  va_end(arguments);
  // vsnprintf returns the length the full text would have had, which can exceed the buffer. The
  // clamp to 511 keeps the append within what was really written; an error or an empty result adds
  // nothing.
  if (length > 0) text.append(buffer, size_t(std::min(length, int(sizeof(buffer)) - 1)));
}

CoTransform* OverlayTransform(Entity* entity) {
  return entity != nullptr ? entity->GetComponent<CoTransform>() : nullptr;
}

// One component's state line: "%sC[%s]" and "\n(%s)".
void OverlayAppendState(std::string& text, Entity* entity, s32 slot, char letter, DebugOverlayView& view) {
  if (!view.HasComponent(entity, slot)) return;
  const char* state = view.GetStateName(entity, slot);
  if (state == nullptr) return;
  // The format is assembled at run time because the letter is part of it: 'D' gives "%sD[%s]". The
  // first %s takes the line break, which is left out while the text is still empty.
  const char format[] = {'%', 's', letter, '[', '%', 's', ']', 0};
  OverlayAppendf(text, format, text.empty() ? "" : "\n", state);
  if (const char* detail = view.GetStateDetail(entity, slot)) OverlayAppendf(text, "\n(%s)", detail);
}

// Width and height of the text in the dialog's font: the font's line
// height per line (the device measures heights only), half of it per
// character of the longest line.
void OverlayMeasureText(const std::string& text, const Font* font, f32& width, f32& height) {
  // Without a font a line counts as 16 high. For "ab" and "abcd" on two lines the longest run is
  // 4, so the width is 4 * 16 * 0.5 = 32 and the height 2 * 16 = 32. An empty text is 0 wide but
  // still one line high.
  f32 lineHeight = font != nullptr ? font->lineHeight : 16.0f;
  size_t longest = 0;
  size_t lines = 1;
  size_t run = 0;
  for (char c : text) {
    if (c == '\n') {
      ++lines;
      run = 0;
      continue;
    }
    longest = std::max(longest, ++run);
  }
  width = f32(longest) * lineHeight * 0.5f;
  height = f32(lines) * lineHeight;
  GraphicsManager* graphics = GraphicsManager::Get();
  if (graphics != nullptr && graphics->GetFontManager() != nullptr && font != nullptr) {
    const f32 measured = graphics->GetFontManager()->MeasureTextHeight(font, text.c_str());
    // A negative measurement is taken as no answer and leaves the estimate from the line count in
    // place.
    if (measured >= 0.0f) height = measured;
  }
}

}  // namespace

DebugOverlaySettings& GetDebugOverlaySettings() {
  static DebugOverlaySettings settings;
  return settings;
}

// --- the view that knows nothing -------------------------------------------------

DebugOverlayView::~DebugOverlayView() = default;
bool DebugOverlayView::Project(const vec3&, f32&, f32&) { return false; }
// With no viewer LVDebugRenderInfo::Update treats its entity as out of view, so no panel appears
// while this default view is in use.
bool DebugOverlayView::HasViewer() { return false; }
bool DebugOverlayView::IsBoxVisible(const Box3&) { return false; }
void DebugOverlayView::DrawBox(const Box3&) {}
void DebugOverlayView::DrawScreenRect(f32, f32, f32, f32) {}
bool DebugOverlayView::GetPhysicsBounds(Entity*, Box3&) { return false; }
bool DebugOverlayView::GetRenderBoundsCentre(Entity*, vec3&) { return false; }
bool DebugOverlayView::GetVelocity(Entity*, vec3&) { return false; }
const char* DebugOverlayView::GetStateName(Entity*, s32) { return nullptr; }
const char* DebugOverlayView::GetStateDetail(Entity*, s32) { return nullptr; }
void DebugOverlayView::AppendLocomotionText(Entity*, std::string&) {}
const char* DebugOverlayView::GetPhysicsStateName(Entity*) { return nullptr; }
s32 DebugOverlayView::GetPhysicsCharacterMarker(Entity*) { return 0; }
void DebugOverlayView::ListAnimations(Entity*, std::vector<DebugAnimationEntry>&) {}
bool DebugOverlayView::IsRigidBodyActive(Entity*) { return false; }
bool DebugOverlayView::IsOnLocalPlayerTeam(Entity*) { return false; }
void DebugOverlayView::GetScreenSize(f32& width, f32& height) { GetDisplaySize(&width, &height); }
bool DebugOverlayView::HasComponent(Entity* entity, s32 slot) {
  // The slot is checked against the range before the cast, so callers may pass any number and get
  // false for a bad one.
  return entity != nullptr && slot >= 0 && slot < kSLOT_Count && entity->GetCachedComponent(EntitySlot(slot)) != nullptr;
}

// Only the pointer is kept and nothing here deletes it, so a view must outlive its use or be
// replaced by null first.
void SetDebugOverlayView(DebugOverlayView* view) { g_overlayView = view != nullptr ? view : &g_defaultOverlayView; }
DebugOverlayView& GetDebugOverlayView() { return *g_overlayView; }

// --- text and placement ------------------------------------------------------

std::string BuildDebugOverlayText(Entity* entity, const DebugOverlaySettings& settings, DebugOverlayView& view) {
  std::string text;
  CoTransform* transform = OverlayTransform(entity);
  // An entity without a transform gives an empty text, whatever other components it has.
  if (entity == nullptr || transform == nullptr) return text;
  const bool physics = view.HasComponent(entity, kSLOT_Physics);
  if (settings.showLocation) {
    const vec3 position = transform->GetWorldPosition();
    OverlayAppendf(text, "L(%9.3f, %9.3f, %9.3f)\n", double(position.x), double(position.y), double(position.z));
    vec3 velocity;
    // The velocity line needs both a physics component and an answer from the view; otherwise the
    // location line stands alone.
    if (physics && view.GetVelocity(entity, velocity)) {
      const f64 length = std::sqrt(f64(velocity.x) * velocity.x + f64(velocity.y) * velocity.y +
                                   f64(velocity.z) * velocity.z);
      OverlayAppendf(text, "V(%9.3f, %9.3f, %9.3f) %9.3f mph", double(velocity.x), double(velocity.y),
                     double(velocity.z), length * kOverlayMilesPerHour);
    }
  }
  if (settings.showController) OverlayAppendState(text, entity, kSLOT_Controller, 'C', view);
  if (settings.showDamageable) OverlayAppendState(text, entity, kSLOT_Damageable, 'D', view);
  if (settings.showNavigation) OverlayAppendState(text, entity, kSLOT_Navigation, 'N', view);
  if (settings.showLocomotion && view.HasComponent(entity, kSLOT_Locomotion))
    view.AppendLocomotionText(entity, text);
  if (settings.showLocation && physics) {
    if (const char* state = view.GetPhysicsStateName(entity)) {
      const s32 marker = view.GetPhysicsCharacterMarker(entity);
      OverlayAppendf(text, "\nP[%s]%s", state, marker == 1 ? "[S]" : marker == 2 ? "[X]" : "");
    }
  }
  if (settings.showAnimations && view.HasComponent(entity, kSLOT_Skeleton)) {
    std::vector<DebugAnimationEntry> animations;
    view.ListAnimations(entity, animations);
    // Only the first animation goes without a line break in front, so it continues on whatever
    // line the text has reached.
    bool first = true;
    for (const DebugAnimationEntry& entry : animations) {
      OverlayAppendf(text, "%s[%2d]: (%.1f)<%.3f> %s", first ? "" : "\n", entry.layer, double(entry.weight),
                     double(entry.time), entry.name.c_str());
      first = false;
    }
  }
  return text;
}

DebugRect PlaceDebugPanel(f32 x, f32 y, f32 textWidth, f32 textHeight, f32 screenWidth, f32 screenHeight) {
  // Rounds the width up to a multiple of 16: 100 becomes 115 & ~15 = 112, while 96 stays 96. The
  // height is kept as it is, without its fraction.
  const s32 width = (s32(std::fabs(textWidth)) + 15) & ~15;
  const s32 height = s32(std::fabs(textHeight));
  DebugRect rect;
  rect.left = s32(x);
  rect.top = s32(y);
  if (rect.left < kOverlayEdge) rect.left = kOverlayEdge;
  if (rect.top < kOverlayEdge) rect.top = kOverlayEdge;
  const s32 maxRight = s32(screenWidth) - kOverlayEdge;
  const s32 maxBottom = s32(screenHeight) - kOverlayEdge;
  // The right and bottom limits come after the left and top ones and so win: a panel too large for
  // the screen may start before the 32-pixel margin. With a 1280-wide screen, x = 1250 and width
  // 112, the right limit is 1248 and the panel moves to 1136.
  if (rect.left + width > maxRight) rect.left = maxRight - width;
  if (rect.top + height > maxBottom) rect.top = maxBottom - height;
  rect.right = rect.left + width;
  rect.bottom = rect.top + height;
  return rect;
}

bool ResolveDebugRectOverlap(DebugRect& rect, const DebugRect& other, s32 captionHeight) {
  // Captures by reference, so the second call tests the rectangle after its move. The comparisons
  // are strict: rectangles that only share an edge do not overlap.
  auto overlaps = [&]() {
    return rect.left < other.right && other.left < rect.right && rect.top < other.bottom && other.top < rect.bottom;
  };
  if (!overlaps()) return false;
  const s32 width = rect.right - rect.left;
  // First tries the place 5 pixels to the left of the other. A rectangle from 100 to 212 against
  // one starting at 150 gets right = 145 and left = 33. If the other starts at 60, left is held at
  // 25, right becomes 137, and the two still overlap across.
  rect.right = other.left - 5;
  rect.left = std::max(25, rect.right - width);
  rect.right = rect.left + width;
  if (overlaps()) {
    const s32 height = rect.bottom - rect.top;
    // Second try: above the other, with room for its caption. With the other's top at 300, a
    // caption of 18 and a height of 32, bottom is 277 and top 245. The left edge from the first
    // try is kept. The result is true because the rectangle moved; it is not a statement that the
    // overlap is gone.
    rect.bottom = other.top - 5 - captionHeight;
    rect.top = std::max(25, rect.bottom - height);
    rect.bottom = rect.top + height;
  }
  return true;
}

// --- overlays ---------------------------------------------------------------------

EntityDebugRenderInfo::~EntityDebugRenderInfo() = default;

LVDebugRenderInfo::LVDebugRenderInfo() = default;

// Deleting the panel also deletes its text control, which the dialog owns.
LVDebugRenderInfo::~LVDebugRenderInfo() { delete m_panel; }

bool LVDebugRenderInfo::IsPanelVisible() const { return m_panel != nullptr && m_panel->visible; }

void LVDebugRenderInfo::HidePanel() {
  if (m_panel != nullptr) m_panel->visible = false;
}

// Works out whether the panel may show, and hides it and stops early if not. Otherwise it creates
// the panel on first need, then refreshes its look, text and rectangle and renders it. The entity
// may have gone since the last frame, so the handle is resolved anew each time and a null result
// leads to hiding.
void LVDebugRenderInfo::Update(f32 dt) {
  const DebugOverlaySettings& settings = GetDebugOverlaySettings();
  DebugOverlayView& view = GetDebugOverlayView();
  Entity* target = entity.Get();
  CoTransform* transform = OverlayTransform(target);
  const bool viewer = view.HasViewer();
  bool inView = false;
  vec3 position;
  if (target != nullptr && transform != nullptr) {
    position = transform->GetWorldPosition();
    Box3 box;
    // Without physics bounds a box of 5 units per side, with its lowest corner at the entity's
    // position, stands in for the visibility test.
    if (!view.GetPhysicsBounds(target, box)) box = Box3(position, position + vec3(5.0f, 5.0f, 5.0f));
    inView = viewer && view.IsBoxVisible(box);
    if (inView && settings.on && settings.mode == 0) view.DrawBox(box);
  }
  bool show = settings.allowed && settings.on && inView;
  // Modes other than 0 narrow the choice to entities with a damageable component, and mode 2
  // further to those on the local player's team.
  if (show && settings.mode != 0) {
    show = view.HasComponent(target, kSLOT_Damageable);
    if (show && settings.mode == 2) show = view.IsOnLocalPlayerTeam(target);
  }
  if (!show) {
    HidePanel();
    return;
  }
  // Created only when the overlay first shows, then kept while hidden, so hiding and showing again
  // allocates no new panel.
  if (m_panel == nullptr) {
    m_panel = new DebugDialog;
    Static* text = AddStaticControl(m_panel);
    ControlColor white;
    if (ControlElement* element = text->Element(0)) {
      element->fontStates[0] = white;
      element->fontCurrent = white;
    }
    text->SetTextColor(white);
    text->SetVisible(true);
  }
  if (settings.mode == 0) {
    m_panel->background = ControlColor{1.0f, 1.0f, 1.0f, 0.8f};
    m_panel->captionShown = true;
  } else {
    m_panel->background = ControlColor{1.0f, 1.0f, 1.0f, 0.0f};
    m_panel->captionShown = false;
  }
  f32 sx = 0.0f;
  f32 sy = 0.0f;
  view.Project(position, sx, sy);
  f32 screenWidth = 0.0f;
  f32 screenHeight = 0.0f;
  view.GetScreenSize(screenWidth, screenHeight);
  // The projected point runs from -1 to 1 on both axes, with y upwards, while the screen's y runs
  // downwards, hence the sign change. On a 1280 x 720 screen (0, 0) gives x = 640 and y = 360 - 30
  // = 330; the 30 pixels lift the panel above the point.
  const f32 x = (sx + 1.0f) * 0.5f * screenWidth;
  const f32 y = (0.5f - sy * 0.5f) * screenHeight - 30.0f;
  // Only mode 0 has text. In the other modes the empty string gives a panel of zero width before
  // placement.
  const std::string text = settings.mode == 0 ? BuildDebugOverlayText(target, settings, view) : std::string();
  f32 width = 0.0f;
  f32 height = 0.0f;
  OverlayMeasureText(text, m_panel->font, width, height);
  rect = PlaceDebugPanel(x, y, width, height, screenWidth, screenHeight);
  // The cast relies on id 2000 belonging to the Static that AddStaticControl put into this panel.
  // Its size follows the placed rectangle, so the width is the rounded one.
  if (auto* control = static_cast<Static*>(m_panel->FindControl(kOverlayPanelId))) {
    control->SetSize(s16(rect.right - rect.left), s16(rect.bottom - rect.top));
    control->SetText(text.c_str());
  }
  m_panel->visible = true;
  // Rendering reads the dialog's x and y, so the new rectangle has to be copied into the panel
  // first.
  ApplyPosition();
  m_panel->Render(dt);
}

void LVDebugRenderInfo::DrawMarker() {
  if (GetDebugOverlaySettings().mode != 0) return;
  Entity* target = entity.Get();
  CoTransform* transform = OverlayTransform(target);
  if (transform == nullptr) return;
  DebugOverlayView& view = GetDebugOverlayView();
  vec3 centre;
  // Falls back to the entity's own position when the view knows no render bounds.
  if (!view.GetRenderBoundsCentre(target, centre)) centre = transform->GetWorldPosition();
  f32 sx = 0.0f;
  f32 sy = 0.0f;
  if (!view.Project(centre, sx, sy)) return;
  f32 screenWidth = 0.0f;
  f32 screenHeight = 0.0f;
  view.GetScreenSize(screenWidth, screenHeight);
  const f32 x = (sx + 1.0f) * 0.5f * screenWidth;
  const f32 y = (0.5f - sy * 0.5f) * screenHeight;
  // The point is the centre, so the 6 x 6 square starts 3 pixels to the left of it and above it.
  view.DrawScreenRect(x - 3.0f, y - 3.0f, 6.0f, 6.0f);
}

void LVDebugRenderInfo::ResolveOverlap(const EntityDebugRenderInfo& other) {
  const s32 caption = m_panel != nullptr ? m_panel->captionHeight : 10;
  // The panel is touched only if the rectangle really moved. Only this overlay gives way; the
  // other one stays put.
  if (ResolveDebugRectOverlap(rect, other.rect, caption)) ApplyPosition();
}

void LVDebugRenderInfo::ApplyPosition() {
  if (m_panel == nullptr) return;
  m_panel->x = rect.left;
  m_panel->y = rect.top;
  m_panel->width = rect.right - rect.left;
  m_panel->height = rect.bottom - rect.top;
}

EntityDebugRenderInfo* MakeLVDebugRenderInfo() { return new LVDebugRenderInfo; }

// --- the list ---------------------------------------------------------------------

DebugRenderList& DebugRenderList::Get() {
  static DebugRenderList list;
  return list;
}

bool DebugRenderList::DefaultGroupTest(Entity* entity, s32 group) {
  if (entity == nullptr) return false;
  auto has = [entity](const char* className) {
    return entity->GetComponentByName(Name::Intern(className, kNAME_Find)) != nullptr;
  };
  // Groups may share entities, except that 2 leaves out what 1 takes by testing for the same
  // controller. Group 8 takes entities that have a transform but no physics component. Numbers
  // without a case, such as 4, 5 and 6, match nothing.
  switch (group) {
    case 0:
      return entity == GetLocalPlayerEntity();
    case 1:
      return has("CoControllerWispPlayer");
    case 2:
      return has("CoPhysicsCharacter") && !has("CoControllerWispPlayer");
    case 3:
      return has("CoPhysicsVehicle");
    case 7:
      return has("CoPhysicsRigidBody") && GetDebugOverlayView().IsRigidBodyActive(entity);
    case 8:
      return entity->GetCachedComponent(kSLOT_Transform) != nullptr &&
             entity->GetCachedComponent(kSLOT_Physics) == nullptr;
    default:
      return false;
  }
}

bool DebugRenderList::InEnabledGroup(Entity* entity, s32 exceptGroup) const {
  // An `exceptGroup` of -1 equals no group number, so then every enabled group counts. The mask is
  // tested before the group test, which spares the component lookups for groups that are off.
  for (s32 group = 0; group < kGroupCount; ++group)
    if (group != exceptGroup && IsGroupEnabled(group) && m_groupTest(entity, group)) return true;
  return false;
}

void DebugRenderList::AddEntity(Entity* entity, bool forced) {
  if (m_make == nullptr || entity == nullptr) return;
  if (!forced && !InEnabledGroup(entity, -1)) return;
  // Keeps to one overlay per entity: a second request, forced or not, leaves the existing overlay
  // as it is.
  for (EntityDebugRenderInfo* overlay : m_overlays)
    if (overlay->entity.Get() == entity) return;
  EntityDebugRenderInfo* made = m_make();
  if (made == nullptr) return;
  made->entity.Assign(entity);
  made->forced = forced;
  made->SetEntityHook(entity);
  // Reuses the first place whose entity no longer resolves, so the list does not grow while there
  // are vacated places. The loop variable is a reference to the stored pointer, which lets the new
  // overlay replace the old one in the array.
  for (EntityDebugRenderInfo*& overlay : m_overlays) {
    if (overlay->entity.Get() != nullptr) continue;
    delete overlay;
    overlay = made;
    return;
  }
  m_overlays.push_back(made);
}

void DebugRenderList::RemoveEntity(Entity* entity) {
  if (entity == nullptr) return;
  for (EntityDebugRenderInfo* overlay : m_overlays) {
    if (overlay->entity.Get() != entity) continue;
    // Only the handle is let go. The overlay object stays in the list, where its next Update hides
    // the panel and AddEntity may later replace it. Nothing is erased, so the positions of the
    // others do not change.
    overlay->entity.Release();
    return;
  }
}

void DebugRenderList::SetGroupEnabled(s32 group, bool on) {
  // The range check comes first because the number is used as a shift count below. Asking for the
  // state a group already has does nothing, so the table is not scanned again.
  if (group < 0 || group >= kGroupCount || IsGroupEnabled(group) == on) return;
  if (on) {
    // The bit must be set before the scan: AddEntity is called unforced and asks InEnabledGroup,
    // which would turn away entities that belong to this group alone.
    m_groupMask |= 1 << group;
    SimulationManager* manager = SimulationManager::Get();
    SimWorld* world = manager != nullptr ? manager->GetWorld(WORLD_Game) : nullptr;
    // Without a game world the group still stays enabled, and later AddEntity calls will honour
    // it.
    if (world == nullptr) return;
    EntityHandleTable& handles = EntityHandleTable::Get();
    const s32 rows = handles.GetCapacity();
    for (s32 row = 0; row < rows; ++row) {
      Entity* entity = handles.GetEntity(row);
      // Rows may be empty or hold entities of other worlds; both are passed over.
      if (entity != nullptr && entity->GetWorld() == world && m_groupTest(entity, group)) AddEntity(entity, false);
    }
    return;
  }
  m_groupMask &= ~(1 << group);
  for (EntityDebugRenderInfo* overlay : m_overlays) {
    Entity* entity = overlay->entity.Get();
    // Forced overlays do not depend on groups and survive the switch.
    if (entity == nullptr || overlay->forced) continue;
    // An overlay goes only if its entity belongs to this group and no other enabled group still
    // wants it. With groups 2 and 7 on, turning 7 off keeps an entity that is in both.
    if (m_groupTest(entity, group) && !InEnabledGroup(entity, group)) overlay->entity.Release();
  }
}

void DebugRenderList::Clear() {
  for (EntityDebugRenderInfo* overlay : m_overlays) delete overlay;
  m_overlays.clear();
}

void DebugRenderList::Update(f32 dt) {
  // All overlays are updated before the comparisons, so that each rectangle tested below belongs
  // to this frame.
  for (EntityDebugRenderInfo* overlay : m_overlays) overlay->Update(dt);
  for (size_t i = 0; i < m_overlays.size(); ++i) {
    if (!m_overlays[i]->IsPanelVisible()) continue;
    // Each visible panel is compared only with those before it, so the earlier one keeps its place
    // and the later one yields. A panel that has moved goes into the next comparison with its new
    // rectangle.
    for (size_t j = 0; j < i; ++j)
      if (m_overlays[j]->IsPanelVisible()) m_overlays[i]->ResolveOverlap(*m_overlays[j]);
  }
}
