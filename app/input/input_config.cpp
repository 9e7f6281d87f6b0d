/*
 * Registers the ControllerConfig and InputAliases resource types and turns loaded records of both
 * into a table from alias text to button name. ApplyInputAliases combines the aliases with the
 * current bindings into a list that the caller owns, InstallControllerAliases replaces the global
 * table with that list, and FindControllerAlias searches it. The table is a snapshot: after a
 * binding changes, the first two have to run again before lookups show it. Registration and the
 * attribute lists share one guarded enum set-up, so either may come first.
 */
#include "app/input/input_config.h"

#include <cstring>
#include <vector>

#include "core/text/data_stream.h"
#include "object/reflection/enum_kinds.h"
#include "object/reflection/record_resource_text.h"
#include "object/reflection/typed_attribute.h"
#include "object/values/record_value_kinds.h"
#include "resource/instances/rs_instance_mgr.h"
#include "resource/instances/rs_loading.h"
#include "resource/types/rs_descriptor_registry.h"
#include "resource/types/rs_object_manager.h"

namespace {

RsObjectManager<ControllerConfig> g_controllerConfigManager;
RsObjectManager<InputAliases> g_inputAliasesManager;

// The installed alias table, by the FNV-1a hash of the alias text.
struct ControllerAlias {
  u32 hash;
  Name alias;
  // Only the pointer is kept, so the name must outlive the table.
  const char* buttonName;
};
std::vector<ControllerAlias> g_controllerAliases;

u32 AliasHash(const char* text) {
  // Multiplication wraps at 32 bits, which the hash relies on: "a" gives 0xE40C292C. Bytes are
  // read as unsigned so that characters above 127 hash alike whether or not plain char is signed.
  u32 hash = 2166136261u;
  for (const unsigned char* c = reinterpret_cast<const unsigned char*>(text); *c != 0; ++c)
    hash = (hash ^ *c) * 16777619u;
  return hash;
}

// The records' sizes in the stored data's layout (they seed the type
// hashes that key the resource names): ten 32-bit values, and four arrays
// of three 32-bit words.
constexpr u32 kControllerConfigObjectSize = 40;
// A fixed number and not sizeof, because the size of Array in memory may differ from the stored
// layout, and another value here would change the type hash.
constexpr u32 kInputAliasesObjectSize = 48;

RsTypeDescriptor g_controllerConfigDescriptor{"ControllerConfig", "Ctrls",
                                              "Defines a mapping of Inputs to VG Sticks/Buttons.",
                                              kControllerConfigObjectSize, kRSC_Game, 0, 1, kRSK_Text,
                                              &g_controllerConfigManager};
RsTypeDescriptor g_inputAliasesDescriptor{"InputAliases", "InpAs", "Maps strings to inputs for text substitution.",
                                          kInputAliasesObjectSize, kRSC_Game, 0, 1, kRSK_Text,
                                          &g_inputAliasesManager};

void RegisterGameInputEnums() {
  static bool registered = false;
  if (registered) return;
  registered = true;
  // A name's position is its enum value, so this order must follow GameButtonInput. If kBI_Count
  // grew without a new name here, the last entries would be null.
  static const char* const kButtonInputNames[kBI_Count] = {
      "kBI_Map", "kBI_Journal", "kBI_Interact", "kBI_PailBash", "kBI_ZuzirezPower", "kBI_ChangeZuzirez",
      "kBI_Accept", "kBI_Cancel"};
  for (s32 i = 0; i < kBI_Count; ++i) EnumRegistry::Register(EnumKeyOf<GameButtonInput>(), kButtonInputNames[i], i);
  EnumRegistry::Register(EnumKeyOf<GameStickInput>(), "kSI_Move", kSI_Move);
  EnumRegistry::Register(EnumKeyOf<GameStickInput>(), "kSI_Look", kSI_Look);
  RegisterInputEnums();
}

template <class T>
T* LoadInputResource(s32 handle, RsTypeDescriptor* descriptor) {
  // Bit 0 must be set for the handle to be used, and the index sits above the low four bits: 0x51
  // passes the test and gives index 5. The cast to u32 keeps the shift from copying a sign bit
  // into the index.
  if ((handle & 1) == 0) return nullptr;
  Rs_InstanceMgr* table = Rs_InstanceMgr::Get();
  if (table == nullptr) return nullptr;
  // The cast is unchecked, so the descriptor passed in must be the one that belongs to T, as in
  // the two GetResource functions.
  return static_cast<T*>(
      GetResourceInstance(table, u32(handle) >> 4, descriptor, kRsPriority_Blocking, false, true, false));
}

void AddInputSubstitution(Array<InputSubstitution>& table, const Name& alias, s32 value) {
  // Values outside the range, and values for which there is no name, add nothing and leave an
  // existing entry for the alias as it was.
  const char* name = value >= 0 && value < BUTTON_Backslash ? GetButtonName(value) : nullptr;
  if (name == nullptr) return;
  for (InputSubstitution& entry : table)
    if (entry.alias == alias) {
      // An alias occurs once in the list and the latest name wins, so the order of the passes in
      // ApplyInputAliases decides between records that share an alias.
      entry.buttonName = name;
      return;
    }
  table.PushBack(InputSubstitution{alias, name});
}

}  // namespace

ControllerConfig::ControllerConfig() {
  // Invalid marks an input as unbound, and ApplyInputAliases skips those; a zero would be taken as
  // a real id.
  for (StickId& stick : StickInputs) stick = STICK_Invalid;
  for (ButtonId& button : ButtonInputs) button = BUTTON_Invalid;
}

Array<Attribute*>* ControllerConfig::GetAttributes() {
  return ClassAttributeList<ControllerConfig>([](Array<Attribute*>& list) {
    // Done before the attributes are made, as they refer to these enums by key and the list may be
    // asked for before RegisterInputResourceTypes has run.
    RegisterGameInputEnums();
    AddAttribute(list, new (kMEMTAG_Attribute) ArrayAttribute<StickId>(
                           kSI_Count, "StickInputs", EnumKeyOf<GameStickInput>(),
                           KW_ATTRIBUTE_OFFSET(ControllerConfig, StickInputs)));
    AddAttribute(list, new (kMEMTAG_Attribute) ArrayAttribute<ButtonId>(
                           kBI_Count, "ButtonInputs", EnumKeyOf<GameButtonInput>(),
                           KW_ATTRIBUTE_OFFSET(ControllerConfig, ButtonInputs)));
  });
}

Array<Attribute*>* InputAliasEntry::GetAttributes() {
  return ClassAttributeList<InputAliasEntry>([](Array<Attribute*>& list) {
    AddAttribute(list, new (kMEMTAG_Attribute)
                           ReferenceAttribute<Name>(KW_ATTRIBUTE_OFFSET(InputAliasEntry, alias), "alias"));
    AddAttribute(list, new (kMEMTAG_Attribute)
                           ReferenceAttribute<s32>(KW_ATTRIBUTE_OFFSET(InputAliasEntry, index), "index"));
  });
}

InputAliases::InputAliases()
    : ButtonInputAliases(kMEMTAG_Container),
      StickInputAliases(kMEMTAG_Container),
      ButtonIDAliases(kMEMTAG_Container),
      StickIDAliases(kMEMTAG_Container) {}

Array<Attribute*>* InputAliases::GetAttributes() {
  return ClassAttributeList<InputAliases>([](Array<Attribute*>& list) {
    using Entries = Array<InputAliasEntry>;
    AddAttribute(list, new (kMEMTAG_Attribute) ReferenceAttribute<Entries>(
                           KW_ATTRIBUTE_OFFSET(InputAliases, ButtonInputAliases), "ButtonInputAliases"));
    AddAttribute(list, new (kMEMTAG_Attribute) ReferenceAttribute<Entries>(
                           KW_ATTRIBUTE_OFFSET(InputAliases, StickInputAliases), "StickInputAliases"));
    AddAttribute(list, new (kMEMTAG_Attribute) ReferenceAttribute<Entries>(
                           KW_ATTRIBUTE_OFFSET(InputAliases, ButtonIDAliases), "ButtonIDAliases"));
    AddAttribute(list, new (kMEMTAG_Attribute) ReferenceAttribute<Entries>(
                           KW_ATTRIBUTE_OFFSET(InputAliases, StickIDAliases), "StickIDAliases"));
  });
}

RsTypeDescriptor* RsTypeOf<ControllerConfig>::Descriptor() { return &g_controllerConfigDescriptor; }
RsTypeDescriptor* RsTypeOf<InputAliases>::Descriptor() { return &g_inputAliasesDescriptor; }

void RegisterInputResourceTypes() {
  static bool registered = false;
  if (registered) return;
  registered = true;
  RegisterGameInputEnums();
  // The registry gets the address of the same global descriptor that RsTypeOf and GetResource use,
  // so each type has a single descriptor throughout.
  Rs_DescriptorRegistry::Register(&g_controllerConfigDescriptor, &ControllerConfig::GetAttributes,
                                  &WriteRecordResourceText<ControllerConfig>,
                                  &ReadRecordResourceText<ControllerConfig>);
  Rs_DescriptorRegistry::Register(&g_inputAliasesDescriptor, &InputAliases::GetAttributes,
                                  &WriteRecordResourceText<InputAliases>, &ReadRecordResourceText<InputAliases>);
}

ControllerConfig* GetResource(const RsRef<ControllerConfig>& ref) {
  return LoadInputResource<ControllerConfig>(ref.Handle(), &g_controllerConfigDescriptor);
}

InputAliases* GetResource(const RsRef<InputAliases>& ref) {
  return LoadInputResource<InputAliases>(ref.Handle(), &g_inputAliasesDescriptor);
}

// The list is added to and not cleared, so entries from an earlier call stay unless an alias is
// met again. The first two loops go from action to bound input: an alias with index 2 gets the
// name of whatever ButtonInputs[2] holds. The last two take the index as the input id itself, so
// they do not depend on config, and because they run later they override the first two for a
// shared alias.
void ApplyInputAliases(const InputAliases& aliases, Array<InputSubstitution>& substitutions,
                       const ControllerConfig& config) {
  for (s32 i = 0; i < kBI_Count; ++i) {
    // An unbound action produces no entry, so its alias is not found later unless another record
    // or an earlier call supplied it.
    if (config.ButtonInputs[i] == BUTTON_Invalid) continue;
    for (const InputAliasEntry& entry : aliases.ButtonInputAliases)
      if (entry.index == i) AddInputSubstitution(substitutions, entry.alias, config.ButtonInputs[i]);
  }
  for (s32 j = 0; j < kSI_Count; ++j) {
    if (config.StickInputs[j] == STICK_Invalid) continue;
    for (const InputAliasEntry& entry : aliases.StickInputAliases)
      if (entry.index == j) AddInputSubstitution(substitutions, entry.alias, config.StickInputs[j]);
  }
  for (s32 v = 0; v < BUTTON_Count; ++v)
    for (const InputAliasEntry& entry : aliases.ButtonIDAliases)
      if (entry.index == v) AddInputSubstitution(substitutions, entry.alias, v);
  for (s32 v = 0; v < STICK_Count; ++v)
    for (const InputAliasEntry& entry : aliases.StickIDAliases)
      if (entry.index == v) AddInputSubstitution(substitutions, entry.alias, v);
}

void InstallControllerAliases(const Array<InputSubstitution>& substitutions) {
  // The old table is dropped as a whole, so aliases missing from the new list stop resolving.
  // Names already handed out by FindControllerAlias do not point into this vector and are not
  // affected by the clearing.
  g_controllerAliases.clear();
  for (const InputSubstitution& entry : substitutions)
    if (!entry.alias.IsEmpty() && entry.buttonName != nullptr)
      g_controllerAliases.push_back(ControllerAlias{AliasHash(entry.alias.Text()), entry.alias, entry.buttonName});
}

const char* FindControllerAlias(const char* text) {
  if (text == nullptr) return nullptr;
  const u32 hash = AliasHash(text);
  // The integer compare rules out nearly every entry cheaply, and strcmp then settles the case of
  // two texts with the same hash. The match is exact, including upper and lower case.
  for (const ControllerAlias& entry : g_controllerAliases)
    if (entry.hash == hash && std::strcmp(entry.alias.Text(), text) == 0) return entry.buttonName;
  return nullptr;
}
