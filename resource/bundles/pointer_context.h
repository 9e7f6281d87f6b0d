// PointerContext: the per-thread bookkeeping that turns the object graph of
// a load-in-place bundle into block indices while it is written, and the
// indices back into objects while it is loaded.
//
// Writing: every object reached is registered as a block {address, length};
// an object met again (or a pointer into one already written) gets the
// index it was given the first time, so shared objects are written once and
// every reference is a 32-bit index. Index 0 is the null pointer.
//
// Loading: an index below the block count names an object already built;
// the next new index names the object that follows in the stream, which the
// caller builds and registers with AddFixup. Objects built inside the
// bundle's block that need destruction are collected, with their callback,
// into the bundle's destructor list, which RsBundle::Free runs. Indices are
// never turned into addresses inside the image: the bundled type's
// BuildInPlace builds native objects and asks the context for them.
//
// Lifetime and threads: a context exists between one Begin and its End on
// one thread (thread-local; never nested). Several threads may write or
// load bundles at once without locks.
//
// Failures: an index that names neither a built block nor the next new one
// (a corrupt image) never touches the block table: the call answers null or
// false and the context is marked failed; the bundle manager then refuses
// the load.
#pragma once

#include "core/types.h"

struct RsBundleHeader;

class PointerContext {
public:
  using Callback = void (*)(void* address);

  // Opens a write context: nothing is ever recorded for destruction.
  static void BeginWrite();
  // Opens a load context whose destructor list goes to `target`.
  static void BeginLoad(RsBundleHeader* target);

  // The block index of `address` (0 for null) in *out, byte-swapped when
  // bigEndian; true when a new block was registered and the caller must
  // write the object now.
  static bool BlockIndex(u32* out, const void* address, u32 length, bool bigEndian);
  // With an index below the block count: *address = that block, false.
  // With the next new index: a placeholder block is appended, *address is
  // null and the answer is true: the caller builds the object and calls
  // AddFixup. Any other index fails the context (null, false).
  static bool ResolveBlock(u32 index, void** address);
  // Records the object built for `index` (a block already appended); with a
  // callback and an address inside the target bundle, the object joins the
  // destructor list. False (and the context failed) for an index that was
  // never appended.
  static bool AddFixup(u32 index, void* address, u32 length, Callback callback);

  // Adds an object built outside the bundle's block to its destructor
  // list (load contexts only): the bundle owns it from now on. False
  // outside a load context.
  static bool AddDestructor(Callback callback, void* address);

  // True once a call met an impossible index.
  static bool Failed();
  // The blocks registered so far (including block 0).
  static u32 BlockCount();

  static void EndWrite();
  // Stores the destructor list (when any) in the target, then ends.
  static void EndLoad();
};
