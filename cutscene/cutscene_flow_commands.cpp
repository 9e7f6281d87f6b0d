/*
 * Commands that change the state of the running cutscene or of the game around it: lighting group
 * choice, the end of the play, console commands and the terrain LOD freeze. Most reach their
 * target through CutsceneHelpers and do nothing without it; the Lua command goes through a sink
 * installed from outside. Lighting groups cooperate through the play's DefaultLightingGroup, which
 * Prepare claims and Start reads and may clear, so Prepare has to run first.
 */
#include "cutscene/cutscene_flow_commands.h"

#include "cutscene/cutscene.h"
#include "cutscene/cutscene_helpers.h"
#include "object/reflection/typed_attribute.h"

namespace {

// Shared by all Lua commands. While it is null their text is dropped, not queued, so it must be
// set before they start.
CutsceneConsoleCommandSink g_consoleSink = nullptr;

Cutscene* CurrentPlay() {
  CutsceneHelpers* helpers = CutsceneHelpers::Get();
  return helpers != nullptr ? helpers->GetCurrentCutscene() : nullptr;
}

// The range 9 to 13 covers tab, line feed, vertical tab, form feed and carriage return.
bool IsTagSeparator(char c) { return c == ',' || c == ' ' || (c >= 9 && c <= 13); }

}  // namespace

void SetCutsceneConsoleCommandSink(CutsceneConsoleCommandSink sink) { g_consoleSink = sink; }

// ---- CcCreateLightingGroup ----------------------------------------------------------------------

void CcCreateLightingGroup::OwnAttributes(Array<Attribute*>& list) {
  using C = CcCreateLightingGroup;
  DescribeCommandAttribute(AddReferenceAttribute<Name>(list, KW_ATTRIBUTE_OFFSET(C, GroupName), "GroupName"),
           "ControllingActor:Name", "Name of group");
  DescribeCommandAttribute(AddReferenceAttribute<String>(list, KW_ATTRIBUTE_OFFSET(C, IncludeTags), "IncludeTags"), "String:String",
           "Comma-separated weather tags that will enable this group, or specify '*' to match all tags");
  DescribeCommandAttribute(AddReferenceAttribute<String>(list, KW_ATTRIBUTE_OFFSET(C, ExcludeTags), "ExcludeTags"), "String:String",
           "Comma-separated weather tags that will disable this group; higher priority than IncludeTags");
  DescribeCommandAttribute(AddReferenceAttribute<bool>(list, KW_ATTRIBUTE_OFFSET(C, DefaultGroup), "DefaultGroup"), "Boolean:bool",
           "If set, this group will be used automatically if no other lighting group is selected");
}

void CcCreateLightingGroup::Prepare() {
  Cutscene* record = CurrentPlay();
  // Zero means no default yet, so the first default group prepared keeps the place and later ones
  // do not replace it.
  if (record != nullptr && DefaultGroup && record->DefaultLightingGroup == 0) record->DefaultLightingGroup = GroupID;
}

// True when at least one token of the list is among the tags. "rain, fog" gives the tokens "rain"
// and "fog", as a run of separators counts as one break. A null or empty list matches nothing.
bool CcCreateLightingGroup::TagsMatch(const char* list, const Array<Name>& tags) {
  if (list == nullptr) return false;
  const char* at = list;
  while (*at != '\0') {
    while (*at != '\0' && IsTagSeparator(*at)) ++at;
    const char* begin = at;
    while (*at != '\0' && !IsTagSeparator(*at)) ++at;
    // Reached when the list ends in separators: no token is left and the outer loop then stops.
    if (at == begin) continue;
    // Looked up only: a token no tag ever interned matches nothing.
    const Name token = Name::Intern(begin, u32(at - begin), kNAME_Find);
    if (token.IsEmpty()) continue;
    for (const Name& tag : tags)
      if (tag == token) return true;
  }
  return false;
}

void CcCreateLightingGroup::Start() {
  Cutscene* play = CurrentPlay();
  CutsceneHelpers* helpers = CutsceneHelpers::Get();
  if (play == nullptr || helpers == nullptr) return;
  Array<Name> tags{kMEMTAG_Container};
  helpers->GetActiveWeatherTags(tags);
  const char* include = IncludeTags.CStr();
  // Only a string that is exactly "*" matches everything; in a longer list, or in ExcludeTags, the
  // star is an ordinary token.
  const bool everything = include != nullptr && include[0] == '*' && include[1] == '\0';
  const bool included = everything || TagsMatch(include, tags);
  const bool excluded = TagsMatch(ExcludeTags.CStr(), tags);
  if (included && !excluded) {
    // The first match retires the default. With default 3 and group 5 matching, the flag of 3
    // becomes false, the default becomes 0 and the flag of 5 becomes true. The order matters when
    // the matching group is itself the default, since its flag must end up true.
    if (play->DefaultLightingGroup != 0) {
      play->SetLightingGroupDisabled(play->DefaultLightingGroup, false);
      play->DefaultLightingGroup = 0;
    }
    play->SetLightingGroupDisabled(GroupID, true);
    return;
  }
  // Without a match the flag is true only while this group is still the default, that is, until
  // another group has matched.
  play->SetLightingGroupDisabled(GroupID, GroupID == play->DefaultLightingGroup);
}

// ---- CcEndCutscene, CcLuaCommand, CcFreezeTerrainLOD --------------------------------------------

void CcEndCutscene::Start() {
  Cutscene* play = CurrentPlay();
  // Only marks the play as finished; one set to play forever ignores the command.
  if (play != nullptr && !play->playForever) play->finished = true;
}

void CcLuaCommand::OwnAttributes(Array<Attribute*>& list) {
  DescribeCommandAttribute(AddReferenceAttribute<String>(list, KW_ATTRIBUTE_OFFSET(CcLuaCommand, LuaCommand), "LuaCommand"),
           "String:String", "The lua command to execute (with parameters and scope)");
}

void CcLuaCommand::Start() {
  const char* text = LuaCommand.CStr();
  if (text == nullptr || text[0] == '\0' || g_consoleSink == nullptr) return;
  g_consoleSink(text);
}

// The freeze lasts until the command is destroyed, not until End. The started check keeps a
// command that never ran from lifting a freeze it did not set.
CcFreezeTerrainLOD::~CcFreezeTerrainLOD() {
  if (!started) return;
  if (CutsceneHelpers* helpers = CutsceneHelpers::Get()) helpers->SetTerrainLODFreeze(false);
}

void CcFreezeTerrainLOD::Start() {
  if (CutsceneHelpers* helpers = CutsceneHelpers::Get()) helpers->SetTerrainLODFreeze(true);
}
