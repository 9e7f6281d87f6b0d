// kwanim: writes the sample data's compiled animation resources: rigs from
// hand-written joint lists (data/AnimSources, below) and clips from
// hand-written keyframes (anim_source.h).
//
// Joint list: one statement a line, blanks between words, "#" starts a
// comment:
//   rig <resource name>                 the rig's name ("Characters/...")
//   joint <name> <parent | -> <x> <y> <z> [<pitch> <yaw> <roll>]
//                                       bind-pose local offset and rotation
//                                       (degrees); parents come first
//   levels <joints> ...                 joints animated per level of detail
//   morph <name>                        a morph channel
//   pair <joint> <joint>                a carried pair of joint indices
// The rig is written as the engine's compiled loose file
// ("<name>.Rig~c": the 64-byte header, the rig header as the extra part and
// the data block as the main part), which kwpack packs as it stands.
//
// Everything is deterministic: the same list writes the same bytes, which a
// test checks against the file kept in data/. Threads: the calling thread;
// the Rig type must be registered (RegisterRigType). Failures: false and a
// one-line reason naming the line.
#pragma once

#include <string>
#include <vector>

#include "core/types.h"

struct RigLayout;

namespace kwanim {

// The joint list of the player character and the rig it makes.
inline constexpr const char* kVessaSource = "AnimSources/Vessa.joints";

bool ParseRigSource(const std::string& text, RigLayout* layout, std::string* rigName, std::string* error);
// The compiled loose file of the rig the layout builds.
bool CompileRig(const RigLayout& layout, const std::string& rigName, std::vector<u8>* file, std::string* error);
// Reads `source` (below the data folder) and gives the file's path below
// the data folder ("<rig name>.Rig~c") and its bytes.
bool BuildRigFile(const std::string& dataFolder, const std::string& source, std::string* path,
                  std::vector<u8>* file, std::string* error);

}  // namespace kwanim
