// EffectManager: the global owner of the running visual effects.
//
// Effects have no events yet: the manager keeps an instance for every
// effect it starts (EffectInstance, behind a weak handle into its pool),
// ends released instances on its next update, and remembers the last
// effect it was asked to play (and how many) so that callers can be
// checked until effects draw.
//
// Lifetime: one global manager (memory tag Effect), made by
// CreateEffectManager during start-up and destroyed by
// DestroyEffectManager at shutdown; EffectManager::Get() is null outside.
// Besides the instances the manager keeps the instance table (instances by
// a 64-bit key), which the end of a level empties and keeps at 8,192
// buckets (ClearEffectInstanceTable), and the effects time scale the game
// world's step multiplies its step length with (1.0 unless changed).
//
// Threads: main thread. Failures: creating a second manager gives null.
#pragma once

#include <cstddef>

#include "core/containers/array.h"
#include "core/containers/handle_pool.h"
#include "core/containers/hash_table.h"
#include "core/containers/rs_ref.h"
#include "core/math/quat.h"
#include "core/math/vector.h"
#include "core/types.h"

class Effect;
class EffectInstance;
class Entity;

// The arguments of one PlayEffect call.
struct PlayedEffect {
  s32 effect;  // resource handle
  vec3 position;
  f32 scale;
  quat rotation;
  s32 worldId;
  Entity* owner;
  s32 attachment;
  f32 rate;
  u32 flags;
};

class EffectManager {
public:
  static EffectManager* Get();

  EffectManager();
  // Destroys every instance still running.
  ~EffectManager();
  EffectManager(const EffectManager&) = delete;
  EffectManager& operator=(const EffectManager&) = delete;

  // A new running instance of the effect; `out` receives its handle.
  EffectInstance* StartInstance(PoolHandle& out, RsRef<Effect> effect, const vec3& position, f32 scale,
                                const quat& rotation, s32 worldId, Entity* owner);
  // The running instance of a handle of this manager, or null.
  EffectInstance* Resolve(const PoolHandle& handle) const;
  // Frees the handle's slot; the instance runs on when it is released
  // (until it ends) and is destroyed now otherwise.
  void StopInstance(const PoolHandle& handle, bool release);
  // Ends the instance at once, as its events finishing would.
  void EndInstance(const PoolHandle& handle);
  // Ends every released instance (they have no events left to finish).
  void Update(f32 dt);
  // Stops and deletes every running effect.
  void StopAll();
  // Instances alive, released ones included.
  u32 GetInstanceCount() const { return m_instances.Count(); }
  HashTable<u64, EffectInstance*>& GetInstanceTable() { return m_instanceTable; }
  // Empties the instance table; one with fewer than 4,681 buckets gets
  // 8,192.
  void ClearInstanceTable();
  // The steps Update was given, for callers that want to check the scale.
  f32 GetLastUpdateStep() const { return m_lastUpdateStep; }

  static void* operator new(std::size_t size) noexcept;
  static void operator delete(void* block) noexcept;

  void RecordPlay(const PlayedEffect& call) {
    m_lastPlayed = call;
    ++m_playCount;
  }
  // The next StartInstance makes a one-shot instance (PlayEffect's flag).
  void MarkNextOneShot() { m_nextOneShot = true; }
  // The last call; meaningful once GetPlayCount() is above 0.
  const PlayedEffect& GetLastPlayed() const { return m_lastPlayed; }
  u32 GetPlayCount() const { return m_playCount; }

private:
  void Destroy(EffectInstance* instance);

  HandlePool m_pool{kMEMTAG_Effect};
  // Every live instance; a stopped, released one keeps its place here
  // after its slot is freed.
  Array<EffectInstance*> m_instances{kMEMTAG_Effect};
  HashTable<u64, EffectInstance*> m_instanceTable{kMEMTAG_Effect};
  f32 m_lastUpdateStep = 0.0f;
  PlayedEffect m_lastPlayed{};
  u32 m_playCount = 0;
  bool m_nextOneShot = false;
};

// The global manager's ClearInstanceTable; nothing without a manager.
void ClearEffectInstanceTable();

// The effects time scale (1.0 unless changed).
f32 GetEffectsTimeScale();
void SetEffectsTimeScale(f32 scale);

EffectManager* CreateEffectManager();
void DestroyEffectManager();
