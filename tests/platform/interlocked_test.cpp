/*
 * Checks the atomic operations on 32-bit, 64-bit, pointer and 128-bit values. Single-threaded
 * tests pin down what each call returns and when a compare-exchange stores. The contention tests
 * then reset a global, let eight threads advance it through compare-exchange loops, and compare
 * the final value with the exact total once the threads are joined.
 */
#include "platform/interlocked.h"

#include <gtest/gtest.h>

#include <cstdint>

#include "platform/thread.h"

TEST(Interlocked, ReturnValuesFollowTheEngineConventions) {
  volatile std::int32_t v = 5;
  EXPECT_EQ(plat::InterlockedIncrement(&v), 6);            // new value
  EXPECT_EQ(plat::InterlockedDecrement(&v), 5);            // new value
  EXPECT_EQ(plat::InterlockedExchange(&v, 9), 5);          // old value
  EXPECT_EQ(plat::InterlockedExchangeAdd(&v, -4), 9);      // old value
  // The new value comes before the comparand. The call returns what it found whether or not it
  // stored, so a caller detects success by comparing the result with the comparand.
  EXPECT_EQ(plat::InterlockedCompareExchange(&v, 1, 3), 5);  // mismatch: unchanged
  EXPECT_EQ(plat::InterlockedRead(&v), 5);
  EXPECT_EQ(plat::InterlockedCompareExchange(&v, 1, 5), 5);  // match: swapped
  EXPECT_EQ(plat::InterlockedRead(&v), 1);

  // Starts at 2^32, so an operation that handled just the lower 32 bits would give a wrong result.
  volatile std::int64_t w = INT64_C(0x100000000);
  EXPECT_EQ(plat::InterlockedIncrement64(&w), INT64_C(0x100000001));
  EXPECT_EQ(plat::InterlockedDecrement64(&w), INT64_C(0x100000000));
  EXPECT_EQ(plat::InterlockedExchangeAdd64(&w, 2), INT64_C(0x100000000));
  EXPECT_EQ(plat::InterlockedExchange64(&w, -1), INT64_C(0x100000002));
  EXPECT_EQ(plat::InterlockedCompareExchange64(&w, 0, 7), -1);
  EXPECT_EQ(plat::InterlockedCompareExchange64(&w, 0, -1), -1);
  EXPECT_EQ(plat::InterlockedRead64(&w), 0);

  int a = 0, b = 0;
  void* volatile p = &a;
  // p holds &a, not null, so nothing is stored; the exchange on the next line proves it by still
  // returning &a.
  EXPECT_EQ(plat::InterlockedCompareExchangePointer(&p, &b, nullptr), &a);
  EXPECT_EQ(plat::InterlockedExchangePointer(&p, &b), &a);
  EXPECT_EQ(plat::InterlockedReadPointer(&p), &b);
}

namespace {

constexpr int kThreads = 8;
constexpr int kIncrements = 20000;

alignas(16) volatile std::int64_t gCounter64;
// The 16-byte compare-exchange instruction on x86-64 requires a 16-byte aligned operand.
alignas(16) volatile plat::Int128 gHead128;

// A counter in the high half and a change count in the low half, each
// advanced by one through a compare-exchange loop: a lost update shows as a
// mismatch of the halves or a short total.
int CasIncrement64(void*) {
  for (int i = 0; i < kIncrements; ++i) {
    std::int64_t seen = plat::InterlockedRead64(&gCounter64);
    for (;;) {
      // Adds 2^32 + 1, one for each half. The low half ends at 160000, far from carrying into the
      // high one.
      std::int64_t next = seen + INT64_C(0x100000001);
      std::int64_t old = plat::InterlockedCompareExchange64(&gCounter64, next, seen);
      if (old == seen) break;
      // The failed exchange already returned the current value, so the retry needs no fresh read.
      seen = old;
    }
  }
  return 0;
}

int CasIncrement128(void*) {
  for (int i = 0; i < kIncrements; ++i) {
    plat::Int128 seen = plat::InterlockedRead128(&gHead128);
    // A failed call writes the current value into `seen`, and the next pass builds its new value
    // from that, so the loop body stays empty.
    while (!plat::InterlockedCompareExchange128(&gHead128, {seen.low + 1, seen.high + 1}, &seen)) {
    }
  }
  return 0;
}

void RunEverywhere(plat::ThreadFunction body) {
  plat::ThreadHandle threads[kThreads];
  // Creating all the threads before resuming the first makes their loops overlap more, which is
  // what provokes contention.
  for (auto& t : threads) t = plat::CreateThread(body, nullptr, 0, nullptr);
  for (auto& t : threads) plat::ResumeThread(t);  // start together
  for (auto& t : threads) {
    plat::JoinThread(t, plat::kInfinite);
    plat::CloseThread(t);
  }
}

}  // namespace

TEST(Interlocked, CompareExchange64LoopsGiveTheExactTotalUnderContention) {
  gCounter64 = 0;
  RunEverywhere(CasIncrement64);
  const std::int64_t total = std::int64_t{kThreads} * kIncrements;
  // 8 * 20000 is 160000, or 0x27100, so the expected value is 0x0002710000027100.
  EXPECT_EQ(plat::InterlockedRead64(&gCounter64), (total << 32) | total);
}

TEST(Interlocked, CompareExchange128KeepsBothHalvesInStepUnderContention) {
  gHead128.low = 0;
  gHead128.high = UINT64_C(0xFFFFFFFF00000000);  // carries across 32 bits
  RunEverywhere(CasIncrement128);
  plat::Int128 head = plat::InterlockedRead128(&gHead128);
  const std::uint64_t total = std::uint64_t{kThreads} * kIncrements;
  EXPECT_EQ(head.low, total);
  EXPECT_EQ(head.high, UINT64_C(0xFFFFFFFF00000000) + total);
}

TEST(Interlocked, FailedCompareExchange128ReportsTheCurrentValue) {
  alignas(16) volatile plat::Int128 target = {1, 2};
  // Differs from the target in the high half alone, so a comparison of just the low half would
  // wrongly succeed.
  plat::Int128 expected = {1, 3};
  EXPECT_FALSE(plat::InterlockedCompareExchange128(&target, {5, 6}, &expected));
  EXPECT_EQ(expected.low, 1u);
  EXPECT_EQ(expected.high, 2u);
  // The failed call has replaced `expected` with {1, 2}, so the same exchange now matches.
  EXPECT_TRUE(plat::InterlockedCompareExchange128(&target, {5, 6}, &expected));
  plat::Int128 now = plat::InterlockedRead128(&target);
  EXPECT_EQ(now.low, 5u);
  EXPECT_EQ(now.high, 6u);
}
