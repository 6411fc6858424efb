import QtQuick
import QtTest
import Zarnik
import ZarnikTest

TestCase {
    id: tc
    name: "DisplayWidgets"
    width: 500
    height: 400
    visible: true
    when: windowShown

    Component { id: indicatorComponent; ChatLoadingIndicator { width: 32; height: 32 } }
    Component { id: flagComponent; FlagIcon {} }
    Component { id: deviceComponent; DeviceRow { width: 400 } }
    Component { id: wordmarkComponent; BrandWordmark { width: 400; height: 40 } }
    Component { id: separatorComponent; SeparatorLine {} }
    Component { id: valueRowComponent; BillingValueRow { width: 300 } }
    Component { id: tileComponent; MutedCaption { text: "C++" } }

    SignalSpy { id: spy }

    function cleanup() {
        TestClock.release()
        ThemePalette.themeFactor = 1
        WindowTexts.languageIndex = 1
    }

    // A turn every 960 ms, on the test's clock; the angle stays below a full turn.
    function test_indicator_angle_turns() {
        TestClock.take()
        var ind = createTemporaryObject(indicatorComponent, tc)
        var t = findChild(ind, "spinner")
        verify(t.running)
        TestClock.advance(0)
        TestClock.advance(240)
        fuzzyCompare(ind.spinAngle, 90, 1e-6)
        fuzzyCompare(findChild(ind, "rotor").rotation, 90, 1e-6)
        TestClock.advance(960)
        fuzzyCompare(ind.spinAngle, 90, 1e-6)
        for (var i = 0; i < 8; ++i) {
            TestClock.advance(120)
            verify(ind.spinAngle >= 0 && ind.spinAngle < 360, ind.spinAngle)
        }
    }

    function test_indicator_running_pauses_and_resumes() {
        TestClock.take()
        var ind = createTemporaryObject(indicatorComponent, tc)
        var t = findChild(ind, "spinner")
        TestClock.advance(0)
        TestClock.advance(32)
        fuzzyCompare(ind.spinAngle, 12, 1e-6)
        ind.running = false
        verify(!t.running)
        TestClock.advance(480)
        fuzzyCompare(ind.spinAngle, 12, 1e-6)
        ind.running = true
        verify(t.running)
        TestClock.advance(0)
        TestClock.advance(16)
        fuzzyCompare(ind.spinAngle, 18, 1e-6)
    }

    // Each place that waits names what it waits for.
    function test_indicator_label_follows_use_data() {
        return [
            { tag: "support chat", props: {}, label: "Loading chat" },
            { tag: "billing dialog", props: { text: "Loading payment options…" }, label: "Loading payment options…" },
            { tag: "browser sign-in", props: { text: "Waiting for sign-in" }, label: "Waiting for sign-in" }
        ]
    }

    function test_indicator_label_follows_use(data) {
        var ind = createTemporaryObject(indicatorComponent, tc, data.props)
        var img = findChild(ind, "rotor")
        compare(img.Accessible.name, data.label)
        compare(img.Accessible.role, Accessible.Graphic)
    }

    function test_indicator_colour() {
        var ind = createTemporaryObject(indicatorComponent, tc)
        var arc = findChild(ind, "arc")
        verify(Qt.colorEqual(arc.color, "#A6B1FF"))
        ThemePalette.themeFactor = 0
        verify(Qt.colorEqual(arc.color, "#3049E8"))
    }

    function test_flag_geometry_data() {
        return [
            { tag: "60x40 in 30x22", code: "de", w: 30, h: 22, fx: 0, fy: 1, fw: 30, fh: 20 },
            { tag: "Norway in 30x22", code: "no", w: 30, h: 22, fx: 0, fy: 0.0909, fw: 30, fh: 21.818 },
            { tag: "60x40 in 29x29", code: "fr", w: 29, h: 29, fx: 0, fy: 4.833, fw: 29, fh: 19.333 },
            { tag: "60x40 in 24x16", code: "us", w: 24, h: 16, fx: 0, fy: 0, fw: 24, fh: 16 },
            { tag: "England", code: "gb-eng", w: 24, h: 16, fx: 0, fy: 0, fw: 24, fh: 16 }
        ]
    }

    function test_flag_geometry(data) {
        var f = createTemporaryObject(flagComponent, tc, { code: data.code, width: data.w, height: data.h })
        verify(f.flagPart !== null)
        verify(f.fallbackPart === null)
        var box = f.flagPart.parent
        fuzzyCompare(box.x, data.fx, 0.01)
        fuzzyCompare(box.y, data.fy, 0.01)
        fuzzyCompare(box.width, data.fw, 0.01)
        fuzzyCompare(box.height, data.fh, 0.01)
        compare(f.flagPart.radius, 2)
        verify(f.flagPart.ready)
        verify(String(f.flagPart.source).indexOf("/" + data.code + ".svg") > 0)
        compare(f.flagPart.naturalSize, data.code === "no" ? Qt.size(22, 16) : Qt.size(60, 40))
    }

    function test_flag_fallback_data() {
        return [
            { tag: "empty code: bolt", code: "", icon: "bolt" },
            { tag: "unknown code: globe", code: "xx", icon: "globe" },
            { tag: "system: globe", code: "system", icon: "globe" },
            { tag: "case matters", code: "GB", icon: "globe" },
            { tag: "no trimming", code: " gb", icon: "globe" }
        ]
    }

    function test_flag_fallback(data) {
        var f = createTemporaryObject(flagComponent, tc, { code: data.code, width: 30, height: 22 })
        verify(f.flagPart === null)
        verify(f.fallbackPart !== null)
        compare(f.fallbackPart.name, data.icon)
        compare(f.fallbackPart.parent.width, 22)
        compare(f.fallbackPart.parent.x, 4)
        verify(Qt.colorEqual(f.fallbackPart.color, "#A6B1FF"))
        f.code = "gb"
        verify(f.flagPart !== null)
        verify(f.fallbackPart === null)
    }

    function device(props) {
        var d = { kind: "ubuntu", id: "d1", name: "Laptop", platform: "Ubuntu 24.04", isCurrent: false, removable: true }
        for (var k in props)
            d[k] = props[k]
        return d
    }

    function test_device_row_parts_data() {
        return [
            { tag: "other, bound", d: { isCurrent: false, removable: true }, textW: 265, caption: false, remove: true, card: "#222325" },
            { tag: "current", d: { isCurrent: true, removable: false }, textW: 194, caption: true, remove: false, card: "#292E46" },
            { tag: "neither", d: { isCurrent: false, removable: false }, textW: 265, caption: false, remove: false, card: "#222325" }
        ]
    }

    function test_device_row_parts(data) {
        var r = createTemporaryObject(deviceComponent, tc, { device: device(data.d) })
        compare(r.height, 76)
        var name = findChild(r, "name")
        var platform = findChild(r, "platform")
        compare(name.x, 58); compare(name.y, 14); compare(name.width, data.textW)
        compare(platform.x, 58); compare(platform.y, 41); compare(platform.width, data.textW)
        compare(name.text, "Laptop")
        compare(platform.text, "Ubuntu 24.04")
        compare(name.textFormat, Text.PlainText)
        compare(findChild(r, "caption") !== null, data.caption)
        compare(r.removeButton !== null, data.remove)
        verify(Qt.colorEqual(findChild(r, "card").color, data.card))
        if (data.remove) {
            compare(r.removeButton.parent.x, 400 - 54)
            compare(r.removeButton.parent.y, 18)
            compare(findChild(r.removeButton, "body").Accessible.name, "Disconnect device Laptop")
        }
    }

    function test_device_row_narrow_texts_vanish() {
        var r = createTemporaryObject(deviceComponent, tc, { device: device({}), width: 120 })
        compare(findChild(r, "name").width, 0)
        r.device = device({ isCurrent: true, removable: false })
        r.width = 200
        compare(findChild(r, "name").width, 0)
    }

    function test_device_row_icon_data() {
        return [
            { tag: "kind shown", show: true, kind: "ubuntu", icon: "ubuntu" },
            { tag: "unknown kind", show: true, kind: "unknown", icon: "monitor" },
            { tag: "kinds hidden", show: false, kind: "ubuntu", icon: "monitor" },
            { tag: "apple tv", show: true, kind: "apple-tv", icon: "apple-tv" }
        ]
    }

    function test_device_row_icon(data) {
        var r = createTemporaryObject(deviceComponent, tc, { device: device({ kind: data.kind }), showKindIcon: data.show })
        compare(findChild(r, "kindIcon").name, data.icon)
    }

    function test_device_row_remove() {
        var r = createTemporaryObject(deviceComponent, tc, { device: device({}) })
        spy.clear(); spy.target = r; spy.signalName = "removeClicked"
        mouseClick(r.removeButton)
        compare(spy.count, 1)
        keyClick(Qt.Key_Space)
        keyClick(Qt.Key_Return)
        compare(spy.count, 3)
        r.enabled = false
        compare(r.removeButton.opacity, 0.45)
        mouseClick(r.removeButton)
        keyClick(Qt.Key_Space)
        findChild(r.removeButton, "body").Accessible.pressAction()
        compare(spy.count, 3)
    }

    function test_device_label_in_russian() {
        WindowTexts.languageIndex = 2
        var r = createTemporaryObject(deviceComponent, tc, { device: device({}) })
        compare(findChild(r.removeButton, "body").Accessible.name, "Отключить устройство Laptop")
    }

    function test_wordmark_data() {
        return [
            { tag: "English", lang: 1, word: "ZARNIK", compact: false, centered: false, size: 30 },
            { tag: "Russian", lang: 2, word: "ЗАРНИК", compact: false, centered: false, size: 30 },
            { tag: "compact", lang: 1, word: "ZARNIK", compact: true, centered: false, size: 23 },
            { tag: "centered", lang: 1, word: "ZARNIK", compact: false, centered: true, size: 30 }
        ]
    }

    function test_wordmark(data) {
        WindowTexts.languageIndex = data.lang
        var m = createTemporaryObject(wordmarkComponent, tc, { compact: data.compact, centered: data.centered })
        var word = findChild(m, "word"), bang = findChild(m, "bang"), vpn = findChild(m, "vpn")
        compare(word.text, data.word)
        compare(bang.text, "!")
        compare(vpn.text, " VPN")
        compare(word.font.pixelSize, data.size)
        compare(vpn.font.pixelSize, data.size)
        compare(word.font.weight, 900)
        verify(Qt.colorEqual(bang.color, "#FF805F"))
        verify(Qt.colorEqual(word.color, "#F4F4EE"))
        compare(bang.x, word.x + word.width)
        compare(vpn.x, bang.x + bang.width)
        var total = word.width + bang.width + vpn.width
        if (data.centered)
            fuzzyCompare(word.x, (400 - total) / 2, 0.001)
        else
            compare(word.x, 0)
        compare(word.height, 40)
    }

    function test_separator_data() {
        return [
            { tag: "wide", w: 300, line: 234 },
            { tag: "exactly 66", w: 66, line: 0 },
            { tag: "narrower than 66", w: 40, line: 0 }
        ]
    }

    function test_separator(data) {
        var s = createTemporaryObject(separatorComponent, tc, { width: data.w })
        var line = findChild(s, "line")
        compare(s.height, 1)
        compare(line.x, 50)
        compare(line.width, data.line)
        compare(Math.round(line.color.a * 255), 178)
    }

    function test_value_row_keeps_value_width() {
        var r = createTemporaryObject(valueRowComponent, tc, {
            label: "A very long label that would not fit in the row at all, not even close", value: "1 290 ₽" })
        var v = findChild(r, "value"), l = findChild(r, "label")
        compare(v.width, v.implicitWidth)
        compare(v.x + v.width, 300)
        compare(l.x, 0)
        compare(l.width, 300 - 8 - v.width)
        compare(v.height, 19)
    }

    function test_tile_layout() {
        var t = createTemporaryObject(tileComponent, tc)
        var pill = findChild(t, "pill"), logo = findChild(t, "logo"), cap = findChild(t, "caption")
        compare([pill.x, pill.y, pill.width, pill.height, pill.radius], [10, 12, 104, 48, 24])
        compare([logo.x, logo.y, logo.width, logo.height, logo.fillMode], [20, 8, 64, 32, Image.PreserveAspectFit])
        compare([cap.x, cap.y, cap.width], [0, 68, 124])
        verify(Qt.colorEqual(pill.color, "#FFFFFF"))
        ThemePalette.themeFactor = 0
        verify(Qt.colorEqual(pill.color, "#FFFFFF"))
    }
}
