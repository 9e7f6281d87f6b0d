/*
 * Keeps and draws simple text controls for developer panels. Location and size feed a 16-bit
 * bounding rectangle relative to the dialog, while the elements hold the colours. A visible dialog
 * passes the frame time to its controls in the order they were added; a static text then fades its
 * current colour and hands a shadow and the text to the scene graph. A control given to AddControl
 * belongs to the dialog, whose destructor deletes it.
 */
#include "app/debug/debug_controls.h"

#include <cmath>

#include "render/scene/scene_graph.h"

namespace {

u16 ControlPackColor4444(const ControlColor& color) {
  auto channel = [](f32 value) -> u16 {
    // Written as a negation so that NaN also gives 0. Other values round to the nearest of 16
    // steps: 0.5 becomes 7.5 + 0.5 = 8.
    if (!(value > 0.0f)) return 0;
    if (value >= 1.0f) return 15;
    return u16(value * 15.0f + 0.5f);
  };
  return u16(channel(color.a) << 12 | channel(color.r) << 8 | channel(color.g) << 4 | channel(color.b));
}

}  // namespace

Control::Control(DebugDialog* dialog, u16 type) : m_dialog(dialog), m_type(type) {}

Control::~Control() = default;

void Control::Refresh() {
  m_flags &= ~u32(kCONTROL_MouseOver | kCONTROL_Focus);
  // Sets the state colour at once, without the fade that Static::Render applies.
  for (ControlElement& element : m_elements) element.Refresh(GetEnabled());
}

bool Control::ContainsPoint(s32 x, s32 y) const {
  return m_bounds[0] <= x && x < m_bounds[2] && m_bounds[1] <= y && y < m_bounds[3];
}

void Control::SetEnabled(bool on) {
  m_flags = on ? (m_flags | kCONTROL_Enabled) : (m_flags & ~u32(kCONTROL_Enabled));
}

void Control::SetVisible(bool on) {
  m_flags = on ? (m_flags | kCONTROL_Visible) : (m_flags & ~u32(kCONTROL_Visible));
}

void Control::SetElement(u32 index, const ControlElement& element) {
  // The index is widened before the addition, so the largest u32 does not wrap to 0. Elements
  // created in between keep their default values.
  if (m_elements.size() <= index) m_elements.resize(size_t(index) + 1);
  m_elements[index] = element;
}

void Control::SetTextColor(const ControlColor& color) {
  if (m_elements.empty()) return;
  m_elements[0].textColor4444 = ControlPackColor4444(color);
}

void Control::UpdateRects() {
  m_bounds[0] = m_x;
  m_bounds[1] = m_y;
  m_bounds[2] = s16(m_x + m_width);
  m_bounds[3] = s16(m_y + m_height);
}

// The power makes the fade independent of the frame rate: 1/30 s gives 0.3, and two steps of 1/60
// s each leave sqrt(0.7) of the distance, together the same 0.7.
f32 ControlColorBlend(f32 dt) { return 1.0f - std::pow(0.7f, dt * 30.0f); }

void Static::Render(f32 dt) {
  if (!GetVisible() || m_elements.empty()) return;
  ControlElement& element = m_elements[0];
  const ControlColor& target = element.fontStates[GetEnabled() ? 0 : 1];
  const f32 blend = ControlColorBlend(dt);
  ControlColor& current = element.fontCurrent;
  current.r += (target.r - current.r) * blend;
  current.g += (target.g - current.g) * blend;
  current.b += (target.b - current.b) * blend;
  current.a += (target.a - current.a) * blend;
  // The colour has already moved by now, so a fade goes on even while there is no scene graph to
  // draw into.
  SceneGraph* scene = SceneGraph::Get();
  if (scene == nullptr) return;
  const Font* font = m_dialog != nullptr ? m_dialog->font : nullptr;
  const f32 x = f32(m_bounds[0] + (m_dialog != nullptr ? m_dialog->x : 0));
  const f32 y = f32(m_bounds[1] + (m_dialog != nullptr ? m_dialog->y : 0));
  const f32 shadow[4] = {0.0f, 0.0f, 0.0f, current.a};
  scene->DrawText(m_text.c_str(), font, shadow, x + 1.0f, y + 1.0f);
  const f32 color[4] = {current.r, current.g, current.b, current.a};
  scene->DrawText(m_text.c_str(), font, color, x, y);
}

DebugDialog::DebugDialog() = default;

DebugDialog::~DebugDialog() {
  for (Control* control : m_controls) delete control;
}

Control* DebugDialog::AddControl(Control* control) {
  control->m_index = u32(m_controls.size());
  m_controls.push_back(control);
  return control;
}

Control* DebugDialog::FindControl(s32 id) const {
  // Ids are not checked for duplicates when controls are added; the first one added wins.
  for (Control* control : m_controls)
    if (control->Id() == id) return control;
  return nullptr;
}

void DebugDialog::Render(f32 dt) {
  if (!visible) return;
  for (Control* control : m_controls) control->Render(dt);
}

Static* AddStaticControl(DebugDialog* dialog) {
  Static* control = new Static(dialog);
  dialog->AddControl(control);
  control->SetId(2000);
  control->SetText("");
  control->SetElement(0, dialog->DefaultElement(kCONTROLTYPE_Static));
  control->SetLocation(0, 0);
  control->SetSize(50, 50);
  return control;
}
