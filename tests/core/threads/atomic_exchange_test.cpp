#include "core/threads/atomic_exchange.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <thread>
#include <vector>

TEST(AtomicExchangePointer, ReturnsWhatTheSlotHeldAndLeavesTheNewValue) {
  int a = 1;
  int b = 2;
  int* slot = &a;
  EXPECT_EQ(AtomicExchangePointer(&slot, &b), &a);
  EXPECT_EQ(slot, &b);
  EXPECT_EQ(AtomicExchangePointer(&slot, static_cast<int*>(nullptr)), &b);
  EXPECT_EQ(slot, nullptr);
}

TEST(AtomicExchangePointer, ThreadsSwappingTokensNeitherLoseNorDuplicateOne) {
  // Each thread holds one token and keeps trading it for the slot's; at the
  // end the held tokens and the slot's are the starting set again.
  constexpr int kThreads = 4;
  constexpr int kRounds = 20000;
  int tokens[kThreads + 1] = {};
  int* slot = &tokens[kThreads];
  int* held[kThreads];
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    held[t] = &tokens[t];
    threads.emplace_back([&slot, &held, t] {
      for (int i = 0; i < kRounds; ++i) held[t] = AtomicExchangePointer(&slot, held[t]);
    });
  }
  for (std::thread& thread : threads) thread.join();
  std::vector<int*> seen(held, held + kThreads);
  seen.push_back(slot);
  std::sort(seen.begin(), seen.end());
  for (int i = 0; i <= kThreads; ++i) EXPECT_EQ(seen[size_t(i)], &tokens[i]);
}
