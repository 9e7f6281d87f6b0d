Stage{width = -1, height = 10}
