#include <cerrno>
#include <cstdio>
#include <cstring>
#include <sys/stat.h>

#include "object/prototype/prototype.h"
#include "object/prototype/prototype_parser.h"
#include "object/prototype/rtti_prototype.h"
#include "tools/levelgen/level_writers.h"

namespace levelgen {
namespace {

// Every prototype a placement of the sample level names: the level's
// global objects, the game mission's lanterns, then the street's placed
// objects (the mailbox and the gate), and the battle arena's locators.
const char kSamplePlacedPrototypes[] =
    "Prototype PlayerStart : BaseEntity { }\n"
    "Prototype Pumpkin : BaseEntity { }\n"
    "Prototype Lantern : BaseEntity { }\n"
    "Prototype CorrumCompanion : BaseEntity { }\n"
    "Prototype Thornback : BaseEntity { }\n"
    "Prototype HouseCameraBarrier : BaseEntity { }\n"
    "Prototype PaperLantern : BaseEntity { }\n"
    "Prototype Crate : BaseEntity { }\n"
    "Prototype TreasureChest_PumpkinHead : BaseEntity { }\n"
    "Prototype TreasureChest_PumpkinPattern : BaseEntity { }\n"
    "Prototype TreasureChest_LargeBag : BaseEntity { }\n"
    "Prototype Villager : BaseEntity { }\n"
    "Prototype AmbientVillager : BaseEntity { }\n"
    "Prototype FollowingVillager : BaseEntity { }\n"
    "Prototype NPC_Penhallow : BaseEntity { }\n"
    "Prototype Waypoint : BaseEntity { }\n"
    "Prototype SavePoint_Sample : BaseEntity { }\n"
    "Prototype Bucket_Sample : BaseEntity { }\n"
    "Prototype Mailbox : BaseEntity { }\n"
    "Prototype Gate : BaseEntity { }\n"
    "Prototype BattleLocator : BaseEntity { }\n";

// The sample triggers' prototypes (trigger_sample_writer.cpp).
const char kSampleTriggerPrototypes[] =
    "Prototype Pond : BaseEntity { }\n"
    "Prototype GateCutsceneTrigger : BaseEntity { }\n"
    "Prototype FoggyHollow : BaseEntity { }\n"
    "Prototype HouseInteriorScope : BaseEntity { }\n";

// The roaming monsters' prototypes.
const char kSampleMonsterPrototypes[] = "Prototype Monster_Trowbog : BaseEntity { }\n";

// The breakable props' and loose candy's prototypes.
const char kSampleBreakablePrototypes[] =
    "Prototype Pumpkin_Smashable : BaseEntity { }\n"
    "Prototype Candy_Loose : BaseEntity { }\n";

// The sample trick-or-treat door and chest (visit_sample_writer.cpp).
const char kSampleVisitPrototypes[] =
    "Prototype Door_Sample : BaseEntity { }\n"
    "Prototype Chest_Sample : BaseEntity { }\n";

}  // namespace

// Built-in prototypes are registered before any parsing because the texts above name BaseEntity as
// parent without defining it.
SamplePrototypeScope::SamplePrototypeScope() : m_prototypes(kMEMTAG_Level) {
  RegisterBuiltinPrototypes();
  m_defined = ParsePrototypeText(kSamplePlacedPrototypes, u32(std::strlen(kSamplePlacedPrototypes)), m_prototypes,
                                 false, "levelgen.proto");
  // From here on a failed parse skips the remaining texts and leaves m_defined false. Prototypes
  // already collected in m_prototypes stay there until the destructor handles them.
  m_defined = m_defined && ParsePrototypeText(kSampleTriggerPrototypes, u32(std::strlen(kSampleTriggerPrototypes)),
                                              m_prototypes, false, "levelgen_triggers.proto");
  m_defined = m_defined && ParsePrototypeText(kSampleMonsterPrototypes, u32(std::strlen(kSampleMonsterPrototypes)),
                                              m_prototypes, false, "levelgen_monsters.proto");
  m_defined = m_defined && ParsePrototypeText(kSampleBreakablePrototypes,
                                              u32(std::strlen(kSampleBreakablePrototypes)), m_prototypes, false,
                                              "levelgen_breakables.proto");
  m_defined = m_defined && ParsePrototypeText(kSampleTravelPrototypes, u32(std::strlen(kSampleTravelPrototypes)),
                                              m_prototypes, false, "levelgen_travel.proto");
  m_defined = m_defined && ParsePrototypeText(kSampleVisitPrototypes, u32(std::strlen(kSampleVisitPrototypes)),
                                              m_prototypes, false, "levelgen_visits.proto");
}

// Runs the same way after a partly failed constructor, since it walks whatever m_prototypes holds.
// Unregistering comes before Release because it still needs the prototype, which may not outlive
// the dropped reference.
SamplePrototypeScope::~SamplePrototypeScope() {
  for (RTTIPrototype* prototype : m_prototypes) {
    if (prototype->OwnType != nullptr) UnregisterPrototypeType(prototype);
    prototype->Release();
  }
}

// The && chain fixes the order of the files and stops at the first writer that fails. Files from
// earlier writers then remain in `out`, so the list is complete only when this returns true.
bool WriteSampleLevel(std::vector<LevelFile>& out, std::string* error) {
  return WriteSampleObjectData(out, error) && WriteSampleSurfaceMap(out, error) &&
         WriteSampleLevelData(out, error) && WriteSampleClimate(out, error) &&
         WriteSampleAudioEnvironment(out, error) && WriteSampleMissionObjects(out, error) &&
         WriteSampleStaticShape(out, error) && WriteSampleArena(out, error) &&
         WriteSampleTriggerResources(out, error) && WriteSampleTileRenderData(out, error);
}

// Stops at the first failure and leaves the files already written on disk. `error` may be null.
bool SaveLevelFiles(const std::string& dataFolder, const std::vector<LevelFile>& files, std::string* error) {
  for (const LevelFile& file : files) {
    const std::string path = dataFolder + "/" + file.path;
    // mkdir makes one level at a time, so parents come first. With "data" and
    // "Worlds/LV_Suburbs/Suburbs.ObjDt" the search starts at 5, finds the slashes at 11 and 22,
    // and makes "data/Worlds", then "data/Worlds/LV_Suburbs". The data folder itself is never made
    // here and must exist.
    for (size_t at = dataFolder.size() + 1; (at = path.find('/', at)) != std::string::npos; ++at) {
      const std::string folder = path.substr(0, at);
      // An existing folder is no error: many files share one, and the tool may run again on the
      // same data folder.
      if (::mkdir(folder.c_str(), 0777) != 0 && errno != EEXIST) {
        if (error) *error = "cannot make " + folder;
        return false;
      }
    }
    FILE* f = std::fopen(path.c_str(), "wb");
    if (f == nullptr) {
      if (error) *error = "cannot write " + path;
      return false;
    }
    // The result is kept rather than acted on at once, so that the file is closed even after a
    // short write. fclose is checked too, because buffered bytes may fail only when flushed.
    const bool ok = std::fwrite(file.bytes.data(), 1, file.bytes.size(), f) == file.bytes.size();
    if (std::fclose(f) != 0 || !ok) {
      if (error) *error = "cannot write " + path;
      return false;
    }
  }
  return true;
}

}  // namespace levelgen
