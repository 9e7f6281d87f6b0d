-- The battle script state's start: the dispatcher the game calls every
-- callback through, and the sample battle's callbacks, each of which says
-- what it heard. Without a "doThink" every actor attacks the first live
-- opponent. Callbacks run to their end at once: no coroutine is ever
-- left waiting, so "_callbackWakeFns" stays empty.
--
-- The fight itself goes through the battle library: an action plays the
-- actor's attack, whose timed-button prompt (the Robot's asks for A) wins
-- the blow when the player meets it; enemies hit back for one point; the
-- camera follows whose turn it is.
_callbackWakeFns = {}

local function say(text)
  print("battle: " .. text)
end

function internalCallback(fn, mayRun)
  if fn == nil then
    return nil
  end
  return fn()
end

function internalRunCoroutines()
end

function internalUpdateActors()
  say("actors changed")
end

function doSpawnEnemies()
  say("spawn enemies")
end

-- The first actor is slot 1 (the player's character).
function doInit()
  say("init")
  return "party", 1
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

local kPartySlots = 3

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

-- A party member swings (its prompt decides the blow); an enemy strikes
-- its target for one point at once.
function internalActionBegin()
  local actor = GetCurrentActor()
  local target = GetCurrentTarget()
  if actor == nil then
    return
  end
  PlayAnim(actor, kBATTLEANIM_Attack)
  if actor > kPartySlots and target ~= nil then
    local health = GetHealth(target)
    if health ~= nil then
      SetHealth(target, health - 1)
    end
  end
end

function onMinigameSuccess()
  say("onMinigameSuccess")
  local target = GetCurrentTarget()
  if target ~= nil then
    SetHealth(target, 0)
  end
end

function onVictory()
  say("victory")
  changeCamera("Wide")
  SetRewards(25, 10)
end
