/*
 * Turns one text source into a compiled animation file. BuildAnimFile drives the steps: the parser
 * fills an AnimSource and the rig it names, MakeClipSource samples the sparse keys into one pose
 * per frame, and a clip encoder turns those into bytes. FillResource then reads the bytes back
 * into a live clip and adds lengths, root motion, windows and events, and the finished resource is
 * serialized into the control and data parts of the file. The rig has to be known before joint
 * keys are read, because they are stored by joint index.
 */
#include "tools/kwanim/anim_source.h"

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <map>
#include <new>
#include <sstream>

#include "anim/clip/compressed_clip.h"
#include "anim/clip/uncompressed_clip.h"
#include "anim/resource/anim_resource.h"
#include "anim/rig_builder.h"
#include "core/containers/array.h"
#include "core/math/scalar.h"
#include "core/text/text_input_data_stream.h"
#include "object/reflection/object_kinds.h"
#include "object/stream/byte_stream.h"
#include "object/stream/endian_stream.h"
#include "resource/loose/compiled_file.h"
#include "resource/types/rs_type_descriptor.h"
#include "tools/kwanim/clip_encoder.h"
#include "tools/kwanim/kwanim.h"
#include "tools/kwanim/source_text.h"
#include "tools/kwpack/compile_reference_hooks.h"

namespace kwanim {

namespace {

// Keys of one channel by time: up to four numbers each.
using Keys = std::map<f32, vec4>;

// Finds the first key at or after t and blends from the one before it. With keys 10 at 0 s and 30
// at 2 s, t = 0.5 gives u = 0.25 and so 15. Times outside the keys hold the nearest end. The map
// must not be empty, since begin() would then be dereferenced as end(); callers check first. Map
// keys are distinct, so the divisor is not zero.
vec4 SampleKeys(const Keys& keys, f32 t) {
  auto after = keys.lower_bound(t);
  if (after == keys.begin()) return after->second;
  if (after == keys.end()) return std::prev(after)->second;
  auto before = std::prev(after);
  const f32 u = (t - before->first) / (after->first - before->first);
  const vec4& a = before->second;
  const vec4& b = after->second;
  return vec4(a.x + (b.x - a.x) * u, a.y + (b.y - a.y) * u, a.z + (b.z - a.z) * u, a.w + (b.w - a.w) * u);
}

struct AnimEventSource {
  f32 time = 0;
  std::string text;
};

struct AnimSource {
  std::string name;
  std::string joints;
  bool compressed = true;
  f32 rate = 30;
  f32 length = 0;
  // Both vectors are indexed like rig.joints and stay empty until the joints line sizes them. An
  // empty Keys means that the joint keeps its bind value.
  std::vector<Keys> rotations;  // per joint
  std::vector<Keys> positions;
  Keys root;  // x, y, z, yaw
  std::vector<AnimLoopWindow> windows;
  std::vector<AnimEventSource> events;
};

s32 JointIndex(const RigLayout& rig, const std::string& name) {
  for (size_t i = 0; i < rig.joints.size(); ++i)
    if (rig.joints[i].name == name) return s32(i);
  return -1;
}

// Reads the numbers of words[first ...] into `values`.
bool Numbers(const std::vector<std::string>& words, size_t first, f32* values, size_t count) {
  // The word count must match exactly, so a missing or extra number fails the statement. In
  // ParseLine such a line drops through to the final branch and is reported as an unknown
  // statement.
  if (words.size() != first + count) return false;
  for (size_t i = 0; i < count; ++i)
    if (!ParseFloat(words[first + i], &values[i])) return false;
  return true;
}

// Stores one statement in s and returns an empty string, or the reason it was refused. The rig is
// null until a joints line has been read.
std::string ParseLine(const std::vector<std::string>& words, const std::string& line, const RigLayout* rig,
                      AnimSource& s) {
  const std::string& key = words[0];
  f32 v[5] = {};
  if (key == "anim" && words.size() == 2) {
    s.name = words[1];
  } else if (key == "joints" && words.size() == 2) {
    s.joints = words[1];
  } else if (key == "form" && words.size() == 2 && (words[1] == "compressed" || words[1] == "uncompressed")) {
    s.compressed = words[1] == "compressed";
  } else if (key == "rate" && Numbers(words, 1, v, 1) && v[0] > 0) {
    s.rate = v[0];
  } else if (key == "length" && Numbers(words, 1, v, 1) && v[0] >= 0) {
    s.length = v[0];
  } else if ((key == "rot" || key == "pos") && words.size() == 6) {
    if (rig == nullptr) return "keys come after the joints line";
    const s32 joint = JointIndex(*rig, words[2]);
    if (joint < 0) return "unknown joint " + words[2];
    if (!ParseFloat(words[1], &v[0]) || !ParseFloat(words[3], &v[1]) || !ParseFloat(words[4], &v[2]) || !ParseFloat(words[5], &v[3]))
      return "a key wants a time and three numbers";
    Keys& keys = key == "rot" ? s.rotations[size_t(joint)] : s.positions[size_t(joint)];
    // Keys sort themselves by time, so their lines may come in any order; a second key at the same
    // time replaces the first.
    keys[v[0]] = vec4(v[1], v[2], v[3], 0);
  } else if (key == "root" && Numbers(words, 1, v, 5)) {
    s.root[v[0]] = vec4(v[1], v[2], v[3], v[4]);
  } else if (key == "window" && Numbers(words, 1, v, 2) && v[0] <= v[1]) {
    s.windows.push_back({v[0], v[1]});
  } else if (key == "event" && words.size() >= 3 && ParseFloat(words[1], &v[0])) {
    // Takes the object text from the raw line, because the word list has lost its spacing. The
    // search for the time starts behind the keyword: in "event 0.5 Foo a" it finds 0.5 at position
    // 6 and keeps everything from position 9 on.
    const size_t at = line.find(words[1], line.find("event") + 5) + words[1].size();
    s.events.push_back({v[0], line.substr(at)});
  } else {
    return "unknown statement " + key;
  }
  return std::string();
}

bool ParseAnimSource(const std::string& dataFolder, const std::string& text, AnimSource* s, RigLayout* rig,
                     std::string* error) {
  std::istringstream lines(text);
  std::string line;
  bool haveRig = false;
  for (u32 number = 1; std::getline(lines, line); ++number) {
    // The cut comes before any parsing, so an event's object text cannot contain "#" either.
    const size_t hash = line.find('#');
    if (hash != std::string::npos) line.resize(hash);
    const std::vector<std::string> words = StatementWords(line);
    if (words.empty()) continue;
    std::string problem = ParseLine(words, line, haveRig ? rig : nullptr, *s);
    if (problem.empty() && words[0] == "joints") {
      std::string jointText;
      std::string path;
      std::string rigName;
      const bool read = ReadSource(dataFolder, s->joints, &jointText, &path, &problem);
      if (read && !ParseRigSource(jointText, rig, &rigName, &problem)) problem = path + ": " + problem;
      if (problem.empty()) {
        haveRig = true;
        // Gives each joint an empty key map, which makes the index from JointIndex valid in
        // ParseLine. It also drops joint keys read under an earlier joints line.
        s->rotations.assign(rig->joints.size(), Keys());
        s->positions.assign(rig->joints.size(), Keys());
      }
    }
    if (!problem.empty()) return Fail(error, "line " + std::to_string(number) + ": " + problem);
  }
  if (s->name.empty()) return Fail(error, "no anim name");
  if (!haveRig) return Fail(error, "no joints line");
  return true;
}

ClipSource MakeClipSource(const AnimSource& s, const RigLayout& rig) {
  ClipSource clip;
  clip.frameRate = s.rate;
  // The extra frame covers both ends: 1 s at 30 frames a second gives 31 frames, and length 0
  // gives one. A length between frames is rounded, so 0.51 s gives 16 frames ending at 0.5 s while
  // the duration stays 0.51.
  clip.frameCount = u32(std::lround(s.length * s.rate)) + 1;
  clip.duration = s.length;
  clip.joints.resize(rig.joints.size());
  for (size_t j = 0; j < rig.joints.size(); ++j) {
    ClipSource::Joint& joint = clip.joints[j];
    joint.name = rig.joints[j].name;
    const JointTransform& bind = rig.joints[j].bindLocal;
    const vec3 bindPosition(bind.translation.x, bind.translation.y, bind.translation.z);
    for (u32 k = 0; k < clip.frameCount; ++k) {
      const f32 t = f32(k) / s.rate;
      quat rotation = bind.rotation;
      if (!s.rotations[j].empty()) {
        const vec4 e = SampleKeys(s.rotations[j], t);
        // Quaternion products depend on order: the bind rotation is the left factor and the key's
        // turn the right one.
        rotation = quat::Multiply(bind.rotation, quat::FromEulerDegrees(Euler(e.x, e.y, e.z)));
      }
      vec3 position = bindPosition;
      if (!s.positions[j].empty()) {
        const vec4 p = SampleKeys(s.positions[j], t);
        position = position + vec3(p.x, p.y, p.z);
      }
      joint.rotation.push_back(rotation);
      joint.translation.push_back(position);
      joint.scale.push_back(vec3(1, 1, 1));
    }
  }
  if (!s.root.empty()) {
    for (u32 k = 0; k < clip.frameCount; ++k) {
      const vec4 r = SampleKeys(s.root, f32(k) / s.rate);
      clip.rootTranslation.push_back(vec3(r.x, r.y, r.z));
      clip.rootRotation.push_back(quat::FromEulerDegrees(Euler(0, r.w, 0)));
    }
  }
  return clip;
}

u64 Fnv1a64(const std::string& text) {
  u64 h = 0xCBF29CE484222325ull;
  for (unsigned char c : text) {
    // The unsigned char matters: a signed byte of 0x80 or more would be sign-extended and flip the
    // upper bits of the hash too.
    h ^= c;
    h *= 0x100000001B3ull;
  }
  return h;
}

// The clip object of the encoded bytes (the image copied into a block with
// the spare bytes the sampler may read).
SkeletalAnimation* ClipOf(bool compressed, const std::vector<u8>& bytes) {
  if (compressed) {
    u8* block = static_cast<u8*>(MemAlloc(u32(bytes.size()) + kAnimDataSpareBytes, 16, kMEMTAG_AnimData));
    if (block == nullptr) return nullptr;
    std::memcpy(block, bytes.data(), bytes.size());
    std::memset(block + bytes.size(), 0, kAnimDataSpareBytes);
    return CreateCompressedClip(block, u32(bytes.size()), block);
  }
  // Skips the kind word that the uncompressed encoder puts in front of the clip; the compressed
  // image has none.
  MemReader reader(bytes.data() + 4, s32(bytes.size()) - 4);
  EndianStream in(reader, false);
  return ReadUncompressedClip(in);
}

// Builds the resource from the encoded bytes, so a clip that cannot be read back fails here. On
// failure r stays partly filled, and the caller destroys it in either case.
bool FillResource(const AnimSource& s, const std::string& text, const std::vector<u8>& clipBytes,
                  AnimResource& r, std::string* error) {
  r.clip = ClipOf(s.compressed, clipBytes);
  if (r.clip == nullptr) return Fail(error, s.name + ": the encoded clip does not read back");
  r.value = Fnv1a64(text);
  r.jointCount = u8(r.clip->GetJointChannelCount());
  r.tables = static_cast<u8*>(MemAlloc(AnimResource::MorphTableOffset(r.jointCount) + 16, 16, kMEMTAG_AnimData));
  if (r.tables == nullptr) return Fail(error, "out of memory");
  // MakeClipSource writes one channel per rig joint in rig order, so the table maps each index to
  // itself.
  for (u32 j = 0; j < r.jointCount; ++j) r.tables[j] = u8(j);
  r.playLength = s.length;
  r.inverseLength = s.length > 0 ? 1.0f / s.length : 0.0f;
  if (!s.root.empty()) {
    const vec4 first = s.root.begin()->second;
    // Sampled at the clip's end, so root keys beyond the length count only through interpolation.
    // With z 0 at 0 s, z 3 at 2 s and length 1, the travel is 1.5.
    const vec4 last = SampleKeys(s.root, s.length);
    const vec3 travel(last.x - first.x, last.y - first.y, last.z - first.z);
    r.rootMotion[0] = travel.x;
    r.rootMotion[1] = travel.y;
    r.rootMotion[2] = travel.z;
    r.fourthValue = std::sqrt(travel.x * travel.x + travel.y * travel.y + travel.z * travel.z);
    // Yaw is subtracted as a plain number, so 0 to 360 counts as a full turn. 90 degrees over 2 s
    // give about 0.785 radians a second.
    r.turnRate = s.length > 0 ? (last.w - first.w) * Math::kDegToRad / s.length : 0.0f;
  }
  for (const AnimLoopWindow& w : s.windows) r.loopWindows.PushBack(w);
  for (const AnimEventSource& e : s.events) {
    TextInputDataStream input(e.text.c_str(), e.text.size());
    RTTIObject* object = nullptr;
    // The reader may leave an object behind even when it reports errors, so the failure path
    // deletes it; deleting null does nothing.
    if (!ReadObjectOfType(input, object, AnimEvent::GetStaticType()) || input.HasErrors()) {
      delete object;
      return Fail(error, s.name + ": the event at " + std::to_string(e.time) + " does not read");
    }
    r.events.PushBack(AnimEventKey{e.time, static_cast<AnimEvent*>(object)});
  }
  return true;
}

}  // namespace

bool BuildAnimFile(const std::string& dataFolder, const std::string& source, std::string* path,
                   std::vector<u8>* file, std::string* error) {
  std::string text;
  std::string sourcePath;
  if (!ReadSource(dataFolder, source, &text, &sourcePath, error)) return false;
  AnimSource s;
  RigLayout rig;
  std::string problem;
  if (!ParseAnimSource(dataFolder, text, &s, &rig, &problem)) return Fail(error, sourcePath + ": " + problem);
  const ClipSource clip = MakeClipSource(s, rig);
  std::vector<u8> clipBytes;
  const bool encoded = s.compressed ? EncodeCompressedClip(clip, ClipEncoding{}, &clipBytes, &problem)
                                    : EncodeUncompressedClip(clip, 1e-4f, &clipBytes, &problem);
  if (!encoded) return Fail(error, sourcePath + ": " + problem);

  // Event texts name resources (an effect's "@Effects/Spark"): the names
  // must reach the compiled text as written, from reading the events until
  // they are written and destroyed.
  kwpack::CompileReferenceHooks references;
  void* memory = MemNew(sizeof(AnimResource), kMEMTAG_AnimData);
  if (memory == nullptr) return Fail(error, "out of memory");
  AnimResource* resource = new (memory) AnimResource;
  const bool filled = FillResource(s, text, clipBytes, *resource, error);
  Array<u8> control(kMEMTAG_AnimData);
  Array<u8> data(kMEMTAG_AnimData);
  ArrayWriter controlWriter(control);
  ArrayWriter dataWriter(data);
  EndianStream controlStream(controlWriter, false);
  EndianStream dataStream(dataWriter, false);
  const bool written = filled && WriteAnimResource(*resource, controlStream, dataStream);
  // Destroyed before either result is checked, so both failure paths release it. The serialized
  // bytes live on in control and data.
  DestroyAnimResource(resource);
  if (!filled) return false;
  if (!written) return Fail(error, "cannot write the animation " + s.name);

  AssembleCompiledFile(RsTypeOf<AnimResource>::Descriptor(), s.name, control, data, file);
  *path = s.name + ".Anim~c";
  return true;
}

}  // namespace kwanim
