// kwfx: the effect compiler. It reads an effect description (".fx", a
// line-based text beside its GLSL sources) and writes the compiled effect
// file ("bsfd", render/device/shaders/effect_library.h) whose byte-code
// region holds our shader records:
//
//   shader record: 'KWSH', u16 stage (1 vertex, 2 pixel), u16 language
//     (1 = GLSL 3.30), u32 offset of the shared source record, u32 length
//     of the defines, the defines, zero padding to 4 bytes;
//   source record: 'KWSS', u32 length, the GLSL text, padding to 4.
// Equal records share one offset. The defines alias every bound
// parameter to its register ("#define g_vImageClearColor pc[0]") so the
// sources use the variables' own names; a float parameter of several
// registers is indexed by register ("#define g_mModelToCamWorld(i)
// vc[0 + (i)]"), a sampler names its stage's 2D or cube sampler ("kw_s0",
// "kw_c0").
//
// Description lines ('#' starts a comment):
//   sampler <name> <addressU> <addressV> <addressW> <border> <mag> <min>
//           <mip> <lodBias> <maxMipLevel> <maxAnisotropy> <srgb>
//   parameter <name> <bool|float|texture|int> <registers>
//   stateblock <name>         (a named block of render states: the
//                              defaults with the state lines below it,
//                              until the next technique)
//   shader <name> <file>      (the GLSL file a branch's shader name means)
//   technique <name>          (the lines below belong to the last one)
//   vertex <file>   pixel <file>
//   state <word> <value>      (over the default render states)
//   vconst <parameter> <register>   pconst <parameter> <register>
//   texture <parameter> <stage> [cube]
//   define <name> <value>     (a macro both of the technique's shaders
//                              see, so that techniques can share a source)
//   uber                      (the technique is a built-in uber shader:
//                              every permutation is written too)
//
// An uber technique is written as itself and as each of its permutations
// the engine enumerates with optimised shaders (which include those of
// the unoptimised enumeration): the permutation's name ("RenderMesh_Skn_Spc")
// and the base technique's files, states and bindings, each shader
// defined with "#define BRANCH_<suffix> 1" for each of its branches that
// its source names ("BRANCH_Skn"): permutations that differ only in
// branches a source never tests share that shader record.
// The branches' own overrides (uber_shader.h) then apply, branch by branch
// in position order. The technique's own states are its default state
// block: the last branch that names a state block replaces them with that
// stateblock, and then every branch's modifier ("ZFunc = LessEqual",
// "ColorWriteEnable = 0": a state's name, and a number or a comparison's
// name) is set over it, so a depth branch's "ColorWriteEnable = 0" holds
// whatever block a later branch names, and a later "ColorWriteEnable =
// 15" turns colour back on. A branch's vertex or pixel shader name (a
// shader line) replaces the technique's file where the permutation holds
// all of the branch's requirements for that stage and none of its
// exclusions; the last such branch wins.
//
// Failures: CompileEffect returns false with a message naming the line
// (unknown keyword or variable name, unreadable source, bad number, a
// state block or shader defined twice, and at the uber line a state
// block or shader a branch names that the description does not define).
#pragma once

#include <string>
#include <vector>

#include "core/types.h"

// Compiles the description text; `sourceFolder` holds the GLSL files.
bool CompileEffect(const std::string& description, const std::string& sourceFolder, std::vector<u8>& out,
                   std::string& error);

// The shader record's and source record's tags.
constexpr u32 kShaderRecordTag = 0x4853574Bu;  // "KWSH"
constexpr u32 kSourceRecordTag = 0x5353574Bu;  // "KWSS"
constexpr u16 kShaderLanguageGlsl330 = 1;
