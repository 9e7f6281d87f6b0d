
Stage{width = 240, height = 160, background = 0x101418}
Text{x = 8, y = 6, width = 224, height = 24, font = "$Menu", size = 18, color = 0xFFFFFFFF, text = "$TITLE"}
Text{x = 8, y = 34, width = 110, height = 60, font = "$Menu", size = 12, color = 0xFFD0D0D0, wordWrap = true,
     text = "A lantern swings over the vale while the river keeps its count."}
Text{x = 124, y = 34, width = 108, height = 60, font = "Sans", size = 12, color = 0xFFFFFFFF, html = true,
     wordWrap = true, text = "<b>Bold</b> &amp; <i>slanted</i><br><font color='#ff8000' size='16'>Ember</font> <img src='imgKEY_A' width='12' height='12'> A"}
Text{x = 8, y = 100, width = 224, height = 24, font = "$Menu", size = 14, color = 0xFF80FF80, align = "center", var = "status"}
Export{name = "imgKEY_A", image = {width = 1, height = 1, pixels = "\0\255\255\255"}}
status = "Ready"
