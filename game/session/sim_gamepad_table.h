// SimGamepadTable: the simulation side's gamepads. Inside the simulation
// players read no devices: each world has one VirtualGamepad per input
// column (player slot), filled once per tick from that world's input
// stream. The game world's stream goes through the lockstep gateway; the
// others read the local devices.
//
// One table exists for the program (Get); the session manager installs its
// streams when a game starts and clears them when it ends.
// Ownership: the table owns its streams. Threads: main thread only.
// Failures: a world without a stream is always ready and gets no input.
#pragma once

#include <vector>

#include "app/input/virtual_gamepad.h"
#include "core/containers/array.h"
#include "core/types.h"
#include "object/entity/entity_ref.h"

class Entity;

class InputMessage;
class InputStream;

class SimGamepadTable {
public:
  static constexpr s32 kWorldCount = 4;

  static SimGamepadTable& Get();

  // Replaces the world's stream (deleting the old one); takes ownership.
  void SetInputStream(s32 world, InputStream* stream);
  InputStream* GetInputStream(s32 world) const;
  // The world's stream has the next tick's input (true without a stream).
  bool IsInputReady(s32 world) const;
  // One tick: the stream's row onto the world's gamepads, then every
  // gamepad's Update with `dt`.
  void Tick(s32 world, f32 dt);
  // Each heartbeat of `row` onto the gamepad of its column (a cleared state
  // for a missing one); the table grows to the row's width. The row's
  // messages are left to their owner.
  void UnpackRow(s32 world, const Array<InputMessage*>& row);
  // The world's gamepad of `column`; null when there is none.
  VirtualGamepad* GetGamepad(s32 world, s32 column);
  u32 GetGamepadCount(s32 world) const;
  // Makes the entity the one driven by the world's gamepad `index`,
  // growing the world's gamepads to index + 1; false (nothing changed) for
  // an index outside 0 to kMaxGamepads - 1 or a world out of range.
  static constexpr s32 kMaxGamepads = 16;
  bool SetGamepadEntity(s32 world, s32 index, Entity* entity);
  // The entity of that gamepad, or null.
  Entity* GetGamepadEntity(s32 world, s32 index);
  // Binds the entity to `column` of its world's table (growing the table to
  // column + 1 records); false, nothing changed, for a column outside 0 to
  // kMaxGamepads - 1 or an entity without a world.
  bool Bind(Entity* entity, s32 column);
  // The record bound to the entity lets it go; nothing when none is.
  void Unbind(Entity* entity);
  // The first column of the entity's world bound to it.
  bool FindColumn(Entity* entity, s32& column);
  // Deletes every stream and empties every world's gamepads.
  void Clear();

private:
  struct WorldInput {
    Array<VirtualGamepad> gamepads{61};
    // Made on first use and freed by Clear only: references must not be
    // released after the entity handles are gone at exit.
    std::vector<EntityRef>* entities = nullptr;
    InputStream* stream = nullptr;
  };
  WorldInput m_worlds[kWorldCount];
};
