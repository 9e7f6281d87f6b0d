// The script bundle "LuaScripts": "Data/Config/boot.lua",
// "Data/Config/input.lua" and every script boot.lua names, loaded together
// at start-up so that the boot script's loadfile() calls find them
// resident, and released once the boot script has run.
//
// The scripts boot.lua names are found by a text scan, not by running it:
// in a copy where '\' is '/', "'" is '"' and A-Z are lower case, every
// '"data/' opens a candidate; the next '.lua"' closes it, and when the
// first '"' after the opening one is exactly that closing quote, the path
// between them, spelled as boot.lua writes it, is added. The scan goes on
// behind the closing quote and ends when no '.lua"' follows. The text ends
// at its first NUL byte.
//
// The bundle is a runtime clump named "LuaScripts". Ownership: it holds one
// reference on each member from BuildScriptBundle until
// DestroyScriptBundle, which releases them and frees the clump. Threads:
// the main thread. Failures: names that do not resolve are left out.
#pragma once

#include <cstddef>

class Clump;

// Calls `found` with each path the scan finds in `text` (up to `length`
// bytes or its first NUL), as (start, length) within `text`.
void ScanScriptBundlePaths(const char* text, size_t length,
                           void (*found)(void* context, const char* path, size_t pathLength), void* context);

// Resolves boot.lua and input.lua as Blobs, makes the referenced clump of
// them and of every script boot.lua names, and preloads it at level 3.
// Null when out of memory.
Clump* BuildScriptBundle();
void DestroyScriptBundle(Clump* bundle);
