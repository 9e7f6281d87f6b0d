#include "game/session/sim_gamepad_table.h"

#include <cstring>

#include "net/lockstep/input_message.h"
#include "net/lockstep/input_stream.h"

SimGamepadTable& SimGamepadTable::Get() {
  static SimGamepadTable table;
  return table;
}

void SimGamepadTable::SetInputStream(s32 world, InputStream* stream) {
  if (world < 0 || world >= kWorldCount) {
    delete stream;
    return;
  }
  delete m_worlds[world].stream;
  m_worlds[world].stream = stream;
}

InputStream* SimGamepadTable::GetInputStream(s32 world) const {
  return world >= 0 && world < kWorldCount ? m_worlds[world].stream : nullptr;
}

bool SimGamepadTable::IsInputReady(s32 world) const {
  InputStream* stream = GetInputStream(world);
  return stream == nullptr || stream->IsReady();
}

void SimGamepadTable::UnpackRow(s32 world, const Array<InputMessage*>& row) {
  if (world < 0 || world >= kWorldCount) return;
  Array<VirtualGamepad>& pads = m_worlds[world].gamepads;
  if (pads.Count() < row.Count()) {
    const u32 old = pads.Count();
    pads.SetCount(row.Count());
    for (u32 i = old; i < pads.Count(); ++i) pads[i] = VirtualGamepad{};
  }
  for (u32 c = 0; c < row.Count() && c < pads.Count(); ++c) {
    ControllerState state;
    std::memset(&state, 0, sizeof(state));
    const InputMessage* entry = row[c];
    if (entry != nullptr && entry->type == kINPUTMSG_Heartbeat)
      UnpackHeartbeat(state, static_cast<const InputMessage_Heartbeat*>(entry)->packedState);
    // The pad values stay the simulation pad's own: a heartbeat carries none.
    std::memcpy(state.padValues, pads[c].raw.padValues, sizeof(state.padValues));
    pads[c].raw = state;
  }
}

void SimGamepadTable::Tick(s32 world, f32 dt) {
  if (world < 0 || world >= kWorldCount) return;
  WorldInput& input = m_worlds[world];
  if (input.stream != nullptr) {
    Array<InputMessage*> row(kMEMTAG_Container);
    const bool owned = input.stream->GetInputRow(row);
    UnpackRow(world, row);
    if (owned)
      for (InputMessage* entry : row) delete entry;
  }
  for (VirtualGamepad& pad : input.gamepads) pad.Update(dt);
}

VirtualGamepad* SimGamepadTable::GetGamepad(s32 world, s32 column) {
  if (world < 0 || world >= kWorldCount || column < 0 || u32(column) >= m_worlds[world].gamepads.Count()) return nullptr;
  return &m_worlds[world].gamepads[u32(column)];
}

u32 SimGamepadTable::GetGamepadCount(s32 world) const {
  return world >= 0 && world < kWorldCount ? m_worlds[world].gamepads.Count() : 0;
}

bool SimGamepadTable::SetGamepadEntity(s32 world, s32 index, Entity* entity) {
  if (world < 0 || world >= kWorldCount || index < 0 || index >= kMaxGamepads) return false;
  WorldInput& input = m_worlds[world];
  if (input.gamepads.Count() < u32(index) + 1) {
    const u32 old = input.gamepads.Count();
    input.gamepads.SetCount(u32(index) + 1);
    for (u32 i = old; i < input.gamepads.Count(); ++i) input.gamepads[i] = VirtualGamepad{};
  }
  if (input.entities == nullptr) input.entities = new std::vector<EntityRef>;
  if (input.entities->size() < size_t(index) + 1) input.entities->resize(size_t(index) + 1);
  (*input.entities)[size_t(index)].Assign(entity);
  return true;
}

Entity* SimGamepadTable::GetGamepadEntity(s32 world, s32 index) {
  if (world < 0 || world >= kWorldCount || index < 0) return nullptr;
  std::vector<EntityRef>* entities = m_worlds[world].entities;
  if (entities == nullptr || size_t(index) >= entities->size()) return nullptr;
  return (*entities)[size_t(index)].Get();
}

void SimGamepadTable::Clear() {
  for (WorldInput& input : m_worlds) {
    delete input.stream;
    input.stream = nullptr;
    input.gamepads.Free();
    delete input.entities;
    input.entities = nullptr;
  }
}

// Stub bodies: binding by entity comes with its own change.
bool SimGamepadTable::Bind(Entity*, s32) { return false; }
void SimGamepadTable::Unbind(Entity*) {}
bool SimGamepadTable::FindColumn(Entity*, s32& column) {
  column = -1;
  return false;
}
