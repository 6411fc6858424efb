import QtQuick
import QtTest
import Zarnik
import ZarnikTest

TestCase {
    id: tc
    name: "Rows"
    width: 500
    height: 500
    visible: true
    when: windowShown

    Component { id: switchComponent; LteModeRow {} }
    Component { id: settingsComponent; SettingsRow { width: 400; title: "Block internet without VPN"; icon: "shield-check" } }
    Component { id: pressableComponent; PressableRow { width: 400; title: "How do I connect?"; body: "Press Connect."; icon: "help" } }

    SignalSpy { id: spy; signalName: "toggled" }
    SignalSpy { id: clickSpy; signalName: "clicked" }

    function cleanup() {
        TestClock.release()
        ThemePalette.themeFactor = 1
    }

    function test_switch_created_on_shows_at_once() {
        var s = createTemporaryObject(switchComponent, tc, { checked: true })
        compare(s.position, 1)
        verify(!s.animating)
        compare(findChild(s, "knob").x, 16)
        verify(Qt.colorEqual(findChild(s, "track").color, "#61C56F"))
        compare(s.width, 44)
        compare(s.height, 26)
    }

    function test_switch_same_value_starts_nothing() {
        var s = createTemporaryObject(switchComponent, tc, { checked: false })
        s.checked = false
        verify(!s.animating)
        verify(!findChild(s, "switchAnimation").running)
    }

    function test_switch_animates_to_its_end() {
        var s = createTemporaryObject(switchComponent, tc, { checked: false })
        s.checked = true
        verify(s.animating)
        var t = findChild(s, "switchAnimation")
        verify(t.running)
        tryCompare(s, "animating", false, 1000)
        compare(s.position, 1)
        compare(findChild(s, "knob").x, 16)
        verify(!t.running)
    }

    // 180 ms eased out (1 - (1 - p)^3); a reversal goes back from where the knob is.
    function test_switch_reverses_from_where_it_is() {
        TestClock.take()
        var s = createTemporaryObject(switchComponent, tc, { checked: false })
        s.checked = true
        TestClock.advance(0)
        TestClock.advance(60)
        var mid = s.position
        fuzzyCompare(mid, 1 - Math.pow(1 - 60 / 180, 3), 1e-6)
        s.checked = false
        compare(s.startPosition, mid)
        TestClock.advance(0)
        TestClock.advance(90)
        fuzzyCompare(s.position, mid * Math.pow(1 - 90 / 180, 3), 1e-6)
        TestClock.advance(90)
        verify(!s.animating)
        compare(s.position, 0)
        verify(Qt.colorEqual(findChild(s, "track").color, "#64686D"))
    }

    function test_switch_click_raises_only() {
        var s = createTemporaryObject(switchComponent, tc, { checked: false })
        spy.clear(); spy.target = s
        mouseClick(s)
        compare(spy.count, 1)
        compare(s.checked, false)
        s.Accessible.pressAction()
        compare(spy.count, 2)
        s.enabled = false
        mouseClick(s)
        s.Accessible.pressAction()
        compare(spy.count, 2)
        compare(s.opacity, 1)
    }

    function test_switch_label_default() {
        var s = createTemporaryObject(switchComponent, tc)
        compare(s.Accessible.name, "Russian LTE mode")
    }

    function test_settings_row_layout_data() {
        return [
            { tag: "icon, no description", icon: "shield-check", description: "", colX: 50, colW: 274, h: 48 },
            { tag: "no icon", icon: "", description: "", colX: 16, colW: 308, h: 48 }
        ]
    }

    function test_settings_row_layout(data) {
        var r = createTemporaryObject(settingsComponent, tc, { icon: data.icon, description: data.description })
        var col = findChild(r, "column")
        compare(col.x, data.colX)
        compare(col.width, data.colW)
        compare(r.height, data.h)
        compare(r.switchItem.x, 400 - 60)
        compare(r.switchItem.y, (data.h - 26) / 2)
        compare(findChild(r, "iconPart") !== null, data.icon !== "")
        if (data.icon !== "") {
            compare(findChild(r, "iconPart").parent.x, 16)
            compare(findChild(r, "iconPart").parent.y, (data.h - 22) / 2)
        }
        compare(col.y, (r.height - r.columnHeight) / 2)
    }

    function test_settings_row_grows_with_description() {
        var r = createTemporaryObject(settingsComponent, tc)
        compare(r.height, 48)
        var titleH = findChild(r, "title").implicitHeight
        r.description = "Protection is inactive. Connect the VPN or turn off Kill Switch. " +
                        "This line is long enough to wrap at the column width more than once."
        var d = findChild(r, "description")
        verify(d !== null)
        verify(d.lineCount > 1)
        compare(r.columnHeight, titleH + 3 + d.implicitHeight)
        compare(r.height, Math.max(r.columnHeight + 20, 48))
        verify(r.height > 48)
        compare(r.switchItem.Accessible.description, r.description)
        r.description = ""
        compare(r.height, 48)
    }

    function test_settings_row_toggles_data() {
        return [
            { tag: "row click", onSwitch: false, enabled: true, count: 1 },
            { tag: "switch click counts once", onSwitch: true, enabled: true, count: 1 },
            { tag: "disabled row", onSwitch: false, enabled: false, count: 0 },
            { tag: "disabled switch", onSwitch: true, enabled: false, count: 0 }
        ]
    }

    function test_settings_row_toggles(data) {
        var r = createTemporaryObject(settingsComponent, tc, { enabled: data.enabled })
        spy.clear(); spy.target = r
        if (data.onSwitch)
            mouseClick(r.switchItem)
        else
            mouseClick(r, 100, 10)
        r.switchItem.Accessible.pressAction()
        compare(spy.count, data.count * 2)
        compare(r.checked, false)
        compare(r.switchItem.checked, false)
        compare(r.switchItem.Accessible.name, "Block internet without VPN")
    }

    // 0 to 1 at 0.08 every 16 ms (200 ms in all), both ways.
    function test_pressable_row_animation() {
        TestClock.take()
        var r = createTemporaryObject(pressableComponent, tc)
        var t = findChild(r, "expandAnimation")
        var hh = r.headerHeight
        compare(hh, 48)
        compare(r.contentHeight, 48)
        verify(!findChild(r, "body").visible)
        r.expanded = true
        verify(t.running)
        TestClock.advance(0)
        TestClock.advance(12 * 16)
        fuzzyCompare(r.progress, 0.96, 1e-5)
        verify(t.running)
        TestClock.advance(16)
        compare(r.progress, 1)
        verify(!t.running)
        compare(r.contentHeight, hh + r.bodyHeight + 18)
        compare(findChild(r, "chevron").rotation, 90)
        compare(findChild(r, "body").opacity, 1)
        r.expanded = false
        TestClock.advance(0)
        TestClock.advance(100)
        fuzzyCompare(r.progress, 0.5, 1e-5)
        // reversed midway: back to 1 in the half that is left
        r.expanded = true
        TestClock.advance(0)
        TestClock.advance(100)
        compare(r.progress, 1)
        verify(!t.running)
        r.expanded = false
        TestClock.advance(0)
        TestClock.advance(200)
        compare(r.progress, 0)
        compare(r.contentHeight, 48)
    }

    function test_pressable_row_half_open() {
        var r = createTemporaryObject(pressableComponent, tc)
        r.progress = 0.5
        compare(r.eased, 0.5)
        compare(r.contentHeight, r.headerHeight + 0.5 * (r.bodyHeight + 18))
        compare(findChild(r, "body").opacity, 0.5)
        compare(findChild(r, "chevron").rotation, 45)
    }

    function test_pressable_row_tall_title() {
        var r = createTemporaryObject(pressableComponent, tc, {
            title: "A question long enough to need three lines in a row this narrow, which makes the header taller",
            width: 200 })
        verify(r.headerHeight > 48)
        compare(findChild(r, "chevron").y, (r.headerHeight - 18) / 2)
        compare(findChild(r, "shade").height, r.headerHeight)
    }

    function test_pressable_row_keys_data() {
        return [
            { tag: "Space", key: Qt.Key_Space, count: 1 },
            { tag: "Return", key: Qt.Key_Return, count: 1 },
            { tag: "Control+Enter", key: Qt.Key_Enter, mods: Qt.ControlModifier, count: 1 },
            { tag: "letter", key: Qt.Key_Q, count: 0 }
        ]
    }

    function test_pressable_row_keys(data) {
        var r = createTemporaryObject(pressableComponent, tc)
        clickSpy.clear(); clickSpy.target = r
        findChild(r, "focusScope").forceActiveFocus(Qt.TabFocusReason)
        verify(r.shaded)
        keyClick(data.key, data.mods || Qt.NoModifier)
        compare(clickSpy.count, data.count)
        compare(r.expanded, false)
    }

    function test_pressable_row_accessibility() {
        var r = createTemporaryObject(pressableComponent, tc)
        compare(r.Accessible.name, "How do I connect?")
        compare(r.Accessible.description, "")
        r.expanded = true
        compare(r.Accessible.description, "Press Connect.")
    }
}
