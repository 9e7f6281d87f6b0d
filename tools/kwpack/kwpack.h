// kwpack: the project's pack writer. It turns a text manifest and its
// source files into pack pairs ("<Pack>.~p" data, "<Pack>.~h" directory)
// that RsPackFile reads.
//
// Manifest: one entry a line, "<pack> <name> <type> <compression>
// <source>", separated by blanks; "#" starts a comment, empty lines are
// skipped. The compression is "stored", "zlib" or "lzf" (or 1, 2, 4); the
// source path is relative to the manifest's folder. A source of a type
// with a text reader is read as attribute text and compiled through the
// type's manager (RsManager::Write), exactly as a compiled loose file is;
// a compiled loose file of the entry's type ("kwcf" header, stored) gives
// its extra part, main part and parameters as they are; any other source
// is stored as it is, as the entry's main part.
//
// Clump databases: a line "clump <pack> <database> <clump> <member>
// <type>" adds the resource <member> of <type> to the clump <clump> of the
// database <database>, which is written as a stored Blob of that name into
// <pack> after the pack's other entries ("clump" is therefore no pack
// name). Clumps keep their first-use order; each member is listed once per
// database.
//
// Entries keep the manifest's order. Each type-table entry carries the
// type's check words (data version, type hash, layout hash), so the
// resource types must be registered and their layout hashes computed
// first. An LZF entry that does not shrink is stored instead.
//
// Failures: every function answers false and puts a one-line reason into
// `error`; a pack that fails is not written (nothing half-written is left
// under its name).
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "core/types.h"

struct RsTypeDescriptor;

namespace kwpack {

// One resource ready to be packed.
struct PackInput {
  std::string name;
  const RsTypeDescriptor* type = nullptr;
  u32 compression = 1;  // 1 stored, 2 zlib, 4 LZF
  std::vector<u8> extra;
  std::vector<u8> main;
  u32 params[4] = {};  // the manager's 16 bytes as four words
};

struct PackOptions {
  // Entries start on 2,048-byte boundaries of the data file unless the
  // pack is marked unaligned (header flag bit 0), which packs them tight.
  bool unaligned = false;
};

// One clump of a clump database and its members {name, type name}.
struct ClumpInput {
  std::string name;
  std::vector<std::pair<std::string, std::string>> members;
};

// One manifest line.
struct ManifestLine {
  std::string pack;
  std::string name;
  std::string type;
  u32 compression = 1;
  std::string source;  // as written: relative to the manifest's folder
  u32 line = 0;
  // A clump line: `name` and `type` are the member's; no compression or
  // source.
  bool clump = false;
  std::string database;
  std::string clumpName;
};

// Writes `<dataPath>` (its name must end in "~p") and the header file
// beside it.
bool WritePack(const std::string& dataPath, const std::vector<PackInput>& entries, const PackOptions& options,
               std::string* error);

// Reads a source file into `out` (name, type and compression are left to
// the caller): compiled through the type's manager when the type has a text
// reader, else the parts of a compiled loose file of the type, else the
// file's bytes.
bool CompileSource(const std::string& sourcePath, const RsTypeDescriptor* type, PackInput* out,
                   std::string* error);

// The bytes of a clump database (big-endian): the type names in first-use
// order, the strings (member names, then clump names), every distinct
// {member, type} once, and each clump's members as runs of at most 255
// consecutive member indices.
std::vector<u8> BuildClumpDatabase(const std::vector<ClumpInput>& clumps);

bool ParseManifest(const std::string& text, std::vector<ManifestLine>* lines, std::string* error);

// Reads the manifest and writes every pack it names into `outFolder`
// ("<Pack>.~p" and "<Pack>.~h"); the pack names in first-use order go to
// `packs` when given.
bool BuildPacksFromManifest(const std::string& manifestPath, const std::string& outFolder,
                            std::vector<std::string>* packs, std::string* error);

}  // namespace kwpack
