// CoFadeOut: fades its entity out and removes it. Made with three times:
// the wait before the fade starts, the length of the fade, and how long the
// entity stays invisible before it is removed. Each update lowers the
// opacity of the entity's render mesh from 1 to 0 over the fade; once all
// three times have passed the entity is marked for removal (once).
//
// Ownership: the entity owns the component. Threads: the thread that steps
// the worlds. Failures: an entity without a render mesh is removed on time
// all the same; negative times count as 0.
#pragma once

#include "object/entity/component.h"

class CoFadeOut : public Component {
public:
  static constexpr const char* kTypeName = "CoFadeOut";
  // "CoFadeOut": parent Component, a factory, tag 40 "Entity".
  static RTTIType* GetStaticType();
  static Array<Attribute*>* GetAttributes();

  CoFadeOut();
  CoFadeOut(f32 delay, f32 fadeTime, f32 removeAfter);
  // Adds a fade-out to the entity; null without an entity.
  static CoFadeOut* Create(class Entity* entity, f32 delay, f32 fadeTime, f32 removeAfter);

  void Update(f32 dt) override;
  // 1 before the fade, 0 after it.
  f32 GetOpacity() const;

  f32 delay = 0.0f;
  f32 fadeTime = 0.0f;
  f32 removeAfter = 0.0f;
  f32 elapsed = 0.0f;
};
