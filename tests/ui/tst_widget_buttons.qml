import QtQuick
import QtTest
import Zarnik
import ZarnikTest

TestCase {
    id: tc
    name: "Buttons"
    width: 500
    height: 300
    visible: true
    when: windowShown

    Component {
        id: buttonComponent
        PressableButton { width: 200; height: 48 }
    }
    Component {
        id: badgeComponent
        ReplyBadge { width: 150; height: 58 }
    }
    Component {
        id: linkComponent
        HighlightBox { text: "terms of service" }
    }

    SignalSpy { id: clickedSpy; signalName: "clicked" }

    function make(component, props) {
        var o = createTemporaryObject(component, tc, props || {})
        clickedSpy.clear()
        clickedSpy.target = o
        return o
    }

    function cleanup() { TestClock.release() }

    function test_button_layout_data() {
        return [
            { tag: "icon and label", icon: "plus", label: "Add device", h: 48, iconX: 16, iconY: 13, labelX: 50, labelW: 138, align: Text.AlignLeft },
            { tag: "icon only", icon: "x", label: "", h: 40, iconX: 89, iconY: 9, labelX: 12, labelW: 176, align: Text.AlignHCenter },
            { tag: "label only", icon: "", label: "Done", h: 48, iconX: 89, iconY: 13, labelX: 12, labelW: 176, align: Text.AlignHCenter }
        ]
    }

    function test_button_layout(data) {
        var b = make(buttonComponent, { icon: data.icon, label: data.label, height: data.h })
        var icon = findChild(b, "icon")
        var label = findChild(b, "label")
        compare(icon.visible, data.icon !== "")
        compare(icon.x, data.iconX)
        compare(icon.y, data.iconY)
        compare(label.x, data.labelX)
        compare(label.width, data.labelW)
        compare(label.horizontalAlignment, data.align)
    }

    function test_centred_group() {
        var b = make(buttonComponent, { icon: "copy", label: "Copy link", centeredGroup: true, width: 300 })
        var w = findChild(b, "labelMeasure").implicitWidth
        compare(b.iconX, Math.max(12, (300 - 34 - w) / 2))
        compare(findChild(b, "label").x, b.iconX + 34)
        b.width = 60
        compare(b.iconX, 12)
    }

    function test_completion_and_content_colour() {
        ThemePalette.themeFactor = 1
        var b = make(buttonComponent, { label: "Copy", style: "plain" })
        b.completion = 1
        verify(Qt.colorEqual(b.background, "#35564A"))
        verify(Qt.colorEqual(b.foreground, "#DDF5E8"))
        b.completion = 0
        b.contentColor = "#FF0000"
        verify(Qt.colorEqual(b.foreground, "#FF0000"))
    }

    function test_guard_blocks_without_dimming() {
        var b = make(buttonComponent, { label: "Sign out", guard: false })
        mouseClick(b)
        b.forceActiveFocus()
        keyClick(Qt.Key_Space)
        findChild(b, "body").Accessible.pressAction()
        compare(clickedSpy.count, 0)
        compare(b.opacity, 1)
        b.guard = true
        keyClick(Qt.Key_Space)
        compare(clickedSpy.count, 1)
    }

    function test_button_activation_data() {
        return [
            { tag: "Space", key: Qt.Key_Space, mods: Qt.NoModifier, count: 1 },
            { tag: "Return", key: Qt.Key_Return, mods: Qt.NoModifier, count: 1 },
            { tag: "Enter", key: Qt.Key_Enter, mods: Qt.NoModifier, count: 1 },
            { tag: "Control+Return", key: Qt.Key_Return, mods: Qt.ControlModifier, count: 1 },
            { tag: "Shift+Space", key: Qt.Key_Space, mods: Qt.ShiftModifier, count: 1 },
            { tag: "letter", key: Qt.Key_A, mods: Qt.NoModifier, count: 0 },
            { tag: "Tab", key: Qt.Key_Tab, mods: Qt.NoModifier, count: 0 }
        ]
    }

    function test_button_activation(data) {
        var b = make(buttonComponent, { label: "Go" })
        mouseClick(b)
        compare(clickedSpy.count, 1)
        verify(b.activeFocus)
        keyClick(data.key, data.mods)
        compare(clickedSpy.count, 1 + data.count)
    }

    function test_button_skipped_by_tab() {
        var b = make(buttonComponent, { label: "Go" })
        verify(!b.activeFocusOnTab)
    }

    function test_disabled_button_ignores_everything() {
        var b = make(buttonComponent, { label: "Go" })
        mouseClick(b)
        b.enabled = false
        compare(b.opacity, 0.45)
        mouseClick(b)
        keyClick(Qt.Key_Space)
        keyClick(Qt.Key_Return)
        findChild(b, "body").Accessible.pressAction()
        compare(clickedSpy.count, 1)
    }

    function test_accessible_press_raises_clicked() {
        var b = make(buttonComponent, { label: "Go" })
        findChild(b, "body").Accessible.pressAction()
        compare(clickedSpy.count, 1)
        compare(findChild(b, "body").Accessible.name, "Go")
        b.accessibleLabel = "Disconnect device Laptop"
        compare(findChild(b, "body").Accessible.name, "Disconnect device Laptop")
    }

    // The icon turns 6 degrees every 16 ms while busy, on from where the last busy period left it.
    function test_spinner_turns() {
        TestClock.take()
        var b = make(buttonComponent, { icon: "refresh", busy: false })
        var t = findChild(b, "spinner")
        verify(!t.running)
        b.busy = true
        verify(t.running)
        TestClock.advance(0)
        TestClock.advance(59 * 16)
        fuzzyCompare(b.spinnerAngle, 354, 1e-6)
        fuzzyCompare(findChild(b, "icon").rotation, 354, 1e-6)
        TestClock.advance(16)
        verify(b.spinnerAngle < 1e-6 || b.spinnerAngle > 359.999, b.spinnerAngle)
        TestClock.advance(48)
        fuzzyCompare(b.spinnerAngle % 360, 18, 1e-6)
        b.busy = false
        verify(!t.running)
        fuzzyCompare(b.spinnerAngle, 18, 1e-6)
        TestClock.advance(500)
        fuzzyCompare(b.spinnerAngle, 18, 1e-6)
    }

    function test_style_colours_data() {
        return [
            { tag: "primary", style: "primary", bg: "#3049E8", fg: "#FFFFFF" },
            { tag: "tinted", style: "tinted", bg: "#292E46", fg: "#A6B1FF" },
            { tag: "plain", style: "plain", bg: "#222325", fg: "#F4F4EE" },
            { tag: "danger", style: "danger", bg: "transparent", fg: "#FFA38D" },
            { tag: "option, selected", style: "option", selected: true, bg: "#292E46", fg: "#A6B1FF" },
            { tag: "option", style: "option", bg: "#222325", fg: "#F4F4EE" }
        ]
    }

    function test_style_colours(data) {
        ThemePalette.themeFactor = 1
        var b = make(buttonComponent, { style: data.style, selected: data.selected === true })
        verify(Qt.colorEqual(b.background, data.bg), b.background)
        verify(Qt.colorEqual(b.foreground, data.fg), b.foreground)
    }

    function test_primary_darkens_only_while_pressed() {
        var b = make(buttonComponent, { style: "primary" })
        mouseMove(b, 10, 10)
        verify(Qt.colorEqual(b.background, "#3049E8"))
        mousePress(b, 10, 10)
        verify(Qt.colorEqual(b.background, "#2439BF"))
        mouseRelease(b, 10, 10)
    }

    function test_badge_layout_data() {
        return [
            { tag: "wide", wide: true, iconX: 15, iconY: 16.5, labelX: 50, labelY: 0, labelW: 92, labelH: 58, size: 14 },
            { tag: "narrow", wide: false, iconX: 63, iconY: 8, labelX: 0, labelY: 35, labelW: 150, labelH: 22, size: 11 }
        ]
    }

    function test_badge_layout(data) {
        var b = make(badgeComponent, { wide: data.wide, icon: "support", label: "Support" })
        var icon = findChild(b, "icon")
        var label = findChild(b, "label")
        compare(icon.x, data.iconX)
        compare(icon.y, data.iconY)
        compare(label.x, data.labelX)
        compare(label.y, data.labelY)
        compare(label.width, data.labelW)
        compare(label.height, data.labelH)
        compare(label.font.pixelSize, data.size)
    }

    function test_badge_reply() {
        var b = make(badgeComponent, { wide: true, label: "Support" })
        var dot = findChild(b, "dot")
        verify(!dot.visible)
        compare(b.Accessible.name, "Support")
        b.hasReply = true
        verify(dot.visible)
        compare(dot.x, 150 - 16)
        compare(b.Accessible.name, "Support · New reply")
        compare(findChild(b, "label").text, "Support")
    }

    function test_badge_active_keeps_tint_on_hover() {
        ThemePalette.themeFactor = 1
        var b = make(badgeComponent, { wide: true, label: "Home", active: true })
        mouseMove(b, 20, 20)
        verify(Qt.colorEqual(findChild(b, "background").color, "#292E46"))
        compare(findChild(b, "label").font.weight, 650)
        b.active = false
        verify(Qt.colorEqual(findChild(b, "background").color, ThemePalette.hoverOverlay))
        compare(findChild(b, "label").font.weight, 450)
    }

    function test_badge_keys_data() {
        return [
            { tag: "Space", key: Qt.Key_Space, count: 1 },
            { tag: "Return", key: Qt.Key_Return, count: 1 },
            { tag: "Enter", key: Qt.Key_Enter, count: 1 },
            { tag: "Tab passes on", key: Qt.Key_Tab, count: 0 }
        ]
    }

    function test_badge_keys(data) {
        var b = make(badgeComponent, { wide: true, label: "Home" })
        b.forceActiveFocus()
        keyClick(data.key)
        compare(clickedSpy.count, data.count)
    }

    function test_link_keys_and_focus() {
        var l = make(linkComponent)
        compare(l.height, 22)
        verify(l.width > 0)
        verify(l.activeFocusOnTab)
        l.forceActiveFocus(Qt.TabFocusReason)
        compare(findChild(l, "frame").border.width, 1)
        keyClick(Qt.Key_Space)
        keyClick(Qt.Key_Return, Qt.ControlModifier)
        keyClick(Qt.Key_B)
        compare(clickedSpy.count, 2)
        tc.forceActiveFocus()
        compare(findChild(l, "frame").border.width, 0)
    }

    function test_link_hover_colour() {
        ThemePalette.themeFactor = 0
        var l = make(linkComponent)
        var t = findChild(l, "label")
        verify(Qt.colorEqual(t.color, "#3049E8"))
        mouseMove(l, 5, 5)
        verify(Qt.colorEqual(t.color, "#20221F"))
        ThemePalette.themeFactor = 1
    }
}
