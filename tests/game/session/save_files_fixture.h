// A temporary user folder for the save tests: file roots 4 and 6 point at
// it, the slot selection, message boxes, saving indicator and file faults
// start clean, and a level can be made current for slot saves.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "object/simulation/simulation_manager.h"
#include "tests/game/session/temporary_user_folder.h"

class SaveTestSimulation : public SimulationManager {
public:
  // Slot saves only ask whether a level is loaded.
  void SetLevelLoaded(bool loaded) { m_level = loaded ? reinterpret_cast<RTTIObject*>(&m_fakeLevel) : nullptr; }
  ~SaveTestSimulation() { m_level = nullptr; }

private:
  int m_fakeLevel = 0;
};

class SaveFilesFixture : public ::testing::Test {
protected:
  void SetUp() override;
  void TearDown() override;

  std::string PathOf(const std::string& name) const { return m_folder + "/" + name; }
  void PutFile(const std::string& name, const std::string& bytes) const;
  // The file's bytes, or "<missing>".
  std::string FileBytes(const std::string& name) const;
  bool Exists(const std::string& name) const;
  std::vector<std::string> FolderNames() const;

  TemporaryUserFolder* m_user = nullptr;
  std::string m_folder;
  SaveTestSimulation m_simulation;
};

// Every call of the saving indicator since the fixture's SetUp.
std::vector<bool>& SaveIndicatorCalls();

// The options file's bytes for a text (u32 count with the zero byte).
std::string OptionsFileBytes(const std::string& text, unsigned tag = 0x4B575046, unsigned version = 0);
std::string LittleEndianWord(unsigned value);
