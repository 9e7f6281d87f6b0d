// SimGamepadTable: the simulation side's gamepads. Inside the simulation
// players read no devices: each of the four worlds has one record per input
// column (player slot), a VirtualGamepad filled once per tick from that
// world's input stream, and optionally the entity that gamepad drives. On
// every tick the bound entity's controller receives its gamepad; the same
// binding routes rumble from an entity to the device of the player who
// drives it. The game world's stream goes through the lockstep gateway; the
// others read the local devices.
//
// One table exists for the program (Get). It is never destroyed: its
// records hold entity references, which must not be released once the
// entity handles are gone at exit, so the program lets them go first
// (Destroy when the simulation shuts down, ClearAll at exit).
// Ownership: the table owns its streams and its records; a record holds a
// counted reference to its entity. Threads: main thread only (the world
// step and the rules run there).
// Failures: a world without a stream is always ready and gets no input;
// Bind refuses (false, nothing changed) a column outside 0 to 15 and an
// entity outside the four worlds; rumble for an entity that is not bound,
// or whose column the stream does not map to a local player, does nothing.
#pragma once

#include <type_traits>

#include "app/input/virtual_gamepad.h"
#include "core/containers/array.h"
#include "core/types.h"
#include "object/entity/entity_ref.h"

class Entity;

class InputMessage;
class InputStream;

// One input column of a world: its gamepad and the entity it drives (none
// when the reference is empty). A new record has a fresh gamepad.
struct SimGamepad {
  VirtualGamepad gamepad;
  EntityRef entity;
};

template <>
struct IsRelocatable<SimGamepad> : std::true_type {};

class SimGamepadTable {
public:
  static constexpr s32 kWorldCount = 4;
  // Columns a binding may name: 0 to kMaxGamepads - 1.
  static constexpr s32 kMaxGamepads = 16;

  static SimGamepadTable& Get();

  // Replaces the world's stream (deleting the old one); takes ownership.
  // A stream replaced while it gives the world's row (its script switched
  // streams) is deleted when it has given it, not under its own feet.
  void SetInputStream(s32 world, InputStream* stream);
  InputStream* GetInputStream(s32 world) const;
  // The world's stream has the next tick's input (true without a stream).
  bool IsInputReady(s32 world) const;
  // One tick: the stream's frame onto the world's gamepads (UnpackRow),
  // then for every record in column order its gamepad's Update with `dt`
  // and, when the bound entity is alive and has a controller, the
  // controller's current state and then the controller receive the
  // gamepad.
  void Tick(s32 world, f32 dt);
  // Message c of `row` onto gamepad c: a heartbeat replaces the gamepad's
  // state with the one it carries, a missing message leaves the neutral
  // state. Messages past the table's records are ignored; records past
  // the row keep their state. The row's messages are left to their owner.
  void UnpackRow(s32 world, const Array<InputMessage*>& row);
  // The world's gamepad of `column`; null when there is none.
  VirtualGamepad* GetGamepad(s32 world, s32 column);
  u32 GetGamepadCount(s32 world) const;
  // The entity bound to that column, or null.
  Entity* GetGamepadEntity(s32 world, s32 column);
  // Binds the entity to `column` of its world's table, growing the table
  // to column + 1 records when it is shorter; the record drops the
  // reference it held. False, nothing changed, for a column outside 0 to
  // kMaxGamepads - 1 or an entity without a world.
  bool Bind(Entity* entity, s32 column);
  // The first record of the entity's world bound to it lets it go; nothing
  // when none is.
  void Unbind(Entity* entity);
  // The first column of the entity's world bound to it.
  bool FindColumn(Entity* entity, s32& column);
  // The world's table takes `count` records: new ones are fresh, dropped
  // ones release their entities.
  void Resize(s32 world, u32 count);
  // Simulation shutdown: every world's references released, records freed
  // and stream deleted.
  void Destroy();
  // Program exit: every world's references released and records freed,
  // from the last world to the first. The streams are Destroy's.
  void ClearAll();

  // Rumble reaches the devices only while set (from the settings).
  u8 rumbleEnabled = 0;

private:
  struct WorldTable {
    Array<SimGamepad> records{kMEMTAG_Container};
    InputStream* inputStream = nullptr;
    // The stream giving the row of the tick under way, and whether it was
    // replaced meanwhile (Tick deletes it once it returns).
    InputStream* readingStream = nullptr;
    bool readingStreamDropped = false;
  };
  // Deletes a stream the world no longer holds, or leaves that to Tick
  // when it is the one giving the row.
  static void DropStream(WorldTable& table, InputStream* stream);
  // The world table of an entity, or null when it is in none of the four.
  WorldTable* TableOf(Entity* entity);

  WorldTable m_worlds[kWorldCount];
};

// Rumble on the device of the player whose gamepad drives `entity`: nothing
// without an entity, while rumble is disabled, for an entity bound to no
// column or a column its world's stream maps to no local player. The device
// takes the strengths (0-1), the duration (seconds) and the priority unless
// a rumble of higher priority runs, and applies its rumble either way.
void StartRumble(Entity* entity, f32 low, f32 high, f32 duration, f32 priority);
// Pauses or resumes the rumble of that player's device (the same look-up).
void SetRumblePaused(Entity* entity, bool paused);
