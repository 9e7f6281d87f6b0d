// A blend node whose answers a test sets and whose calls it counts, and
// listeners that count what the blend stack tells them.
#pragma once

#include <string>
#include <vector>

#include "anim/blend/blend_node.h"

namespace animtest {

struct NodeLog {
  int binds = 0;
  int unbinds = 0;
  int deleted = 0;
  int flushes = 0;
  int liveClones = 0;
  std::vector<std::string> advances;
};

class ScriptedNode : public BlendNode {
public:
  explicit ScriptedNode(NodeLog* log_, const char* name_ = "node") : log(log_), name(name_) { id = NextId(); }
  ~ScriptedNode() override {
    if (isClone) --log->liveClones;
    if (owned) ++log->deleted;
  }
  bool Advance(f32 weight, f32 dt) override {
    (void)dt;
    lastWeight = weight;
    log->advances.push_back(name);
    return aliveFor < 0 || advanceCount++ < aliveFor;
  }
  BlendNode* Clone(const AnimRemap*) override {
    ++cloneCalls;
    if (!clonable) return nullptr;
    auto* copy = new ScriptedNode(log, name.c_str());
    copy->owned = false;
    ++log->liveClones;
    return copy;
  }
  bool CopyStateTo(const AnimRemap*, BlendNode* target) override {
    ++static_cast<ScriptedNode*>(target)->copies;
    return true;
  }
  void FlushEvents() override { ++log->flushes; }
  void Bind(Skeleton* target) override {
    BlendNode::Bind(target);
    ++log->binds;
  }
  void Unbind() override {
    BlendNode::Unbind();
    ++log->unbinds;
  }

  NodeLog* log;
  std::string name;
  f32 lastWeight = -1;
  int aliveFor = -1;  // advances that answer true; -1 for ever
  int advanceCount = 0;
  bool clonable = true;
  bool owned = true;  // counted as deleted (clones count themselves)
  int cloneCalls = 0;
  int copies = 0;
};

// Keeps every node it is asked about (the test owns them).
struct KeepingListener : BlendNode::DeleteListener {
  bool OnDelete(BlendNode*) override {
    ++asked;
    return false;
  }
  int asked = 0;
};

struct CompleteCounter : BlendNode::CompleteListener {
  void OnComplete(BlendNode*) override { ++told; }
  int told = 0;
};

}  // namespace animtest
