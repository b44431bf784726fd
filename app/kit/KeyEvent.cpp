/*
 * Translates key presses between the toolkit's events, the kit's KeyEvent and the written form of
 * key equivalents. keyEventFromQt fills a KeyEvent from an event; describe and parse go to and
 * from portable text, which carries Shift, Control, Alt and Meta but neither CapsLock nor Keypad.
 */
#include "app/kit/KeyEvent.h"

#include <QKeyEvent>
#include <QKeySequence>

#include "app/kit/KitPrivate.h"

namespace ob::kit {

namespace {

// X11's state bit of the Caps Lock key, which the toolkit does not report as a modifier.
constexpr quint32 kX11LockMask = 0x2;

}  // namespace

KeyEvent keyEventFromQt(const QKeyEvent& event) {
  KeyEvent out;
  out.type = event.type() == QEvent::KeyRelease ? KeyEvent::KeyUp : KeyEvent::KeyDown;
  out.key = event.key();
  const Qt::KeyboardModifiers mods = event.modifiers();
  if (mods & Qt::ShiftModifier) out.modifiers |= KeyEvent::Shift;
  if (mods & Qt::ControlModifier) out.modifiers |= KeyEvent::Control;
  if (mods & Qt::AltModifier) out.modifiers |= KeyEvent::Alt;
  if (mods & Qt::MetaModifier) out.modifiers |= KeyEvent::Meta;
  if (mods & Qt::KeypadModifier) out.modifiers |= KeyEvent::Keypad;
  if (event.nativeModifiers() & kX11LockMask) out.modifiers |= KeyEvent::CapsLock;
  out.text = fromQt(event.text());
  out.autoRepeat = event.isAutoRepeat();
  return out;
}

std::string KeyEvent::describe() const {
  // The toolkit packs a key and its modifiers into one integer, the flags in bits above the key
  // code: N (0x4E) with Control becomes 0x0400004E, which reads "Ctrl+N".
  int combined = key;
  if (modifiers & Shift) combined |= Qt::ShiftModifier;
  if (modifiers & Control) combined |= Qt::ControlModifier;
  if (modifiers & Alt) combined |= Qt::AltModifier;
  if (modifiers & Meta) combined |= Qt::MetaModifier;
  return fromQt(QKeySequence(combined).toString(QKeySequence::PortableText));
}

bool KeyEvent::parse(const std::string& text, int& key, uint32_t& modifiers) {
  const QKeySequence sequence = QKeySequence::fromString(toQt(text), QKeySequence::PortableText);
  if (sequence.isEmpty()) return false;
  // Only the first chord counts: "Ctrl+K, Ctrl+C" gives Ctrl+K.
  const QKeyCombination combination = sequence[0];
  key = combination.key();
  // key is already overwritten here while modifiers is not, so callers may use the two only after
  // true.
  if (key == 0 || key == Qt::Key_unknown) return false;
  modifiers = 0;
  const Qt::KeyboardModifiers mods = combination.keyboardModifiers();
  if (mods & Qt::ShiftModifier) modifiers |= Shift;
  if (mods & Qt::ControlModifier) modifiers |= Control;
  if (mods & Qt::AltModifier) modifiers |= Alt;
  if (mods & Qt::MetaModifier) modifiers |= Meta;
  return true;
}

}  // namespace ob::kit
