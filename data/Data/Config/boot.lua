-- Boot script: runs once every type is registered, with every enum value
-- defined as a global. Scripts it names are loaded with the bundle
-- "LuaScripts" before it runs.

-- Boot steps are reported on the Lua log channel, which lets informational
-- lines through from here on.
SetOutputLevel(TT_Lua, TL_Info)

local startup, message = loadfile("Data/Scripts/Startup.lua")
if not startup then
  error(message)
end
startup()
Trace("boot: Data/Scripts/Startup.lua ran")

-- Stats outlive this script: the game reads them back after start-up.
game.SetStat("BootRan", true)
game.AddStat("BootSteps", 1)
Trace("boot: stats BootRan and BootSteps set")

-- The data build's stamp, through the developer functions the console uses.
local stampRow = debug.LoadResource("Stamp", "ResourceBuildStamp")
Trace("boot: stamp row " .. stampRow .. ", PerforceChange " .. tostring(debug.GetAttribute(stampRow, "PerforceChange")))

-- The game's worlds exist only once the simulation starts, so the sample
-- entity is made by a function the game calls then: a named entity made
-- through rtti, with a script component whose table is this script's.
function SpawnLanternKeeper()
  local keeper = rtti.CreateEntity(0, "LanternKeeper")
  if keeper == nil then
    return false
  end
  rtti.SetName(keeper, "LanternKeeper")
  local component = rtti.AddComponent(keeper, "CoScript")
  LanternKeeper = {
    lit = 0,
    onDestroyed = function(self) game.SetStat("KeeperGone", true) end,
  }
  game.CoScript_Init(component, LanternKeeper)
  game.SetStat("KeeperName", rtti.GetName(LanternKeeper))
  game.SetStat("KeeperClass", rtti.GetClassName(component))
  game.AddStat("BootSteps", 2)
  return game.CoScript_GetScriptFromEntity("LanternKeeper") == LanternKeeper
end

-- Once the level has loaded: a navigation goal at the far end of the
-- level's waypoint graph, past the fountain, and what the path data says at
-- the given point (the player's start).
function SetSampleNavigationGoal(x, y, z)
  game.SetNavigationGoal(40, 0, -20)
  local onPath = game.IsOnPath(x, y, z)
  local height = game.GetPathHeightAt(x, y, z)
  Trace("navigation: goal set; at the start IsOnPath " .. tostring(onPath) .. ", GetPathHeightAt " .. tostring(height))
  return onPath, height
end

-- Once the worlds exist: a lantern's glow (its effect component) is
-- switched off and on again, which plays it afresh. True when given a
-- lantern.
function BlinkLantern(lantern)
  game.StopEffect(lantern)
  game.StartEffect(lantern)
  return lantern ~= nil
end

-- Once the worlds exist: two debug lines crossing above the given point
-- (the player's start), red along x and blue along z. Returns how many were
-- made.
function DrawDebugMarks(x, y, z)
  local made = 0
  if debug.CreateDebugLine(x - 1, y + 2, z, x + 1, y + 2, z, 1, 0, 0) ~= nil then
    made = made + 1
  end
  if debug.CreateDebugLine(x, y + 2, z - 1, x, y + 2, z + 1, 0, 0, 1) ~= nil then
    made = made + 1
  end
  return made
end

-- Once the worlds exist: a yellow debug line rising from the given point
-- (the player's start) and a green half-transparent sphere at its top.
-- Returns how many shapes were made.
function DrawDebugShapes(x, y, z)
  local made = 0
  if debug.CreateDebugLine(x, y, z, x, y + 3, z, 1, 1, 0) ~= nil then
    made = made + 1
  end
  if debug.CreateDebugSphere(x, y + 3, z, 0.5, 0, 1, 0, 0.5) ~= nil then
    made = made + 1
  end
  return made
end

-- The level's intro, once the worlds exist: the lantern cutscene, its
-- origin at the given point (the player's start). Returns the play, or nil.
function PlayLevelIntro(x, y, z)
  local intro = cutscenes.StartCutscene("Cutscenes/LanternIntro")
  if intro ~= nil then
    cutscenes.SetOriginPosition(intro, x, y, z)
  end
  return intro
end

-- Once the worlds exist: the tutorial card "Basics" goes up over the
-- paused game, and comes down again at once (the sample run does not wait
-- for a player to dismiss it).
function ShowSampleTutorialCard()
  game.ShowTutorialCard("Basics")
end

function HideSampleTutorialCard()
  game.HideTutorialCard()
end

-- "autostart" in Data/Config/Tessel.cfg: a new game starts as soon as the
-- game has finished starting up, with no front end in between.
if appconfig.autostart then
  app.DoStartNewGame()
end
