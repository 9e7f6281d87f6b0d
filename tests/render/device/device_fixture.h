// A graphics manager on the recording null device, with a host whose
// quitting, activity and sleeps the test scripts and counts.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/gfx/null_gfx.h"
#include "render/device/graphics_host.h"
#include "render/device/graphics_manager.h"

struct FakeGraphicsHost : GraphicsHost {
  bool quitting = false;
  // Reports inactive this many times before active.
  int inactiveRounds = 0;
  std::vector<u32> sleeps;
  int pumps = 0;
  int acquires = 0;
  int releases = 0;
  int displayChanges = 0;
  s32 windowedOption = 0;
  bool hasProfile = false;
  int saves = 0;
  std::vector<std::string> fatalTexts;
  std::vector<int> fatalCodes;

  bool IsQuitting() override { return quitting; }
  // The counter drops on every call, even past zero. With 2 the answers are false, false, true,
  // and it ends at -1, so a test sets it again before each wait.
  bool IsActive() override { return inactiveRounds-- <= 0; }
  void PumpMessages() override { ++pumps; }
  void Sleep(u32 milliseconds) override { sleeps.push_back(milliseconds); }
  void AcquireDevice() override { ++acquires; }
  void ReleaseDevice() override { ++releases; }
  void OnDisplayChanged() override { ++displayChanges; }
  // Null means the host keeps no profile. Otherwise the caller gets the address of the member and
  // writes the option straight into it.
  s32* WindowedOption() override { return hasProfile ? &windowedOption : nullptr; }
  void SaveOptions() override { ++saves; }
  void FatalStop(const char* text, int exitCode) override {
    // Both lists grow together, so one index gives the text and the exit code of the same stop.
    fatalTexts.push_back(text != nullptr ? text : "");
    fatalCodes.push_back(exitCode);
  }
};

class DeviceTest : public ::testing::Test {
protected:
  void SetUp() override { SetGraphicsHost(&host); }
  void TearDown() override {
    // The manager goes while its host is still installed.
    DestroyGraphicsManager();
    SetGraphicsHost(nullptr);
    gfx::SetApiFactory(nullptr);
  }
  GraphicsManager* Make(s32 width = 1280, s32 height = 720, u32 flags = 0) {
    // The old manager goes first, so pointers from an earlier Make are dead after this call.
    DestroyGraphicsManager();
    gfx::UseNullApi(config);
    // Create takes these by address and writes the size back; a bare device leaves both at 0.
    w = width;
    h = height;
    return GraphicsManager::Create(&w, &h, flags, &window);
  }
  gfx::NullDevice& Device() { return *gfx::LastNullApi()->LastDevice(); }

  gfx::NullConfig config;
  FakeGraphicsHost host;
  GraphicsWindowDesc window;
  s32 w = 0;
  s32 h = 0;
};
