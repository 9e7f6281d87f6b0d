// Uber shaders: a general technique ("RenderMesh", the particle
// techniques, the sky box) compiled as many permutations, one per valid
// combination of optional branches ("_Skn", "_Spc", ...). Each render
// context keeps a table of 120 slots, indexed by built-in ShaderId, of
// which 17 hold the built-in uber shaders; every valid combination of
// each is enumerated once, named (the technique name and the branch
// suffixes in position order), and looked up in the effect library,
// giving a PermutationTable from a 64-bit key (the branches' bits) to a
// compiled-technique index. Before a draw SelectPermutation turns the
// material features mirrored in a DrawState into a key and picks the
// technique.
//
// A permutation the library lacks is entered with index 0, so the draw
// falls back to the base technique; an uber shader whose own technique is
// missing gets no permutations.
//
// Ownership: a UberShaderTable owns its uber shaders and their tables.
// Threads: built on the thread creating the render context, then read by
// the thread drawing with it.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "core/containers/array.h"
#include "core/text/string.h"
#include "core/types.h"
#include "object/reflection/rtti_object.h"
#include "render/device/shaders/shader_vars.h"

class EffectLibrary;
class Texture;
struct ShaderId;

struct ShaderBranchId {
  const char* suffix;
  u32 index;
};
constexpr u32 kShaderBranchCount = 43;
const ShaderBranchId* GetShaderBranchId(u32 index);
// The branch whose suffix equals the text, or null.
const ShaderBranchId* FindShaderBranchId(const char* text);
// The built-in shader name (ids 0..119) equal to the text, or null.
ShaderId* FindShaderId(const char* text);

u32 HashPermutationKey(u64 key);

// A key (64-bit) to a compiled-technique index, open addressing with the
// key's hash; grows to twice its capacity (at least 8) only when no free
// slot is left, as the engine's HashTable does: 1, 8 and 16 slots after 1,
// 8 and 16 keys.
class PermutationTable {
public:
  PermutationTable();
  // False when the key is there already.
  bool Insert(u64 key, s32 technique);
  // The technique of a key, or -1.
  s32 Find(u64 key) const;
  u32 Count() const { return m_count; }
  u32 Capacity() const { return u32(m_slots.size()); }
  // Every (key, technique) pair in slot order.
  std::vector<std::pair<u64, s32>> Entries() const;

private:
  struct Slot {
    u64 key;
    s32 technique;
    bool used;
  };
  void Grow();
  std::vector<Slot> m_slots;
  u32 m_count = 0;
};

// The reflected form: "UberShaderBranch{Branch=_Spc;PerformanceBranch=1;
// PixelShaderRequirements=[_Dep];...}". Branch is read as a suffix; the
// three lists of suffixes OR their known bits into their masks and are
// written as empty lists; the texts are empty where the branch keeps its
// uber shader's default.
class UberShaderBranch : public RTTIObject {
public:
  static constexpr const char* kTypeName = "UberShaderBranch";
  static RTTIType* GetStaticType();
  static Array<Attribute*>* GetAttributes();
  UberShaderBranch() { Type = GetStaticType(); }

  const ShaderBranchId* Branch = nullptr;
  String VertexShader, PixelShader, StateBlock, Schedule, Modifier, ScheduleModifier, VertexFormat;
  bool PerformanceBranch = false;
  u64 _ShaderBranchActivations = 0;
  u64 _ShaderBranchExclusions = 0;
  u64 _VertexShaderRequirements = 0;
  u64 _PixelShaderRequirements = 0;
  u64 _VertexShaderExclusions = 0;
  u64 _PixelShaderExclusions = 0;
  u64 ownBit = 0;

  // Looks the suffix up, ORs its bit into the activations and makes it the
  // own bit; an unknown suffix changes nothing.
  void SetBranch(const char* suffix);
  // ORs the bits of every known suffix of the list into the mask.
  static void AddSuffixes(u64& mask, const Array<String>& suffixes);

  // The reflected accessors.
  String GetBranchText() const;
  void SetBranchText(const String& suffix) { SetBranch(suffix.CStr()); }
  Array<String> GetNoSuffixes() const { return Array<String>(); }
  void SetPixelShaderRequirements(const Array<String>& suffixes) { AddSuffixes(_PixelShaderRequirements, suffixes); }
  void SetVertexShaderExclusions(const Array<String>& suffixes) { AddSuffixes(_VertexShaderExclusions, suffixes); }
  void SetPixelShaderExclusions(const Array<String>& suffixes) { AddSuffixes(_PixelShaderExclusions, suffixes); }
};

// What UberShader's Branches attribute carries: nothing. It is written as
// an empty list and reads (and compiles) any list of UberShaderBranch
// values, keeping none; a value that is no list is reported.
struct UberShaderBranchList {
  static constexpr const char* kTypeName = "Array<UberShaderBranch>";
};

// The reflected form: "UberShader{Shader=RenderMesh;DefaultVertexShader=
// RenderMeshVS;...;Branches=[];}". Shader is read as one of the 120
// built-in names (another text leaves it null).
class UberShader : public RTTIObject {
public:
  static constexpr u32 kMaxBranches = 25;
  static constexpr const char* kTypeName = "UberShader";
  static RTTIType* GetStaticType();
  static Array<Attribute*>* GetAttributes();

  ShaderId* Shader = nullptr;
  String DefaultVertexShader, DefaultPixelShader, DefaultStateBlock, DefaultModifiers, DefaultVertexFormat,
      DefaultSchedule;

  // The reflected accessors.
  String GetShaderText() const;
  void SetShaderText(const String& name);
  UberShaderBranchList GetBranches() const { return {}; }
  void SetBranches(const UberShaderBranchList&) {}

  // Adds a branch at the next position (null when there are 25).
  UberShaderBranch* AddBranch(const char* suffix);
  u32 BranchCount() const { return m_branchCount; }
  UberShaderBranch& Branch(u32 position) { return m_branches[position]; }
  const UberShaderBranch& Branch(u32 position) const { return m_branches[position]; }
  // The branch of a ShaderBranchId index, or null.
  const UberShaderBranch* BranchOfIndex(u32 index) const {
    return index < 64 && m_positions[index] != 0xFF ? &m_branches[m_positions[index]] : nullptr;
  }

  bool IsValidKey(u64 key) const;
  u64 KeyOfPositions(u32 positions) const;
  std::string AppendBranchSuffixes(u32 positions) const;
  // Enumerates from branch position a with the allowed and chosen sets
  // (32-bit masks of positions) into the table; a null library enters
  // index 0 for every key.
  void BuildPermutations(u32 a, u32 allowed, u32 chosen, const EffectLibrary* library);

  PermutationTable table;

private:
  u32 m_branchCount = 0;
  u8 m_positions[64];
  UberShaderBranch m_branches[kMaxBranches];

public:
  UberShader();
};

struct UberShaderTable {
  std::unique_ptr<UberShader> slots[120];
};

// Registers the type records of UberShader and UberShaderBranch (they
// live as long as the process), so that their first render context does
// not have to.
void RegisterUberShaderTypes();

// Fills the 17 built-in uber shaders.
void BuildBuiltinUberShaders(UberShaderTable& table);
// Completes the branch masks; without 0x10 (optimised shaders) every
// compatible performance branch is switched on with every branch.
void CloseBranchMasks(UberShaderTable& table, u32 flags);
void BuildAllPermutations(UberShaderTable& table, const EffectLibrary* library);
void CopyPermutationTables(const UberShaderTable& source, UberShaderTable& table);
void DestroyUberShaders(UberShaderTable& table);

// The compiled technique of the draw's features for a built-in shader id,
// or 0 for none (the technique itself is used). While no mirrored field
// changed since the last choice for the same id, uber shader and default
// normal map (DrawState::selectionCurrent), that choice is returned at
// once; otherwise the key is built from the fields and the table is read
// only when the id or the key differ from the last. `defaultNormalMap` is the
// context's default normal texture, which never counts as a normal map.
s32 SelectPermutationFromFields(u32 shaderId, const Texture* defaultNormalMap, DrawState& state,
                                const UberShader* uber);
inline s32 SelectPermutation(u32 shaderId, const Texture* defaultNormalMap, DrawState& state, const UberShader* uber) {
  // Nothing the rules read has changed since the last choice: the key,
  // and so the technique, are the same.
  if (state.selectionCurrent != 0 && state.selectedShaderId == shaderId && state.selectedUber == uber &&
      state.selectedDefaultNormalMap == defaultNormalMap && uber != nullptr)
    return state.selectedTechnique;
  return SelectPermutationFromFields(shaderId, defaultNormalMap, state, uber);
}
