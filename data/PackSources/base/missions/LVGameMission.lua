-- The campaign's game mission: the root of the mission tree for the whole
-- game. It starts the apple-bobbing game at the bucket when a new game
-- begins; the sample quest is no longer started here: Penhallow, its
-- giver, starts it when the player talks to him. A continued game gets
-- both back from its save, which starts nothing new. The mission says when
-- a mission starts under it and when one under it is completed.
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

function LVGameMission:MissionStart(restored, wasActive)
  if not restored then
    game.StartMission("SampleBobbing")
    self:ListenToSampleTriggers()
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
