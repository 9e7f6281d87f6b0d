-- The play-through's driver: called once per game-world step with the
-- player index, it answers that player's pad for the step. Console
-- commands, sent through the match's input so that the recording keeps
-- them, put the player beside Penhallow, who walks his waypoints; she
-- presses the interact button (X) to talk to him and once for each line of
-- his introduction, which starts the sample quest. Then she is put in
-- front of the sample save point and talks to it, which autosaves. Next a
-- command puts her in the quest's battle box, which starts a battle, and
-- once it is over another sits her down at the apple-bobbing bucket, where
-- she ducks (the pad's first button) once a second for as long as the run
-- lasts, half a second out of step with the apples, which come once a
-- second from the moment she sat down: a step earlier or later changes
-- nothing.
local step = 0
local kInteract = 4  -- BUTTON_X, the interact button of the default controls
local kToPenhallow = 20
local kTalk = 24
local kNextLines = { [54] = true, [84] = true, [114] = true }
local kToSavePoint = 160
local kSave = 166
local kBattleStep = 200
local kSitStep = 400
local kTeleportToPenhallow = 'game.TeleportPlayer(game.GetLocalPlayer(), "Penhallow", 0, 0, -1.3, 0, 0, 0)'
local kTeleportToSavePoint = 'game.TeleportPlayer(game.GetLocalPlayer(), "SavePoint_Sample", 0, 0, -1.5, 0, 0, 0)'
local kTeleportToBattleBox = "game.TeleportPlayer(game.GetLocalPlayer(), nil, 3, 0, 6)"
local kSit = "game.ForceInteraction(game.GetLocalPlayer(), 'Bucket_Sample')"
local kDuckEvery = 30
local kDuckPhase = 15

-- While a battle runs she presses A on every fourth step, which meets
-- every timed-button prompt that asks for it.
local kBattlePressEvery = 4
local function pressInBattle(buttons)
  if lv.IsBattleActive() and step % kBattlePressEvery == 0 then
    buttons[BUTTON_A] = true
  end
end

return function(player)
  step = step + 1
  if step == kToPenhallow then
    game.QueueCommand(kTeleportToPenhallow, false)
  elseif step == kToSavePoint then
    game.QueueCommand(kTeleportToSavePoint, false)
  elseif step == kBattleStep then
    game.QueueCommand(kTeleportToBattleBox, false)
  elseif step == kSitStep then
    game.QueueCommand(kSit, false)
  end
  local buttons = {}
  if step == kTalk or kNextLines[step] or step == kSave then
    buttons[kInteract] = true
  end
  pressInBattle(buttons)
  if step > kSitStep and (step - kSitStep) % kDuckEvery == kDuckPhase then
    buttons[BUTTON_A] = true
  end
  return { buttons = buttons, joysticks = { [0] = { [0] = 0, [1] = 0 }, [1] = { [0] = 0, [1] = 0 } } }
end
