// The input configuration resources: ControllerConfig says which
// virtual-gamepad button performs each game action and which stick moves
// and which looks; InputAliases names the placeholders of localised texts
// for those actions and buttons. Both are plain reflected records stored as
// attribute text ("ControllerConfig" / "Ctrls", "InputAliases" / "InpAs")
// and loaded through resource handles by the generic object manager.
//
// RegisterInputResourceTypes registers both types at start-up (calling
// again does nothing). ApplyInputAliases turns a pair
// of them into the alias -> button-name table the text translation uses.
//
// Ownership: objects belong to the instance table's rows. Threads: those
// of the resource loading; ApplyInputAliases on the main thread.
// Failures: unknown enum names in the text are reported by the attribute
// reader and leave their entries as they were.
#pragma once

#include "app/input/input_constants.h"
#include "core/containers/array.h"
#include "core/containers/rs_ref.h"
#include "core/text/name.h"
#include "core/types.h"
#include "object/reflection/type_identity.h"

class Attribute;
struct RsTypeDescriptor;

// Game actions.
enum GameButtonInput : s32 {
  kBI_Map = 0, kBI_Journal, kBI_Interact, kBI_PailBash, kBI_ZuzirezPower, kBI_ChangeZuzirez, kBI_Accept,
  kBI_Cancel, kBI_Count,
};
enum GameStickInput : s32 { kSI_Move = 0, kSI_Look, kSI_Count };

KW_TYPE_NAME(GameButtonInput, "GameButtonInput");
KW_TYPE_NAME(GameStickInput, "GameStickInput");

struct ControllerConfig {
  ControllerConfig();
  static Array<Attribute*>* GetAttributes();

  StickId StickInputs[kSI_Count];      // by kSI_
  ButtonId ButtonInputs[kBI_Count];    // by kBI_
};

struct InputAliasEntry {
  static Array<Attribute*>* GetAttributes();

  Name alias;
  s32 index = 0;
};

template <>
struct IsRelocatable<InputAliasEntry> : std::true_type {};

struct InputAliases {
  InputAliases();
  static Array<Attribute*>* GetAttributes();

  Array<InputAliasEntry> ButtonInputAliases;  // index: kBI_
  Array<InputAliasEntry> StickInputAliases;   // index: kSI_
  Array<InputAliasEntry> ButtonIDAliases;     // index: BUTTON_
  Array<InputAliasEntry> StickIDAliases;      // index: STICK_
};

KW_TYPE_NAME(ControllerConfig, "ControllerConfig");
KW_TYPE_NAME(InputAliasEntry, "InputAliasEntry");
KW_TYPE_NAME(InputAliases, "InputAliases");

template <>
struct RsTypeOf<ControllerConfig> {
  static RsTypeDescriptor* Descriptor();
};
template <>
struct RsTypeOf<InputAliases> {
  static RsTypeDescriptor* Descriptor();
};

void RegisterInputResourceTypes();

// The object of a handle: none for an invalid handle; a loaded row's
// object; otherwise the resource is loaded at once (blocking priority).
ControllerConfig* GetResource(const RsRef<ControllerConfig>& ref);
InputAliases* GetResource(const RsRef<InputAliases>& ref);

// One substitution: a text placeholder and the BUTTON_ name it stands for.
struct InputSubstitution {
  Name alias;
  const char* buttonName;
};
template <>
struct IsRelocatable<InputSubstitution> : std::true_type {};

// Fills `substitutions`: the aliases of the configured game buttons, of the
// configured sticks, of the buttons and of the sticks, in that order; a
// later mapping of an alias replaces the earlier one. Entries left at -1 in
// the config, and values without a button name, map nothing.
void ApplyInputAliases(const InputAliases& aliases, Array<InputSubstitution>& substitutions,
                       const ControllerConfig& config);

// The controller alias table the interface's texts look placeholders up
// in: start-up installs what ApplyInputAliases made (a copy; installing
// again replaces it). FindControllerAlias answers the button name of an
// alias text, or null (unknown text, null, or nothing installed). Main
// thread installs; any thread may look up once start-up is over.
void InstallControllerAliases(const Array<InputSubstitution>& substitutions);
const char* FindControllerAlias(const char* text);
