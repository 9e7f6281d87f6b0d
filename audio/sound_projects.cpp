#include "audio/sound_projects.h"

#include <string>
#include <utility>
#include <vector>

namespace {

struct SoundEventRecord {
  std::string project;
  Name name;
  std::vector<Name> parameters;
  SoundProperties properties;
  // {line code index, seconds}; line -1 is the event's own sound.
  std::vector<std::pair<s32, f32>> lengths;
};

struct SoundProjectState {
  std::vector<SoundEventRecord> events;
};

SoundProjectState& Projects() {
  static SoundProjectState state;
  return state;
}

}  // namespace

s32 AddSoundEvent(const char* project, const char* event, const char* const* parameters, u32 parameterCount) {
  if (project == nullptr || project[0] == '\0' || event == nullptr || event[0] == '\0') return -1;
  std::vector<SoundEventRecord>& events = Projects().events;
  const Name name = Name::Intern(event, kNAME_Copy);
  for (size_t i = 0; i < events.size(); ++i)
    if (events[i].project == project && events[i].name == name) return s32(i);
  SoundEventRecord record;
  record.project = project;
  record.name = name;
  for (u32 i = 0; i < parameterCount; ++i) record.parameters.push_back(Name::Intern(parameters[i], kNAME_Copy));
  events.push_back(record);
  return s32(events.size() - 1);
}

s32 FindSoundEvent(const Name& event) {
  if (event.IsEmpty()) return -1;
  const SoundProjectState& state = Projects();
  for (size_t i = 0; i < state.events.size(); ++i)
    if (state.events[i].name == event) return s32(i);
  return -1;
}

namespace {

const SoundEventRecord* SoundEventOfId(s32 event) {
  const std::vector<SoundEventRecord>& events = Projects().events;
  return event >= 0 && size_t(event) < events.size() ? &events[size_t(event)] : nullptr;
}

}  // namespace

Name GetSoundEventName(s32 event) {
  const SoundEventRecord* record = SoundEventOfId(event);
  return record != nullptr ? record->name : Name();
}

u32 GetSoundEventParameterCount(s32 event) {
  const SoundEventRecord* record = SoundEventOfId(event);
  return record != nullptr ? u32(record->parameters.size()) : 0;
}

s32 FindSoundEventParameter(s32 event, const Name& parameter) {
  const SoundEventRecord* record = SoundEventOfId(event);
  if (record == nullptr || parameter.IsEmpty()) return -1;
  for (size_t i = 0; i < record->parameters.size(); ++i)
    if (record->parameters[i] == parameter) return s32(i);
  return -1;
}

void SetSoundEventProperties(s32 event, const SoundProperties& properties) {
  if (event >= 0 && size_t(event) < Projects().events.size()) Projects().events[size_t(event)].properties = properties;
}

SoundProperties GetSoundEventProperties(s32 event) {
  const SoundEventRecord* record = SoundEventOfId(event);
  return record != nullptr ? record->properties : SoundProperties{};
}

void SetSoundEventLength(s32 event, LineCode line, f32 seconds) {
  if (event < 0 || size_t(event) >= Projects().events.size()) return;
  std::vector<std::pair<s32, f32>>& lengths = Projects().events[size_t(event)].lengths;
  for (std::pair<s32, f32>& entry : lengths)
    if (entry.first == line.Index) {
      entry.second = seconds;
      return;
    }
  lengths.emplace_back(line.Index, seconds);
}

f32 GetSoundEventLength(s32 event, LineCode line) {
  const SoundEventRecord* record = SoundEventOfId(event);
  if (record == nullptr) return -1.0f;
  for (const std::pair<s32, f32>& entry : record->lengths)
    if (entry.first == line.Index) return entry.second;
  return -1.0f;
}

void ResetSoundProjects() {
  SoundProjectState& state = Projects();
  // Swapped out so that the storage goes too (the memory report at exit).
  std::vector<SoundEventRecord>().swap(state.events);
}
