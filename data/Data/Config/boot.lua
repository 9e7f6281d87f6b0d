-- Boot script: runs once every type is registered, with every enum value
-- defined as a global. Scripts it names are loaded with the bundle
-- "LuaScripts" before it runs.

local startup, message = loadfile("Data/Scripts/Startup.lua")
if not startup then
  error(message)
end
startup()

-- Stats outlive this script: the game reads them back after start-up.
game.SetStat("BootRan", true)
game.AddStat("BootSteps", 1)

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

-- "autostart" in Data/Config/Tessel.cfg: a new game starts as soon as the
-- game has finished starting up, with no front end in between.
if appconfig.autostart then
  app.DoStartNewGame()
end
