/*
 * Turns a joint list into a Rig in four steps: check the layout, gather the names into one pool,
 * allocate the blocks, then fill them. The sections are filled only after all allocations have
 * succeeded, so the failure path has just memory to give back and hands the part-built rig to
 * DestroyRig. One `ok` flag runs through the allocations and stops the later ones after the first
 * failure. The fill loop goes up by joint index and relies on parents coming first, which the
 * check has established.
 */
#include "anim/rig_builder.h"

#include <cstring>
#include <new>

#include "anim/rig.h"
#include "anim/rig_rs_manager.h"
#include "anim/skeleton_pose.h"
#include "core/memory/memory.h"
#include "core/text/name.h"

namespace {

// The limit of 255 joints keeps the highest index at 254, clear of kRigNoJoint, and lets a joint
// count fit a level's byte.
bool LayoutIsValid(const RigLayout& layout) {
  const size_t joints = layout.joints.size();
  if (joints == 0 || joints > 255 || layout.levels.size() > kRigMaxLevels || layout.pairs.size() % 2 != 0 ||
      layout.extraWords.size() % 8 != 0)
    return false;
  for (size_t i = 0; i < joints; ++i) {
    const s32 parent = layout.joints[i].parent;
    // Joint 0 must have parent −1; a later joint may have −1 or a lower index, so joint 2 accepts
    // −1, 0 or 1.
    if (i == 0 ? parent != -1 : (parent < -1 || parent >= s32(i))) return false;
  }
  // With 5 joints, levels 5, 3, 3 pass, while 3, 5 fails because the second level grows.
  for (size_t i = 0; i < layout.levels.size(); ++i)
    if (layout.levels[i] > joints || (i > 0 && layout.levels[i] > layout.levels[i - 1])) return false;
  return true;
}

// Zero bytes gives null without clearing `ok`, so an empty section does not count as a failure.
void* Section(size_t bytes, bool& ok) {
  if (bytes == 0 || !ok) return nullptr;
  void* block = MemAlloc(bytes, 16, kMEMTAG_AnimRuntime);
  if (block == nullptr) {
    CallOutOfMemoryHandler();
    ok = false;
    return nullptr;
  }
  std::memset(block, 0, bytes);
  return block;
}

// Byte copies put the name offset at 0, the value at 2 and the hash at 4, so the table needs no
// alignment; entry 3 starts at byte 24.
void PutEntry(u8* table, u32 index, u16 nameOffset, u16 value, u32 hash) {
  u8* at = table + index * kRigEntrySize;
  std::memcpy(at, &nameOffset, 2);
  std::memcpy(at + 2, &value, 2);
  std::memcpy(at + 4, &hash, 4);
}

u32 HashOfName(const std::string& text) { return Name::Intern(text.c_str()).Hash(); }

}  // namespace

Rig* BuildRig(const RigLayout& layout) {
  if (!LayoutIsValid(layout)) return nullptr;
  std::string pool;
  std::vector<u16> jointNames;
  std::vector<u16> morphNames;
  for (const RigJointLayout& joint : layout.joints) {
    jointNames.push_back(u16(pool.size()));
    pool.append(joint.name).push_back('\0');
  }
  for (const std::string& morph : layout.morphs) {
    morphNames.push_back(u16(pool.size()));
    pool.append(morph).push_back('\0');
  }
  // The 16-bit offsets gathered above are exact only within this limit, so a longer pool is
  // dropped before an entry can use them.
  if (pool.size() > 0xFFFF) return nullptr;

  void* memory = MemNew(sizeof(Rig), kMEMTAG_AnimRuntime);
  if (memory == nullptr) return nullptr;
  Rig* rig = new (memory) Rig;
  const u32 joints = u32(layout.joints.size());
  bool ok = true;
  char* names = static_cast<char*>(Section(pool.size(), ok));
  u8* jointTable = static_cast<u8*>(Section(joints * kRigEntrySize, ok));
  s16* parents = static_cast<s16*>(Section(joints * 2, ok));
  u16* pairs = static_cast<u16*>(Section(layout.pairs.size() * 2, ok));
  u8* morphTable = static_cast<u8*>(Section(layout.morphs.size() * kRigEntrySize, ok));
  // The bind pose, then the inverse bind matrices in the same block.
  u8* bind = static_cast<u8*>(Section(joints * (sizeof(JointTransform) + sizeof(mat4)), ok));
  // The pointers go into the rig before `ok` is tested, so that DestroyRig finds and frees
  // whichever blocks were obtained.
  rig->namePool = names;
  rig->jointTable = jointTable;
  rig->parents = parents;
  rig->pairTable = pairs;
  rig->morphTable = morphTable;
  rig->bindPose = reinterpret_cast<JointTransform*>(bind);
  if (ok && !layout.hasExtra) {
    rig->extra = nullptr;
  } else if (ok) {
    void* extra = MemNew(sizeof(RigExtraTable), kMEMTAG_AnimData);
    if (extra == nullptr) {
      ok = false;
    } else {
      rig->extra = new (extra) RigExtraTable;
      rig->extra->value = layout.extraValue;
      rig->extra->words.Append(layout.extraWords.data(), u32(layout.extraWords.size()), true);
      ok = rig->extra->words.Count() == layout.extraWords.size();
    }
  }
  if (!ok) {
    DestroyRig(rig);
    return nullptr;
  }

  rig->sourceValue = layout.sourceValue;
  rig->namePoolSize = u32(pool.size());
  std::memcpy(names, pool.data(), pool.size());
  rig->jointCount = joints;
  auto* bindPose = reinterpret_cast<JointTransform*>(bind);
  auto* inverseBind = reinterpret_cast<mat4*>(bind + joints * sizeof(JointTransform));
  std::vector<JointTransform> models(joints);
  for (u32 j = 0; j < joints; ++j) {
    const RigJointLayout& joint = layout.joints[j];
    PutEntry(jointTable, j, jointNames[j], joint.value, HashOfName(joint.name));
    parents[j] = s16(joint.parent);
    bindPose[j] = joint.bindLocal;
    // The parent has a lower index, so its model transform is already in `models`.
    models[j] = joint.parent < 0 ? joint.bindLocal : ComposeJoint(models[joint.parent], joint.bindLocal);
    inverseBind[j] = mat4::Inverse(JointMatrix(models[j]));
  }
  rig->inverseBind = inverseBind;
  rig->pairCount = u32(layout.pairs.size() / 2);
  // Without pairs the section is null, and memcpy must not be given a null pointer even for zero
  // bytes.
  if (!layout.pairs.empty()) std::memcpy(pairs, layout.pairs.data(), layout.pairs.size() * 2);
  rig->morphCount = u32(layout.morphs.size());
  for (u32 m = 0; m < rig->morphCount; ++m) PutEntry(morphTable, m, morphNames[m], 0, HashOfName(layout.morphs[m]));
  if (layout.levels.empty()) {
    rig->levelCount = 1;
    rig->levelJointCounts[0] = u8(joints);
  } else {
    rig->levelCount = u32(layout.levels.size());
    for (size_t i = 0; i < layout.levels.size(); ++i) rig->levelJointCounts[i] = layout.levels[i];
  }
  if (layout.hasBounds) {
    rig->bounds = layout.bounds;
  } else {
    // Starting from joint 0 rather than from zero keeps the origin out of the box unless the
    // joints span it.
    vec3 low = models[0].translation.Xyz();
    vec3 high = low;
    for (const JointTransform& model : models) {
      const vec3 p = model.translation.Xyz();
      low = vec3(p.x < low.x ? p.x : low.x, p.y < low.y ? p.y : low.y, p.z < low.z ? p.z : low.z);
      high = vec3(p.x > high.x ? p.x : high.x, p.y > high.y ? p.y : high.y, p.z > high.z ? p.z : high.z);
    }
    rig->bounds = Box3(low, high);
  }
  return rig;
}
