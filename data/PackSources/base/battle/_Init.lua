-- The battle script state's start: the dispatcher the game calls every
-- callback through, and the sample battle's callbacks, each of which says
-- what it heard. Without a "doThink" every actor attacks the first live
-- opponent. Callbacks run to their end at once: no coroutine is ever
-- left waiting, so "_callbackWakeFns" stays empty.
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

function onVictory()
  say("victory")
end

function onDefeat()
  say("defeat")
end
