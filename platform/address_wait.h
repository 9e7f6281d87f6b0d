// Sleeping on a 32-bit word: a thread sleeps while a word still holds the
// value it last saw, and another thread that changed the word wakes it.
// Nothing is locked and nothing enters the kernel unless somebody sleeps,
// which makes it the cheapest way for a thread to wait for work another
// thread hands it (the thread pool's idle workers and group waits).
//
// The word must be 4-byte aligned and stay alive while anyone sleeps on it.
// The caller keeps its own count of what it waits for in the word and
// changes it with atomic operations: a wait may also return without a wake
// (spuriously), so the caller always looks at the word again.
// Threads: any thread may wait or wake on any word.
// Failures: none reported; a wait that cannot sleep returns at once.
#pragma once

#include <cstdint>

namespace plat {

// Sleeps while *word equals `expected` (compared inside the system, so a
// change made just before the sleep is never missed); returns at once when
// it already differs.
void WaitOnAddress(const void* word, std::uint32_t expected);

// Wakes up to `count` threads sleeping on `word` (none for count <= 0).
void WakeByAddress(const void* word, int count);

}  // namespace plat
