-- The campaign's game mission: the root of the mission tree for the whole
-- game. It starts the sample quest, and after it the apple-bobbing game at
-- the bucket, when a new game begins; a continued game gets them back from
-- its save, so a restored start starts nothing.
local LVGameMission = {}

function LVGameMission:MissionStart(restored, wasActive)
  if not restored then
    game.StartMission("SampleVivid/SampleVivid")
    game.StartMission("SampleBobbing")
  end
end

return LVGameMission
