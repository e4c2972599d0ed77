#pragma once
// The key text of a key press: the form in which keyboard shortcuts are
// stored in the settings and compared when a key is pressed. The main window
// and the preferences dialog both build it here, so the same key always gives
// the same text.
//
// "Ctrl+", "Shift+", "Alt+" for the modifiers held, always in this order, then
// the key's name: "0".."9" for the main keyboard's digits, capitals for
// letters, "F1", "Left", "NumPad4", "PageUp", "Return", ... for the others.
// Punctuation keys, modifiers pressed alone and keys without a name give ""
// (not assignable).
#include <QString>
#include <Qt>

class QKeyEvent;

namespace TOVLensController {

// `key` and `modifiers` as a QKeyEvent reports them; Qt::KeypadModifier tells
// the number pad's keys from the main keyboard's.
QString GetStringForKeypress(int key, Qt::KeyboardModifiers modifiers);

// The same for a real key press. With Shift held, the main keyboard's digit
// keys report their shifted symbol ("%" for 5 on many layouts); the key's
// position, from the platform's scan code, names the digit instead.
QString GetStringForKeypress(const QKeyEvent& event);

// The digit key (Qt::Key_0 .. Qt::Key_9) at the main keyboard's digit row
// position of `nativeScanCode` on `platform` ("xcb" and "wayland" use X
// keycodes, 10 for "1" to 19 for "0"); 0 when not known there.
int DigitRowKey(quint32 nativeScanCode, const QString& platform);

}  // namespace TOVLensController
