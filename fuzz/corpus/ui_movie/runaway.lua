Stage{width = 10, height = 10}
Frame{action = function() while true do end end}
