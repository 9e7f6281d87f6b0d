-- Input bindings: called once for every local player when its pad (or,
-- without pads, the keyboard) is first seen. padName is the pad's name,
-- "" for a player without a pad. Every keyboard feeds every player.

function Bind_Gamepad(player, padName)
  -- Moving: W, A, S, D and the pad's left stick (up is positive).
  BindAxis(kINPUT_KeyW, STICK_Left, STICKAXIS_Y, false, player)
  BindAxis(kINPUT_KeyS, STICK_Left, STICKAXIS_Y, true, player)
  BindAxis(kINPUT_KeyD, STICK_Left, STICKAXIS_X, false, player)
  BindAxis(kINPUT_KeyA, STICK_Left, STICKAXIS_X, true, player)
  BindAxis(kINPUT_GamepadLeftStickX, STICK_Left, STICKAXIS_X, false, player)
  BindAxis(kINPUT_GamepadLeftStickY, STICK_Left, STICKAXIS_Y, true, player)

  -- The pad's A button (accept: prompts, choices, spoken lines; there is
  -- no jump): Space and the pad's first button.
  BindButton(kINPUT_KeySpace, BUTTON_A, player)
  BindButton(kINPUT_GamepadButton1, BUTTON_A, player)

  -- The pad's Back button (the map's, which the game does not have).
  BindButton(kINPUT_KeyEscape, BUTTON_Back, player)
end
