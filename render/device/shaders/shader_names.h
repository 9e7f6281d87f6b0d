// ShaderId and the process-wide shader-name table: every technique name
// gets a small integer id. The 120 built-in names have the fixed ids 0 to
// 119 (kSHADER_ constants below); a name interned later gets the number of
// names in the table plus 120, so the first one after start-up is 240.
//
// Ownership: the predefined records are static; records made later and
// the name texts copied for them live in the table's owned list until
// ShaderNames::Free (shutdown). ReleaseShaderNames (effects released)
// takes them out of the table but keeps them alive, since materials may
// still point at them.
// Threads: every function takes the table's lock; any thread may intern.
// Failures: none; a null or empty text gives null.
#pragma once

#include "core/types.h"

struct ShaderId {
  const char* name;
  u32 id;
};

enum : u32 {
  kSHADER_RenderMesh = 0,
  kSHADER_RenderLight = 2,
  kSHADER_RenderStream = 7,
  kSHADER_ImageCopy = 58,
  kSHADER_ImageClear = 71,
  kSHADER_ImageCubeMapBlend = 72,
  kSHADER_RenderParticleAdvanced = 101,
  kSHADER_RenderParticleNormalAdvanced = 102,
  kSHADER_RenderRibbonAdvanced = 103,
  kSHADER_RenderSkyBox = 115,
  kSHADER_BinkAlpha = 119,
  kSHADER_PredefinedCount = 120,
};

// The record of a name, made when new. A persistent text is kept as it
// is (the caller guarantees it outlives the table); any other is copied.
ShaderId* InternShaderName(const char* text, bool persistent);
// The predefined record of id 0..119 (null beyond).
ShaderId* GetPredefinedShaderId(u32 id);
// The record of a name already in the table, or null; creates nothing.
ShaderId* FindInternedShaderName(const char* text);

namespace ShaderNames {
// Inserts the 120 predefined records (an existing name keeps its slot
// and gets the predefined record).
void AddPredefined();
// Clears the table and inserts the predefined records again.
void Reset();
// Clears the table and frees every owned text and record.
void Free();
// Names in the table.
u32 Count();
}  // namespace ShaderNames
