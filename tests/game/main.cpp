// The game's test program: the object model's start-up registration and
// the program's type registrations run first, before any test.
#include <gtest/gtest.h>

#include "app/build_info.h"
#include "app/input/input_config.h"
#include "game/script/game_script_bindings.h"
#include "net/messages/net_message.h"
#include "object/startup/object_model_startup.h"
#include "resource/types/resource_types.h"

int main(int argc, char** argv) {
  RegisterObjectModel();
  RegisterResourceTypes();
  RegisterInputResourceTypes();
  RegisterBuildStampType();
  RegisterNetMessageTypes();
  RegisterGameScriptBindings();
  testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
