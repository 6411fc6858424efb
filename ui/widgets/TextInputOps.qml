pragma Singleton
import QtQuick
import Zarnik

// Selection operations on text inputs (TextInput and TextEdit), with byte offsets into UTF-8.
QtObject {
    // Selects from start (anchor) to end (cursor); each offset moves forward to a character boundary.
    function setSelection(input, start, end) {
        if (!input)
            return
        var s = TextTools.positionForUtf8Offset(input.text, start)
        var e = TextTools.positionForUtf8Offset(input.text, end)
        input.cursorPosition = s
        input.moveCursorSelection(e, TextInput.SelectCharacters)
    }

    // Whole text selected, cursor at its end.
    function selectAll(input) {
        if (!input)
            return
        input.cursorPosition = 0
        input.moveCursorSelection(input.length, TextInput.SelectCharacters)
    }

    function singleLine(text) {
        return String(text).replace(/\r\n|\r|\n|\u2028|\u2029/g, " ")
    }

    // Replaces the selection with text at the cursor. Edits through the input's own methods,
    // so a binding that a page holds on the input's text stays in place.
    function insert(input, text) {
        var a = Math.min(input.selectionStart, input.selectionEnd)
        var b = Math.max(input.selectionStart, input.selectionEnd)
        if (a === b)
            a = b = input.cursorPosition
        if (b > a)
            input.remove(a, b)
        input.insert(a, text)
        input.cursorPosition = a + text.length
    }

    // The cursor's byte offset into the text.
    function cursorByteOffset(input) {
        return TextTools.utf8OffsetForPosition(input.text, input.cursorPosition)
    }
}
