// EffectManager: the one owner of every playing effect (EffectInstance).
//
// PlayEffect (effects/play_effect.h) makes an instance, hands out a weak
// PoolHandle into the manager's pool and appends the instance to the
// active list; Update advances every active instance once per simulation
// tick and deletes the ones that finished; EffectHandle::Stop frees a
// handle at once and ends or releases its instance. The manager counts the
// live instances of each effect (entries stay at zero) and keeps an
// effect's render resources resident while one of its instances lives.
// Effects played during Update wait for the next tick; StopAll ends every
// instance and refuses plays while it runs.
//
// Besides the instances the manager keeps the instance table (instances by
// a 64-bit key), which the end of a level empties and keeps at 8,192
// buckets (ClearEffectInstanceTable), and the effects time scale the game
// world's step multiplies its step length with (1.0 unless changed).
//
// Lifetime: one global manager (memory tag Effect), made by
// EffectManager::Create during start-up and destroyed by
// EffectManager::Destroy at shutdown; EffectManager::Get() is null outside.
// Threads: the game thread; no locks. Failures: a second Create gives null;
// a refused play answers the null handle.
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

// What the manager did since it was made, for the exit report.
struct EffectManagerStats {
  u64 played = 0;    // instances made
  u64 finished = 0;  // instances ended (by their events, a stop or StopAll)
  u64 refused = 0;   // plays answered with the null handle
};

class EffectManager {
public:
  static EffectManager* Get();
  // Makes the global manager; null when one exists or allocation fails.
  static EffectManager* Create();
  // StopAll, then frees the manager and clears the global.
  static void Destroy();

  EffectManager();
  ~EffectManager();
  EffectManager(const EffectManager&) = delete;
  EffectManager& operator=(const EffectManager&) = delete;

  // The instance of a handle of this manager, or null.
  EffectInstance* Resolve(const PoolHandle& handle) const;
  // EffectHandle::Stop's body.
  void Stop(const PoolHandle& handle, bool release);
  // Ends one instance: frees its handle if still held, lowers its effect's
  // play count (releasing the residency at 1 -> 0) and releases its
  // resources. The instance stays in the active list until the next update.
  void Finish(EffectInstance* instance);
  void Update(f32 dt);
  // Ends and deletes every instance; plays are refused meanwhile.
  void StopAll();
  bool IsStoppingAll() const { return m_stoppingAll; }

  // PlayEffect's body (effects/play_effect.h).
  PoolHandle Play(RsRef<Effect> effect, const vec3& position, f32 scale, const quat& rotation, s32 world,
                  Entity* owner, s32 mask, f32 durationScale, bool startNow);

  // Instances not yet deleted (released and finished ones included), in
  // update order.
  u32 GetInstanceCount() const { return m_active.Count(); }
  const Array<EffectInstance*>& GetActive() const { return m_active; }
  // Live instances of the effect (0 for one never played).
  s32 GetPlayCount(RsRef<Effect> effect) const;
  const HashTable<RsRef<Effect>, s32>& GetPlayCounts() const { return m_playCounts; }
  const EffectManagerStats& GetStats() const { return m_stats; }
  const HandlePool& GetPool() const { return m_pool; }
  // Logs what was played, what lives and each played effect's live count
  // (Destroy does, at exit).
  void LogSummary() const;
  // The step the last Update was given.
  f32 GetLastUpdateStep() const { return m_lastUpdateStep; }

  HashTable<u64, EffectInstance*>& GetInstanceTable() { return m_instanceTable; }
  // Empties the instance table; one with fewer than 4,681 buckets gets
  // 8,192.
  void ClearInstanceTable();

  static void* operator new(std::size_t size) noexcept;
  static void operator delete(void* block) noexcept;

private:
  void FreeSlot(EffectInstance* instance);

  HandlePool m_pool{kMEMTAG_Container};
  Array<EffectInstance*> m_active{kMEMTAG_Effect};
  // The list Update walks; swapped with the active one each tick so that
  // a steady tick allocates nothing.
  Array<EffectInstance*> m_taken{kMEMTAG_Effect};
  bool m_stoppingAll = false;
  HashTable<RsRef<Effect>, s32> m_playCounts{kMEMTAG_Container};
  HashTable<u64, EffectInstance*> m_instanceTable{kMEMTAG_Effect};
  f32 m_lastUpdateStep = 0.0f;
  EffectManagerStats m_stats;
};

// The global manager's ClearInstanceTable; nothing without a manager.
void ClearEffectInstanceTable();

// The effects time scale (1.0 unless changed).
f32 GetEffectsTimeScale();
void SetEffectsTimeScale(f32 scale);
