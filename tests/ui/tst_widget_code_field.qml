import QtQuick
import QtTest
import Zarnik

TestCase {
    id: tc
    name: "SignInCodeField"
    width: 400
    height: 200
    visible: true
    when: windowShown

    Component {
        id: fieldComponent
        SignInCodeField { width: 350; height: 52 }
    }

    SignalSpy { id: completedSpy; signalName: "completed" }

    function makeField(code) {
        var f = createTemporaryObject(fieldComponent, tc, { code: code || "" })
        completedSpy.clear()
        completedSpy.target = f
        f.input.forceActiveFocus()
        f.input.cursorPosition = f.input.length
        return f
    }

    function type(keys) {
        for (var i = 0; i < keys.length; ++i)
            keyClick(keys[i])
    }

    function test_geometry() {
        var f = makeField("")
        // (350 - 50) / 6 = 50 wide cells, 60 apart.
        compare(f.cellWidth, 50)
        compare(f.pitch, 60)
        var d = f.digitWidth
        verify(d > 0)
        compare(f.input.x, (50 - d) / 2)
        compare(f.input.font.letterSpacing, 60 - d)
        compare(f.input.font.pixelSize, 24)
        compare(f.input.Accessible.name, "Six-digit code")
    }

    // Six digits are one pitch wider than the input, so it must never scroll: each digit stays
    // centred in its cell, the first one in view, while typing, when set from outside, while
    // the code is checked (locked) and after the field loses focus.
    function test_full_code_stays_in_its_cells_data() {
        return [
            { tag: "typed", typed: true, locked: false, focus: true },
            { tag: "set from outside", typed: false, locked: false, focus: true },
            { tag: "typed, then checked", typed: true, locked: true, focus: true },
            { tag: "typed, then focus elsewhere", typed: true, locked: true, focus: false }
        ]
    }
    function test_full_code_stays_in_its_cells(data) {
        var f = makeField(data.typed ? "" : "123456")
        if (data.typed)
            type(["1", "2", "3", "4", "5", "6"])
        compare(f.code, "123456")
        f.locked = data.locked
        if (!data.focus)
            tc.forceActiveFocus()
        compare(f.input.x, (f.cellWidth - f.digitWidth) / 2)
        compare(f.input.width, f.width - f.input.x)
        // no scroll: the first character starts at the input's left edge
        compare(f.input.positionToRectangle(0).x, 0)
        for (var k = 0; k < 6; ++k) {
            var left = f.input.mapToItem(f, f.input.positionToRectangle(k).x, 0).x
            fuzzyCompare(left + f.digitWidth / 2, k * f.pitch + f.cellWidth / 2, 0.5, "digit " + k)
            verify(left >= 0 && left + f.digitWidth <= f.width, "digit " + k + " out of view")
        }
    }

    function test_typing_six_digits_completes_once() {
        var f = makeField("")
        type(["1", "2", "3", "4", "5"])
        compare(completedSpy.count, 0)
        keyClick("6")
        compare(f.code, "123456")
        compare(completedSpy.count, 1)
        keyClick("7")
        compare(f.code, "123456")
        compare(f.input.text, "123456")
        compare(f.input.cursorPosition, 6)
        compare(f.input.selectedText, "")
        compare(completedSpy.count, 1)
    }

    function test_non_digits_ignored() {
        var f = makeField("")
        type(["a", "1", "-", " ", "Z", "2"])
        compare(f.code, "12")
    }

    function test_delete_and_retype_completes_again() {
        var f = makeField("123456")
        keyClick(Qt.Key_Backspace)
        compare(f.code, "12345")
        keyClick("6")
        compare(completedSpy.count, 1)
    }

    function test_return_data() {
        return [
            { tag: "five digits", code: "12345", locked: false, count: 0 },
            { tag: "six digits", code: "123456", locked: false, count: 1 },
            { tag: "six digits, locked", code: "123456", locked: true, count: 0 }
        ]
    }

    function test_return(data) {
        var f = makeField(data.code)
        f.locked = data.locked
        keyClick(Qt.Key_Return)
        keyClick(Qt.Key_Enter)
        compare(completedSpy.count, data.count * 2)
    }

    function test_paste_data() {
        return [
            { tag: "digits", start: "", clip: "123456", code: "123456", completed: 1 },
            { tag: "filtered to digits", start: "", clip: " 12-34\n56 ", code: "123456", completed: 1 },
            { tag: "letters only", start: "12", clip: "abc", code: "12", completed: 0 },
            { tag: "too long is undone", start: "", clip: "1234567", code: "", completed: 0 },
            { tag: "appended", start: "12", clip: "34", code: "1234", completed: 0 }
        ]
    }

    function test_paste(data) {
        var f = makeField(data.start)
        TextTools.setClipboardText(data.clip)
        keyClick(Qt.Key_V, Qt.ControlModifier)
        compare(f.code, data.code)
        compare(f.input.text, data.code)
        compare(completedSpy.count, data.completed)
    }

    function test_locked_refuses_typing_and_paste() {
        var f = makeField("12")
        f.locked = true
        TextTools.setClipboardText("3456")
        keyClick("3")
        keyClick(Qt.Key_V, Qt.ControlModifier)
        compare(f.code, "12")
        compare(f.input.text, "12")
        compare(completedSpy.count, 0)
    }

    function test_outlined_cell_data() {
        return [
            { tag: "empty", code: "", focus: true, cell: 0 },
            { tag: "three digits", code: "123", focus: true, cell: 3 },
            { tag: "complete", code: "123456", focus: true, cell: 5 },
            { tag: "no focus", code: "123", focus: false, cell: -1 }
        ]
    }

    function test_outlined_cell(data) {
        var f = makeField(data.code)
        if (!data.focus)
            tc.forceActiveFocus()
        compare(f.outlinedCell, data.cell)
    }

    function test_outside_clear_refocuses() {
        var f = makeField("123")
        tc.forceActiveFocus()
        verify(!f.input.activeFocus)
        f.code = ""
        compare(f.input.text, "")
        verify(f.input.activeFocus)
        compare(f.outlinedCell, 0)
    }

    function test_outside_set_moves_cursor_to_end() {
        var f = makeField("")
        f.code = "9876"
        compare(f.input.text, "9876")
        compare(f.input.cursorPosition, 4)
        compare(completedSpy.count, 0)
    }
}
