-- The campaign's game mission: the root of the mission tree for the whole
-- game. It starts the apple-bobbing game at the bucket when a new game
-- begins; the sample quest is no longer started here: Penhallow, its
-- giver, starts it when the player talks to him. A continued game gets
-- both back from its save, which starts nothing new. Either way the
-- mission puts the lane's goal in the HUD's line-code row. The mission
-- says when a mission starts under it and when one under it is completed.
local LVGameMission = {}

-- The level's sample triggers: the pond, the village gate's cutscene
-- trigger, the foggy hollow and the house whose interior streams in. The
-- game mission, which lasts the whole game, says when something enters
-- each of them (the sample quest ends once its battle is won).
local kSampleTriggers = { "Pond", "GateCutscene", "FoggyHollow", "HouseInterior" }

function LVGameMission:ListenToSampleTriggers()
  for _, name in ipairs(kSampleTriggers) do
    game.NotifyOnTriggerEntered(name, self)
  end
end

-- The travel pieces north-west of the street: the mission says when the
-- zipline's first ride is kept as an accomplishment (its name), and when a
-- player steps into the portal, comes out at its locator and is carried
-- into the second station's dock.
local kSampleZipline = "Zipline_Top"
local kTravelTriggers = { "Teleport_Portal", "Teleport_Locator", "Station_B_Dock" }

function LVGameMission:ListenToSampleTravel()
  game.NotifyOnAccomplishment(kSampleZipline, self)
  for _, name in ipairs(kTravelTriggers) do
    game.NotifyOnTriggerEntered(name, self)
  end
end

function LVGameMission:TravelCallBack(callback, name)
  if callback == "OnAccomplishmentDone" and name == kSampleZipline then
    print("quest: OnAccomplishmentDone " .. name)
    return true
  end
  if callback ~= "OnTriggerEntered" then
    return false
  end
  for _, trigger in ipairs(kTravelTriggers) do
    if name == trigger then
      print("quest: OnTriggerEntered " .. name)
      return true
    end
  end
  return false
end

-- The lane's goal, shown in the HUD's line-code row at the bottom of the
-- screen for as long as the game runs.
local kGoalLine = "HUDM001TEXT"

function LVGameMission:MissionStart(restored, wasActive)
  -- The HUD keeps no rows in a save: a continued game shows the goal too.
  hud.DisplayElement(kHUD_Hints, true)
  hud.DisplayLineCode(kGoalLine, false, kLCP_Script)
  if not restored then
    game.StartMission("SampleBobbing")
    self:ListenToSampleTriggers()
    self:ListenToSampleTravel()
  end
end

function LVGameMission:SubMissionStarted(name, restored, wasActive)
  if not restored then
    print("quest: SubMissionStarted " .. tostring(name))
  end
end

function LVGameMission:SubMissionComplete(name)
  print("quest: SubMissionComplete " .. tostring(name))
end

function LVGameMission:notificationCallBack(notification, callback, ...)
  if self:TravelCallBack(callback, ...) then
    return
  end
  if callback ~= "OnTriggerEntered" then
    return
  end
  local trigger = ...
  for _, name in ipairs(kSampleTriggers) do
    if trigger == name then
      print("quest: OnTriggerEntered " .. name)
      return
    end
  end
end

return LVGameMission
