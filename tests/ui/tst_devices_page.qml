import QtQuick
import QtTest
import Zarnik

TestCase {
    id: tc
    name: "DevicesPage"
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
        win.devicesOpen = true
        spyRemove.target = win
        spyRemove.clear()
        win.requestActivate()
        tryVerify(function () { return win.active })
        tryVerify(function () { return page() !== null })
    }
    function cleanup() {
        win.destroy()
        win = null
        wait(0)
    }
    function host() { return findChild(win.contentItem, "subPageHost") }
    function page() { return findChild(win.contentItem, "DevicesPage") }
    function dialog() { return findChild(win.contentItem, "DisconnectDeviceDialog") }
    function header() { return findChild(win.contentItem, "DevicesHeaderAction") }
    function find(name) { return findChild(page(), name) }
    function rows() { return find("devicesRows") }
    function devices(n) {
        var out = []
        for (var i = 0; i < n; ++i)
            out.push({ kind: i === 0 ? "linux" : "android", id: "id-" + i, name: "<b>Device " + i + "</b>",
                       platform: "Platform " + i, isCurrent: i === 0, removable: i !== 0 })
        return out
    }
    function press(item) {
        find("devicesColumn").forceLayout()
        mouseClick(item, item.width / 2, item.height / 2)
    }

    SignalSpy { id: spyRemove; signalName: "removeDeviceRequested" }

    function test_geometry() {
        var p = page()
        compare(p.x, 22)
        compare(p.y, 76 + 62)
        compare(p.width, 536)
        compare(p.height, Math.min(640, win.height - 40) - (76 + 62) - 22)
        var h = header()
        compare(h.x, 22)
        compare(h.y, 76)
        compare(h.width, 512)
        compare(findChild(h, "label").text, "Add device")
        // a notice band moves the page and the button down by its height
        win.noticeText = "Notice"
        tryVerify(function () { return host().noticeProgress === 1 })
        compare(p.y, 76 + 62 + host().noticeHeight)
        compare(h.y, 76 + host().noticeHeight)
    }

    function test_texts_data() {
        return [
            { tag: "loading", set: { accountPresent: false, accountLoading: true }, text: "Loading account…", error: false },
            { tag: "empty with an account", set: { accountPresent: true, accountLoading: true },
              text: "Connected devices will appear here.", error: false },
            { tag: "empty, not loading", set: { accountPresent: false, accountLoading: false },
              text: "Connected devices will appear here.", error: false },
            { tag: "error replaces the loading text", set: { accountPresent: false, accountLoading: true, loadErrorText: "Down" },
              text: "", error: true }
        ]
    }
    function test_texts(data) {
        for (var k in data.set)
            win[k] = data.set[k]
        compare(find("emptySlot").active, !data.error)
        compare(find("errorSlot").active, data.error)
        if (!data.error)
            compare(find("devicesEmptyText").text, data.text)
        else
            compare(find("devicesErrorText").text, "Down")
    }

    function test_rows() {
        win.loadErrorText = "Partly failed"
        win.deviceRows = devices(3)
        compare(rows().count, 3)
        compare(find("emptySlot").active, false)
        find("devicesColumn").forceLayout()
        var err = find("errorSlot")
        var first = rows().itemAt(0)
        compare(first.y, err.height + 10)
        compare(rows().itemAt(1).y - first.y, 86)
        compare(first.width, find("devicesScroll").contentWidth - 24)
        compare(first.height, 76)
        // names with markup are shown as plain text; the icon follows the kind here
        compare(findChild(first, "name").text, "<b>Device 0</b>")
        compare(findChild(first, "name").textFormat, Text.PlainText)
        compare(findChild(first, "kindIcon").name, "linux")
        compare(first.removeButton, null)
        verify(rows().itemAt(1).removeButton !== null)
    }

    function test_remove_with_confirmation() {
        win.deviceRows = devices(3)
        spyRemove.target = win
        press(rows().itemAt(1).removeButton)
        compare(win.deviceToDisconnect, "id-1")
        compare(win.deviceToDisconnectName, "<b>Device 1</b>")
        tryVerify(function () { return dialog() !== null })
        // the list hides behind the question; the header button goes
        compare(page().clip, true)
        compare(find("clipBox").visible, false)
        compare(findChild(win.contentItem, "slotDevicesHeaderAction").active, false)
        var body = findChild(dialog(), "disconnectBody")
        compare(body.text, "“<b>Device 1</b>” will be removed from your subscription.")
        compare(body.textFormat, Text.PlainText)
        // a second device named while it shows: the sentence follows at once
        win.deviceToDisconnect = "id-2"
        win.deviceToDisconnectName = "Device 2"
        compare(body.text, "“Device 2” will be removed from your subscription.")
        var disconnect = findChild(dialog(), "disconnectButton")
        compare(disconnect.y, body.height + 20)
        compare(findChild(dialog(), "cancelButton").y, body.height + 88)
        mouseClick(disconnect, disconnect.width / 2, 24)
        compare(spyRemove.count, 1)
        compare(spyRemove.signalArguments[0][0], "id-2")
        compare(win.deviceToDisconnect, "")
        compare(win.devicesOpen, true)
        compare(page().clip, false)
    }

    function test_disconnect_disabled_while_loading() {
        win.deviceRows = devices(2)
        spyRemove.target = win
        win.deviceToDisconnect = "id-1"
        win.deviceToDisconnectName = "Device 1"
        tryVerify(function () { return dialog() !== null })
        win.accountLoading = true
        var disconnect = findChild(dialog(), "disconnectButton")
        compare(disconnect.opacity, 0.45)
        mouseClick(disconnect, disconnect.width / 2, 24)
        compare(spyRemove.count, 0)
        var cancel = findChild(dialog(), "cancelButton")
        mouseClick(cancel, cancel.width / 2, 24)
        compare(win.deviceToDisconnect, "")
        compare(spyRemove.count, 0)
        // opened from the subscription page (devices page closed) it is always allowed
        win.devicesOpen = false
        win.deviceToDisconnect = "id-1"
        tryVerify(function () { return dialog() !== null })
        compare(findChild(dialog(), "disconnectButton").opacity, 1)
    }

    function test_remove_buttons_off_while_loading() {
        win.deviceRows = devices(2)
        win.accountLoading = true
        press(rows().itemAt(1).removeButton)
        compare(win.deviceToDisconnect, "")
    }

    function test_header_opens_the_panel() {
        press(findChild(header(), "body"))
        compare(win.addDeviceOpen, true)
        tryCompare(findChild(win.contentItem, "slotDevicesHeaderAction"), "active", false)
        compare(findChild(win.contentItem, "slotDevices").active, false)
    }

    // A notice that comes or goes while the question shows never moves its buttons under the
    // pointer. One already showing when it opens puts the question below the notice.
    function test_notice_keeps_the_dialog_buttons_data() {
        return [
            { tag: "notice comes while open", before: "", after: "Couldn’t open the browser." },
            { tag: "long notice comes while open", before: "",
              after: "Couldn’t open the browser. Open the page yourself at the address the app copied for you." },
            { tag: "notice shown before, then dismissed", before: "Couldn’t open the browser.", after: "" },
            { tag: "notice shown before, another follows", before: "Couldn’t open the browser.", after: "Device removed." }
        ]
    }
    function test_notice_keeps_the_dialog_buttons(data) {
        win.deviceRows = devices(2)
        win.noticeText = data.before
        tryVerify(function () { return host().noticeProgress === (data.before !== "" ? 1 : 0) })
        win.deviceToDisconnect = "id-1"
        win.deviceToDisconnectName = "Device 1"
        tryVerify(function () { return dialog() !== null })
        var body = findChild(dialog(), "disconnectBody")
        var disconnect = findChild(dialog(), "disconnectButton")
        var cancel = findChild(dialog(), "cancelButton")
        var strip = findChild(win.contentItem, "noticeStrip")
        function top(item) { return item.mapToItem(win.contentItem, 0, 0).y }
        if (data.before !== "")
            verify(top(body) >= top(strip) + strip.height, "the notice covers the sentence")
        else
            compare(dialog().y, 93)
        var disconnectTop = top(disconnect)
        var cancelTop = top(cancel)
        win.noticeText = data.after
        tryVerify(function () { return host().noticeProgress === (data.after !== "" ? 1 : 0) })
        compare(top(disconnect), disconnectTop)
        compare(top(cancel), cancelTop)
        // the click lands where the pointer was aimed
        mouseClick(disconnect, disconnect.width / 2, 24)
        compare(spyRemove.count, 1)
    }
}
