// OutOfMemoryFixture: a test fixture that installs an out-of-memory handler
// counting its calls for the test's duration, and on tear-down ends any
// failure injection the test started and restores the previous handler.
// Header-only, shared by the test executables of every subsystem.
#pragma once

#include <gtest/gtest.h>

#include <atomic>

#include "core/memory/memory.h"

class OutOfMemoryFixture : public ::testing::Test {
protected:
  static inline std::atomic<int> s_handlerCalls{0};
  static void CountingHandler() { ++s_handlerCalls; }

  void SetUp() override {
    s_handlerCalls = 0;
    m_previous = GetOutOfMemoryHandler();
    SetOutOfMemoryHandler(&CountingHandler);
  }
  void TearDown() override {
    MemInjectFailures(0, 0);
    SetOutOfMemoryHandler(m_previous);
  }

private:
  OutOfMemoryHandler m_previous = nullptr;
};
