import QtQuick
import QtTest
import Zarnik

TestCase {
    id: tc
    name: "SubscriptionPage"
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
        win.currentPage = 1
        win.requestActivate()
        tryVerify(function () { return win.active })
        tryVerify(function () { return page() !== null })
    }
    function cleanup() {
        win.destroy()
        win = null
        wait(0)
    }
    function page() { return findChild(win.contentItem, "SubscriptionPage") }
    function find(name) { return findChild(page(), name) }
    function slot(n) { return find("section" + n) }
    function present(n) { var s = slot(n); return s !== null && s.active && s.item !== null }
    function presentSections() {
        var out = []
        for (var n = 0; n <= 17; ++n)
            if (n !== 15 && present(n))
                out.push(n)
        return out
    }
    function deviceRepeater() { return find("deviceList") }
    function devices(n, removable) {
        var out = []
        for (var i = 0; i < n; ++i)
            out.push({ kind: "linux", id: "id-" + i, name: "Device " + i, platform: "Ubuntu", isCurrent: i === 0,
                       removable: removable === undefined ? i !== 0 : removable })
        return out
    }
    function signIn() {
        win.signedIn = true
        win.accountPresent = true
        win.websiteLinked = true
    }
    // The section column places its items when it is next polished; tests look at once.
    function layout() { find("sectionStack").forceLayout() }
    function press(item) {
        layout()
        mouseClick(item, item.width / 2, item.height / 2)
    }

    SignalSpy { id: spyManage; signalName: "manageSubscriptionClicked" }
    SignalSpy { id: spyRefresh; signalName: "refreshAccountClicked" }
    SignalSpy { id: spyRetry; signalName: "retryAccountClicked" }
    SignalSpy { id: spyImport; signalName: "importSubscriptionLink" }

    function spyOn() {
        for (var s of [spyManage, spyRefresh, spyRetry, spyImport]) {
            s.target = win
            s.clear()
        }
    }

    // ---- page states ----

    function test_states_data() {
        return [
            { tag: "signed out", set: { subscriptionStatusText: "Subscription is inactive" }, sections: [2, 4, 12, 13],
              status: "Subscription is inactive",
              manage: "Open account", empty: "Connect to the service to load devices." },
            { tag: "signed out with a cached unlinked account", set: { accountPresent: true, subscriptionStatusText: "Subscription is inactive" },
              sections: [2, 4, 8, 12, 13],
              status: "Subscription is inactive", manage: "Open account", empty: "Connect to the service to load devices." },
            { tag: "no subscription", set: { signedIn: true, accountPresent: true, websiteLinked: true,
                                             subscriptionStatusText: "Subscription is inactive" },
              sections: [2, 4, 7, 12, 13], status: "Subscription is inactive", manage: "Manage subscription",
              empty: "Connected devices will appear here." },
            { tag: "active", set: { signedIn: true, accountPresent: true, telegramLinked: true, subscriptionAvailable: true,
                                    lteAvailableSettings: true, subscriptionStatusText: "Active until 04 Mar 2027",
                                    allowlistUsageText: "WhiteList · 1.5 GB of 10 GB" },
              sections: [2, 4, 7, 12, 13, 14], status: "Active until 04 Mar 2027", manage: "Manage subscription",
              empty: "Connected devices will appear here." },
            { tag: "expired", set: { signedIn: true, accountPresent: true, websiteLinked: true, subscriptionAvailable: true,
                                     subscriptionStatusText: "Subscription is inactive" },
              sections: [2, 4, 7, 12, 13, 14], status: "Subscription is inactive", manage: "Manage subscription",
              empty: "Connected devices will appear here." },
            { tag: "load error", set: { signedIn: true, accountPresent: true, websiteLinked: true, loadErrorText: "Network down",
                                        subscriptionStatusText: "Subscription is inactive" },
              sections: [2, 4, 7, 12, 13, 16], status: "Subscription is inactive", manage: "Manage subscription",
              empty: "Connected devices will appear here." }
        ]
    }
    function test_states(data) {
        for (var k in data.set)
            win[k] = data.set[k]
        compare(presentSections(), data.sections)
        compare(findChild(slot(2).item, "statusText").text, data.status)
        compare(findChild(slot(4).item, "label").text, data.manage)
        compare(slot(13).item.text, data.empty)
        if (data.set.loadErrorText) {
            compare(slot(16).item.text, data.set.loadErrorText)
            compare(slot(16).item.textFormat, Text.PlainText)
            compare(slot(16).item.color, ThemePalette.danger)
        }
    }

    function test_allowlist_used_up() {
        signIn()
        win.subscriptionAvailable = true
        win.lteAvailableSettings = true
        win.allowlistUsageText = "WhiteList · 12 GB of 10 GB"
        compare(findChild(slot(2).item, "usageText").text, "WhiteList · 12 GB of 10 GB")
        var row = slot(7).item
        var reset = findChild(row, "resetButton")
        verify(reset !== null)
        compare(findChild(reset, "label").text, "Reset allowlist limit")
        spyOn()
        press(findChild(reset, "card"))
        compare(spyManage.count, 1)
        compare(spyManage.signalArguments[0][0], true)
        // without the LTE allowance the refresh button spans the row alone
        win.lteAvailableSettings = false
        compare(findChild(row, "resetSlot").active, false)
        compare(findChild(row, "refreshButton").width, row.width)
    }

    // ---- layout ----

    function test_layout() {
        signIn()
        win.accountPresent = true
        win.websiteLinked = false
        var p = page()
        compare(p.x, 0)
        compare(p.width, win.pageColumnWidth)
        var flick = find("pageScroll")
        compare(flick.height, win.height - win.pageContentTop - 20)
        var w = flick.contentWidth - 24
        compare(p.sectionWidth, w)
        layout()
        // sections 2 (135), 4, 7, 8 (48 each) and the devices heading (26) stack 14 apart
        compare(slot(2).item.height, 135)
        compare(slot(2).y, 0)
        compare(slot(4).y, 149)
        compare(slot(7).y, 211)
        compare(slot(8).y, 273)
        compare(slot(12).y, 335)
        compare(slot(12).item.height, 26)
        for (var n of [2, 4, 7, 8, 12, 13])
            compare(slot(n).item.width, w)
        // a last-update line makes the card 158 high and moves the rest down
        win.subscriptionLastUpdatedText = "Updated 01 Jan 2026, 12:00"
        layout()
        compare(slot(2).item.height, 158)
        compare(slot(4).y, 172)
        verify(findChild(slot(2).item, "lastUpdatedText") !== null)
        // linking closes the gap of section 8
        win.websiteLinked = true
        layout()
        compare(slot(12).y, 172 + 62 + 62)
    }

    function test_device_rows() {
        signIn()
        win.subscriptionAvailable = true
        win.deviceRows = devices(3)
        compare(present(13), false)
        compare(deviceRepeater().count, 3)
        layout()
        var first = deviceRepeater().itemAt(0)
        var second = deviceRepeater().itemAt(1)
        compare(first.height, 76)
        compare(first.width, page().sectionWidth)
        compare(second.y - first.y, 90)
        compare(findChild(first, "name").text, "Device 0")
        // the current device shows no remove button; the others do
        compare(findChild(first, "deviceRow").removeButton, null)
        verify(findChild(second, "deviceRow").removeButton !== null)
        // the devices heading stays; the empty line is gone
        verify(present(12))
        win.deviceRows = []
        compare(deviceRepeater().count, 0)
        verify(present(13))
    }

    function test_remove_names_the_device() {
        signIn()
        win.deviceRows = devices(3)
        press(findChild(deviceRepeater().itemAt(1), "deviceRow").removeButton)
        compare(win.deviceToDisconnect, "id-1")
        compare(win.deviceToDisconnectName, "Device 1")
        win.deviceToDisconnect = ""
        tryVerify(function () { return page() !== null && deviceRepeater() && deviceRepeater().count === 3 })
        press(findChild(deviceRepeater().itemAt(2), "deviceRow").removeButton)
        compare(win.deviceToDisconnect, "id-2")
        compare(win.deviceToDisconnectName, "Device 2")
    }

    ListModel { id: rowsModel }

    function test_rows_update_in_place() {
        signIn()
        rowsModel.clear()
        for (var r of devices(3))
            rowsModel.append(r)
        win.deviceRows = rowsModel
        compare(deviceRepeater().count, 3)
        var kept = deviceRepeater().itemAt(0)
        rowsModel.setProperty(0, "name", "renamed")
        compare(deviceRepeater().itemAt(0), kept)
        compare(findChild(kept, "name").text, "renamed")
        rowsModel.remove(2)
        compare(deviceRepeater().count, 2)
        rowsModel.clear()
        verify(present(13))
    }

    // ---- actions ----

    function test_manage_and_open_account() {
        spyOn()
        var manage = slot(4).item
        press(findChild(manage, "card"))
        compare(win.importOpen, true)
        compare(spyRefresh.count, 1)
        compare(spyManage.count, 0)
        win.importOpen = false
        signIn()
        compare(findChild(manage, "label").text, "Manage subscription")
        press(findChild(manage, "card"))
        compare(spyManage.count, 1)
        compare(spyManage.signalArguments[0][0], false)
        compare(spyRefresh.count, 1)
        // Return on the focused button repeats it; the button never dims
        keyClick(Qt.Key_Return)
        compare(spyManage.count, 2)
        win.accountBusy = true
        win.accountLoading = true
        compare(manage.opacity, 1)
    }

    function test_link_account_prompt() {
        win.accountPresent = true
        spyOn()
        var b = slot(8).item
        compare(findChild(b, "label").text, "Already subscribed? Link your account")
        compare(findChild(b, "icon").x, 16)
        compare(findChild(b, "label").x, 50)
        press(findChild(b, "card"))
        compare(win.importOpen, true)
        compare(spyRefresh.count, 1)
        win.telegramLinked = true
        compare(present(8), false)
    }

    function test_add_device() {
        signIn()
        win.subscriptionAvailable = true
        press(findChild(slot(14).item, "card"))
        compare(win.devicesOpen, true)
        compare(win.addDeviceOpen, true)
        win.signedIn = false
        compare(present(14), false)
    }

    function test_refresh_button_looks() {
        signIn()
        spyOn()
        var row = slot(7).item
        var b = findChild(row, "refreshButton")
        var card = findChild(b, "card")
        compare(card.Accessible.name, "Refresh")
        // idle: a press clears the done flag, then asks for the refresh
        win.subscriptionStateFlash = true
        press(card)
        compare(win.subscriptionStateFlash, false)
        compare(spyRetry.count, 1)
        // refreshing: full strength, spinning, not clickable
        win.cachedProfilesUsable = true
        win.accountLoading = true
        compare(b.opacity, 1)
        tryVerify(function () { return findChild(b, "icon").rotation > 0 })
        press(card)
        compare(spyRetry.count, 1)
        // loading for another reason: dimmed, still
        win.cachedProfilesUsable = false
        tryCompare(findChild(b, "icon"), "rotation", 0)
        tryCompare(b, "opacity", 0.45)
        // done: the window sets the flag when the counter moves while the page is shown
        win.accountLoading = false
        win.stateIndexC = win.stateIndexC + 1
        compare(win.subscriptionStateFlash, true)
        compare(card.Accessible.name, "Subscription updated")
        compare(findChild(b, "label").text, "Refresh")
        tryCompare(b, "success", 1)
        verify(findChild(b, "checkMark") !== null)
        compare(card.color, ThemePalette.successSurface)
    }

    function test_refresh_done_only_on_this_page() {
        signIn()
        win.currentPage = 0
        win.stateIndexC = win.stateIndexC + 1
        compare(win.subscriptionStateFlash, false)
        win.currentPage = 1
        tryVerify(function () { return page() !== null && slot(7) && slot(7).item })
        compare(findChild(slot(7).item, "refreshButton").success, 0)
    }

    // ---- the other platform's sections ----

    function test_windows_platform_sections() {
        win.windowsPlatform = true
        signIn()
        win.deviceRows = devices(2)
        // sections 2, 4, 12, 13, 14 never exist, and no device row shows; a cached account
        // without a subscription gets the offer
        compare(presentSections(), [0, 1, 3])
        compare(deviceRepeater().count, 0)
        win.websiteLinked = false
        compare(presentSections(), [0, 1, 3])
        win.subscriptionAvailable = true
        win.lteAvailableSettings = true
        compare(presentSections(), [0, 1, 7, 8, 9, 10, 11])
        var reset = findChild(slot(7).item, "resetButton")
        compare(findChild(reset, "label").text, "Renew")
        verify(findChild(reset, "icon").visible)
        spyOn()
        press(findChild(reset, "card"))
        compare(spyManage.signalArguments[0][0], false)
        // heights of the block: 48, 72, 48, 48, 25, 158, 52
        compare(slot(0).item.height, 48)
        compare(slot(1).item.height, 72)
        compare(slot(9).item.height, 25)
        compare(slot(10).item.height, 158)
        compare(slot(11).item.height, 52)
    }

    function test_windows_offer_actions() {
        win.windowsPlatform = true
        win.accountPresent = true
        spyOn()
        var row = slot(3).item
        var buy = findChild(row, "buyButton")
        var imp = findChild(row, "importButton")
        compare(buy.width, (row.width - 12) / 2)
        compare(imp.x, (row.width - 12) / 2 + 12)
        press(findChild(buy, "card"))
        compare(spyManage.count, 1)
        compare(spyManage.signalArguments[0][0], false)
        win.accountBusy = true
        compare(buy.opacity, 0.45)
        press(findChild(buy, "card"))
        compare(spyManage.count, 1)
        press(findChild(imp, "card"))
        compare(win.importSubscriptionShown, true)
        compare(win.importOpen, true)
    }

    function test_windows_account_and_status() {
        win.windowsPlatform = true
        win.accountTitle = "user@example.com"
        win.subscriptionStatusText = "Subscription is active"
        win.subscriptionLastUpdatedText = "Updated 01 Jan 2026, 12:00"
        spyOn()
        compare(findChild(slot(0).item, "label").text, "user@example.com")
        press(findChild(slot(0).item, "card"))
        compare(win.importOpen, true)
        compare(spyRefresh.count, 1)
        compare(findChild(slot(1).item, "statusTitle").text, "Subscription is active")
        compare(findChild(slot(1).item, "updatedCaption"), null)
        win.subscriptionAvailable = true
        verify(findChild(slot(1).item, "updatedCaption") !== null)
    }

    function test_windows_allowlist_card() {
        win.windowsPlatform = true
        win.lteAvailableSettings = true
        spyOn()
        var card = slot(10).item
        compare(findChild(card, "remainingValue").text, "\u2014")
        compare(findChild(card, "remainingValue").color, ThemePalette.successText)
        win.allowlistRemainingText = "0 GB"
        win.allowlistLimitReached = true
        compare(findChild(card, "remainingValue").text, "0 GB")
        compare(findChild(card, "remainingValue").color, ThemePalette.danger)
        var before = card.height
        press(findChild(card, "whatIsThisButton"))
        verify(card.height > before)
        compare(card.height, 158 + findChild(card, "explanation").implicitHeight + 10)
        compare(findChild(card, "dataRow").y, 53 + card.explanationHeight)
        press(findChild(card, "whatIsThisButton"))
        compare(card.height, 158)
        press(findChild(card, "allowlistResetButton"))
        compare(spyManage.signalArguments[0][0], true)
    }

    function test_windows_devices_card() {
        win.windowsPlatform = true
        win.subscriptionAvailable = true
        var card = slot(11).item
        compare(findChild(card, "label").text, "Devices")
        win.devicesCountText = "Devices · 1 of 3"
        compare(findChild(card, "label").text, "Devices · 1 of 3")
        compare(card.opacity, 0.45)
        press(findChild(card, "card"))
        compare(win.devicesOpen, false)
        win.signedIn = true
        compare(card.opacity, 1)
        compare(findChild(card, "chevron").x, card.width - 32)
        press(findChild(card, "card"))
        compare(win.devicesOpen, true)
    }

    // Sections 5 and 6 need subscription-available and subscription-link-needed together,
    // which the core never sets at once; they are driven here by setting the window directly.
    function test_windows_link_entry() {
        win.windowsPlatform = true
        win.signedIn = true
        win.subscriptionAvailable = true
        win.subscriptionLinkNeeded = true
        spyOn()
        verify(present(5))
        compare(present(6), false)
        var paste = slot(5).item
        win.subscriptionLinkInput = "kept"
        press(findChild(paste, "card"))
        compare(win.subscriptionLinkEntryOpen, true)
        compare(win.subscriptionLinkInput, "kept")
        compare(paste.buttonStyle, "tinted")
        verify(present(6))
        var entry = slot(6).item
        var field = findChild(entry, "linkField")
        var add = findChild(entry, "addButton")
        compare(field.text, "kept")
        // a row 300 wide: field 84 at x 0, button 204 at x 96 (checked at the actual width)
        compare(field.width, (entry.width - 132) / 2)
        compare(add.x, field.width + 12)
        compare(add.width, 120 + field.width)
        // spaces only still enable the button and go out unchanged
        win.subscriptionLinkInput = "   "
        press(findChild(add, "card"))
        compare(spyImport.count, 1)
        compare(spyImport.signalArguments[0][0], "   ")
        // typing writes the window property; Return submits
        win.subscriptionLinkInput = ""
        compare(add.opacity, 0.45)
        press(findChild(add, "card"))
        compare(spyImport.count, 1)
        field.input.forceActiveFocus()
        keyClick(Qt.Key_A)
        compare(win.subscriptionLinkInput, "a")
        keyClick(Qt.Key_Return)
        compare(spyImport.count, 2)
        compare(spyImport.signalArguments[1][0], "a")
        // loading: field and button off, Return does nothing
        win.accountLoading = true
        compare(field.enabled, false)
        compare(paste.opacity, 0.45)
        press(findChild(paste, "card"))
        compare(win.subscriptionLinkEntryOpen, true)
        win.accountLoading = false
        // closing the entry drops the text
        press(findChild(paste, "card"))
        compare(win.subscriptionLinkEntryOpen, false)
        compare(win.subscriptionLinkInput, "")
        compare(present(6), false)
        // a stored subscription closes and empties the entry
        press(findChild(paste, "card"))
        win.subscriptionLinkInput = "https://x/sub/abcdefgh"
        win.subscriptionLinkNeeded = false
        compare(win.subscriptionLinkEntryOpen, false)
        compare(win.subscriptionLinkInput, "")
        compare(present(5), false)
    }

    function test_windows_scroll_bar() {
        win.windowsPlatform = true
        win.signedIn = true
        win.height = 720
        // no overflow: no bar
        compare(present(17), false)
        win.subscriptionAvailable = true
        win.lteAvailableSettings = true
        win.accountPresent = true
        win.subscriptionLinkNeeded = true
        win.subscriptionLinkEntryOpen = true
        tryVerify(function () { return page().scrollMaximum > 0 })
        verify(present(17))
        var bar = slot(17).item
        var flick = find("pageScroll")
        compare(bar.track, flick.height - 8)
        compare(findChild(bar, "thumb").height,
                Math.min(bar.track, Math.max(bar.track * flick.height / flick.contentHeight, 22)))
        // dragging the thumb by its full travel scrolls to the end, and no further
        mousePress(bar, 8, 10)
        mouseMove(bar, 8, 10 + bar.travel + 50)
        mouseRelease(bar, 8, 10 + bar.travel + 50)
        compare(flick.contentY, page().scrollMaximum)
    }

    function test_return_starts_at_top() {
        signIn()
        win.deviceRows = devices(12)
        var flick = find("pageScroll")
        tryVerify(function () { return flick.contentHeight > flick.height })
        flick.contentY = 200
        win.currentPage = 0
        win.currentPage = 1
        tryVerify(function () { return page() !== null })
        compare(find("pageScroll").contentY, 0)
    }
}
