// Mission rules that make missions as a session would and keep the root
// the tests set; what counts as completed is left to each test's rules.
#pragma once

#include "game/mission/mission.h"
#include "game/mission/mission_rules.h"

namespace missiontest {

class MissionMakingRules : public MissionRules {
public:
  Mission* CreateEmptyMission() override { return new Mission(); }
  Mission* CreateMission(Mission* parent, const Name& name, Domain* domain, RsRef<MissionData> data,
                         Entity* contact) override {
    Mission* mission = new Mission(parent, name, domain, data);
    if (contact != nullptr) mission->SetContact(contact);
    return mission;
  }
  Mission* GetRootMission() const override { return root; }
  void RequestLevelCheckpointRestart() override {}
  void RequestMissionCheckpointRestart() override {}

  Mission* root = nullptr;
};

}  // namespace missiontest
