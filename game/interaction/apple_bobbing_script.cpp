// The apple-bobbing station's "game" script functions. Each checks its
// argument count first and returns no value on a mismatch, for a first
// argument that is no entity with a CoAppleBobbingBucket, and for a number
// that is not finite (or a score beyond a 32-bit integer): a script cannot
// put NaN into the timer or the HUD.
#include <cmath>

extern "C" {
#include <lua.h>
}

#include "app/script/script_host.h"
#include "app/script/script_marshalling.h"
#include "game/interaction/co_apple_bobbing_bucket.h"
#include "game/interaction/co_bobbing_apple.h"
#include "object/entity/domain.h"
#include "object/entity/entity.h"
#include "object/script/script_binding_table.h"

namespace {

// Gives null both for an argument that is no entity and for an entity without the component, so
// callers need a single test.
CoAppleBobbingBucket* BucketArgument(lua_State* state) {
  auto* entity = static_cast<Entity*>(LuaToEntity(1, state, Entity::GetStaticType()));
  return entity != nullptr ? entity->GetComponent<CoAppleBobbingBucket>() : nullptr;
}

// A finite number that a 32-bit integer holds, truncated toward zero.
bool ScoreArgument(lua_State* state, int index, s32& out) {
  f64 value = 0.0;
  if (!LuaToFiniteNumber(state, index, value)) return false;
  // The cut comes before the range test: 2147483647.9 becomes 2147483647 and passes, 2147483648.0
  // fails. The limits are exact in f64, so the cast below cannot overflow.
  value = std::trunc(value);
  if (value < -2147483648.0 || value > 2147483647.0) return false;
  out = s32(value);
  return true;
}

// Takes the bucket, a prototype, a domain and an optional floating time. Pushes one boolean, which
// is false when AddApple found no free slot or could not create the entity.
int AddBobbingApple(lua_State* state) {
  const int count = lua_gettop(state);
  if (count != 3 && count != 4) return 0;
  CoAppleBobbingBucket* bucket = BucketArgument(state);
  RTTIPrototype* prototype = LuaToPrototype(state, 2);
  if (bucket == nullptr || prototype == nullptr) return 0;
  // Zero means no override: AddApple replaces the apple's own FloatingTime only for values above
  // 0, so a missing argument and nil keep it.
  f32 floatingTime = 0.0f;
  if (count == 4 && !lua_isnil(state, 4) && !LuaToFiniteNumber(state, 4, floatingTime)) return 0;
  lua_pushboolean(state, bucket->AddApple(prototype, ToDomainArg(state, 3), floatingTime) ? 1 : 0);
  return 1;
}

int SetBobbingAppleScore(lua_State* state) {
  if (lua_gettop(state) != 3) return 0;
  CoAppleBobbingBucket* bucket = BucketArgument(state);
  s32 current = 0;
  s32 target = 0;
  // Both numbers are read before either is stored, so a bad target cannot leave a new current
  // score beside the old target.
  if (bucket == nullptr || !ScoreArgument(state, 2, current) || !ScoreArgument(state, 3, target)) return 0;
  bucket->currentScore = current;
  bucket->targetScore = target;
  return 0;
}

int SetBobbingTime(lua_State* state) {
  if (lua_gettop(state) != 2) return 0;
  CoAppleBobbingBucket* bucket = BucketArgument(state);
  f32 seconds = 0.0f;
  if (bucket == nullptr || !LuaToFiniteNumber(state, 2, seconds)) return 0;
  // Both fields get the same value, so no time counts as elapsed and the dial starts at 1 degree.
  // PlayerBobbing::Update counts currentTime down once the countdown has ended.
  bucket->currentTime = seconds;
  bucket->maxTime = seconds;
  return 0;
}

// The flag is a template argument, so each instantiation is a plain function whose address fits
// the binding table.
template <bool CoAppleBobbingBucket::*Flag>
int SetBucketFlag(lua_State* state) {
  if (lua_gettop(state) != 2) return 0;
  if (CoAppleBobbingBucket* bucket = BucketArgument(state)) bucket->*Flag = LuaToBool(2, state);
  return 0;
}

// Pushes the flag as one boolean, unlike the setter, which returns no value in any case.
template <bool CoAppleBobbingBucket::*Flag>
int GetBucketFlag(lua_State* state) {
  if (lua_gettop(state) != 1) return 0;
  CoAppleBobbingBucket* bucket = BucketArgument(state);
  if (bucket == nullptr) return 0;
  lua_pushboolean(state, bucket->*Flag ? 1 : 0);
  return 1;
}

}  // namespace

// The static flag makes a second call do nothing, so no name is appended twice.
void RegisterAppleBobbingScriptBindings() {
  static bool registered = false;
  if (registered) return;
  registered = true;
  CoAppleBobbingBucket::GetStaticType();
  CoBobbingApple::GetStaticType();
  BobbingStartMessage::GetStaticType();
  using C = CoAppleBobbingBucket;
  g_gameScriptBindings.Append("AddBobbingApple", &AddBobbingApple);
  g_gameScriptBindings.Append("SetBobbingAppleScore", &SetBobbingAppleScore);
  g_gameScriptBindings.Append("SetBobbingTime", &SetBobbingTime);
  // PlayerBobbing::Enter clears these three flags, so a value set before the game state is entered
  // is lost.
  g_gameScriptBindings.Append("SetCountdownEnded", &SetBucketFlag<&C::countdownEnded>);
  g_gameScriptBindings.Append("SetBobbingGameWon", &SetBucketFlag<&C::gameWon>);
  g_gameScriptBindings.Append("SetBobbingGameCompleted", &SetBucketFlag<&C::gameCompleted>);
  g_gameScriptBindings.Append("GetBobbingGameWon", &GetBucketFlag<&C::gameWon>);
  g_gameScriptBindings.Append("GetBobbingGameCompleted", &GetBucketFlag<&C::gameCompleted>);
}
