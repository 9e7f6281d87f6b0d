/*
 * Keeps a table of sound events declared by hand and can turn it into an in-memory kit project of
 * silent sounds. An event's id is its index in one vector that only grows until the reset, so
 * adding events never changes earlier ids. LoadHandMadeSoundEvents works from the table as it
 * stands: it writes a project and a bank, hands both to the kit, then registers each event's
 * properties under the index the kit gave. Events added or changed afterwards need another load to
 * take effect there.
 */
#include "audio/sound_projects.h"

#include <string>
#include <vector>

#include "audio/audio_system.h"
#include "platform/audiokit/audio_kit.h"
#include "platform/audiokit/kit_files.h"

namespace {

struct SoundEventRecord {
  std::string project;
  Name name;
  std::vector<Name> parameters;
  SoundProperties properties;
};

struct SoundProjectState {
  std::vector<SoundEventRecord> events;
};

SoundProjectState& Projects() {
  static SoundProjectState state;
  return state;
}

}  // namespace

// Project and name together identify an event, so one name in two projects gets two ids. For a
// known pair the parameters passed are ignored and the first list stays.
s32 AddSoundEvent(const char* project, const char* event, const char* const* parameters, u32 parameterCount) {
  if (project == nullptr || project[0] == '\0' || event == nullptr || event[0] == '\0') return -1;
  std::vector<SoundEventRecord>& events = Projects().events;
  const Name name = Name::Intern(event, kNAME_Copy);
  for (size_t i = 0; i < events.size(); ++i)
    if (events[i].project == project && events[i].name == name) return s32(i);
  SoundEventRecord record;
  record.project = project;
  record.name = name;
  // The order here fixes the indices: FindSoundEventParameter and the registered Params both use
  // the position in this list.
  for (u32 i = 0; i < parameterCount; ++i) record.parameters.push_back(Name::Intern(parameters[i], kNAME_Copy));
  events.push_back(record);
  return s32(events.size() - 1);
}

// Matches the name alone; if two projects share it, the one added first wins.
s32 FindSoundEvent(const Name& event) {
  if (event.IsEmpty()) return -1;
  const SoundProjectState& state = Projects();
  for (size_t i = 0; i < state.events.size(); ++i)
    if (state.events[i].name == event) return s32(i);
  return -1;
}

namespace {

// The pointer leads into the vector, and a later AddSoundEvent may move the storage, so the
// callers read it at once and hand out copies.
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

// Ids start again at 0 afterwards, so an id kept from before may name a different event.
void ResetSoundProjects() {
  SoundProjectState& state = Projects();
  // Swapped out so that the storage goes too (the memory report at exit).
  std::vector<SoundEventRecord>().swap(state.events);
}

namespace {

// Hand-made sounds are silence at a low rate: small to keep, and their
// length is all that matters.
constexpr u32 kHandMadeRate = 8000;
constexpr f32 kHandMadeDefaultLength = 1.0f;

// At 8000 frames a second, 0.5 s gives 4000 frames. A length too short for one frame gives an
// empty vector and skips the encoder.
std::vector<uint8_t> Silence(f32 seconds) {
  const size_t frames = seconds > 0.0f ? size_t(seconds * f32(kHandMadeRate)) : 0;
  if (frames == 0) return {};
  std::vector<float> samples(frames, 0.0f);
  return audiokit::EncodeFlac(samples.data(), frames, 1, kHandMadeRate);
}

}  // namespace

// Nothing is registered unless the kit has accepted both files and the load.
bool LoadHandMadeSoundEvents() {
  audiokit::EventSystem* kit = GetAudioKit();
  if (kit == nullptr) return false;
  const std::vector<SoundEventRecord>& events = Projects().events;
  audiokit::KitProjectFile project;
  const char* const categories[] = {"FX", "Voice", "music", "UI", "GUI/HUD"};
  for (const char* category : categories) project.categories.push_back({category, 1.0f});
  // Each load is a project of its own, in a folder of its own, so that a
  // later load never meets the banks of an earlier one.
  static u32 loads = 0;
  const std::string folder = "HandMade" + std::to_string(loads++) + "/";
  // The project names its bank by the same string under which the bank is added below, so the two
  // must stay equal.
  project.banks = {folder + "HandMade.fsb"};
  std::vector<std::vector<uint8_t>> sounds;
  for (const SoundEventRecord& record : events) {
    audiokit::KitEventRecord event;
    event.name = record.name.Text();
    event.category = 0;
    // An exact match of the project name picks the category, so "UI" gives 3; any other name stays
    // at 0, "FX". The bound must follow the length of the list above.
    for (s32 c = 0; c < 5; ++c)
      if (record.project == categories[c]) event.category = c;
    // Read before this event's sound is pushed, so event n points at sound n.
    event.subsound = s32(sounds.size());
    const SoundProperties& properties = record.properties;
    event.flags = (properties.Loops ? audiokit::kEventLoops : 0u) | (properties.Is3D ? audiokit::kEvent3D : 0u) |
                  (properties.HeadRelative ? audiokit::kEventHeadRelative : 0u);
    for (const Name& parameter : record.parameters) event.parameters.push_back({parameter.Text(), 0.0f, 1.0f});
    const f32 length = properties.Duration > 0.0f ? properties.Duration : kHandMadeDefaultLength;
    sounds.push_back(Silence(length));
    project.events.push_back(event);
  }
  const std::vector<uint8_t> file = audiokit::WriteProjectFile(project);
  const std::vector<uint8_t> bank = audiokit::WriteBankFile(sounds);
  s32 index = -1;
  const std::string projectFile = folder + "HandMade.fev";
  // Both files have to be known to the kit before Load opens the project by name; the first
  // failure skips the rest.
  if (kit->AddMemoryFile(projectFile.c_str(), file.data(), file.size()) != audiokit::kOk ||
      kit->AddMemoryFile(project.banks[0].c_str(), bank.data(), bank.size()) != audiokit::kOk ||
      kit->Load(projectFile.c_str(), &index) != audiokit::kOk)
    return false;
  for (size_t i = 0; i < events.size(); ++i) {
    // Works on a copy, so the name, id and parameter indices filled in here leave the table's
    // record as it was set.
    SoundProperties properties = events[i].properties;
    properties.Name = events[i].name;
    properties.Id = s32(i);
    for (size_t p = 0; p < events[i].parameters.size(); ++p) properties.Params.Set(events[i].parameters[p], s32(p));
    RegisterSoundProperties(properties, index);
  }
  return true;
}
