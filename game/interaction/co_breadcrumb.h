// CoBreadcrumb: the recent path of the entity it sits on, as a ring of 32
// positions holding at most 31 crumbs (head == tail means empty), so that
// followers can walk where the entity walked. A crumb is written once the
// entity has moved more than 0.4 units from the newest one; a jump of more
// than 2 units (a teleport) empties the trail first. The first position
// seen only becomes the reference.
//
// Record "CoBreadcrumb" (parent Component, factory, no attributes).
//
// Ownership: the entity owns the component. Threads: the thread that steps
// the worlds. Failures: without an owner or a transform nothing is
// recorded.
#pragma once

#include "core/containers/array.h"
#include "core/math/vector.h"
#include "object/entity/component.h"

class CoBreadcrumb : public Component {
public:
  static constexpr const char* kTypeName = "CoBreadcrumb";
  static RTTIType* GetStaticType();
  static Array<Attribute*>* GetAttributes();
  static constexpr s32 kRingSize = 32;

  CoBreadcrumb();

  void Update(f32 dt) override;
  // Empties the trail, then runs Update once.
  void Reset();
  // Replaces `out` by the crumbs, oldest first.
  void GetTrail(Array<vec3>& out) const;

  s32 GetHead() const { return m_head; }
  s32 GetTail() const { return m_tail; }

private:
  InlineArray<vec3, kRingSize> m_trail;
  s32 m_head = 0;
  s32 m_tail = 0;
  vec3 m_last;
};
