/*
 * Turns a manifest into packs, each a data file and a header file. The manifest is parsed into
 * lines, each source is compiled into an entry, and the entries are grouped by pack; clump lines
 * are gathered into databases that join their pack as further entries. WritePack then lays out
 * both files in memory and writes them. Compilation finishes for the whole manifest before the
 * first pack is written, and the first failure ends the run with a message.
 */
#include "tools/kwpack/kwpack.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <map>
#include <sstream>
#include <string>

#include <unistd.h>

#include "resource/files/mem_file.h"
#include "resource/io/rs_compressor.h"
#include "resource/io/rs_decompressor.h"
#include "resource/loose/compiled_header.h"
#include "resource/loose/content_class.h"
#include "resource/names/rs_cache_helper.h"
#include "resource/names/rs_name_resolver.h"
#include "resource/packs/rs_pack_format.h"
#include "resource/types/rs_descriptor_registry.h"
#include "resource/types/rs_manager.h"
#include "resource/types/rs_type_descriptor.h"
#include "tools/kwpack/compile_reference_hooks.h"

namespace kwpack {
namespace {

constexpr u32 kEntryAlignment = 2048;

// Returns false in every case, so a caller can set the message and leave in one statement; a null
// `error` just drops the message.
bool Fail(std::string* error, const std::string& text) {
  if (error != nullptr) *error = text;
  return false;
}

// A read error part way returns false but leaves the bytes read so far in `out`; if the file
// cannot be opened, `out` is untouched.
bool ReadWholeFile(const std::string& path, std::vector<u8>* out) {
  FILE* f = std::fopen(path.c_str(), "rb");
  if (f == nullptr) return false;
  out->clear();
  u8 buffer[65536];
  size_t n;
  while ((n = std::fread(buffer, 1, sizeof buffer, f)) > 0) out->insert(out->end(), buffer, buffer + n);
  const bool ok = std::ferror(f) == 0;
  std::fclose(f);
  return ok;
}

// A compiled loose file of the type, stored uncompressed, is packed as it
// was compiled: its extra part, main part and parameters.
void SplitStoredCompiledFile(const RsTypeDescriptor* type, PackInput* out) {
  // `file` refers to the entry's own main part. When a check below fails, the function returns
  // with the entry unchanged, and the whole file, header included, is packed as plain data.
  const std::vector<u8>& file = out->main;
  if (file.size() < kCompiledHeaderSize) return;
  const CompiledHeader header = DecodeCompiledHeader(file.data());
  // Summed in 64 bits so that large part sizes cannot wrap round and match. With an extra part of
  // 16 bytes and a main part of 100, the header must say 116 stored bytes and exactly 116 must
  // follow it.
  const u64 stored = u64(header.extraSize) + header.mainSize;
  if (!IsCompiledHeaderValidFor(header, type) || header.compression != 1 || header.storedSize != stored ||
      file.size() - kCompiledHeaderSize != stored)
    return;
  const auto extraStart = file.begin() + kCompiledHeaderSize;
  // Both parts are copied out before either is assigned, because assigning the main part replaces
  // the bytes these iterators point into.
  std::vector<u8> extra(extraStart, extraStart + header.extraSize);
  std::vector<u8> main(extraStart + header.extraSize, file.end());
  out->extra = std::move(extra);
  out->main = std::move(main);
  std::memcpy(out->params, header.params, sizeof(out->params));
}

bool WriteWholeFile(const std::string& path, const std::vector<u8>& bytes) {
  // Written beside its final name and renamed, so a failed write leaves no
  // half pack behind; the process id keeps two build trees that write the
  // same packs at once from sharing the temporary file.
  const std::string temp = path + "." + std::to_string(getpid()) + ".tmp";
  FILE* f = std::fopen(temp.c_str(), "wb");
  if (f == nullptr) return false;
  const bool written = bytes.empty() || std::fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size();
  // The close is checked as well as the write, since buffered bytes may only reach the disk, and
  // fail, at that point.
  const bool closed = std::fclose(f) == 0;
  if (!written || !closed || std::rename(temp.c_str(), path.c_str()) != 0) {
    std::remove(temp.c_str());
    return false;
  }
  return true;
}

void PutU32(std::vector<u8>& out, u32 v) {
  u8 b[4];
  PackStoreU32(b, v);
  out.insert(out.end(), b, b + 4);
}

// The entry's stored bytes (extra part, then main part) in `kind`; false
// when the compressor refused (an LZF block that does not shrink).
bool StoreEntry(const PackInput& entry, u32 kind, std::vector<u8>* stored) {
  MemFile* file = MemFile::CreateGrowable("kwpack entry");
  if (file == nullptr) return false;
  Rs_Compressor compressor;
  bool ok = compressor.Begin(kind, file);
  if (ok && kind == kRsCompression_Lzf) {
    // LZF entries are one block over both parts.
    std::vector<u8> whole(entry.extra);
    whole.insert(whole.end(), entry.main.begin(), entry.main.end());
    ok = compressor.Put(whole.data(), u32(whole.size()), true) == 0;
  } else if (ok) {
    // The parts go in as two calls, with the flag set on the last one. An empty extra part is
    // skipped, but an empty main part is still put so that the closing call is made.
    if (!entry.extra.empty()) ok = compressor.Put(entry.extra.data(), u32(entry.extra.size()), false) == 0;
    if (ok) ok = compressor.Put(entry.main.data(), u32(entry.main.size()), true) == 0;
  }
  compressor.End();
  if (ok) stored->assign(file->GetBuffer(), file->GetBuffer() + file->GetSize());
  delete file;
  return ok;
}

// "a/b.txt" gives "a" and a bare "b.txt" gives ".". The returned pointer belongs to `*folder` and
// lasts only until that string changes.
const char* FolderOf(const std::string& path, std::string* folder) {
  const size_t slash = path.find_last_of('/');
  *folder = slash == std::string::npos ? std::string(".") : path.substr(0, slash);
  return folder->c_str();
}

}  // namespace

// Entries keep the caller's order in the data file, the file table and the index table, while
// types and parameter records are listed once, in order of first use. Nothing reaches the disk
// until every entry has passed its checks.
bool WritePack(const std::string& dataPath, const std::vector<PackInput>& entries, const PackOptions& options,
               std::string* error) {
  if (dataPath.size() < 2 || dataPath.compare(dataPath.size() - 2, 2, "~p") != 0)
    return Fail(error, "pack path must end in ~p: " + dataPath);
  // The two files differ only in their last letter: "Town.~p" gets the header "Town.~h".
  std::string headerPath = dataPath;
  headerPath.back() = 'h';

  std::vector<const RsTypeDescriptor*> types;
  std::string names;
  std::vector<PackEntry> table;
  std::vector<u16> paramIndex;
  std::vector<PackParams> params;
  std::vector<u8> data;
  std::map<std::string, bool> seen;
  for (const PackInput& entry : entries) {
    if (entry.type == nullptr) return Fail(error, "entry without type: " + entry.name);
    // One name may appear under several types, but only once under each; the line break separates
    // the two halves of the key.
    const std::string key = entry.name + "\n" + entry.type->TypeName;
    if (seen[key]) return Fail(error, "entry listed twice: " + entry.name);
    seen[key] = true;

    u32 typeIndex = 0;
    while (typeIndex < types.size() && types[typeIndex] != entry.type) ++typeIndex;
    if (typeIndex == types.size()) types.push_back(entry.type);
    if (types.size() > PackEntry::kMaxTypes) return Fail(error, "more than 128 types in one pack");

    u32 kind = entry.compression;
    std::vector<u8> stored;
    // A block that LZF refuses is stored uncompressed instead, while a failure of another kind
    // ends the pack. `kind` is changed along with the bytes, because the file table must record
    // how the entry was really stored.
    if (!StoreEntry(entry, kind, &stored)) {
      if (kind != kRsCompression_Lzf) return Fail(error, "cannot compress " + entry.name);
      kind = kRsCompression_Stored;
      if (!StoreEntry(entry, kind, &stored)) return Fail(error, "cannot store " + entry.name);
    }
    // The sizes are checked before PackEntry::Make receives them, against the largest values an
    // entry can hold.
    if (entry.main.size() > PackEntry::kMaxMain || entry.extra.size() > PackEntry::kMaxExtra ||
        stored.size() > PackEntry::kMaxStored)
      return Fail(error, "entry too large for a pack: " + entry.name);

    // Rounds the end of the data up to the next multiple of 2048, filling with zeros: after 3000
    // bytes the next entry starts at 4096, while an end already at 4096 stays there. The padding
    // comes before the offset is taken, and none follows the last entry.
    if (!options.unaligned) data.resize((data.size() + kEntryAlignment - 1) / kEntryAlignment * kEntryAlignment);
    if (data.size() > PackEntry::kMaxOffset) return Fail(error, "data file over 512 MB");
    const u32 offset = u32(data.size());
    data.insert(data.end(), stored.begin(), stored.end());

    const u32 nameOffset = u32(names.size());
    if (nameOffset > PackEntry::kMaxNameOffset) return Fail(error, "name blob over 2 MB");
    names.append(entry.name);
    names.push_back('\0');

    // Entries with equal parameters share a record, so the many files whose parameters are all
    // zero cost one record between them. The index is stored in 16 bits, which is why the number
    // of records is limited below.
    u32 p = 0;
    while (p < params.size() && std::memcmp(params[p].words, entry.params, sizeof(entry.params)) != 0) ++p;
    if (p == params.size()) {
      PackParams record;
      std::memcpy(record.words, entry.params, sizeof(record.words));
      params.push_back(record);
    }
    if (params.size() > 0xFFFF) return Fail(error, "more than 65,535 parameter records");
    paramIndex.push_back(u16(p));

    table.push_back(PackEntry::Make(u32(stored.size()), u32(entry.extra.size()), u32(entry.main.size()),
                                    ContentClassOf(entry.name.c_str()), offset, kind, typeIndex, nameOffset));
  }

  // Header file: header, types, names, file table, index table, parameters.
  std::vector<u8> out(kPackHeaderSize, 0);
  // Filled in while the sections are appended, because each offset is simply the size of `out`
  // when its section begins. The space at the front was reserved as zeros and is overwritten by
  // EncodePackHeader once all offsets are known.
  PackHeader header{};
  header.magic = kPackMagic;
  header.version = kPackVersion;
  header.flags = options.unaligned ? kPackFlag_Unaligned : 0;
  header.typeTableOffset = out.size();
  header.typeCount = u32(types.size());
  for (const RsTypeDescriptor* type : types) {
    // The length counts the closing zero, which is written too: "Blob" is stored as 5 followed by
    // five bytes.
    const u32 length = u32(std::strlen(type->TypeName)) + 1;
    PutU32(out, length);
    out.insert(out.end(), type->TypeName, type->TypeName + length);
    PutU32(out, type->DataVersion);
    PutU32(out, type->TypeHash);
    PutU32(out, type->LayoutHash);
  }
  header.nameBlobOffset = out.size();
  header.nameBlobSize = u32(names.size());
  out.insert(out.end(), names.begin(), names.end());
  header.fileTableOffset = out.size();
  header.fileCount = u32(table.size());
  // Each record takes 16 bytes: eight for the sizes, four for the location and four for the info
  // word.
  for (const PackEntry& e : table) {
    u8 b[16];
    PackStoreU64(b, e.sizes);
    PackStoreU32(b + 8, e.location);
    PackStoreU32(b + 12, e.info);
    out.insert(out.end(), b, b + 16);
  }
  header.indexTableOffset = out.size();
  // One 16-bit index per file, in file table order, so the file at position i finds its parameter
  // record through index i.
  for (u16 index : paramIndex) {
    u8 b[2];
    PackStoreU16(b, index);
    out.insert(out.end(), b, b + 2);
  }
  header.paramTableOffset = out.size();
  header.paramCount = u32(params.size());
  for (const PackParams& record : params)
    for (u32 w : record.words) PutU32(out, w);
  EncodePackHeader(header, out.data());

  // The data file goes first and is removed again if the header cannot be written, so new data is
  // not left beside a missing or older header.
  if (!WriteWholeFile(dataPath, data)) return Fail(error, "cannot write " + dataPath);
  if (!WriteWholeFile(headerPath, out)) {
    std::remove(dataPath.c_str());
    return Fail(error, "cannot write " + headerPath);
  }
  return true;
}

// Replaces only the extra part, main part and parameters of `out`; its name, type and compression
// stay as the caller set them.
bool CompileSource(const std::string& sourcePath, const RsTypeDescriptor* type, PackInput* out,
                   std::string* error) {
  if (type == nullptr) return Fail(error, "no type for " + sourcePath);
  out->extra.clear();
  out->main.clear();
  std::memset(out->params, 0, sizeof(out->params));
  // A type without a text reader or a manager cannot be compiled here, so its file is taken as it
  // is, and split if it is already a compiled one.
  if (type->ReadText == nullptr || type->Manager == nullptr) {
    if (!ReadWholeFile(sourcePath, &out->main)) return Fail(error, "cannot read " + sourcePath);
    SplitStoredCompiledFile(type, out);
    return true;
  }
  // Installed until the object is written and destroyed, so the handles
  // its references hold are answered the whole time.
  CompileReferenceHooks references;
  void* object = LoadTextResourceFile(sourcePath.c_str(), const_cast<RsTypeDescriptor*>(type));
  if (object == nullptr) return Fail(error, "cannot read " + sourcePath + " as " + type->TypeName);
  MemFile* extra = MemFile::CreateGrowable("kwpack extra");
  MemFile* main = MemFile::CreateGrowable("kwpack main");
  RsCacheHelper helper(kRsNullHandle);
  u8 params[16] = {};
  // The manager is called only when both memory files exist. Success or not, control then falls
  // through to the cleanup, so the object and both files are released on either path, and the
  // results are copied out before that.
  bool ok = extra != nullptr && main != nullptr &&
            type->Manager->Write(helper, type, nullptr, object, params, extra, main);
  if (ok) {
    out->extra.assign(extra->GetBuffer(), extra->GetBuffer() + extra->GetSize());
    out->main.assign(main->GetBuffer(), main->GetBuffer() + main->GetSize());
    std::memcpy(out->params, params, sizeof(params));
  }
  type->Manager->DestroyObject(type, object);
  delete extra;
  delete main;
  if (!ok) return Fail(error, std::string("the ") + type->TypeName + " manager cannot write " + sourcePath);
  return true;
}

// Writes the types, strings, members and clumps in that order, each list preceded by its count, so
// that later lists can refer to earlier ones by index. Members are numbered across all clumps on
// first use, and one that several clumps share is written once.
std::vector<u8> BuildClumpDatabase(const std::vector<ClumpInput>& clumps) {
  std::vector<std::string> types;
  std::vector<std::string> strings;
  std::map<std::string, u32> stringIndex;
  // Gives each distinct text one index. Member names and clump names draw on the same list, so a
  // clump named like a member reuses its string.
  auto stringOf = [&](const std::string& text) {
    auto found = stringIndex.find(text);
    if (found != stringIndex.end()) return found->second;
    const u32 index = u32(strings.size());
    strings.push_back(text);
    stringIndex[text] = index;
    return index;
  };
  struct Member {
    u32 string;
    u32 type;
  };
  std::vector<Member> members;
  std::map<std::pair<std::string, std::string>, u32> memberIndex;
  std::vector<std::vector<u32>> clumpMembers;
  for (const ClumpInput& clump : clumps) {
    std::vector<u32> indices;
    for (const auto& member : clump.members) {
      // A member is identified by name and type together, so the same name under two types makes
      // two members that share one string.
      auto found = memberIndex.find(member);
      if (found == memberIndex.end()) {
        u32 type = 0;
        while (type < types.size() && types[type] != member.second) ++type;
        if (type == types.size()) types.push_back(member.second);
        found = memberIndex.emplace(member, u32(members.size())).first;
        members.push_back(Member{stringOf(member.first), type});
      }
      indices.push_back(found->second);
    }
    // The run search below needs ascending indices without repeats; a member listed twice in a
    // clump therefore counts once.
    std::sort(indices.begin(), indices.end());
    indices.erase(std::unique(indices.begin(), indices.end()), indices.end());
    clumpMembers.push_back(indices);
  }
  std::vector<u32> names;
  // Clump names must enter the string list before it is written, since the list and its count come
  // ahead of the clumps in the output.
  for (const ClumpInput& clump : clumps) names.push_back(stringOf(clump.name));

  std::vector<u8> out;
  out.push_back(u8(types.size()));
  for (const std::string& type : types) out.insert(out.end(), type.c_str(), type.c_str() + type.size() + 1);
  PutU32(out, u32(strings.size()));
  for (const std::string& text : strings) out.insert(out.end(), text.c_str(), text.c_str() + text.size() + 1);
  PutU32(out, u32(members.size()));
  for (const Member& member : members) {
    PutU32(out, member.string);
    out.push_back(u8(member.type));
  }
  PutU32(out, u32(clumps.size()));
  for (size_t c = 0; c < clumps.size(); ++c) {
    std::vector<u32> runs;
    const std::vector<u32>& indices = clumpMembers[c];
    for (size_t i = 0; i < indices.size();) {
      // Consecutive indices are folded into runs, with the first index above the low 8 bits and
      // the length in them. Members 3, 4, 5 and 9 become (3 << 8) | 3 = 771 and (9 << 8) | 1 =
      // 2305. The length stops at 255 to fit its byte, so 300 consecutive members make runs of 255
      // and 45.
      u32 length = 1;
      while (i + length < indices.size() && indices[i + length] == indices[i] + length && length < 255) ++length;
      runs.push_back((indices[i] << 8) | length);
      i += length;
    }
    PutU32(out, names[c]);
    PutU32(out, u32(runs.size()));
    for (u32 run : runs) PutU32(out, run);
  }
  return out;
}

// Appends to `lines`, so on failure the lines before the bad one are already there.
bool ParseManifest(const std::string& text, std::vector<ManifestLine>* lines, std::string* error) {
  std::istringstream in(text);
  std::string raw;
  u32 number = 0;
  while (std::getline(in, raw)) {
    // Blank and comment lines are counted too, so the number in a message matches the manifest as
    // an editor shows it.
    ++number;
    // A '#' starts a comment wherever it stands, even inside a word, so names and paths cannot
    // contain one.
    const size_t hash = raw.find('#');
    if (hash != std::string::npos) raw.resize(hash);
    std::istringstream fields(raw);
    ManifestLine line;
    std::string compression, extra;
    if (!(fields >> line.pack)) continue;
    // The first word decides the form of the line. For a clump line the pack name is read again
    // from the second word, so "clump" cannot itself name a pack on a source line.
    if (line.pack == "clump") {
      line.clump = true;
      if (!(fields >> line.pack >> line.database >> line.clumpName >> line.name >> line.type) || (fields >> extra))
        return Fail(error, "manifest line " + std::to_string(number) + ": expected clump, pack, database, clump, member, type");
      line.line = number;
      lines->push_back(line);
      continue;
    }
    // Both forms need their exact number of words: a missing one fails the first test, a surplus
    // one the second.
    if (!(fields >> line.name >> line.type >> compression >> line.source) || (fields >> extra))
      return Fail(error, "manifest line " + std::to_string(number) + ": expected pack, name, type, compression, source");
    if (compression == "stored" || compression == "1") line.compression = 1;
    else if (compression == "zlib" || compression == "2") line.compression = 2;
    else if (compression == "lzf" || compression == "4") line.compression = 4;
    else return Fail(error, "manifest line " + std::to_string(number) + ": unknown compression " + compression);
    line.line = number;
    lines->push_back(line);
  }
  return true;
}

// `packs` may be null and is filled only on success. If writing one pack fails, those written
// before it stay on disk.
bool BuildPacksFromManifest(const std::string& manifestPath, const std::string& outFolder,
                            std::vector<std::string>* packs, std::string* error) {
  std::vector<u8> bytes;
  if (!ReadWholeFile(manifestPath, &bytes)) return Fail(error, "cannot read " + manifestPath);
  std::vector<ManifestLine> lines;
  if (!ParseManifest(std::string(bytes.begin(), bytes.end()), &lines, error)) return false;
  std::string folder;
  FolderOf(manifestPath, &folder);

  std::vector<std::string> order;
  std::map<std::string, std::vector<PackInput>> byPack;
  // Clump databases by {pack, database}, in first-use order.
  std::vector<std::pair<std::string, std::string>> databases;
  std::map<std::pair<std::string, std::string>, std::vector<ClumpInput>> clumpsOf;
  for (const ManifestLine& line : lines) {
    if (line.clump) {
      const auto key = std::make_pair(line.pack, line.database);
      // Tested before the map is indexed, because indexing creates the key and a new database
      // would then look like a known one.
      if (clumpsOf.find(key) == clumpsOf.end()) databases.push_back(key);
      std::vector<ClumpInput>& clumps = clumpsOf[key];
      size_t c = 0;
      while (c < clumps.size() && clumps[c].name != line.clumpName) ++c;
      if (c == clumps.size()) clumps.push_back(ClumpInput{line.clumpName, {}});
      // Lines naming the same clump add to it even when other lines stand between them.
      clumps[c].members.emplace_back(line.name, line.type);
      if (byPack.find(line.pack) == byPack.end()) {
        order.push_back(line.pack);
        // Creates the pack's empty list. Without it, a later line for the same pack would put it
        // into `order` a second time; with it, a pack made only of clump lines is still written.
        byPack[line.pack];
      }
      continue;
    }
    // Only source lines need a registered type; the types of clump members stay plain text and go
    // into the database as written.
    const RsTypeDescriptor* type = Rs_DescriptorRegistry::FindByName(line.type.c_str());
    if (type == nullptr)
      return Fail(error, "manifest line " + std::to_string(line.line) + ": unknown type " + line.type);
    PackInput input;
    input.name = line.name;
    input.type = type;
    input.compression = line.compression;
    // The parser guarantees at least one character here. Relative paths start from the manifest's
    // folder, not from the working directory.
    const std::string source = line.source[0] == '/' ? line.source : folder + "/" + line.source;
    if (!CompileSource(source, type, &input, error)) return false;
    if (byPack.find(line.pack) == byPack.end()) order.push_back(line.pack);
    byPack[line.pack].push_back(std::move(input));
  }
  // Databases are built after the loop, when their member lists are complete, so they follow the
  // pack's other entries. WritePack rejects one whose name is already taken by another Blob entry
  // in that pack.
  for (const auto& key : databases) {
    PackInput input;
    input.name = key.second;
    input.type = Rs_DescriptorRegistry::FindByName("Blob");
    if (input.type == nullptr) return Fail(error, "clump databases need the Blob type");
    input.main = BuildClumpDatabase(clumpsOf[key]);
    byPack[key.first].push_back(std::move(input));
  }
  for (const std::string& pack : order) {
    if (!WritePack(outFolder + "/" + pack + ".~p", byPack[pack], PackOptions{}, error)) return false;
  }
  if (packs != nullptr) *packs = order;
  return true;
}

}  // namespace kwpack
