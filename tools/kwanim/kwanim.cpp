/*
 * Turns a text joint list into the bytes of a compiled rig file. BuildRigFile drives the steps:
 * ReadSource loads the text, ParseRigSource fills a RigLayout line by line, and CompileRig builds
 * a temporary Rig, serialises it and wraps the result. Each step returns false with a reason, and
 * the first problem stops the run.
 */
#include "tools/kwanim/kwanim.h"

#include "tools/kwanim/source_text.h"

#include <cstdio>
#include <cstdlib>
#include <sstream>

#include "anim/rig.h"
#include "anim/rig_builder.h"
#include "anim/rig_rs_manager.h"
#include "core/containers/array.h"
#include "platform/file_system.h"
#include "resource/loose/compiled_file.h"
#include "resource/loose/compiled_header.h"
#include "resource/loose/content_class.h"
#include "resource/types/rs_type_descriptor.h"

namespace kwanim {

bool Fail(std::string* error, const std::string& text) {
  if (error != nullptr) *error = text;
  return false;
}

// The whole word has to be a number, so "1.5x" fails. The empty test is needed because strtof
// stops at the terminator of an empty word as well. *out is written even on failure.
bool ParseFloat(const std::string& word, f32* out) {
  char* end = nullptr;
  *out = std::strtof(word.c_str(), &end);
  return !word.empty() && end != nullptr && *end == '\0';
}

// The line is taken by value because it is cut at "#", even in the middle of a word. Blank and
// comment lines give an empty list, and a trailing carriage return counts as a blank.
std::vector<std::string> StatementWords(std::string line) {
  const size_t hash = line.find('#');
  if (hash != std::string::npos) line.resize(hash);
  std::istringstream in(line);
  std::vector<std::string> words;
  for (std::string word; in >> word;) words.push_back(word);
  return words;
}

// *path is set before reading, so it is filled in on failure too.
bool ReadSource(const std::string& dataFolder, const std::string& source, std::string* text, std::string* path,
                std::string* error) {
  *path = dataFolder + "/" + source;
  std::vector<u8> bytes;
  if (!plat::ReadWholeFile(path->c_str(), &bytes)) return Fail(error, "cannot read " + *path);
  text->assign(bytes.begin(), bytes.end());
  return true;
}

namespace {

s32 FindJointIndex(const RigLayout& layout, const std::string& name) {
  for (size_t i = 0; i < layout.joints.size(); ++i)
    if (layout.joints[i].name == name) return s32(i);
  return -1;
}

// The joint is appended at the very end, so a rejected statement adds nothing, and a joint cannot
// name itself as parent. Parents therefore have lower indices than their children.
bool ParseJoint(const std::vector<std::string>& words, RigLayout* layout, std::string* problem) {
  if (words.size() != 6 && words.size() != 9) return (*problem = "joint wants a name, a parent and 3 or 6 numbers"), false;
  if (FindJointIndex(*layout, words[1]) >= 0) return (*problem = "joint " + words[1] + " listed twice"), false;
  RigJointLayout joint;
  joint.name = words[1];
  if (words[2] != "-") {
    joint.parent = FindJointIndex(*layout, words[2]);
    if (joint.parent < 0) return (*problem = "parent " + words[2] + " not listed before"), false;
  }
  // With six words the three angles stay zero; words 3 to 5 are the offset and 6 to 8 the angles.
  f32 v[6] = {};
  for (size_t i = 3; i < words.size(); ++i)
    if (!ParseFloat(words[i], &v[i - 3])) return (*problem = "not a number: " + words[i]), false;
  joint.bindLocal.translation = vec4(v[0], v[1], v[2], 1.0f);
  joint.bindLocal.rotation = quat::FromEulerDegrees(Euler(v[3], v[4], v[5]));
  layout->joints.push_back(joint);
  return true;
}

}  // namespace

// Stops at the first bad line and leaves the layout partly filled. A known keyword with a wrong
// word count ends up as an unknown statement, except for joint, which has its own message.
bool ParseRigSource(const std::string& text, RigLayout* layout, std::string* rigName, std::string* error) {
  *layout = RigLayout{};
  rigName->clear();
  std::istringstream lines(text);
  std::string line;
  for (u32 number = 1; std::getline(lines, line); ++number) {
    const std::vector<std::string> words = StatementWords(line);
    if (words.empty()) continue;
    std::string problem;
    const std::string& key = words[0];
    if (key == "rig" && words.size() == 2) {
      *rigName = words[1];
    } else if (key == "joint") {
      // The return value is not needed, since a non-empty problem marks the failure.
      ParseJoint(words, layout, &problem);
    } else if (key == "levels" && words.size() >= 2 && words.size() <= 9) {
      for (size_t i = 1; i < words.size(); ++i) {
        const long count = std::strtol(words[i].c_str(), nullptr, 10);
        if (count < 1 || count > 255) problem = "a level wants 1 to 255 joints";
        layout->levels.push_back(u8(count));
      }
    } else if (key == "morph" && words.size() == 2) {
      layout->morphs.push_back(words[1]);
    } else if (key == "pair" && words.size() == 3) {
      const s32 a = FindJointIndex(*layout, words[1]);
      const s32 b = FindJointIndex(*layout, words[2]);
      if (a < 0 || b < 0) problem = "pair names a joint not listed before";
      // A missing joint's -1 becomes 65535 here, but the problem set above ends the parse before
      // the layout is used.
      layout->pairs.push_back(u16(a));
      layout->pairs.push_back(u16(b));
    } else {
      problem = "unknown statement " + key;
    }
    if (!problem.empty()) return Fail(error, "line " + std::to_string(number) + ": " + problem);
  }
  // Checked after the last line, so the rig statement may stand anywhere in the list.
  if (rigName->empty()) return Fail(error, "no rig name");
  if (layout->joints.empty()) return Fail(error, "no joints");
  return true;
}

bool CompileRig(const RigLayout& layout, const std::string& rigName, std::vector<u8>* file, std::string* error) {
  Rig* rig = BuildRig(layout);
  if (rig == nullptr) return Fail(error, "the joint list does not make a rig: " + rigName);
  Array<u8> header(kMEMTAG_AnimRuntime);
  Array<u8> block(kMEMTAG_AnimRuntime);
  const bool written = WriteRig(*rig, false, header, block);
  // The rig is freed before the result is examined, so both outcomes release it.
  DestroyRig(rig);
  if (!written) return Fail(error, "cannot write the rig " + rigName);
  AssembleCompiledFile(RsTypeOf<Rig>::Descriptor(), rigName, header, block, file);
  return true;
}

bool BuildRigFile(const std::string& dataFolder, const std::string& source, std::string* path,
                  std::vector<u8>* file, std::string* error) {
  std::string text;
  std::string sourcePath;
  if (!ReadSource(dataFolder, source, &text, &sourcePath, error)) return false;
  RigLayout layout;
  std::string rigName;
  // Parse problems go into a local string so that the source path can be put in front of them.
  std::string problem;
  if (!ParseRigSource(text, &layout, &rigName, &problem)) return Fail(error, sourcePath + ": " + problem);
  *path = rigName + ".Rig~c";
  return CompileRig(layout, rigName, file, error);
}

}  // namespace kwanim
