
Stage{width = 160, height = 120, frameRate = 30, background = 0x203040}
Export{name = "Checker", image = {width = 2, height = 2,
  pixels = "\255\255\255\255\0\0\0\255\0\0\0\255\255\255\255\255"}}
Shape{x = 10, y = 10, width = 60, height = 40, color = 0xFFE0A020}
Shape{x = 40, y = 30, width = 60, height = 40, color = 0x8020C0FF}
Image{x = 110, y = 20, width = 40, height = 40, export = "Checker"}
Shape{x = 0, y = 100, width = 160, height = 20, color = 0xFFFFFFFF, first = 2}
Frame{}
Frame{}
