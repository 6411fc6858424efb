import QtQuick
import QtTest
import Zarnik
import ZarnikTest

TestCase {
    id: tc
    name: "LocationsPage"
    when: windowShown

    property var win: null

    function makeWindow() {
        var c = Qt.createComponent("qrc:/qt/qml/Zarnik/MainWindow.qml")
        compare(c.status, Component.Ready, c.errorString())
        var o = c.createObject(null, { width: 1050, height: 780, visible: true })
        verify(o !== null)
        return o
    }
    function init() {
        WindowTexts.select("en")
        win = makeWindow()
        win.signedIn = true
        win.locationsOpen = true
        win.requestActivate()
        tryVerify(function () { return win.active })
        tryVerify(function () { return page() !== null })
    }
    function cleanup() {
        TestClock.release()
        win.destroy()
        win = null
        wait(0)
    }
    function page() { return findChild(win.contentItem, "LocationsPage") }
    function find(name) { return findChild(page(), name) }
    function rowsRepeater() { return find("rows") }
    function row(i) { return rowsRepeater().itemAt(i) }
    function entries(n, prefix) {
        var out = []
        for (var i = 0; i < n; ++i)
            out.push({ countryCode: "de", locationKey: (prefix || "k") + i, displayName: (prefix || "Location ") + i, pingText: "" })
        return out
    }

    SignalSpy { id: spy }
    SignalSpy { id: spy2 }

    ListModel { id: listModel }

    function test_layout() {
        var p = page()
        compare(p.x, 22)
        compare(p.width, 536)                      // min(1050 - 28, 580) - 44
        compare(find("search").height, 50)
        compare(find("toolbar").y, 64)
        compare(find("toolbar").height, 48)
        compare(find("listArea").y, 126)
        compare(find("checkPingButton").width, (536 - 12) / 2)
        compare(find("refreshServersButton").x, (536 - 12) / 2 + 12)
        verify(find("listArea").height >= 180)
    }

    function test_empty_state_data() {
        return [
            { tag: "search matched nothing", mode: true, loading: true, error: "", text: "No matching locations", err: false },
            { tag: "loading", mode: false, loading: true, error: "", text: "Loading locations…", err: false },
            { tag: "loading after a failure", mode: false, loading: true, error: "Network down", text: "Loading locations…", err: true },
            { tag: "failure shown as it came", mode: false, loading: false, error: "Сеть недоступна", text: "Сеть недоступна", err: true },
            { tag: "a blank failure text counts", mode: false, loading: false, error: " ", text: " ", err: true },
            { tag: "no subscription", mode: false, loading: false, error: "", text: "Locations will appear when you link a subscription.", err: false }
        ]
    }
    function test_empty_state(data) {
        win.locationsLoading = data.mode
        win.accountLoading = data.loading
        win.loadErrorText = data.error
        var e = find("emptyState")
        verify(e !== null)
        compare(e.text, data.text)
        compare(e.textFormat, Text.PlainText)
        compare(e.color, data.err ? win.pair("#FFA38D", "#AF3527") : win.pair("#B0B3B8", "#65695F"))
        compare(e.width, find("locationColumn").width)
        win.locationRows = entries(1)
        tryCompare(find("emptySlot"), "active", false)
        compare(rowsRepeater().count, 1)
    }

    function test_long_error_wraps() {
        win.loadErrorText = "Short"
        var e = find("emptyState")
        var oneLine = e.height
        var columnBefore = find("locationColumn").height
        win.loadErrorText = "A very long failure text that cannot possibly fit on one line of the list, so it wraps over several lines."
        tryVerify(function () { return e.lineCount > 1 })
        verify(e.height > 1.5 * oneLine)
        tryVerify(function () { return find("locationColumn").height > columnBefore })
    }

    function test_rows_and_selection() {
        win.locationRows = [
            { countryCode: "nl", locationKey: "Auto", displayName: "Automatic", pingText: "35 ms" },
            { countryCode: "xx", locationKey: "Germany", displayName: "Germany", pingText: "" },
            { countryCode: "", locationKey: "Germany 2", displayName: "Germany", pingText: "A ping text far too long to fit in its one hundred and twenty-six pixels" }
        ]
        win.selectedLocationName = "Germany"
        compare(rowsRepeater().count, 3)
        compare(find("emptySlot").active, false)
        var col = find("locationColumn")
        for (var i = 0; i < 3; ++i) {
            compare(row(i).height, 65)
            compare(row(i).width, col.width)
            tryCompare(row(i), "y", i * (65 + 9))
        }
        compare(col.width, find("locationList").width - 24)
        // ping label only with a ping text, at most 126 px and elided
        verify(findChild(row(0), "pingLabel") !== null)
        compare(findChild(row(1), "pingLabel"), null)
        var longLabel = findChild(row(2), "pingLabel")
        verify(longLabel.width <= 126)
        verify(longLabel.truncated)
        // the mark follows the exact name; two equal names are both marked
        compare(findChild(row(0), "selectionMark").color, Qt.color("#00000000"))
        compare(findChild(row(1), "selectionMark").color, win.pair("#A6B1FF", "#3049E8"))
        compare(findChild(row(2), "selectionMark").color, win.pair("#A6B1FF", "#3049E8"))
        win.selectedLocationName = "germany"
        compare(findChild(row(1), "selectionMark").color, Qt.color("#00000000"))
        // flags: a known code draws its flag, others the fallback
        verify(findChild(row(0), "flag").hasFlag)
        verify(!findChild(row(1), "flag").hasFlag)
    }

    function test_row_click_data() {
        return [
            { tag: "idle", busy: false, raised: true },
            { tag: "routing busy", busy: true, raised: false }
        ]
    }
    function test_row_click(data) {
        win.locationRows = entries(2)
        win.routingBusy = data.busy
        spy.clear()
        spy.target = win
        spy.signalName = "locationSelected"
        mouseClick(row(1))
        compare(spy.count, data.raised ? 1 : 0)
        if (data.raised)
            compare(spy.signalArguments[0][0], "k1")
        compare(win.locationsOpen, !data.raised)
    }

    function test_rows_update_in_place() {
        listModel.clear()
        listModel.append({ countryCode: "de", locationKey: "a", displayName: "Alpha", pingText: "" })
        listModel.append({ countryCode: "fi", locationKey: "b", displayName: "Beta", pingText: "" })
        win.locationRows = listModel
        var first = row(0)
        compare(findChild(first, "pingLabel"), null)
        listModel.setProperty(0, "pingText", "12 ms")
        compare(row(0), first)
        tryVerify(function () { return findChild(first, "pingLabel") !== null })
        compare(findChild(first, "pingLabel").text, "12 ms")
        listModel.remove(0)
        compare(rowsRepeater().count, 1)
        compare(row(0).locationKey, "b")
    }

    function test_search_edits_and_scroll_to_top() {
        win.locationRows = entries(30)
        var list = find("locationList")
        list.contentY = 300
        spy.clear()
        spy.target = win
        spy.signalName = "locationSearchEdited"
        var field = find("search")
        mouseClick(field)
        keyClick(Qt.Key_G)
        keyClick(Qt.Key_E)
        compare(win.locationSearchText, "ge")
        compare(spy.count, 2)
        compare(spy.signalArguments[1][0], "ge")
        compare(list.contentY, 0)
        // the other way: the window's text shows in the field
        win.locationSearchText = "Fin"
        compare(field.text, "Fin")
    }

    function test_shrinking_list_keeps_no_space_below() {
        win.locationRows = entries(30)
        var list = find("locationList")
        list.contentY = list.contentHeight - list.height
        win.locationRows = entries(12)
        compare(list.contentY, Math.max(0, list.contentHeight - list.height))
        win.locationRows = entries(1)
        compare(list.contentY, 0)
    }

    function test_check_ping_button() {
        var b = find("checkPingButton")
        win.locationSelectedFlash = true
        spy.clear()
        spy.target = win
        spy.signalName = "checkPingClicked"
        mouseClick(b)
        compare(spy.count, 1)
        compare(win.locationSelectedFlash, false)
        compare(win.pingClickFlash, false)        // follows windowsPlatform
        // busy: spinner turns, label says so
        win.pingsChecking = true
        compare(findChild(b, "body").Accessible.name, "Checking ping")
        var spinner = findChild(b, "spinner")
        verify(spinner.running)
        // 6 degrees every 16 ms on the test's clock, a full turn in 960 ms
        TestClock.take()
        TestClock.advance(0)
        var start = b.spinnerAngle
        TestClock.advance(160)
        fuzzyCompare(b.spinnerAngle - start, 60, 1e-6)
        TestClock.advance(960)
        fuzzyCompare(b.spinnerAngle - start, 60, 1e-6)
        // done after the round: check mark fades in, then the window clears the flag
        win.pingsChecking = false
        verify(!spinner.running)
        TestClock.release()
        win.locationSelectedFlash = true
        compare(findChild(b, "body").Accessible.name, "Ping checked")
        tryVerify(function () { return b.doneProgress === 1 })
        verify(findChild(b, "doneMarkSlot").item !== null)
        win.locationSelectedFlash = false
        tryCompare(findChild(b, "doneMarkSlot"), "active", false)
        compare(findChild(b, "body").Accessible.name, "Check ping")
    }

    function test_disabled_buttons_ignore_input_data() {
        return [
            { tag: "ping while routing busy", button: "checkPingButton", set: { routingBusy: true }, signal: "checkPingClicked", opacity: 0.45 },
            { tag: "refresh while loading", button: "refreshServersButton", set: { accountLoading: true }, signal: "loadAccountClicked", opacity: 0.45 },
            { tag: "refresh while loading and refreshing", button: "refreshServersButton",
              set: { accountLoading: true, cachedProfilesUsable: true }, signal: "loadAccountClicked", opacity: 1 }
        ]
    }
    function test_disabled_buttons_ignore_input(data) {
        for (var k in data.set)
            win[k] = data.set[k]
        var b = find(data.button)
        spy.clear()
        spy.target = win
        spy.signalName = data.signal
        compare(b.opacity, data.opacity)
        mouseClick(b)
        findChild(b, "focusScope").forceActiveFocus()
        keyClick(Qt.Key_Space)
        findChild(b, "body").Accessible.pressAction()
        compare(spy.count, 0)
    }

    function test_keys_activate_focused_buttons() {
        var b = find("refreshServersButton")
        win.locationsStateFlash = true
        spy.clear()
        spy.target = win
        spy.signalName = "loadAccountClicked"
        findChild(b, "focusScope").forceActiveFocus()
        keyClick(Qt.Key_Return)
        compare(spy.count, 1)
        compare(win.locationsStateFlash, false)
        keyClick(Qt.Key_Space)
        compare(spy.count, 2)
        keyClick(Qt.Key_A)
        compare(spy.count, 2)
        findChild(b, "body").Accessible.pressAction()
        compare(spy.count, 3)
    }

    function test_servers_refreshed_done_state() {
        var b = find("refreshServersButton")
        win.stateIndexB = 5                       // a refresh finished while the page is open
        compare(win.locationsStateFlash, true)
        compare(findChild(b, "body").Accessible.name, "Servers refreshed")
        tryVerify(function () { return b.doneProgress === 1 })
        compare(findChild(b, "body").color, win.pair("#35564A", "#D5EDDF"))
        compare(findChild(b, "label").color, win.pair("#DDF5E8", "#23513C"))
        tryCompare(win, "locationsStateFlash", false, 3000)
        tryVerify(function () { return b.doneProgress === 0 })
        compare(findChild(b, "label").color, win.pair("#F4F4EE", "#20221F"))
    }

    function test_thin_scroll_bar_only_on_the_other_platform() {
        win.locationRows = entries(30)
        compare(find("thinScrollBarSlot").active, false)
        var standard = find("standardScrollBarSlot")
        compare(standard.status, Loader.Ready)
        tryVerify(function () { return standard.item.size < 1 })
        win.windowsPlatform = true
        tryCompare(find("thinScrollBarSlot"), "active", true)
        compare(find("standardScrollBarSlot").active, false)
        var bar = find("thinScrollBar")
        var list = find("locationList")
        compare(bar.x, list.width - 16)
        compare(bar.width, 16)
        compare(find("search").borderWidth, 0)
        // dragging the whole travel scrolls the whole overflow, and never past an end
        mousePress(bar, 8, 10)
        mouseMove(bar, 8, 10 + bar.travel)
        var perPixel = bar.overflow / bar.travel
        fuzzyCompare(list.contentY, list.contentHeight - list.height, perPixel)
        mouseMove(bar, 8, 10 + 3 * bar.travel)
        compare(list.contentY, list.contentHeight - list.height)
        mouseMove(bar, 8, -500)
        compare(list.contentY, 0)
        mouseRelease(bar, 8, -500)
        win.locationRows = entries(2)
        tryCompare(find("thinScrollBarSlot"), "active", false)
    }

    Component {
        id: bareButton
        LocationsToolbarButton { width: 200 }
    }

    function test_button_icon_slots_data() {
        return [
            { tag: "icon and label", icon: "signal-bars", label: "Check ping", iconX: 16, labelX: 50, shown: true },
            { tag: "label only, busy", icon: "", label: "Check ping", iconX: 16, labelX: 50, shown: false, busy: true },
            { tag: "icon only", icon: "circular-arrows", label: "", iconX: 89, labelX: 12, shown: true }
        ]
    }
    function test_button_icon_slots(data) {
        var b = createTemporaryObject(bareButton, tc, { win: win, iconName: data.icon, label: data.label, busy: !!data.busy })
        compare(b.iconX, data.iconX)
        compare(b.labelX, data.labelX)
        compare(findChild(b, "iconImage").parent.present, data.shown)
        compare(findChild(b, "label").x, data.labelX)
    }

    function test_russian_texts() {
        WindowTexts.select("ru")
        compare(findChild(find("checkPingButton"), "label").text, "Проверить пинг")
        compare(findChild(find("refreshServersButton"), "label").text, "Обновить серверы")
        compare(find("emptyState").text, "Локации появятся после подключения подписки.")
        win.loadErrorText = "Network down"
        compare(find("emptyState").text, "Network down")
        WindowTexts.select("en")
    }
}
