// kwanim's animation sources: hand-written keyframes of one clip, turned
// into a compiled animation resource ("<name>.Anim~c": the 64-byte header,
// the control part as the extra part, the clip image or nothing as the
// main part).
//
// Source: one statement a line, blanks between words, "#" starts a comment:
//   anim <resource name>                the resource's name ("Characters/...")
//   joints <joint list>                 the rig's joint list (below the data
//                                       folder); every joint is a channel
//   form compressed | uncompressed
//   rate <frames per second>            length <seconds>
//   rot <time> <joint> <pitch> <yaw> <roll>
//                                       a rotation key (degrees) on top of
//                                       the joint's bind rotation
//   pos <time> <joint> <x> <y> <z>      a key offset from the bind position
//   root <time> <x> <y> <z> <yaw>       a root-motion key (metres, degrees)
//   window <start> <end>                a loop window (seconds)
//   event <time> <object text>          an event on the timeline, as the
//                                       engine's object text (in time
//                                       order; the resources it names
//                                       keep their names)
// Between keys a channel is interpolated linearly (the angles as numbers),
// before the first and after the last it holds; a joint without keys keeps
// its bind pose. The resource's 64-bit value is the source text's 64-bit
// FNV-1a hash, its vector the root's travel over the clip, the fourth
// value that travel's length and the turn rate the root's yaw over the
// clip per second (radians).
//
// Deterministic: the same source writes the same bytes. Threads: the
// caller's; AnimResource, Rig and the event classes must be registered.
// Failures: false and a one-line reason naming the line.
#pragma once

#include <string>
#include <vector>

#include "core/types.h"

namespace kwanim {

// The player character's clips.
inline constexpr const char* kVessaClipSources[] = {
    "AnimSources/Vessa/Walk.clip", "AnimSources/Vessa/Run.clip",   "AnimSources/Vessa/Idle.clip",
    "AnimSources/Vessa/Greet.clip", "AnimSources/Vessa/TPose.clip",
    "AnimSources/Vessa/Jog.clip",
    "AnimSources/Vessa/Stretch.clip", "AnimSources/Vessa/Look.clip",
};

// Reads `source` (below the data folder) and gives the file's path below
// the data folder ("<anim name>.Anim~c") and its bytes.
bool BuildAnimFile(const std::string& dataFolder, const std::string& source, std::string* path,
                   std::vector<u8>* file, std::string* error);

}  // namespace kwanim
