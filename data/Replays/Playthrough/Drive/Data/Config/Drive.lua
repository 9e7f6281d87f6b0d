-- The play-through's driver: called once per game-world step with the
-- player index, it answers that player's pad for the step. The player
-- walks east (left stick right) for a second, stands, and then a console
-- command, sent through the match's input so that the recording keeps it,
-- puts her in the middle of the sample quest's trigger box; four seconds
-- later a second one puts her in its battle box.
local step = 0
local kWalkSteps = 30
local kTeleportStep = 40
local kTeleport = "game.TeleportPlayer(game.GetLocalPlayer(), nil, 3, 0, 0)"
local kBattleStep = 160
local kBattleTeleport = "game.TeleportPlayer(game.GetLocalPlayer(), nil, 3, 0, 6)"

return function(player)
  step = step + 1
  if step == kTeleportStep then
    game.QueueCommand(kTeleport, false)
  elseif step == kBattleStep then
    game.QueueCommand(kBattleTeleport, false)
  end
  local x = 0
  if step <= kWalkSteps then
    x = 1
  end
  return { buttons = {}, joysticks = { [0] = { [0] = x, [1] = 0 }, [1] = { [0] = 0, [1] = 0 } } }
end
