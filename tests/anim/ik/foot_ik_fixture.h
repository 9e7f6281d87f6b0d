// A procedural test whose ground probe (the test's own) is installed as the
// foot IK's for the length of each test.
#pragma once

#include "anim/ik/foot_ground_probe.h"
#include "tests/anim/blend/procedural_fixture.h"

namespace animtest {

class FootIKTest : public ProceduralTest {
protected:
  virtual FootGroundProbe& GroundProbe() = 0;
  void SetUp() override {
    ProceduralTest::SetUp();
    SetFootGroundProbe(&GroundProbe());
  }
  void TearDown() override {
    SetFootGroundProbe(nullptr);
    ProceduralTest::TearDown();
  }
};

}  // namespace animtest
