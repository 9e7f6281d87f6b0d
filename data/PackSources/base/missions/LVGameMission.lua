-- The campaign's game mission: the root of the mission tree for the whole
-- game. It starts the sample quest when a new game begins; a continued
-- game gets the quest back from its save, so a restored start starts
-- nothing.
local LVGameMission = {}

function LVGameMission:MissionStart(restored, wasActive)
  if not restored then
    game.StartMission("SampleVivid/SampleVivid")
  end
end

return LVGameMission
