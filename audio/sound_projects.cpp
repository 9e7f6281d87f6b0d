#include "audio/sound_projects.h"

#include <string>
#include <vector>

namespace {

struct SoundProjectState {
  std::vector<std::string> loaded;
  std::vector<std::string> preloaded;
  std::vector<std::string> filtered;
  f32 globals[kAudioGlobalCount] = {1, 1, 1, 1, 1, 1};
  f32 applied[kAudioGlobalCount] = {1, 1, 1, 1, 1, 1};
  u32 applyCount = 0;
};

SoundProjectState& Projects() {
  static SoundProjectState state;
  return state;
}

bool SoundProjectListed(const std::vector<std::string>& list, const char* name) {
  for (const std::string& entry : list)
    if (entry == name) return true;
  return false;
}

}  // namespace

bool PreloadSoundProjectEvents(const char* project) {
  if (project == nullptr || project[0] == '\0') return false;
  Projects().preloaded.emplace_back(project);
  return true;
}

bool LoadSoundProject(const char* project) {
  if (project == nullptr || project[0] == '\0') return false;
  Projects().loaded.emplace_back(project);
  return true;
}

u32 GetLoadedSoundProjectCount() { return u32(Projects().loaded.size()); }

const char* GetLoadedSoundProject(u32 index) {
  return index < Projects().loaded.size() ? Projects().loaded[index].c_str() : "";
}

bool IsSoundProjectEventFilePreloaded(const char* project) {
  return project != nullptr && SoundProjectListed(Projects().preloaded, project);
}

void AddCategoryFilterUnit(const Name& category) {
  if (!category.IsEmpty()) Projects().filtered.emplace_back(category.Text());
}

bool HasCategoryFilterUnit(const Name& category) {
  return !category.IsEmpty() && SoundProjectListed(Projects().filtered, category.Text());
}

void SetAudioGlobals(const f32 values[kAudioGlobalCount]) {
  for (u32 i = 0; i < kAudioGlobalCount; ++i) Projects().globals[i] = values[i];
}

void ApplyAudioGlobals() {
  SoundProjectState& state = Projects();
  for (u32 i = 0; i < kAudioGlobalCount; ++i) state.applied[i] = state.globals[i];
  ++state.applyCount;
}

const f32* GetAppliedAudioGlobals() { return Projects().applied; }

u32 GetAudioGlobalsApplyCount() { return Projects().applyCount; }

void ResetSoundProjects() {
  SoundProjectState& state = Projects();
  // Swapped out so that the storage goes too (the memory report at exit).
  std::vector<std::string>().swap(state.loaded);
  std::vector<std::string>().swap(state.preloaded);
  std::vector<std::string>().swap(state.filtered);
  state.applyCount = 0;
}
