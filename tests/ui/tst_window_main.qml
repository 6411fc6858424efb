import QtQuick
import QtTest
import Zarnik
import ZarnikTest

TestCase {
    id: tc
    name: "WindowMain"
    when: windowShown

    property var win: null

    function makeWindow(props) {
        var c = Qt.createComponent("qrc:/qt/qml/Zarnik/MainWindow.qml")
        compare(c.status, Component.Ready, c.errorString())
        var p = props || {}
        if (p.width === undefined) p.width = 1050
        if (p.height === undefined) p.height = 780
        p.visible = true
        var w = c.createObject(null, p)
        verify(w !== null)
        w.appsPageAvailable = false
        return w
    }
    function init() {
        WindowTexts.select("en")
        win = makeWindow()
    }
    function cleanup() {
        TestClock.release()
        if (win) {
            win.destroy()
            win = null
        }
        wait(0)
    }
    function find(name) {
        return findChild(win.contentItem, name)
    }
    SignalSpy { id: spyA }
    SignalSpy { id: spyB }

    // Column, card and home block figures at a few window sizes.
    function test_geometry_data() {
        return [
            { tag: "1050 home", w: 1050, h: 780, page: 0, cw: 560, cl: 160, hb: 679, orb: 521, top: 148.5 },
            { tag: "1050 settings", w: 1050, h: 780, page: 3, cw: 640, cl: 120, hb: 679, orb: 521, top: 148.5 },
            { tag: "750 home", w: 750, h: 720, page: 0, cw: 532, cl: 24, hb: 619, orb: 461, top: 118.5 },
            { tag: "800 support", w: 800, h: 900, page: 2, cw: 582, cl: 24, hb: 756, orb: 598, top: 187 },
            { tag: "1400 tall", w: 1400, h: 1000, page: 0, cw: 560, cl: 335, hb: 756, orb: 598, top: 187 }
        ]
    }
    // A new window of the given size (a visible window's resize is up to the platform).
    function resize(w, h) {
        win.destroy()
        win = makeWindow({ width: w, height: h })
        compare(win.width, w)
        compare(win.height, h)
    }
    function test_geometry(data) {
        resize(data.w, data.h)
        win.currentPage = data.page
        compare(win.pageColumnWidth, data.cw)
        compare(win.pageColumnLeft, data.cl)
        compare(win.homeBlockHeight, data.hb)
        compare(find("headerRow").x, data.cl)
        compare(find("headerRow").width, data.cw)
        if (data.page === 0) {
            var orb = find("orbRect")
            compare(orb.height, data.orb)
            compare(orb.width, Math.min(data.w - 202, 800))
            compare(find("orbTouchArea").y, data.top)
            compare(find("connectGroup").y, data.top)
        } else {
            verify(find("orbRect") === null)
        }
    }

    function test_orbit_rooms() {
        fuzzyCompare(win.orbitRoomHorizontal, (800 / 270 - 0.2) * 0.5, 1e-6)
        // R = 521, Y = 148.5: a = 237.5, b = 237.5
        fuzzyCompare(win.orbitRoomVertical, (237.5 - 23.25) / 270, 1e-6)
        resize(750, 780)
        fuzzyCompare(win.orbitRoomHorizontal, Math.max(0.53, (548 / 270 - 0.2) * 0.5), 1e-6)
    }

    function test_location_card_data() {
        return [
            { tag: "lte", lte: true, cardH: 52, rectH: 112, top: 679 - 114, text: 17, flag: 25, chevronY: 16 },
            { tag: "no lte", lte: false, cardH: 74, rectH: 74, top: 679 - 108, text: 19, flag: 29, chevronY: 27 }
        ]
    }
    function test_location_card(data) {
        win.lteAvailable = data.lte
        compare(find("locationCard").height, data.cardH)
        compare(find("locationRect").height, data.rectH)
        compare(find("locationRect").y, data.top)
        compare(find("locationText").font.pixelSize, data.text)
        compare(find("locationFlag").width, data.flag)
        compare(find("lteSlot").active, data.lte)
        compare(win.locationRowHeight, data.cardH)
    }

    function test_location_card_click() {
        var area = find("locationArea")
        win.lteModeActive = true
        compare(find("locationText").text, "WhiteList")
        mouseClick(area)
        compare(win.locationsOpen, false)
        win.lteModeActive = false
        win.routingBusy = true
        mouseClick(area)
        compare(win.locationsOpen, false)
        win.routingBusy = false
        compare(find("locationText").text, "Automatic")
        mouseClick(area)
        compare(win.locationsOpen, true)
    }

    function test_nav_rows_and_page_switching() {
        var rep = find("navRepeater")
        compare(rep.count, 6)
        var ys = []
        for (var i = 0; i < rep.count; ++i) {
            var r = rep.itemAt(i)
            if (r.visible)
                ys.push(r.y)
        }
        compare(ys, [108, 174, 240, 306, 372])
        verify(!rep.itemAt(2).visible)
        // Settings row (index 4), then Support (index 3) resets the chat.
        mouseClick(rep.itemAt(4), 75, 29)
        compare(win.currentPage, 3)
        verify(find("settingsPageSlot").item !== null)
        verify(find("pageHeaderSlot").item !== null)
        verify(find("wordmarkSlot").item === null)
        win.supportChatOpen = true
        win.faqOpenQuestion = 4
        mouseClick(rep.itemAt(3), 75, 29)
        compare(win.currentPage, 2)
        compare(win.supportChatOpen, false)
        compare(win.faqOpenQuestion, -1)
        verify(find("supportPageSlot").item !== null)
        verify(find("settingsPageSlot").item === null)
        mouseClick(rep.itemAt(0), 75, 29)
        compare(win.currentPage, 0)
        verify(find("wordmarkSlot").item !== null)
        verify(find("pageHeaderSlot").item === null)
        // Apps never shows without the flag.
        win.currentPage = 4
        verify(find("appRoutingPageSlot").item === null)
    }

    function test_page_titles_data() {
        return [
            { tag: "subscription", page: 1, chat: false, en: "Subscription", ru: "Подписка" },
            { tag: "support", page: 2, chat: false, en: "Support", ru: "Поддержка" },
            { tag: "support chat", page: 2, chat: true, en: "Support chat", ru: "Чат поддержки" },
            { tag: "settings", page: 3, chat: false, en: "Settings", ru: "Настройки" },
            { tag: "logs", page: 5, chat: false, en: "Logs", ru: "Логи" }
        ]
    }
    function test_page_titles(data) {
        win.currentPage = data.page
        win.supportChatOpen = data.chat
        var header = find("pageHeaderSlot").item
        compare(header.children[0].text, data.en)
        verify(win.selectTextLanguage("ru"))
        compare(header.children[0].text, data.ru)
        verify(win.selectTextLanguage("en"))
    }

    // Every entry shows a text of its own in both languages; only "Version {}" has none.
    function test_every_text_has_both_languages() {
        var missing = []
        var ids = Object.keys(WindowTexts.entries)
        for (var i = 0; i < ids.length; ++i) {
            var e = WindowTexts.entries[ids[i]]
            if (ids[i] === "Version {}")
                continue
            if (typeof e[0] !== "string" || e[0] === "" || typeof e[1] !== "string" || e[1] === "")
                missing.push(ids[i])
        }
        compare(missing, [])
        verify(win.selectTextLanguage("ru"))
        compare(WindowTexts.t("loading_chat"), "Загрузка чата")
        compare(WindowTexts.t("language_system"), "Как в системе")
        verify(WindowTexts.t("faq_devices_body").indexOf("\n\n") > 0)
        verify(win.selectTextLanguage("en"))
        compare(WindowTexts.t("support_has_reply"), "New reply")
    }

    function test_texts() {
        compare(win.connectButtonLabel, "Connect VPN")
        verify(win.selectTextLanguage("ru"))
        compare(win.connectButtonLabel, "Подключить VPN")
        compare(win.title, "ЗАРНИК! VPN")
        verify(!win.selectTextLanguage("de"))
        compare(win.connectButtonLabel, "Подключить VPN")
        compare(WindowTexts.t("Version {}", ["0.1.7"]), "Version 0.1.7")
        verify(win.selectTextLanguage("en"))
        compare(WindowTexts.t("Version {}", ["0.1.7"]), "Version 0.1.7")
        compare(WindowTexts.t("remove_prefix"), "Remove ")
        compare(WindowTexts.format("{1}-{0} {{x}} {}", ["a", "b"]), "b-a {x} a")
        compare(find("sidebarCaption").text, "ZARNIK! VPN · 0.1.0")
        win.appVersion = "0.1.7"
        compare(find("sidebarCaption").text, "ZARNIK! VPN · 0.1.7")
        compare(Object.keys(WindowTexts.entries).length, 263)
        // the core's way in: the index property
        win.textLanguageIndex = 2
        compare(win.connectButtonLabel, "Подключить VPN")
        win.textLanguageIndex = 0
        compare(win.connectButtonLabel, "connect_vpn")
        win.textLanguageIndex = 1
        compare(win.selectedLocationName, "Automatic")
        compare(win.subscriptionStatusText, "Loading account…")
    }

    function test_connect_button_label_data() {
        return [
            { tag: "idle", c: false, g: false, r: false, label: "Connect VPN" },
            { tag: "connecting", c: false, g: true, r: false, label: "Disconnect VPN" },
            { tag: "connected", c: true, g: false, r: false, label: "Disconnect VPN" },
            { tag: "reconnecting", c: false, g: true, r: true, label: "Reconnecting…" }
        ]
    }
    function test_connect_button_label(data) {
        win.vpnConnected = data.c
        win.vpnConnecting = data.g
        win.vpnReconnecting = data.r
        compare(find("connectButton").Accessible.name, data.label)
    }

    function test_connect_button_levels_data() {
        return [
            { tag: "0", level: 0, rec: false, iconY: 84.672, caption: false, time: false },
            { tag: "0.25", level: 0.25, rec: false, iconY: (0.35 - 0.04) * 241.92, caption: true, time: true },
            { tag: "1", level: 1, rec: false, iconY: 45.96, caption: true, time: true },
            { tag: "reconnecting", level: 0, rec: true, iconY: 84.672, caption: true, time: false }
        ]
    }
    function test_connect_button_levels(data) {
        win.vpnReconnecting = data.rec
        win.blobLevel = data.level
        fuzzyCompare(find("connectIcon").y, data.iconY, 0.01)
        compare(find("connectCaption").visible, data.caption)
        compare(find("connectTime").visible, data.time)
        fuzzyCompare(find("connectSweep").y, (1 - 1.07 * data.level) * 241.92, 0.001)
        if (data.rec)
            compare(find("connectCaption").y, 169.344)
        else if (data.caption) {
            compare(find("connectCaption").y, 142.7328)
            fuzzyCompare(find("connectCaption").opacity, Math.min(2 * data.level, 1), 1e-6)
        }
    }

    function test_orb_click() {
        spyA.target = win
        spyA.signalName = "connectToggled"
        spyA.clear()
        var area = find("orbTouchArea")
        mouseClick(area, 10, 10)
        compare(spyA.count, 0)
        mouseClick(area, 135, 135)
        compare(spyA.count, 1)
        verify(find("connectFocus").activeFocus)
    }

    function test_escape_layers_data() {
        return [
            { tag: "billing", set: { billingDialogOpen: true }, spy: "billingDialogDismissed", count: 1, after: {} },
            { tag: "billing flag b", set: { billingDialogOpen: true, billingFlagB: true }, spy: "billingDialogDismissed", count: 0, after: {} },
            { tag: "billing while pending goes on", set: { billingDialogOpen: true, requestPending: true, signedIn: true, devicesOpen: true },
              spy: "billingDialogDismissed", count: 0, after: { devicesOpen: false } },
            { tag: "picker", set: { processPickerOpen: true }, spy: "transientStateCleared", count: 1, after: {} },
            { tag: "add device", set: { signedIn: true, devicesOpen: true, addDeviceOpen: true }, spy: "", count: 0,
              after: { addDeviceOpen: false, devicesOpen: true } },
            { tag: "disconnect question", set: { signedIn: true, devicesOpen: true, deviceToDisconnect: "Laptop" }, spy: "", count: 0,
              after: { deviceToDisconnect: "", devicesOpen: true } },
            { tag: "confirm", set: { signedIn: true, importOpen: true, accountConfirmMode: 1 }, spy: "", count: 0,
              after: { accountConfirmMode: 0, importOpen: true } },
            { tag: "confirm while signing out", set: { signedIn: true, importOpen: true, accountConfirmMode: 1, signingOut: true },
              spy: "", count: 0, after: { accountConfirmMode: 1 } },
            { tag: "licences", set: { signedIn: true, aboutMode: 2 }, spy: "", count: 0, after: { aboutMode: 1 } },
            { tag: "about", set: { signedIn: true, aboutMode: 1 }, spy: "", count: 0, after: { aboutMode: 0 } }
        ]
    }
    function test_escape_layers(data) {
        for (var k in data.set)
            win[k] = data.set[k]
        if (data.spy !== "") {
            spyA.target = win
            spyA.signalName = data.spy
            spyA.clear()
        }
        verify(win.handleKey(Qt.Key_Escape))
        if (data.spy !== "")
            compare(spyA.count, data.count)
        for (var a in data.after)
            compare(win[a], data.after[a], a)
    }

    function test_escape_devices_sequence() {
        win.signedIn = true
        win.devicesOpen = true
        win.addDeviceOpen = true
        verify(win.handleKey(Qt.Key_Escape))
        compare(win.addDeviceOpen, false)
        verify(win.handleKey(Qt.Key_Escape))
        compare(win.devicesOpen, false)
        verify(!win.handleKey(Qt.Key_Escape))
        verify(!win.handleKey(Qt.Key_A))
    }

    function test_tab_rule_data() {
        return [
            { tag: "home", page: 0, sub: false, pending: false, swallowed: true },
            { tag: "settings", page: 3, sub: false, pending: false, swallowed: false },
            // a shown secondary page or modal overlay takes Tab for its own controls
            { tag: "settings with page", page: 3, sub: true, pending: false, swallowed: false },
            { tag: "settings pending", page: 3, sub: false, pending: true, swallowed: false },
            { tag: "home with page", page: 0, sub: true, pending: false, swallowed: false },
            { tag: "support", page: 2, sub: false, pending: false, swallowed: true }
        ]
    }
    function test_tab_rule(data) {
        win.currentPage = data.page
        win.signedIn = true
        win.locationsOpen = data.sub
        win.requestPending = data.pending
        compare(win.handleKey(Qt.Key_Tab), data.swallowed)
        compare(win.handleKey(Qt.Key_Backtab), data.swallowed)
    }

    function test_keys_reach_the_handler() {
        win.requestActivate()
        tryVerify(function () { return win.active }, 2000)
        verify(find("keyHandler").activeFocus)
        win.signedIn = true
        win.aboutMode = 2
        keyClick(Qt.Key_Escape)
        compare(win.aboutMode, 1)
        // Space on the focused connect button raises connect-toggled once
        spyA.target = win
        spyA.signalName = "connectToggled"
        spyA.clear()
        win.aboutMode = 0
        mouseClick(find("orbTouchArea"), 135, 135)
        compare(spyA.count, 1)
        keyClick(Qt.Key_Space)
        compare(spyA.count, 2)
        keyClick(Qt.Key_A)
        compare(spyA.count, 2)
    }

    function test_sign_out_closes_pages() {
        win.signedIn = true
        win.devicesOpen = true
        win.addDeviceOpen = true
        win.deviceCode = "123456"
        win.deviceCodeCopied = true
        spyA.target = win
        spyA.signalName = "pendingRequestCancelled"
        spyA.clear()
        spyB.target = win
        spyB.signalName = "addDeviceShown"
        spyB.clear()
        win.signedIn = false
        compare(win.devicesOpen, false)
        compare(win.addDeviceOpen, false)
        compare(spyA.count, 1)
        compare(spyB.count, 0)
        compare(win.deviceCode, "")
        compare(win.deviceCodeCopied, false)
        compare(win.subpageOpen, false)
        verify(find("subPageHostSlot").item === null)
    }

    function test_add_device_open_close() {
        win.signedIn = true
        win.devicesOpen = true
        spyA.target = win
        spyA.signalName = "addDeviceShown"
        spyA.clear()
        spyB.target = win
        spyB.signalName = "pendingRequestCancelled"
        spyB.clear()
        win.addDeviceOpen = true
        compare(spyA.count, 1)
        compare(spyB.count, 0)
        win.subscriptionLinkText = "https://example.test/s/1"
        win.subscriptionLinkCopied = true
        win.addDeviceOpen = false
        compare(spyA.count, 1)
        compare(spyB.count, 1)
        compare(win.subscriptionLinkText, "")
        compare(win.subscriptionLinkCopied, false)
    }

    function test_forwarded_edits() {
        spyA.target = win
        spyA.signalName = "locationSearchEdited"
        spyA.clear()
        win.locationSearchText = "de"
        win.locationSearchText = "de"
        win.locationSearchText = "deu"
        compare(spyA.count, 2)
        compare(spyA.signalArguments[1][0], "deu")
        spyB.target = win
        spyB.signalName = "logsCategorySelected"
        spyB.clear()
        win.logsCategory = 2
        compare(spyB.count, 0)
        win.currentPage = 5
        compare(spyB.count, 1)
        win.logsCategory = 3
        compare(spyB.count, 2)
        win.currentPage = 0
    }

    // Every 250 ms while the Logs page shows, the core rebuilds the rows; nowhere else.
    function test_logs_timer() {
        spyA.target = win
        spyA.signalName = "logsCategorySelected"
        var t = findChild(win, "logsTimer")
        compare(t.interval, 250)
        verify(t.repeat)
        verify(!t.running)
        win.currentPage = 5
        verify(t.running)
        spyA.clear()
        t.triggered()
        compare(spyA.count, 1)
        win.currentPage = 0
        verify(!t.running)
    }

    function test_flash_watchers() {
        win.signedIn = true
        win.locationsOpen = true
        win.selectedLocationIndex = 3
        compare(win.locationSelectedFlash, true)
        win.stateIndexB = 5
        compare(win.locationsStateFlash, true)
        win.locationsOpen = false
        compare(win.locationSelectedFlash, false)
        compare(win.locationsStateFlash, false)
        win.currentPage = 1
        win.stateIndexC = 9
        compare(win.subscriptionStateFlash, true)
        win.currentPage = 0
        compare(win.subscriptionStateFlash, false)
    }

    // Two seconds after the copy the flag falls; copying again meanwhile does not restart them.
    function test_copied_flag_falls_after_two_seconds() {
        var f = findChild(win, "deviceCodeCopiedFlash")
        compare(f.interval, 2000)
        spyB.target = f
        spyB.signalName = "runningChanged"
        spyB.clear()
        win.deviceCodeCopied = true
        verify(f.running)
        win.deviceCodeCopied = true
        compare(spyB.count, 1)
        f.triggered()
        compare(win.deviceCodeCopied, false)
        verify(!f.running)
        win.deviceCodeCopied = true
        verify(f.running)
        win.deviceCode = "654321"
        compare(win.deviceCodeCopied, false)
        verify(!f.running)
    }

    function test_import_reset() {
        win.signedIn = true
        win.importOpen = true
        win.signInCodeEntryOpen = true
        win.signInCodeText = "12"
        win.importOpen = false
        compare(win.signInCodeEntryOpen, false)
        compare(win.signInCodeText, "")
        win.subscriptionLinkNeeded = true
        win.subscriptionLinkInput = "abc"
        win.subscriptionLinkNeeded = false
        compare(win.subscriptionLinkInput, "")
    }

    function test_open_support_requested() {
        spyA.target = win
        spyA.signalName = "refreshAccountClicked"
        spyA.clear()
        win.openSupportRequested()
        compare(win.importOpen, true)
        compare(win.currentPage, 0)
        compare(spyA.count, 1)
        win.importOpen = false
        win.signedIn = true
        win.devicesOpen = true
        win.processPickerOpen = true
        spyA.signalName = "transientStateCleared"
        spyA.clear()
        spyB.target = win
        spyB.signalName = "supportChatShown"
        spyB.clear()
        win.openSupportRequested()
        compare(spyA.count, 1)
        compare(spyB.count, 1)
        compare(win.devicesOpen, false)
        compare(win.currentPage, 2)
        compare(win.supportChatOpen, true)
        compare(win.supportOpenCount, 1)
    }

    function test_window_actions() {
        spyA.target = win
        spyA.signalName = "stateFlagAction"
        spyA.clear()
        win.noticeCloseClicked()
        win.noticeCloseRequested()
        compare(spyA.count, 2)
        spyB.target = win
        spyB.signalName = "connectToggled"
        spyB.clear()
        win.connectRequested()
        compare(spyB.count, 1)
    }

    // 240 ms eased out (1 - (1 - p)^3) on the test's clock; a change midway goes on from there.
    function test_theme_transition() {
        compare(win.darkFactor, 1)
        TestClock.take()
        win.themeChoice = 1
        compare(win.paletteColorScheme, 2)
        TestClock.advance(0)
        TestClock.advance(80)
        var reached = 1 - (1 - Math.pow(1 - 80 / 240, 3))
        fuzzyCompare(win.darkFactor, reached, 1e-6)
        win.themeChoice = 2
        compare(win.paletteColorScheme, 1)
        TestClock.advance(0)
        fuzzyCompare(win.darkFactor, reached, 1e-6)
        TestClock.advance(120)
        fuzzyCompare(win.darkFactor, reached + (1 - reached) * (1 - Math.pow(1 - 120 / 240, 3)), 1e-6)
        TestClock.advance(120)
        compare(win.darkFactor, 1)
        win.themeChoice = 1
        TestClock.advance(0)
        TestClock.advance(240)
        compare(win.darkFactor, 0)
        compare(find("sidebarCaption").color, Qt.color("#65695F"))
    }

    function test_theme_choice_position() {
        TestClock.take()
        win.themeChoice = 2
        TestClock.advance(0)
        TestClock.advance(100)
        fuzzyCompare(win.themeChoicePosition, 2 * (1 - Math.pow(0.5, 3)), 1e-6)
        TestClock.advance(100)
        compare(win.themeChoicePosition, 2)
    }

    function test_signed_in_notice() {
        TestClock.take()
        win.signedIn = true
        win.stateIndexA = 4
        compare(win.signedInNoticeProgress, 0)
        verify(find("signedInNoticeSlot").item !== null)
        compare(find("sidebar").opacity, 0)
        TestClock.advance(0)
        TestClock.advance(400)
        compare(win.signedInNoticeProgress, 400)
        TestClock.advance(400)
        compare(win.signedInNoticeProgress, 800)
        TestClock.release()
        verify(find("signedInNoticeSlot").item === null)
        compare(find("sidebar").opacity, 1)
        compare(find("contentArea").y, 0)
        win.stateIndexA = 4
        compare(win.signedInNoticeProgress, 800)
        win.stateIndexA = 5
        compare(win.signedInNoticeProgress, 0)
        win.signedIn = false
        compare(win.signedInNoticeProgress, 800)
        verify(find("signedInNoticeSlot").item === null)
    }

    function test_signed_in_notice_geometry() {
        resize(1000, 1000)
        win.signedIn = true
        win.signedInNoticeProgress = 0
        var n = find("signedInNoticeSlot").item
        compare(n.diameter, 94)
        compare(n.centreX, 500)
        compare(n.centreY, 480)
        compare(n.reveal, 0)
        win.signedInNoticeProgress = 96
        fuzzyCompare(n.reveal, 27.733, 0.001)
        win.signedInNoticeProgress = 650
        fuzzyCompare(find("sidebar").opacity, 0.875, 1e-9)
        fuzzyCompare(find("contentArea").opacity, 0.875, 1e-9)
        fuzzyCompare(find("contentArea").y, 1, 1e-9)
        compare(find("connectGroup").opacity, 0)
        fuzzyCompare(n.f, 0.125, 1e-9)
        fuzzyCompare(n.diameter, 248, 1e-9)
        compare(n.discOpacity, 1)
        win.signedInNoticeProgress = 799.999
        fuzzyCompare(n.diameter, 270, 0.01)
        fuzzyCompare(n.centreX, 585, 0.01)
        fuzzyCompare(n.centreY, 395, 0.01)
    }

    function test_orbit_icons() {
        win.stateLoaded = false
        win.orbitItems = [
            { kind: 0, label: "", fade: 1, size: 0.095, x: 0.8, y: 0 },
            { kind: 1, label: "", fade: 0.04, size: 0.05, x: 0.8, y: 0.2 },
            { kind: 2, label: "", fade: 1, size: 0.095, x: 0.3, y: 0.3 }
        ]
        var orb = find("orbRect")
        var icons = []
        for (var i = 0; i < orb.children.length; ++i)
            if (orb.children[i].kind !== undefined && orb.children[i].draggable !== undefined)
                icons.push(orb.children[i])
        compare(icons.length, 3)
        compare(icons[0].visible, false)
        win.stateLoaded = true
        compare(icons[0].visible, true)
        compare(icons[0].draggable, true)
        compare(icons[1].draggable, false)
        compare(icons[1].s, 19)
        compare(icons[1].extent, 29)
        compare(icons[2].draggable, false)
        // 1050 x 780: centre (400, 283.5)
        fuzzyCompare(icons[0].x, 400 + 0.8 * 270 - icons[0].extent / 2, 1e-6)
        fuzzyCompare(icons[0].y, 283.5 - icons[0].extent / 2, 1e-6)
        spyA.target = win
        spyA.signalName = "pointerDragMoved"
        spyA.clear()
        spyB.target = win
        spyB.signalName = "pointerDragReleased"
        spyB.clear()
        var e = icons[0].extent
        mousePress(icons[0], e / 2, e / 2)
        compare(spyA.count, 1)
        fuzzyCompare(spyA.signalArguments[0][1], 0.8, 1e-6)
        mouseMove(icons[0], e / 2 + 27, e / 2)
        verify(spyA.count >= 2)
        var last = spyA.signalArguments[spyA.count - 1]
        compare(last[0], 0)
        fuzzyCompare(last[1], 0.9, 1e-6)
        mouseRelease(icons[0], e / 2 + 400, e / 2)
        compare(spyB.count, 1)
        compare(spyB.signalArguments[0][0], 0)
        mousePress(icons[1], 14, 14)
        compare(spyA.count, 2)
        mouseRelease(icons[1], 14, 14)
    }

    function test_dot_colour_data() {
        return [ { tag: "0", level: 0, alpha: 0 }, { tag: "0.5", level: 0.5, alpha: 0.041 }, { tag: "1", level: 1, alpha: 0.082 } ]
    }
    function test_dot_colour(data) {
        win.blobLevel = data.level
        var field = find("dotField")
        fuzzyCompare(field.dotColor.a, data.alpha, 0.002)
        compare(field.dotColor.r, Qt.color("#B9C8F2").r)
    }

    // The dots lie inside the round face only, and the whole field fades with the level.
    function test_dot_field_painted() {
        win.blobLevel = 1
        var canvas = find("dotCanvas")
        var step = 231.92 / 24
        tryVerify(function () { return canvas.available })
        var alphaAt = function (x, y) { return canvas.getContext("2d").getImageData(x, y, 1, 1).data[3] }
        // The dot in the middle row and column (it covers most of one pixel), and its neighbour's gap.
        var middle = Math.round(12 * step + 5)
        tryVerify(function () { return alphaAt(middle, middle) > 0 })
        compare(alphaAt(middle + 4, middle), 0)
        // The corner dot of the grid lies outside the face.
        compare(alphaAt(5, 5), 0)
        compare(canvas.opacity, 1)
        win.blobLevel = 0.25
        compare(canvas.opacity, 0.25)
        win.blobLevel = 0
        compare(canvas.opacity, 0)
    }

    function test_lte_card() {
        var sw = find("lteSwitch")
        spyA.target = win
        spyA.signalName = "lteModeToggled"
        spyA.clear()
        win.routingBusy = true
        mouseClick(sw)
        compare(spyA.count, 0)
        win.routingBusy = false
        mouseClick(sw)
        compare(spyA.count, 1)
        compare(sw.checked, false)
        compare(find("lteCard").width, 560)
        compare(sw.x, 498)
        win.lteModeActive = true
        compare(sw.checked, true)
        win.lteAvailable = false
        verify(find("lteCard") === null)
    }

    function test_mascot() {
        var m = find("statusMascot")
        compare(m.drawing, 2)
        tryCompare(m, "status", Image.Ready)
        compare(m.Accessible.role, Accessible.Graphic)
        win.vpnConnecting = true
        compare(m.drawing, 1)
        win.vpnConnected = true
        compare(m.drawing, 0)
        verify(String(m.source).indexOf("mascot-a.svg") > 0)
        tryCompare(m, "status", Image.Ready)
    }

    // The other platform's form, behind its flag.
    function test_windows_platform() {
        win.windowsPlatform = true
        compare(win.pageColumnWidth, 640)
        compare(win.homeCardWidth, 616)
        compare(find("locationCard").width, 616)
        compare(win.pageContentTop, 98)
        win.noticeText = "Saved"
        compare(win.noticeBannerShown, true)
        tryCompare(win, "noticeBannerLevel", 1, 1000)
        compare(win.pageContentTop, 98 + 54)
        compare(find("errorBannerOverlaySlot").item, null)
        verify(find("statusNoticeOverlaySlot").item !== null)
        win.appsPageAvailable = true
        win.currentPage = 4
        win.routingReconnectNeeded = true
        verify(find("reconnectBanner").visible)
        compare(find("reconnectBanner").y, 79 + 54)
        verify(find("appRoutingPageSlot").item !== null)
        win.platformLogsSetting = false
        win.currentPage = 5
        compare(win.currentPage, 3)
        spyA.target = win
        spyA.signalName = "platformViewChanged"
        spyA.clear()
        win.supportChatOpen = true
        win.currentPage = 2
        compare(spyA.count, 2)
    }

    function test_accessibility_data() {
        return [
            { tag: "caption", name: "sidebarCaption", role: Accessible.StaticText, label: "ZARNIK! VPN · 0.1.0" },
            { tag: "mascot", name: "statusMascot", role: Accessible.Graphic, label: "" },
            { tag: "status", name: "statusText", role: Accessible.StaticText, label: "Connection failed" },
            { tag: "button", name: "connectButton", role: Accessible.Button, label: "Connect VPN" },
            { tag: "location", name: "locationText", role: Accessible.StaticText, label: "Automatic" },
            { tag: "lte switch", name: "lteSwitch", role: Accessible.CheckBox, label: "Russian LTE mode" }
        ]
    }
    function test_accessibility(data) {
        win.connectionStatusText = "Connection failed"
        var item = find(data.name)
        compare(item.Accessible.role, data.role)
        compare(item.Accessible.name, data.label)
    }

    function test_nav_row_keys() {
        win.requestActivate()
        tryVerify(function () { return win.active }, 2000)
        var rep = find("navRepeater")
        mouseClick(rep.itemAt(4), 75, 29)
        compare(win.currentPage, 3)
        win.currentPage = 0
        keyClick(Qt.Key_Return)
        compare(win.currentPage, 3)
        win.currentPage = 0
        keyClick(Qt.Key_Space)
        compare(win.currentPage, 3)
        win.currentPage = 0
        keyClick(Qt.Key_S)
        compare(win.currentPage, 0)
        // Tab on Home is swallowed and does not move focus to another row
        var focused = win.activeFocusItem
        keyClick(Qt.Key_Tab)
        compare(win.activeFocusItem, focused)
    }

    // Escape and Tab reach the window's handler even while a text field has the focus.
    function test_keys_before_the_focused_field() {
        win.requestActivate()
        tryVerify(function () { return win.active }, 2000)
        var field = Qt.createQmlObject("import QtQuick; TextInput { width: 100; height: 20; activeFocusOnTab: true }",
                                       win.contentItem)
        var other = Qt.createQmlObject("import QtQuick; TextInput { y: 30; width: 100; height: 20; activeFocusOnTab: true }",
                                       win.contentItem)
        field.forceActiveFocus()
        verify(field.activeFocus)
        win.signedIn = true
        win.aboutMode = 2
        keyClick(Qt.Key_Escape)
        compare(win.aboutMode, 1)
        win.aboutMode = 0
        field.forceActiveFocus()
        keyClick(Qt.Key_Tab)
        verify(field.activeFocus)
        // on the Settings page Tab moves on
        win.currentPage = 3
        field.forceActiveFocus()
        keyClick(Qt.Key_Tab)
        verify(!field.activeFocus)
        field.destroy()
        other.destroy()
    }

    function test_home_fade() {
        var row = find("updateBannerRow")
        compare(row.visible, false)
        TestClock.take()
        win.homeFadeFlag = true
        TestClock.advance(0)
        TestClock.advance(100)
        fuzzyCompare(win.homeFadeLevel, 1 - Math.pow(0.5, 3), 1e-6)
        TestClock.advance(100)
        compare(win.homeFadeLevel, 1)
        compare(row.visible, true)
        compare(row.y, win.locationAreaTop - 44)
        win.homeFadeFlag = false
        TestClock.advance(0)
        TestClock.advance(200)
        compare(win.homeFadeLevel, 0)
        compare(row.visible, false)
    }
}
