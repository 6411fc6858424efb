import QtQuick
import QtTest
import Zarnik

TestCase {
    name: "WindowSubPage"
    when: windowShown

    property var win: null

    function makeWindow(w, h) {
        var c = Qt.createComponent("qrc:/qt/qml/Zarnik/MainWindow.qml")
        compare(c.status, Component.Ready, c.errorString())
        var o = c.createObject(null, { width: w || 1050, height: h || 780, visible: true })
        verify(o !== null)
        o.appsPageAvailable = false
        return o
    }
    function init() {
        WindowTexts.select("en")
        win = makeWindow()
        win.signedIn = true
    }
    function cleanup() {
        win.destroy()
        win = null
        wait(0)
    }
    function host() {
        return findChild(win.contentItem, "subPageHostSlot").item
    }
    function find(name) {
        return findChild(win.contentItem, name)
    }
    SignalSpy { id: spy }

    function test_titles_and_back_data() {
        return [
            { tag: "picker", set: { processPickerOpen: true }, title: "Running processes", back: "Close", slots: ["slotProcessPicker"] },
            { tag: "devices", set: { devicesOpen: true }, title: "Devices", back: "Close", slots: ["slotDevicesHeaderAction", "slotDevices"] },
            { tag: "add device", set: { devicesOpen: true, addDeviceOpen: true }, title: "Add device", back: "Back to devices",
              slots: ["slotAddDevice"], after: { addDeviceOpen: false, devicesOpen: true } },
            { tag: "disconnect", set: { devicesOpen: true, deviceToDisconnect: "Laptop" }, title: "Disconnect this device?", back: "Close",
              slots: ["slotDevices", "slotDisconnectDevice"], after: { deviceToDisconnect: "", devicesOpen: true } },
            { tag: "locations", set: { locationsOpen: true }, title: "Locations", back: "Close", slots: ["slotLocations"],
              after: { locationsOpen: false } },
            { tag: "account", set: { importOpen: true }, title: "Account", back: "Close", slots: ["slotAccount"], after: { importOpen: false } },
            { tag: "import", set: { importOpen: true, importSubscriptionShown: true }, title: "Import subscription", back: "Close",
              slots: ["slotAccount"], height: 216 },
            { tag: "sign out confirm", set: { importOpen: true, accountConfirmMode: 1 }, title: "Sign out?", back: "Close",
              slots: ["slotAccountConfirm"], after: { accountConfirmMode: 0, importOpen: true } },
            { tag: "delete confirm", set: { importOpen: true, accountConfirmMode: 2 }, title: "Delete account?", back: "Close",
              slots: ["slotAccountConfirm"] },
            { tag: "about", set: { aboutMode: 1 }, title: "About the app", back: "Close", slots: ["slotAbout"], height: 520,
              after: { aboutMode: 0 } },
            { tag: "licences", set: { aboutMode: 2 }, title: "Third-party licenses", back: "Back to About", slots: ["slotLicenses"],
              height: 302, after: { aboutMode: 1 } }
        ]
    }
    function test_titles_and_back(data) {
        for (var k in data.set)
            win[k] = data.set[k]
        var h = host()
        verify(h !== null)
        compare(find("subPageTitle").text, data.title)
        compare(find("backButton").Accessible.name, data.back)
        var all = ["slotProcessPicker", "slotDevicesHeaderAction", "slotDevices", "slotAddDevice", "slotDisconnectDevice",
                   "slotLocations", "slotAccount", "slotDeleteAccountRow", "slotAccountConfirm", "slotAbout", "slotLicenses"]
        for (var i = 0; i < all.length; ++i)
            compare(find(all[i]).item !== null, data.slots.indexOf(all[i]) >= 0, all[i])
        compare(h.panelHeight, data.height !== undefined ? data.height : 640)
        if (data.after) {
            mouseClick(find("backButton"))
            for (var a in data.after)
                compare(win[a], data.after[a], a)
        }
    }

    // Several open layers: the window's one order names the page shown, and the host shows it.
    function test_precedence_data() {
        return [
            { tag: "picker over locations", set: { processPickerOpen: true, locationsOpen: true }, page: "running_processes" },
            { tag: "locations over account", set: { locationsOpen: true, importOpen: true }, page: "locations" },
            { tag: "devices over about", set: { devicesOpen: true, aboutMode: 1 }, page: "devices" },
            { tag: "account over about", set: { importOpen: true, aboutMode: 2 }, page: "account" },
            { tag: "adding a device only in the list", set: { addDeviceOpen: true }, page: "" },
            { tag: "signed out", set: { signedIn: false, locationsOpen: true }, page: "" }
        ]
    }
    function test_precedence(data) {
        for (var k in data.set)
            win[k] = data.set[k]
        compare(win.subpage, data.page)
        compare(win.subpageOpen, data.page !== "")
        compare(host() !== null, data.page !== "")
        if (data.page !== "")
            compare(find("subPageTitle").text, WindowTexts.t(data.page))
    }

    function test_close_all_data() {
        return [
            { tag: "plain", set: { locationsOpen: true }, closed: true, cleared: 0, at: 5 },
            { tag: "picker", set: { processPickerOpen: true, locationsOpen: true }, closed: false, cleared: 1, at: 45 },
            { tag: "pending", set: { locationsOpen: true, requestPending: true }, closed: false, cleared: 0, at: 85 },
            { tag: "confirm", set: { importOpen: true, accountConfirmMode: 1 }, closed: false, cleared: 0, mode: 0, at: 125 },
            { tag: "confirm signing out", set: { importOpen: true, accountConfirmMode: 1, signingOut: true }, closed: false,
              cleared: 0, mode: 1, at: 165 }
        ]
    }
    function test_close_all(data) {
        spy.target = win
        spy.signalName = "transientStateCleared"
        spy.clear()
        for (var k in data.set)
            win[k] = data.set[k]
        // apart from each other so that no two clicks make a double click
        mouseClick(find("backdrop"), data.at, 5)
        compare(spy.count, data.cleared)
        if (data.closed)
            compare(win.subpageOpen, false)
        if (data.mode !== undefined)
            compare(win.accountConfirmMode, data.mode)
        if (data.tag === "confirm")
            compare(win.importOpen, true)
    }

    function test_back_disabled_while_signing_out() {
        win.importOpen = true
        win.accountConfirmMode = 1
        win.signingOut = true
        var h = host()
        compare(h.backEnabled, false)
        compare(find("backButton").opacity, 0.45)
        h.backRequested()
        compare(win.accountConfirmMode, 1)
        win.signingOut = false
        h.backRequested()
        compare(win.accountConfirmMode, 0)
    }

    function test_panel_limits() {
        win.destroy()
        win = makeWindow(1050, 720)
        win.signedIn = true
        win.locationsOpen = true
        compare(host().panelWidth, 580)
        compare(host().panelHeight, 640)
        compare(find("subPagePanel").y, 40)
        win.locationsOpen = false
        win.importOpen = true
        win.importSubscriptionShown = true
        win.signInCodeEntryOpen = true
        compare(host().panelHeight, 348)
    }

    function test_notice_strip_data() {
        return [
            { tag: "success", kind: 1, fg: "#DDF5E8" },
            { tag: "error", kind: 2, fg: "#FFE3DC" },
            { tag: "warning", kind: 3, fg: "#302300" },
            { tag: "other", kind: 7, fg: "#A6B1FF" }
        ]
    }
    function test_notice_strip(data) {
        win.locationsOpen = true
        var h = host()
        compare(h.noticeHeight, 0)
        win.noticeKind = data.kind
        win.noticeText = "Servers refreshed"
        // tryCompare is fuzzy on numbers: wait for the animation's exact end before exact heights
        tryVerify(function() { return h.noticeProgress === 1 }, 1000)
        compare(h.noticeHeight, 54)
        compare(h.contentTop, 130)
        compare(h.noticeForeground, Qt.color(data.fg))
        compare(find("noticeStripText").textFormat, Text.PlainText)
        // no error banner while the host shows the notice
        compare(find("errorBannerOverlaySlot").item, null)
        spy.target = win
        spy.signalName = "stateFlagAction"
        spy.clear()
        mouseClick(find("noticeStripClose"))
        compare(spy.count, 1)
        win.noticeText = ""
        compare(find("noticeStripText").text, "Servers refreshed")
        tryCompare(h, "noticeProgress", 0, 1000)
    }

    function test_notice_waits_for_request() {
        win.locationsOpen = true
        win.requestPending = true
        win.noticeText = "Code sent"
        var h = host()
        compare(h.noticeVisible, false)
        win.requestPending = false
        compare(h.noticeVisible, true)
        win.noticeText = ""
        compare(h.noticeVisible, false)
        win.noticeKind = 2
        compare(h.noticeVisible, false)
    }

    function test_long_notice_grows() {
        win.locationsOpen = true
        var h = host()
        win.noticeText = "A long notice that wraps over several lines because it explains in detail what went wrong and what to do next, "
                         + "and then it goes on a little more."
        tryCompare(h, "noticeProgress", 1, 1000)
        verify(h.noticeTextHeight > 20)
        fuzzyCompare(h.noticeHeight, h.noticeTextHeight + 32, 0.001)
    }

    // A notice leaves the screen at its deadline even when nothing renders the window again.
    function test_notice_expires_in_idle_window() {
        win.signedIn = false
        win.noticeKind = 1
        var t0 = Date.now()
        win.noticeText = "Subscription updated"
        var banner = find("errorBannerOverlaySlot")
        verify(banner.item !== null)
        compare(findChild(banner.item, "errorBannerText").textFormat, Text.PlainText)
        // Measured, not slept: on a loaded machine a fixed sleep can overrun the deadline.
        tryVerify(function () { return banner.item === null }, 12000)
        var shown = Date.now() - t0
        verify(shown >= 5950, "left after " + shown + " ms, before its 6 s deadline")
        compare(win.noticeText, "Subscription updated")
        // a new notice shows again
        win.noticeText = "Servers refreshed"
        verify(banner.item !== null)
        // errors stay 10 s: still there after 6.5 s
        win.noticeKind = 2
        var t1 = Date.now()
        win.noticeText = "Request failed"
        wait(6500)
        if (Date.now() - t1 < 9500)
            verify(banner.item !== null)
    }

    function test_copy_fields() {
        win.devicesOpen = true
        win.addDeviceOpen = true
        win.deviceCode = "482913"
        win.subscriptionLinkText = "https://example.test/s/abc"
        win.copyDeviceCodeClicked()
        compare(win.deviceCodeCopied, true)
        compare(find("deviceCodeCopyField").selectedText, "482913")
        win.copySubscriptionLinkClicked()
        compare(win.subscriptionLinkCopied, true)
        compare(find("subscriptionLinkCopyField").selectedText, "https://example.test/s/abc")
        win.deviceCode = ""
        win.copyDeviceCodeClicked()
        compare(win.deviceCodeCopied, true)
    }
}
