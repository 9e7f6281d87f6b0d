// The keyboard code table of the SDL backend: SDL scan codes (the key's
// position, not its label) to the DirectInput scan codes 1 to 237 that the
// engine names keys by.
//
// Keys reported by Windows as "extended" (arrows, the navigation block,
// right Control and Alt, keypad divide, keypad Enter, the Windows and menu
// keys, media keys) get DirectInput's codes for them (up 200, right Control
// 157, keypad divide 181 ...), never the plain key their low seven bits
// share. Keys without a DirectInput code give 0.
//
// Header-only and free of SDL's headers, so tests check it without the
// backend; the numbers are SDL2's stable scan-code values.
#pragma once

namespace plat {

constexpr int DirectInputCodeFromSdlScanCode(int sdl) {
  // Letters: SDL numbers them alphabetically, the PC keyboard by row.
  constexpr unsigned char kLetters[26] = {
      30, 48, 46, 32, 18, 33, 34, 35, 23, 36, 37, 38, 50,  // A-M
      49, 24, 25, 16, 19, 31, 20, 22, 47, 17, 45, 21, 44,  // N-Z
  };
  if (sdl >= 4 && sdl <= 29) return kLetters[sdl - 4];
  if (sdl >= 30 && sdl <= 39) return sdl - 28;  // 1-9, 0 -> 2-11
  if (sdl >= 58 && sdl <= 67) return sdl + 1;   // F1-F10 -> 59-68
  if (sdl >= 104 && sdl <= 106) return sdl - 4;  // F13-F15 -> 100-102
  switch (sdl) {
    case 40: return 28;    // Return
    case 41: return 1;     // Escape
    case 42: return 14;    // Backspace
    case 43: return 15;    // Tab
    case 44: return 57;    // Space
    case 45: return 12;    // Minus
    case 46: return 13;    // Equals
    case 47: return 26;    // Left bracket
    case 48: return 27;    // Right bracket
    case 49: return 43;    // Backslash
    case 50: return 43;    // ISO '#' (same key position as backslash)
    case 51: return 39;    // Semicolon
    case 52: return 40;    // Apostrophe
    case 53: return 41;    // Grave
    case 54: return 51;    // Comma
    case 55: return 52;    // Period
    case 56: return 53;    // Slash
    case 57: return 58;    // Caps Lock
    case 68: return 87;    // F11
    case 69: return 88;    // F12
    case 70: return 183;   // Print Screen (SysRq)
    case 71: return 70;    // Scroll Lock
    case 72: return 197;   // Pause
    case 73: return 210;   // Insert
    case 74: return 199;   // Home
    case 75: return 201;   // Page Up
    case 76: return 211;   // Delete
    case 77: return 207;   // End
    case 78: return 209;   // Page Down
    case 79: return 205;   // Right
    case 80: return 203;   // Left
    case 81: return 208;   // Down
    case 82: return 200;   // Up
    case 83: return 69;    // Num Lock
    case 84: return 181;   // Keypad divide
    case 85: return 55;    // Keypad multiply
    case 86: return 74;    // Keypad minus
    case 87: return 78;    // Keypad plus
    case 88: return 156;   // Keypad Enter
    case 89: return 79;    // Keypad 1
    case 90: return 80;    // Keypad 2
    case 91: return 81;    // Keypad 3
    case 92: return 75;    // Keypad 4
    case 93: return 76;    // Keypad 5
    case 94: return 77;    // Keypad 6
    case 95: return 71;    // Keypad 7
    case 96: return 72;    // Keypad 8
    case 97: return 73;    // Keypad 9
    case 98: return 82;    // Keypad 0
    case 99: return 83;    // Keypad period
    case 100: return 86;   // ISO '<>' key
    case 101: return 221;  // Menu (Apps)
    case 102: return 222;  // Power
    case 103: return 141;  // Keypad equals
    case 127: return 160;  // Mute
    case 128: return 176;  // Volume up
    case 129: return 174;  // Volume down
    case 133: return 179;  // Keypad comma
    case 135: return 115;  // Ro (ABNT C1)
    case 136: return 112;  // Kana
    case 137: return 125;  // Yen
    case 138: return 121;  // Convert
    case 139: return 123;  // No convert
    case 224: return 29;   // Left Control
    case 225: return 42;   // Left Shift
    case 226: return 56;   // Left Alt
    case 227: return 219;  // Left Windows
    case 228: return 157;  // Right Control
    case 229: return 54;   // Right Shift
    case 230: return 184;  // Right Alt
    case 231: return 220;  // Right Windows
    case 258: return 153;  // Next track
    case 259: return 144;  // Previous track
    case 260: return 164;  // Media stop
    case 261: return 162;  // Play/pause
    case 262: return 160;  // Mute
    case 263: return 237;  // Media select
    case 265: return 236;  // Mail
    case 266: return 161;  // Calculator
    case 267: return 235;  // My Computer
    case 268: return 229;  // Web search
    case 269: return 178;  // Web home
    case 270: return 234;  // Web back
    case 271: return 233;  // Web forward
    case 272: return 232;  // Web stop
    case 273: return 231;  // Web refresh
    case 274: return 230;  // Web favourites
    case 282: return 223;  // Sleep
    default: return 0;
  }
}

}  // namespace plat
