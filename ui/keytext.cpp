/*
 * Turns a key code and the held modifiers into shortcut text. The overload for events first
 * replaces a shifted digit-row symbol by its digit through DigitRowKey, then calls the overload
 * for plain codes, which gets the bare name from KeyName and puts the modifier prefixes in front.
 * KeyName tries digits, letters, the number pad's operators and the general table in that order.
 * Both tables are built at first use and stay unchanged afterwards.
 */
#include "ui/keytext.h"

#include <QGuiApplication>
#include <QHash>
#include <QKeyEvent>

namespace TOVLensController {

namespace {

// Names of the keys that are neither letters nor digits, in the virtual-key
// naming the stored shortcuts use.
const QHash<int, QString>& NamedKeys() {
    static const QHash<int, QString> names = [] {
        QHash<int, QString> n;
        // Qt numbers the function keys consecutively: i = 5 gives Key_F1 + 4, which is Key_F5,
        // under the name "F5".
        for (int i = 1; i <= 24; ++i) n.insert(Qt::Key_F1 + i - 1, QStringLiteral("F%1").arg(i));
        // Some names stand for two keys, such as "Return" for Key_Return and Key_Enter, so a name
        // cannot be turned back into one key. Stored shortcuts hold these strings, so changing one
        // here stops the shortcuts saved with it from matching.
        const std::pair<int, const char*> table[] = {
            {Qt::Key_Left, "Left"},
            {Qt::Key_Right, "Right"},
            {Qt::Key_Up, "Up"},
            {Qt::Key_Down, "Down"},
            {Qt::Key_PageUp, "PageUp"},
            {Qt::Key_PageDown, "PageDown"},
            {Qt::Key_Home, "Home"},
            {Qt::Key_End, "End"},
            {Qt::Key_Insert, "Insert"},
            {Qt::Key_Delete, "Delete"},
            {Qt::Key_Backspace, "Back"},
            {Qt::Key_Tab, "Tab"},
            // Shift+Tab arrives as its own key.
            {Qt::Key_Backtab, "Tab"},
            {Qt::Key_Return, "Return"},
            {Qt::Key_Enter, "Return"},
            {Qt::Key_Escape, "Escape"},
            {Qt::Key_Space, "Space"},
            {Qt::Key_Pause, "Pause"},
            {Qt::Key_Print, "PrintScreen"},
            {Qt::Key_ScrollLock, "Scroll"},
            {Qt::Key_NumLock, "NumLock"},
            {Qt::Key_CapsLock, "Capital"},
            {Qt::Key_Menu, "Apps"},
            {Qt::Key_Help, "Help"},
            {Qt::Key_Clear, "Clear"},
            {Qt::Key_Select, "Select"},
            {Qt::Key_Execute, "Execute"},
            {Qt::Key_Cancel, "Cancel"},
            {Qt::Key_Sleep, "Sleep"},
            {Qt::Key_Play, "Play"},
            {Qt::Key_Zoom, "Zoom"},
            {Qt::Key_VolumeMute, "VolumeMute"},
            {Qt::Key_VolumeDown, "VolumeDown"},
            {Qt::Key_VolumeUp, "VolumeUp"},
            {Qt::Key_MediaNext, "MediaNextTrack"},
            {Qt::Key_MediaPrevious, "MediaPreviousTrack"},
            {Qt::Key_MediaStop, "MediaStop"},
            {Qt::Key_MediaTogglePlayPause, "MediaPlayPause"},
            {Qt::Key_MediaPlay, "MediaPlayPause"},
            {Qt::Key_Back, "BrowserBack"},
            {Qt::Key_Forward, "BrowserForward"},
            {Qt::Key_Refresh, "BrowserRefresh"},
            {Qt::Key_Stop, "BrowserStop"},
            {Qt::Key_Search, "BrowserSearch"},
            {Qt::Key_Favorites, "BrowserFavorites"},
            {Qt::Key_HomePage, "BrowserHome"},
            {Qt::Key_LaunchMail, "LaunchMail"},
        };
        for (const auto& [key, name] : table) n.insert(key, QString::fromLatin1(name));
        return n;
    }();
    return names;
}

// The number pad's operator keys; with Num Lock off its digit keys report
// the navigation keys, which keep their ordinary names.
const QHash<int, QString>& KeypadKeys() {
    // Period and comma share one name because the decimal key's symbol depends on the keyboard
    // layout.
    static const QHash<int, QString> names = {
        {Qt::Key_Asterisk, QStringLiteral("Multiply")}, {Qt::Key_Plus, QStringLiteral("Add")},
        {Qt::Key_Minus, QStringLiteral("Subtract")},    {Qt::Key_Period, QStringLiteral("Decimal")},
        {Qt::Key_Comma, QStringLiteral("Decimal")},     {Qt::Key_Slash, QStringLiteral("Divide")},
    };
    return names;
}

QString KeyName(int key, bool keypad) {
    if (key >= Qt::Key_0 && key <= Qt::Key_9) {
        // Key_7 - Key_0 is 7, which gives "7", or "NumPad7" for the number pad.
        const QString digit = QString(QChar(u'0' + (key - Qt::Key_0)));
        return keypad ? QStringLiteral("NumPad") + digit : digit;
    }
    if (key >= Qt::Key_A && key <= Qt::Key_Z) return QString(QChar(u'A' + (key - Qt::Key_A)));
    if (keypad) {
        // Must come before the general table, and only for number pad keys: a plus sign there is
        // "Add", while on the main keyboard it has no name. Number pad keys not found here, such
        // as Enter, fall through to the general table.
        const auto it = KeypadKeys().constFind(key);
        if (it != KeypadKeys().constEnd()) return *it;
    }
    // Modifiers alone, punctuation and keys without a name.
    return NamedKeys().value(key);
}

}  // namespace

QString GetStringForKeypress(int key, Qt::KeyboardModifiers modifiers) {
    const QString name = KeyName(key, modifiers.testFlag(Qt::KeypadModifier));
    // Returning before the prefixes are added keeps Ctrl pressed alone from giving "Ctrl+".
    if (name.isEmpty()) return name;
    QString text;
    // Shortcuts are compared as whole strings, so the order of these three tests is part of the
    // stored format. Other modifiers, such as Meta, leave no trace in the text.
    if (modifiers & Qt::ControlModifier) text += QStringLiteral("Ctrl+");
    if (modifiers & Qt::ShiftModifier) text += QStringLiteral("Shift+");
    if (modifiers & Qt::AltModifier) text += QStringLiteral("Alt+");
    return text + name;
}

int DigitRowKey(quint32 nativeScanCode, const QString& platform) {
    if (platform != QLatin1String("xcb") && platform != QLatin1String("wayland")) return 0;
    if (nativeScanCode < 10 || nativeScanCode > 19) return 0;
    // Scan code 14 gives Key_1 + 4, which is Key_5. The zero key sits to the right of 9, so 19
    // would run past Key_9 and needs its own case.
    return nativeScanCode == 19 ? int(Qt::Key_0) : int(Qt::Key_1) + int(nativeScanCode - 10);
}

QString GetStringForKeypress(const QKeyEvent& event) {
    int key = event.key();
    const Qt::KeyboardModifiers modifiers = event.modifiers();
    // Shift+5 that arrives as Key_Percent with scan code 14 becomes Key_5 and gives "Shift+5".
    // Keys outside the digit row get 0 from DigitRowKey and keep their code, so shifted letters
    // pass unchanged.
    if ((modifiers & Qt::ShiftModifier) && !(modifiers & Qt::KeypadModifier) &&
        !(key >= Qt::Key_0 && key <= Qt::Key_9)) {
        if (const int digit = DigitRowKey(event.nativeScanCode(), QGuiApplication::platformName())) key = digit;
    }
    return GetStringForKeypress(key, modifiers);
}

}  // namespace TOVLensController
