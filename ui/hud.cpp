#include "ui/hud.h"

void HUD::SetLineCode(s32 priority, const LineCode& code) {
  if (priority < 0 || priority >= kPriorityCount) return;
  m_lines[priority] = code;
  m_set[priority] = 1;
}

const LineCode& HUD::GetLineCode(s32 priority) const {
  static const LineCode none;
  return priority >= 0 && priority < kPriorityCount && m_set[priority] != 0 ? m_lines[priority] : none;
}

bool HUD::HasLineCode(s32 priority) const {
  return priority >= 0 && priority < kPriorityCount && m_set[priority] != 0;
}

void HUD::ClearLineCodes() {
  for (s32 i = 0; i < kPriorityCount; ++i) {
    m_lines[i] = LineCode();
    m_set[i] = 0;
  }
}
