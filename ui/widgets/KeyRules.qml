pragma Singleton
import QtQuick

// Key matching shared by the widgets. Keys are matched by key code; the Control shortcuts also
// accept the Cyrillic letters on the same keys and the text those keys produce.
QtObject {
    // Space, Return and keypad Enter.
    function isActivation(event) {
        return event.key === Qt.Key_Space || event.key === Qt.Key_Return || event.key === Qt.Key_Enter
    }

    function isReturn(event) {
        return event.key === Qt.Key_Return || event.key === Qt.Key_Enter
    }

    function control(event) { return (event.modifiers & Qt.ControlModifier) !== 0 }

    // latin: Qt key code; cyrillic: the Unicode of the upper-case Cyrillic letter on that key.
    function shortcut(event, latin, cyrillic, texts) {
        if (!control(event))
            return false
        if (event.key === latin || event.key === cyrillic)
            return true
        return texts.indexOf(event.text) >= 0
    }

    // Control with A / Ф.
    function isSelectAll(event) { return shortcut(event, Qt.Key_A, 0x0424, ["a", "A", "ф", "Ф"]) }
    // Control with C / С.
    function isCopy(event) { return shortcut(event, Qt.Key_C, 0x0421, ["c", "C", "с", "С"]) }
    // Control with V / М.
    function isPaste(event) { return shortcut(event, Qt.Key_V, 0x041C, ["v", "V", "м", "М"]) }
}
