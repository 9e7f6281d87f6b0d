// Pack mounting: which packs the resource system reads, and in which order.
//
// At start-up MountPacks mounts the patch pack (when a patch folder is
// set), then every "~p" file of "Win/Packs" in order-key order (ties keep
// the listing's case-insensitive name order), then the English localised
// pack. The first mounted file that holds a name keeps it, so this order is
// also the priority on a name clash. Localised packs ("Loc_<code>.~p", any
// path containing "/loc_") are never mounted by the listing: one at a time
// is mounted by MountLocalizedPack, and switching the language swaps its
// data in place (RsPackFile::AdoptPack), so its rows and handles stay valid,
// and asks again, at priority 100, for every loaded and referenced
// resource it holds. The localised pack is never cacheable.
//
// Threads: MountPacks runs during start-up before any other thread
// resolves names; MountPack and MountLocalizedPack take the resolver lock.
// Failures: a listed pack that cannot be opened is fatal: MountPacks logs
// "PL <count> <path>" as an ERROR, shows it through the message-box hook
// and answers false (the program then ends with exit code 1). A pack that
// opens but is invalid (one WARN line names it) or cannot be registered is
// skipped.
#pragma once

#include "core/types.h"

class RsPackFile;

// Mounts the packs (see the file comment) when the setting UsePackfiles is
// on; false only for the fatal failure.
bool MountPacks();
// Opens, registers and mounts the pack at `path` (under the read root),
// unless it is a localised pack and `allowLocalized` is false, or a file of
// that path is mounted already. Null when nothing was mounted.
RsPackFile* MountPack(const char* path, bool allowLocalized);
// Mounts the localised pack of that language (English when it has none),
// or swaps the mounted one's data to it (see the file comment).
void MountLocalizedPack(u32 languageIndex);
// True when the lower-cased path contains "/loc_".
bool IsLocalizedPackPath(const char* path);
// 0 "enUS", 1 "frFR", 2 "itIT", 3 "deDE", 4 "esES", 5 "jaJP"; any other
// index "enUS".
const char* LanguageCode(u32 languageIndex);
// The folder whose "Patch.~p" is mounted first; empty (the default) for
// none. At most 259 characters.
void SetPatchFolder(const char* folder);
// Packs opened by the listing so far.
u32 GetListedPackCount();
// The pack folder ("Win/Packs").
const char* GetPackFolder();
// True when the file `name` of the pack folder ("Base.~p") is mounted.
bool IsPackMounted(const char* name);
