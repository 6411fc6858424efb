import QtQuick
import QtTest
import Zarnik
import ZarnikTest

TestCase {
    id: tc
    name: "Chat"
    width: 500
    height: 400
    visible: true
    when: windowShown

    Component {
        id: composerComponent
        ChatComposer { width: 300; height: desiredHeight; bordered: true }
    }
    Component {
        id: bubbleComponent
        SelectableText { maxWidth: 240 }
    }

    SignalSpy { id: sendSpy; signalName: "send" }

    function makeComposer(text) {
        var c = createTemporaryObject(composerComponent, tc, { text: text })
        sendSpy.clear()
        sendSpy.target = c
        c.focusInput()
        c.input.cursorPosition = c.input.length
        return c
    }

    function cleanup() { TestClock.release() }

    function test_return_rule_data() {
        return [
            { tag: "empty: nothing", text: "", key: Qt.Key_Return, mods: Qt.NoModifier, enabled: true, sends: 0, after: "" },
            { tag: "spaces send", text: "  ", key: Qt.Key_Return, mods: Qt.NoModifier, enabled: true, sends: 1, after: "  " },
            { tag: "text sends", text: "hi", key: Qt.Key_Return, mods: Qt.NoModifier, enabled: true, sends: 1, after: "hi" },
            { tag: "keypad Enter sends", text: "hi", key: Qt.Key_Enter, mods: Qt.NoModifier, enabled: true, sends: 1, after: "hi" },
            { tag: "Control+Return sends", text: "hi", key: Qt.Key_Return, mods: Qt.ControlModifier, enabled: true, sends: 1, after: "hi" },
            { tag: "Alt+Return sends", text: "hi", key: Qt.Key_Return, mods: Qt.AltModifier, enabled: true, sends: 1, after: "hi" },
            { tag: "Shift+Return breaks the line", text: "hi", key: Qt.Key_Return, mods: Qt.ShiftModifier, enabled: true, sends: 0, after: "hi\n" },
            { tag: "disabled: nothing", text: "hi", key: Qt.Key_Return, mods: Qt.NoModifier, enabled: false, sends: 0, after: "hi" }
        ]
    }

    function test_return_rule(data) {
        var c = makeComposer(data.text)
        c.enabled = data.enabled
        keyClick(data.key, data.mods)
        compare(sendSpy.count, data.sends)
        compare(c.text, data.after)
    }

    function test_placeholder_and_label() {
        var c = makeComposer("")
        var p = findChild(c, "placeholder")
        verify(p.visible)
        compare(p.text, "Your message")
        compare(c.input.Accessible.name, "Your message")
        c.text = " "
        verify(!p.visible)
    }

    function test_typing_updates_bound_text() {
        var c = makeComposer("")
        keyClick(Qt.Key_O)
        keyClick(Qt.Key_K)
        compare(c.text, "ok")
    }

    function test_outline_follows_focus() {
        ThemePalette.themeFactor = 1
        var c = makeComposer("")
        verify(Qt.colorEqual(findChild(c, "box").border.color, "#A6B1FF"))
        tc.forceActiveFocus()
        verify(Qt.colorEqual(findChild(c, "box").border.color, "#3D3F41"))
        c.bordered = false
        compare(findChild(c, "box").border.width, 0)
    }

    // Runs a started growth to its end on the test's clock; gives the milliseconds it took.
    function runGrowth(c) {
        var t = findChild(c, "growthAnimation")
        var ms = 0
        TestClock.advance(0)
        while (t.running && ms < 1000) {
            TestClock.advance(10)
            ms += 10
        }
        return ms
    }

    function test_growth() {
        TestClock.take()
        var c = makeComposer("")
        compare(c.desiredHeight, 50)
        compare(c.targetHeight, 50)
        verify(!findChild(c, "growthAnimation").running)
        c.text = "one\ntwo\nthree"
        verify(c.targetHeight > 50)
        verify(findChild(c, "growthAnimation").running)
        compare(runGrowth(c), 150)
        compare(c.desiredHeight, c.targetHeight)
        c.text = "1\n2\n3\n4\n5\n6\n7\n8\n9\n10\n11\n12"
        compare(c.targetHeight, 152)
        runGrowth(c)
        compare(c.desiredHeight, 152)
        c.text = ""
        compare(c.targetHeight, 50)
        compare(runGrowth(c), 150)
        compare(c.desiredHeight, 50)
    }

    function test_created_with_text_takes_its_height_at_once() {
        var c = makeComposer("1\n2\n3")
        verify(c.targetHeight > 50)
        compare(c.desiredHeight, c.targetHeight)
        verify(!findChild(c, "growthAnimation").running)
    }

    function test_cursor_kept_in_view() {
        TestClock.take()
        var c = makeComposer("")
        var lines = []
        for (var i = 0; i < 20; ++i)
            lines.push("line " + i)
        c.text = lines.join("\n")
        runGrowth(c)
        compare(c.height, 152)
        c.input.cursorPosition = c.input.length
        var flick = c.scrollView.contentItem
        var visible = c.scrollView.height
        var y = c.input.cursorRectangle.y
        verify(c.input.height > visible)
        compare(-flick.contentY, Math.min(0, Math.max(visible - c.input.height, visible - y - 20)))
        c.input.cursorPosition = 0
        compare(flick.contentY, 0)
    }

    function test_growth_is_eased() {
        TestClock.take()
        var c = makeComposer("")
        c.text = "1\n2\n3\n4\n5\n6\n7\n8\n9\n10\n11\n12"
        TestClock.advance(0)
        TestClock.advance(16)
        var expect = 50 + (152 - 50) * (1 - Math.pow(1 - 16 / 150, 3))
        fuzzyCompare(c.desiredHeight, expect, 0.01)
    }

    function test_bubble_width_data() {
        return [
            { tag: "one character is 76 wide", text: "a", width: 76 },
            { tag: "empty is 76 wide", text: "", width: 76 },
            { tag: "long text is capped", text: "a long message that certainly does not fit on one line of this bubble", width: 240 }
        ]
    }

    function test_bubble_width(data) {
        var b = createTemporaryObject(bubbleComponent, tc, { text: data.text, caption: "12:00" })
        compare(b.bubbleWidth, data.width)
        compare(b.input.x, 14)
        compare(b.input.y, 10)
        compare(b.input.width, data.width - 28)
        compare(b.bubbleHeight, Math.max(b.input.implicitHeight + 32, 46))
        var cap = findChild(b, "caption")
        compare(cap.y, b.bubbleHeight - 20)
        compare(cap.height, 14)
    }

    function test_bubble_wraps_long_text() {
        var b = createTemporaryObject(bubbleComponent, tc, { text: "a long message that certainly does not fit on one line of this bubble" })
        verify(b.input.lineCount > 1)
        verify(b.bubbleHeight > 46)
    }

    function test_bubble_colours() {
        ThemePalette.themeFactor = 0
        var b = createTemporaryObject(bubbleComponent, tc, { text: "x" })
        verify(Qt.colorEqual(findChild(b, "bubble").color, "#E6E9FC"))
        b.plain = true
        verify(Qt.colorEqual(findChild(b, "bubble").color, "#FAFAF6"))
        verify(Qt.colorEqual(b.input.selectionColor, "#3049E8"))
        ThemePalette.themeFactor = 1
        verify(Qt.colorEqual(b.input.selectionColor, "#3049E8"))
    }

    function test_bubble_keys() {
        var b = createTemporaryObject(bubbleComponent, tc, { text: "hello" })
        b.input.forceActiveFocus()
        TextTools.setClipboardText("")
        keyClick(Qt.Key_A, Qt.ControlModifier)
        compare(b.input.selectedText, "hello")
        keyClick(Qt.Key_C, Qt.ControlModifier)
        compare(TextTools.clipboardText(), "hello")
        keyClick(Qt.Key_V, Qt.ControlModifier)
        keyClick(Qt.Key_Return)
        keyClick(Qt.Key_X)
        compare(b.input.text, "hello")
    }
}
