// Minimal screen controls for developer panels: a dialog holding controls,
// the control base and a static text control.
//
// A control is placed in its dialog's pixels (x, y, width, height) and keeps
// a bounding rectangle derived from them (UpdateRects). Its look comes from
// drawing elements: per-state colours (normal, disabled) and the current
// colours that Render blends towards the state's one, so a colour change
// fades in over a few frames.
//
// Static::Render(dt) blends the first element's current font colour towards
// its state colour by 1 - 0.7^(dt x 30), then draws its text in the bounding
// rectangle: a black shadow one pixel right and down with the current
// alpha, then the text in the current colour, through the scene graph's
// text list (nothing is drawn without a scene graph).
//
// Ownership: a dialog owns its controls. Threads: main thread.
// Failures: none; element indexes beyond the array grow it.
#pragma once

#include <string>
#include <vector>

#include "core/types.h"

class Font;
class DebugDialog;

// Colours are (r, g, b, a) in 0..1.
struct ControlColor {
  f32 r = 1.0f, g = 1.0f, b = 1.0f, a = 1.0f;
};

struct ControlElement {
  s32 fontIndex = 0;
  s32 textureIndex = -1;
  ControlColor fontStates[2];  // normal, disabled
  ControlColor fontCurrent;
  u16 textColor4444 = 0xFFFF;  // the text colour packed 4:4:4:4 (a r g b)

  void Refresh(bool enabled) { fontCurrent = fontStates[enabled ? 0 : 1]; }
};

enum ControlFlag : u32 {
  kCONTROL_Visible = 0x1,
  kCONTROL_MouseOver = 0x2,
  kCONTROL_Focus = 0x4,
  kCONTROL_Enabled = 0x20,
};

enum ControlType : u16 { kCONTROLTYPE_Static = 1 };

class Control {
public:
  Control(DebugDialog* dialog, u16 type);
  virtual ~Control();
  Control(const Control&) = delete;
  Control& operator=(const Control&) = delete;

  virtual bool OnInit() { return true; }
  // Clears mouse-over and focus and refreshes every element's colours.
  virtual void Refresh();
  virtual void Render(f32 dt) { (void)dt; }
  virtual bool CanHaveFocus() const { return false; }
  virtual void OnFocusIn() { m_flags |= kCONTROL_Focus; }
  virtual void OnFocusOut() { m_flags &= ~u32(kCONTROL_Focus); }
  virtual void OnMouseEnter() { m_flags |= kCONTROL_MouseOver; }
  virtual void OnMouseLeave() { m_flags &= ~u32(kCONTROL_MouseOver); }
  // left <= x < right and top <= y < bottom.
  virtual bool ContainsPoint(s32 x, s32 y) const;
  virtual void SetEnabled(bool on);
  virtual bool GetEnabled() const { return (m_flags & kCONTROL_Enabled) != 0; }
  virtual void SetVisible(bool on);
  virtual bool GetVisible() const { return (m_flags & kCONTROL_Visible) != 0; }
  // Grows the element array to the index and copies the element there.
  virtual void SetElement(u32 index, const ControlElement& element);
  // Packs the colour into the first element's 4:4:4:4 text colour.
  virtual void SetTextColor(const ControlColor& color);
  // Bounding rectangle = (x, y, x + width, y + height).
  virtual void UpdateRects();

  void SetLocation(s16 x, s16 y) {
    m_x = x;
    m_y = y;
    UpdateRects();
  }
  void SetSize(s16 width, s16 height) {
    m_width = width;
    m_height = height;
    UpdateRects();
  }
  s16 X() const { return m_x; }
  s16 Y() const { return m_y; }
  s16 Width() const { return m_width; }
  s16 Height() const { return m_height; }
  s32 Id() const { return m_id; }
  void SetId(s32 id) { m_id = id; }
  u16 Type() const { return m_type; }
  u32 Flags() const { return m_flags; }
  DebugDialog* Dialog() const { return m_dialog; }
  ControlElement* Element(u32 index) { return index < m_elements.size() ? &m_elements[index] : nullptr; }
  u32 ElementCount() const { return u32(m_elements.size()); }
  // Bounding rectangle.
  s16 Left() const { return m_bounds[0]; }
  s16 Top() const { return m_bounds[1]; }
  s16 Right() const { return m_bounds[2]; }
  s16 Bottom() const { return m_bounds[3]; }

protected:
  DebugDialog* m_dialog;
  u32 m_index = 0;
  s16 m_x = 0, m_y = 0, m_width = 0, m_height = 0;
  std::vector<ControlElement> m_elements;
  s32 m_id = 0;
  s16 m_bounds[4] = {0, 0, 0, 0};
  u16 m_type;
  u32 m_flags = kCONTROL_Visible | kCONTROL_Enabled;

  friend class DebugDialog;
};

class Static : public Control {
public:
  explicit Static(DebugDialog* dialog) : Control(dialog, kCONTROLTYPE_Static) {}
  void Render(f32 dt) override;
  void SetText(const char* text) { m_text = text != nullptr ? text : ""; }
  const std::string& GetText() const { return m_text; }

private:
  std::string m_text;
};

// A dialog: a screen rectangle with an optional caption, a background
// colour, a font and its controls.
class DebugDialog {
public:
  DebugDialog();
  ~DebugDialog();
  DebugDialog(const DebugDialog&) = delete;
  DebugDialog& operator=(const DebugDialog&) = delete;

  Control* AddControl(Control* control);
  Control* FindControl(s32 id) const;
  u32 ControlCount() const { return u32(m_controls.size()); }
  Control* ControlAt(u32 index) const { return m_controls[index]; }
  void Render(f32 dt);

  // The element a new control of a type starts with (one for every type:
  // the panels hold static texts only).
  const ControlElement& DefaultElement(u16 /*type*/) const { return m_defaultElement; }

  const Font* font = nullptr;  // null: the debug font
  s32 x = 0, y = 0, width = 0, height = 0;
  s32 captionHeight = 18;
  bool captionShown = true;
  bool visible = false;
  ControlColor background;

private:
  std::vector<Control*> m_controls;
  ControlElement m_defaultElement;
};

// Appends a Static with id 2000, empty text, the dialog's default element,
// at (0, 0) and 50 x 50.
Static* AddStaticControl(DebugDialog* dialog);

// The blend factor a colour moves by towards its target in dt seconds.
f32 ControlColorBlend(f32 dt);
