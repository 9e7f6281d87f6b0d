// The object model's test program: the start-up registration runs first,
// as in every program, before any test (and in every death-test child).
#include <gtest/gtest.h>

#include "object/startup/object_model_startup.h"

int main(int argc, char** argv) {
  RegisterObjectModel();
  testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
