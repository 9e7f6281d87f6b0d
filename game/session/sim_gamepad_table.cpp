#include "game/session/sim_gamepad_table.h"

#include <cstring>
#include <new>

#include "app/input_devices.h"
#include "nav/co_controller.h"
#include "net/lockstep/input_message.h"
#include "net/lockstep/input_stream.h"
#include "object/entity/entity.h"
#include "object/simulation/simulation_world.h"

namespace {

// Storage of the one table; no destructor ever runs over it (see the header).
alignas(SimGamepadTable) unsigned char g_tableStorage[sizeof(SimGamepadTable)];

bool IsWorld(s32 world) { return world >= 0 && world < SimGamepadTable::kWorldCount; }

s32 WorldOf(Entity* entity) {
  SimWorld* world = entity != nullptr ? entity->GetWorld() : nullptr;
  return world != nullptr ? s32(world->GetWorldType()) : -1;
}

// The local player (input device number) whose gamepad drives the entity;
// false when the entity is bound to no column or the stream refuses it.
bool FindRumblePlayer(Entity* entity, s32& player) {
  SimGamepadTable& table = SimGamepadTable::Get();
  s32 column = -1;
  if (!table.FindColumn(entity, column)) return false;
  InputStream* stream = table.GetInputStream(WorldOf(entity));
  return stream != nullptr && stream->GetLocalControllerIndex(player, column);
}

}  // namespace

SimGamepadTable& SimGamepadTable::Get() {
  static SimGamepadTable* const table = ::new (static_cast<void*>(g_tableStorage)) SimGamepadTable;
  return *table;
}

SimGamepadTable::WorldTable* SimGamepadTable::TableOf(Entity* entity) {
  const s32 world = WorldOf(entity);
  return IsWorld(world) ? &m_worlds[world] : nullptr;
}

void SimGamepadTable::SetInputStream(s32 world, InputStream* stream) {
  if (!IsWorld(world)) {
    delete stream;
    return;
  }
  WorldTable& table = m_worlds[world];
  InputStream* old = table.inputStream;
  if (stream == old) return;
  table.inputStream = stream;
  if (stream != nullptr && stream == table.readingStream) table.readingStreamDropped = false;
  DropStream(table, old);
}

void SimGamepadTable::DropStream(WorldTable& table, InputStream* stream) {
  // A stream's own script may replace it while it gives its row: it is
  // deleted once the row is given.
  if (stream != nullptr && stream == table.readingStream)
    table.readingStreamDropped = true;
  else
    delete stream;
}

InputStream* SimGamepadTable::GetInputStream(s32 world) const {
  return IsWorld(world) ? m_worlds[world].inputStream : nullptr;
}

bool SimGamepadTable::IsInputReady(s32 world) const {
  InputStream* stream = GetInputStream(world);
  return stream == nullptr || stream->IsReady();
}

void SimGamepadTable::UnpackRow(s32 world, const Array<InputMessage*>& row) {
  if (!IsWorld(world)) return;
  Array<SimGamepad>& records = m_worlds[world].records;
  // A frame may carry more columns than this world has records: those
  // messages have no gamepad to go to.
  for (u32 c = 0; c < row.Count() && c < records.Count(); ++c) {
    ControllerState state;
    std::memset(&state, 0, sizeof(state));
    const InputMessage* entry = row[c];
    if (entry != nullptr && entry->type == kINPUTMSG_Heartbeat)
      UnpackHeartbeat(state, static_cast<const InputMessage_Heartbeat*>(entry)->packedState);
    VirtualGamepad& pad = records[c].gamepad;
    // The pad values stay the simulation pad's own: a heartbeat carries none.
    std::memcpy(state.padValues, pad.raw.padValues, sizeof(state.padValues));
    pad.raw = state;
  }
}

void SimGamepadTable::Tick(s32 world, f32 dt) {
  if (!IsWorld(world)) return;
  WorldTable& table = m_worlds[world];
  if (table.inputStream != nullptr) {
    Array<InputMessage*> row(kMEMTAG_Container);
    InputStream* stream = table.inputStream;
    table.readingStream = stream;
    const bool owned = stream->GetInputRow(row);
    table.readingStream = nullptr;
    if (table.readingStreamDropped) {
      table.readingStreamDropped = false;
      delete stream;
    }
    UnpackRow(world, row);
    if (owned)
      for (InputMessage* entry : row) delete entry;
  }
  // A controller may bind or resize while it handles its input: the
  // records are looked up again after every call out.
  for (u32 c = 0; c < table.records.Count(); ++c) {
    table.records[c].gamepad.Update(dt);
    Entity* entity = table.records[c].entity.Get();
    CoController* controller = entity != nullptr ? entity->GetComponent<CoController>() : nullptr;
    if (controller == nullptr) continue;
    if (CoController::BaseState* state = controller->GetCurrentState()) state->HandleInput(table.records[c].gamepad);
    if (c < table.records.Count()) controller->HandleInput(table.records[c].gamepad);
  }
}

VirtualGamepad* SimGamepadTable::GetGamepad(s32 world, s32 column) {
  if (!IsWorld(world) || column < 0 || u32(column) >= m_worlds[world].records.Count()) return nullptr;
  return &m_worlds[world].records[u32(column)].gamepad;
}

u32 SimGamepadTable::GetGamepadCount(s32 world) const { return IsWorld(world) ? m_worlds[world].records.Count() : 0; }

Entity* SimGamepadTable::GetGamepadEntity(s32 world, s32 column) {
  if (!IsWorld(world) || column < 0 || u32(column) >= m_worlds[world].records.Count()) return nullptr;
  return m_worlds[world].records[u32(column)].entity.Get();
}

bool SimGamepadTable::Bind(Entity* entity, s32 column) {
  // Columns come from scripts as any number: the table never grows past
  // the columns a match can have.
  if (column < 0 || column >= kMaxGamepads) return false;
  WorldTable* table = TableOf(entity);
  if (table == nullptr) return false;
  if (table->records.Count() < u32(column) + 1) {
    table->records.SetCount(u32(column) + 1);
    if (table->records.Count() < u32(column) + 1) return false;  // no memory
  }
  table->records[u32(column)].entity.Assign(entity);
  return true;
}

void SimGamepadTable::Unbind(Entity* entity) {
  s32 column = -1;
  if (!FindColumn(entity, column)) return;
  TableOf(entity)->records[u32(column)].entity.Release();
}

bool SimGamepadTable::FindColumn(Entity* entity, s32& column) {
  WorldTable* table = TableOf(entity);
  if (table == nullptr) return false;
  const s32 handle = entity->GetHandle();
  if (handle == -1) return false;
  for (u32 c = 0; c < table->records.Count(); ++c) {
    if (table->records[c].entity.GetHandle() != handle) continue;
    column = s32(c);
    return true;
  }
  return false;
}

void SimGamepadTable::Resize(s32 world, u32 count) {
  if (IsWorld(world)) m_worlds[world].records.SetCount(count);
}

void SimGamepadTable::Destroy() {
  for (WorldTable& table : m_worlds) {
    table.records.Free();
    InputStream* stream = table.inputStream;
    table.inputStream = nullptr;
    DropStream(table, stream);
  }
}

void SimGamepadTable::ClearAll() {
  for (s32 world = kWorldCount - 1; world >= 0; --world) m_worlds[world].records.Free();
}

void StartRumble(Entity* entity, f32 low, f32 high, f32 duration, f32 priority) {
  if (entity == nullptr || SimGamepadTable::Get().rumbleEnabled == 0) return;
  s32 player = -1;
  if (FindRumblePlayer(entity, player)) StartPadRumble(player, priority, low, high, duration);
}

void SetRumblePaused(Entity* entity, bool paused) {
  if (entity == nullptr) return;
  s32 player = -1;
  if (FindRumblePlayer(entity, player)) SetPadRumblePaused(player, paused);
}
