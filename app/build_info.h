// Build information: which code and which data this process runs.
//
// The code build is a constant (kCodeBuildVersion); it names the crash dump
// file and is reported to scripts and sent with a new game's parameters.
// The data build is whatever the "Stamp" resource of type ResourceBuildStamp
// ("RStmp", category 0x20) says; start-up applies it once on the main thread
// (LoadDataBuildStamp) and everything else only reads it afterwards. Until
// then, or when the data carries no stamp, the data build is 0 with an empty
// text.
//
// Scripts read both through app.GetCodeBuildVersion and
// app.GetDataBuildVersion (unsigned numbers).
//
// RegisterBuildStampType enters the resource type; call it with the other
// type registrations, before any resource thread starts.
#pragma once

#include "core/text/string.h"
#include "core/types.h"
#include "object/reflection/rtti_object.h"

struct RsTypeDescriptor;
template <class T>
struct RsTypeOf;

constexpr u32 kCodeBuildVersion = 524115;

// "ResourceBuildStamp": PerforceChange, TimeStamp, Info.
class ResourceBuildStamp : public RTTIObject {
public:
  static constexpr const char* kTypeName = "ResourceBuildStamp";
  static RTTIType* GetStaticType();
  static Array<Attribute*>* GetAttributes();
  ResourceBuildStamp() { Type = GetStaticType(); }
  u32 PerforceChange = 0;
  u32 TimeStamp = 0;
  String Info;
};

template <>
struct RsTypeOf<ResourceBuildStamp> {
  static RsTypeDescriptor* Descriptor();
};

// The process-wide data build record.
struct DataBuildStamp {
  u32 PerforceChange;
  u32 TimeStamp;
  const char* Info;  // never null; lives until the next ApplyDataBuildStamp
};

void RegisterBuildStampType();

u32 GetCodeBuildVersion();
u32 GetDataBuildVersion();
DataBuildStamp GetDataBuildStamp();
void ApplyDataBuildStamp(const ResourceBuildStamp& stamp);
// Back to zero and empty (tests, and the end of a run).
void ResetDataBuildStamp();

// Start-up: unless intermediate data is used, resolves "Stamp" and, when it
// exists, takes its object (loading it blocking when absent) and applies
// it. Answers whether a stamp was applied. `unreadableFrom`, when given, is
// set to the path of the file that holds a "Stamp" that did not load (a
// damaged pack), else to null.
bool LoadDataBuildStamp(bool useIntermediateData, const char** unreadableFrom = nullptr);
