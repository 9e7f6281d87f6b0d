/*
 * Checks where the program gets its host and user name. The system identity is compared with what
 * the operating system reports, and the headless one with its fixed or planted answers. Both must
 * respect the caller's buffer size, and the installed identity can be swapped and restored.
 */
#include "platform/machine_identity.h"

#include <gtest/gtest.h>
#include <pwd.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <string>

TEST(MachineIdentity, SystemHostNameIsTheOperatingSystemsOne) {
  char expected[256] = {};
  // The last byte is held back because gethostname need not terminate a name it had to cut.
  ASSERT_EQ(gethostname(expected, sizeof expected - 1), 0);
  char name[300];
  ASSERT_TRUE(plat::SystemMachineIdentity().GetHostName(name, sizeof name));
  EXPECT_STREQ(name, expected);
  // The password database's name, else USER; false when neither knows.
  const passwd* entry = getpwuid(getuid());
  const char* env = std::getenv("USER");
  std::string expectedUser = entry != nullptr && entry->pw_name[0] ? entry->pw_name : env != nullptr ? env : "";
  char user[300];
  // An empty name counts as unknown, and the buffer must then hold an empty string, since the next
  // line compares it either way.
  EXPECT_EQ(plat::SystemMachineIdentity().GetUserName(user, sizeof user), !expectedUser.empty());
  EXPECT_EQ(std::string(user), expectedUser);
}

TEST(MachineIdentity, AnswersAreCutToTheBufferAndTerminated) {
  plat::HeadlessMachineIdentity headless;
  headless.SetHostName("lanternvale");
  plat::MachineIdentity* identities[] = {&plat::SystemMachineIdentity(), &headless};
  for (plat::MachineIdentity* identity : identities) {
    char full[300];
    ASSERT_TRUE(identity->GetHostName(full, sizeof full));
    // Room for three characters and the terminator: "lanternvale" becomes "lan", and the cut still
    // counts as success.
    char cut[4] = {'x', 'x', 'x', 'x'};
    ASSERT_TRUE(identity->GetHostName(cut, sizeof cut));
    EXPECT_EQ(std::string(cut), std::string(full).substr(0, 3));
    char untouched = 'x';
    // With size 0 not even a terminator may be written.
    identity->GetUserName(&untouched, 0);
    EXPECT_EQ(untouched, 'x');
  }
}

TEST(MachineIdentity, HeadlessAnswersAreFixedUntilChangedAndCanFail) {
  plat::HeadlessMachineIdentity headless;
  char text[64];
  ASSERT_TRUE(headless.GetUserName(text, sizeof text));
  EXPECT_STREQ(text, plat::HeadlessMachineIdentity::kUserName);
  ASSERT_TRUE(headless.GetHostName(text, sizeof text));
  EXPECT_STREQ(text, plat::HeadlessMachineIdentity::kHostName);
  headless.SetUserName("", true);
  EXPECT_FALSE(headless.GetUserName(text, sizeof text));
  EXPECT_STREQ(text, "");
  EXPECT_EQ(headless.HostNameQuestions(), 1);

  EXPECT_EQ(&plat::GetMachineIdentity(), &plat::SystemMachineIdentity());
  plat::SetMachineIdentity(&headless);
  EXPECT_EQ(&plat::GetMachineIdentity(), &headless);
  // The installed identity is a local object, so it must be removed before this test returns.
  plat::SetMachineIdentity(nullptr);
  EXPECT_EQ(&plat::GetMachineIdentity(), &plat::SystemMachineIdentity());
}
