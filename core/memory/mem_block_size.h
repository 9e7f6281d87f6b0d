// How many bytes a MemAlloc/MemNew block may hold: at least the size it was
// asked for. Lets an owner that copies texts into its blocks reuse one
// instead of freeing it and asking for another of a similar size.
#pragma once

#include <cstddef>

// 0 for null.
std::size_t MemBlockSize(const void* block);
