#pragma once

#include <cstdint>
#include <string>

namespace ob::kit {

// One key press or release as windows and panels see it. The key codes are the
// toolkit's own (letters and digits are their upper-case ASCII codes, so Key::A == 'A');
// the modifier flags are ours.
//
// The command key of the original desktop is the Control key here: isCmdKeyDown() asks
// for Control alone, and key equivalents written "Ctrl+N" mean what Command-N meant.
struct KeyEvent {
  enum Type { KeyDown, KeyUp };

  // Modifier flags. CapsLock and Keypad are device-dependent: a key equivalent does not
  // look at them (modifierFlagsDI drops Keypad; CapsLock stays and spoils an exact match,
  // as the lock key turns a shortcut into typing).
  enum Modifier : uint32_t {
    Shift = 1u << 0,
    Control = 1u << 1,  // the command key
    Alt = 1u << 2,      // Option
    Meta = 1u << 3,     // the Super / Windows key
    CapsLock = 1u << 4,
    Keypad = 1u << 5,
  };

  // Key codes of the keys the views handle by name.
  enum Key : int {
    Escape = 0x01000000,
    Tab = 0x01000001,
    Backtab = 0x01000002,
    Backspace = 0x01000003,
    Return = 0x01000004,
    Enter = 0x01000005,  // on the keypad
    Delete = 0x01000007,
    Home = 0x01000010,
    End = 0x01000011,
    Left = 0x01000012,
    Up = 0x01000013,
    Right = 0x01000014,
    Down = 0x01000015,
    PageUp = 0x01000016,
    PageDown = 0x01000017,
    F1 = 0x01000030,
    Space = 0x20,
  };

  Type type = KeyDown;
  int key = 0;
  uint32_t modifiers = 0;
  std::string text;  // what the key types, UTF-8; empty for keys that type nothing
  bool autoRepeat = false;

  bool isKeyDown() const { return type == KeyDown; }
  // The modifiers without the device-dependent Keypad flag.
  uint32_t modifierFlagsDI() const { return modifiers & ~static_cast<uint32_t>(Keypad); }
  // A key press with exactly the command (Control) key held.
  bool isCmdKeyDown() const { return isKeyDown() && modifierFlagsDI() == Control; }
  // A key press with exactly Shift held.
  bool isShiftKeyDown() const { return isKeyDown() && modifierFlagsDI() == Shift; }

  // A press of a modifier key alone (Shift, Control, Alt, Meta, the lock keys).
  bool isModifierKey() const { return (key >= 0x01000020 && key <= 0x01000026) || key == 0x01001103; }

  // "Ctrl+Shift+N", "Escape", "Return": the form key equivalents are written in.
  std::string describe() const;
  // Parses that form; false when the text names no key.
  static bool parse(const std::string& text, int& key, uint32_t& modifiers);
};

}  // namespace ob::kit
