-- The battle script state's start: the dispatcher the game calls every
-- callback through, and the sample battle's callbacks, each of which says
-- what it heard. Without a "doThink" every actor attacks the first live
-- opponent. A callback the game lets run on is started as a coroutine:
-- while one waits, its wake function stays in "_callbackWakeFns" and the
-- battle waits with it.
--
-- The fight itself goes through the battle library: an action plays the
-- actor's attack, whose timed-button prompt (the Robot's asks for A) wins
-- the blow when the player meets it; an enemy's blow lands on its action's
-- trigger (the trowbog's when its ball of mud arrives) for one point, and
-- its turn waits for it; a monster that pounced strikes first; the camera
-- follows whose turn it is.
_callbackWakeFns = {}

local function say(text)
  print("battle: " .. text)
end

-- A wake function resumes its coroutine and tells whether it is over (an
-- error ends it too: the battle goes on without it).
local function wakeFor(co)
  return function()
    local ok = coroutine.resume(co)
    return not ok or coroutine.status(co) == "dead"
  end
end

function internalCallback(fn, mayRun)
  if fn == nil then
    return nil
  end
  if not mayRun then
    return fn()
  end
  local wake = wakeFor(coroutine.create(fn))
  if not wake() then
    table.insert(_callbackWakeFns, wake)
  end
  return nil
end

function internalRunCoroutines()
  local waiting = _callbackWakeFns
  _callbackWakeFns = {}
  for _, wake in ipairs(waiting) do
    if not wake() then
      table.insert(_callbackWakeFns, wake)
    end
  end
end

-- Inside a callback coroutine: yields until `done` answers true or
-- `seconds` of the battle clock have passed.
local function waitUntil(done, seconds)
  local limit = GetElapsedTime() + seconds
  while not done() and GetElapsedTime() < limit do
    coroutine.yield()
  end
end

function internalUpdateActors()
  say("actors changed")
end

function doSpawnEnemies()
  say("spawn enemies")
end

-- The first actor is slot 1 (the player's character), unless the monster
-- pounced: then the first enemy strikes first.
local kPartySlots = 3

function doInit()
  say("init")
  if _freeInitialHit then
    return "party", 1
  end
  return "enemy", kPartySlots + 1
end

function onStart()
  if _freeInitialHit then
    say("start, the party strikes first")
  else
    say("start")
  end
end

function onDefeat()
  say("defeat")
end

-- ---- The fight -------------------------------------------------------------

local function changeCamera(name)
  if _cameraName ~= name then
    _cameraName = name
    say("camera " .. name)
    ChangeCamera(name, true)
  end
end

function onBeginTurn()
  local actor = GetCurrentActor()
  if actor ~= nil and actor <= kPartySlots then
    changeCamera("PlayerTurn1")
  else
    changeCamera("EnemyTurn")
  end
end

-- A party member swings (its prompt decides the blow); an enemy's blow
-- lands on its action's trigger.
local actionLanded = false

function internalActionBegin()
  local actor = GetCurrentActor()
  actionLanded = false
  if actor == nil then
    return
  end
  PlayAnim(actor, kBATTLEANIM_Attack)
end

-- The action's blow lands: at its gameplay frame, or when its projectile
-- arrives. An enemy's takes one point off its target.
function internalActionTrigger()
  local actor = GetCurrentActor()
  local target = GetCurrentTarget()
  if actionLanded or actor == nil or actor <= kPartySlots or target == nil then
    return
  end
  actionLanded = true
  local health = GetHealth(target)
  if health ~= nil then
    SetHealth(target, health - 1)
    PopupNumber(target, 1, false)
    say("hit lands on " .. target .. ", health " .. (health - 1))
  end
end

-- An enemy's swing may be over while its ball of mud still flies: its turn
-- ends when the blow landed (or after three seconds, should nothing come).
function internalActionEnd()
  local actor = GetCurrentActor()
  if actor ~= nil and actor > kPartySlots then
    waitUntil(function() return actionLanded end, 3)
  end
end

function onMinigameSuccess()
  say("onMinigameSuccess")
  local target = GetCurrentTarget()
  if target ~= nil then
    SetHealth(target, 0)
  end
end

-- The victory holds for a moment, so that the HUD shows it, before the
-- battle fades out.
function onVictory()
  say("victory")
  changeCamera("Wide")
  SetRewards(25, 10)
  waitUntil(function() return false end, 0.35)
end
