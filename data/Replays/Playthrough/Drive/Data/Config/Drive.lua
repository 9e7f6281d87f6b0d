-- The play-through's driver: called once per game-world step with the
-- player index, it answers that player's pad for the step. The player
-- walks east (left stick right) for a second, stands, and then a console
-- command, sent through the match's input so that the recording keeps it,
-- puts her in the middle of the sample quest's trigger box. A moment
-- later another sits her down at the apple-bobbing bucket, where she ducks
-- (the pad's first button) once a second for as long as the run lasts,
-- half a second out of step with the apples, which come once a second
-- from the moment she sat down: a step earlier or later changes nothing.
local step = 0
local kWalkSteps = 30
local kTeleportStep = 40
local kTeleport = "game.TeleportPlayer(game.GetLocalPlayer(), nil, 3, 0, 0)"
local kSitStep = 50
local kSit = "game.ForceInteraction(game.GetLocalPlayer(), 'Bucket_Sample')"
local kDuckEvery = 30
local kDuckPhase = 15

return function(player)
  step = step + 1
  if step == kTeleportStep then
    game.QueueCommand(kTeleport, false)
  elseif step == kSitStep then
    game.QueueCommand(kSit, false)
  end
  local x = 0
  if step <= kWalkSteps then
    x = 1
  end
  local buttons = {}
  if step > kSitStep and (step - kSitStep) % kDuckEvery == kDuckPhase then
    buttons[BUTTON_A] = true
  end
  return { buttons = buttons, joysticks = { [0] = { [0] = x, [1] = 0 }, [1] = { [0] = 0, [1] = 0 } } }
end
