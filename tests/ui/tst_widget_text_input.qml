import QtQuick
import QtTest
import Zarnik

TestCase {
    id: tc
    name: "TextInputKeys"
    width: 400
    height: 200
    visible: true
    when: windowShown

    Component {
        id: fieldComponent
        TextField { width: 300; height: 50; placeholder: "Subscription link" }
    }

    SignalSpy { id: acceptedSpy; signalName: "accepted" }
    SignalSpy { id: editedSpy; signalName: "edited" }

    function makeField(text) {
        var f = createTemporaryObject(fieldComponent, tc)
        f.text = text
        acceptedSpy.clear(); acceptedSpy.target = f
        editedSpy.clear(); editedSpy.target = f
        f.input.forceActiveFocus()
        f.input.cursorPosition = f.input.length
        return f
    }

    // Cyrillic layouts are covered by the unit tests, which can send non-Latin key events.

    function test_select_all_data() {
        return [
            { tag: "Control+A", key: Qt.Key_A, mods: Qt.ControlModifier },
            { tag: "Control+Shift+A", key: Qt.Key_A, mods: Qt.ControlModifier | Qt.ShiftModifier }
        ]
    }

    function test_select_all(data) {
        var f = makeField("abc déf")
        f.input.cursorPosition = 2
        keyClick(data.key, data.mods)
        compare(f.input.selectedText, "abc déf")
        compare(f.input.cursorPosition, 7)
        compare(f.text, "abc déf")
    }

    function test_copy_paste_data() {
        return [
            { tag: "Latin", copy: Qt.Key_C, paste: Qt.Key_V },
            { tag: "Latin with Shift", copy: Qt.Key_C, paste: Qt.Key_V, mods: Qt.ShiftModifier }
        ]
    }

    function test_copy_paste(data) {
        TextTools.setClipboardText("")
        var f = makeField("hello")
        keyClick(Qt.Key_A, Qt.ControlModifier)
        keyClick(data.copy, Qt.ControlModifier | (data.mods || 0))
        compare(TextTools.clipboardText(), "hello")
        f.input.cursorPosition = f.input.length
        keyClick(data.paste, Qt.ControlModifier | (data.mods || 0))
        compare(f.text, "hellohello")
        compare(editedSpy.count, 1)
        compare(editedSpy.signalArguments[0][0], "hellohello")
    }

    function test_paste_line_breaks_become_spaces() {
        var f = makeField("")
        TextTools.setClipboardText("first line\nsecond\r\nthird")
        keyClick(Qt.Key_V, Qt.ControlModifier)
        compare(f.text, "first line second third")
        compare(editedSpy.count, 1)
        compare(editedSpy.signalArguments[0][0], "first line second third")
    }

    function test_letter_without_control_is_typed() {
        var f = makeField("")
        keyClick(Qt.Key_A)
        keyClick(Qt.Key_B)
        compare(f.text, "ab")
        verify(editedSpy.count >= 2)
    }

    function test_return_accepts_data() {
        return [
            { tag: "Return, empty", key: Qt.Key_Return, text: "" },
            { tag: "Enter, empty", key: Qt.Key_Enter, text: "" },
            { tag: "Return with text", key: Qt.Key_Return, text: "x" }
        ]
    }

    function test_return_accepts(data) {
        var f = makeField(data.text)
        keyClick(data.key)
        compare(acceptedSpy.count, 1)
        compare(f.text, data.text)
    }

    function test_disabled_takes_no_keys() {
        var f = makeField("abc")
        TextTools.setClipboardText("zzz")
        f.enabled = false
        keyClick(Qt.Key_X)
        keyClick(Qt.Key_V, Qt.ControlModifier)
        keyClick(Qt.Key_Return)
        compare(f.text, "abc")
        compare(acceptedSpy.count, 0)
        compare(editedSpy.count, 0)
    }

    function test_placeholder_only_while_empty_data() {
        return [
            { tag: "empty", text: "", shown: true },
            { tag: "single space", text: " ", shown: false },
            { tag: "text", text: "x", shown: false }
        ]
    }

    function test_placeholder_only_while_empty(data) {
        var f = makeField(data.text)
        var p = findChild(f, "placeholder")
        verify(p !== null)
        compare(p.visible, data.shown)
        compare(p.x, 14)
        compare(p.width, 272)
        compare(f.input.x, 14)
        compare(f.input.width, 272)
        compare(f.input.Accessible.name, "Subscription link")
    }

    function test_outline_follows_focus() {
        var f = makeField("")
        var box = findChild(f, "box")
        compare(box.border.color, ThemePalette.accent)
        f.input.focus = false
        tc.forceActiveFocus()
        compare(box.border.color, ThemePalette.separator)
    }

    Component {
        id: inputComponent
        ShortcutTextInput { width: 200; height: 30 }
    }

    function test_set_selection_data() {
        return [
            { tag: "clamped to the text", text: "abc", s: -5, e: 100, anchor: 0, cursor: 3 },
            { tag: "inside a two-byte letter", text: "é", s: 1, e: 1, anchor: 1, cursor: 1 },
            { tag: "backwards", text: "abcdef", s: 4, e: 1, anchor: 4, cursor: 1 },
            { tag: "after a Cyrillic word", text: "мир ok", s: 6, e: 9, anchor: 3, cursor: 6 },
            { tag: "inside a four-byte letter", text: "a😀b", s: 2, e: 6, anchor: 3, cursor: 4 }
        ]
    }

    // Anchor and cursor are positions (UTF-16 units); the offsets given are UTF-8 bytes.
    function test_set_selection(data) {
        var i = createTemporaryObject(inputComponent, tc)
        i.text = data.text
        TextInputOps.setSelection(i, data.s, data.e)
        compare(i.cursorPosition, data.cursor)
        compare(Math.min(i.selectionStart, i.selectionEnd) === data.anchor
                || Math.max(i.selectionStart, i.selectionEnd) === data.anchor, true)
        compare(i.selectionStart, Math.min(data.anchor, data.cursor))
        compare(i.selectionEnd, Math.max(data.anchor, data.cursor))
    }
}
