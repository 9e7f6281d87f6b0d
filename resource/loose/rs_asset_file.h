// RsAssetFile: one resource compiled ("munged") into a loose file of its
// own, "<name>.<type extension>~c" in "Win/Cache" under the write root or
// "Win/Munged" under the read root, with a 64-byte header
// (compiled_header.h) and the stored bytes of a pack entry; and, when its
// source asset is known, the means to check the compiled file against the
// source, its compile parameters (munge_params_registry.h) and its
// dependency list ("...~d"), and to compile the source on demand.
//
// A source is known only for a name given as an absolute path that
// exists; such a name becomes its path under the data root (a leading
// "Unmunged/" dropped), normalised as every resource name.
//
// Freshness (IsUpToDate, LockHandle), with these reasons: "Missing/invalid"
// (no compiled file), "Error opening", "OOD src" (the source is newer),
// "OOD params" (a parameter file is newer), "Params override" (the
// parameters refuse the source), "Bad header". An equal time is not newer.
// With UseIntermediateData on, a dependency of the same time or later makes
// the file out of date too; with it off, a file whose source is known is
// not accepted.
//
// Munge compiles the source with the type's compile function for its
// extension, writes the compiled file (zlib for native types or mains over
// 4,095 bytes unless the parameters turn "Compression" off; a file whose
// size does not match its header is deleted) and installs the object in
// the row. A compile that fails marks the file failed.
//
// Objects come from the "RsAssetFile pool" (512 with UsePackfiles on,
// 32,768 without), from the heap when it is empty. Created, registered
// and released under the resolver lock; LockHandle and GetReadInfo run on
// the I/O threads, Munge on the resource thread.
#pragma once

#include "resource/names/rs_file.h"

class RsMungeParams;

class RsAssetFile : public RsFile {
public:
  static constexpr u32 kPoolWithPacks = 512;
  static constexpr u32 kPoolWithoutPacks = 32768;

  RsAssetFile(const char* name, const RsTypeDescriptor* descriptor);
  ~RsAssetFile() override;

  const char* GetName(u32 index) override;
  const RsTypeDescriptor* GetDescriptor(u32 index) override;
  bool IsValid() override;
  bool IsUpToDate(u32 index, String* reason) override;
  // Deletes the compiled file and its dependency list; with flag != 0
  // also the cross-platform outputs "XPCache/<name>.<ext>.xp~c" and "~d".
  void DeleteOutputs(u32 flag) override;
  bool GetCompiledPath(String& out) override;
  void GetCachePath(String& out, const RsTypeDescriptor* descriptor) override;
  u32 GetCount() override { return 1; }
  // which 1: open for asynchronous reading (0x2800), else 0x800; the
  // freshness checks apply.
  File* LockHandle(u32 which, String* reason) override;
  void UnlockHandle(File* file, u32 which) override;
  void GetLocation(u32 index, u64* offset, u32* storedSize, u32* prefixSize, u32* mainSize) override;
  // Validates the 64 header bytes read from the file and describes the
  // entry from them; "Bad header" otherwise.
  bool GetReadInfo(const u8* header, const RsTypeDescriptor* descriptor, u32 index, ReadInfo* info, u32 size,
                   u32 prefixSize, u32 flags, String* error) override;
  bool Munge(u32 index, const RsTypeDescriptor* descriptor) override;
  // Loads the compile parameters again; false.
  bool ReloadParams() override;

  // The row's handle while compiling, -16 before registration.
  s32 GetHandle() const;
  const char* GetSourcePath() const { return m_path; }
  const RsMungeParams* GetParams() const { return m_params; }
  u64 GetParamsTime() const { return m_paramsTime; }
  // "<name without extension>.<type extension>~c".
  const char* GetCompiledName() const { return m_compiledName; }

  static void* operator new(size_t size) noexcept;
  static void operator delete(void* block) noexcept;
  // The pool's size (0 before first use). A pool with no object in use is
  // dropped and made again, for the current setting, on next use.
  static u32 GetPoolCapacity();
  static void ResetPool();

private:
  void LoadParams();
  File* OpenChecked(u32 flags, String* reason);
  bool FindCompiled(char* outPath);
  bool DependenciesOlderThan(const char* compiledPath, u64 compiledTime);
  bool WriteCompiledFile(void* object);

  char* m_name = nullptr;
  char* m_compiledName = nullptr;
  const RsTypeDescriptor* m_descriptor;
  RsMungeParams* m_params = nullptr;
  u64 m_paramsTime = 0;
  bool m_absoluteName = false;
};

// The path of a compiled file's dependency list: the final "c" replaced by
// "d" when a "~" comes before it, else ".dep" appended. False, with `out`
// cut short, when the path does not fit: a cut path names another file.
bool DependencyListPath(const char* compiledPath, char* out, u32 size);
