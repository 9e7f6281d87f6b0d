Stage{width = 100, height = 50, frameRate = 10}
entered = 0
Frame{label = "main", action = function() entered = entered + 1 end}
Frame{}
Frame{label = "loop", action = function() fscommand("L:Call", "x") end}
Frame{action = function() gotoAndPlay("loop") end}
function onKeyDown(code, char, wchar) last = code end
function onMouse(kind, x, y, d) setVisible("bar", kind ~= 2) setText("label", x) end
Shape{name = "bar", x = 0, y = 0, width = 50, height = 10, color = 0xFF808080}
Text{name = "label", x = 0, y = 20, width = 90, height = 20, var = "last"}
