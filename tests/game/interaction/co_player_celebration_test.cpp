#include "game/interaction/co_player_celebration.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "game/interaction/celebration_done_message.h"
#include "object/entity/domain.h"
#include "object/entity/entity.h"
#include "object/simulation/simulation_world.h"

namespace {

// Keeps the celebration messages its entity receives.
class CelebrationListener : public RTTIObject {
public:
  void HandleMessage(Message* message) override {
    if (message == nullptr || !IsA(message->GetType(), CelebrationDoneMessage::GetStaticType())) return;
    auto* done = static_cast<CelebrationDoneMessage*>(message);
    ids.push_back(done->celebrationId.Text() != nullptr ? done->celebrationId.Text() : "");
    entity = done->entity.Get();
  }
  std::vector<std::string> ids;
  Entity* entity = nullptr;
};

// A celebration ends as it starts; the next update tells its own entity,
// once, with the celebration's id.
TEST(CoPlayerCelebration, TheUpdateAfterACelebrationSendsItsDoneMessageOnce) {
  auto* domain = new Domain(Name::Intern("CelebrationTest"));
  auto* world = new SimWorld(WORLD_Game);
  world->Init();
  Entity* player = Entity::Create(Name::Intern("Celebrant"), world, domain);
  auto* celebration =
      static_cast<CoPlayerCelebration*>(player->AddComponentOfType(CoPlayerCelebration::GetStaticType()));
  ASSERT_NE(celebration, nullptr);
  CelebrationListener listener;
  player->AddListener(&listener);

  celebration->Update(0.1f);
  EXPECT_TRUE(listener.ids.empty()) << "nothing celebrated yet";
  celebration->celebrationId = Name::Intern("LevelUp");
  celebration->Request(CoPlayerCelebration::kKindLevelUp);
  EXPECT_TRUE(listener.ids.empty()) << "the message waits for the next update";
  celebration->Update(0.1f);
  celebration->Update(0.1f);
  EXPECT_EQ(listener.ids, std::vector<std::string>{"LevelUp"});
  EXPECT_EQ(listener.entity, player);
  EXPECT_TRUE(celebration->celebrationId.IsEmpty());

  player->RemoveListener(&listener);
  delete world;
  delete domain;
  FlushDestroyedComponents();
}

}  // namespace
