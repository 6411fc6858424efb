import QtQuick
import QtTest
import Zarnik
import ZarnikTest

// Every text the real window shows, whole: at the smallest and the default size, in English and
// Russian, on every page, secondary page, panel and dialog that the demo service's data reaches,
// no visible Text is elided and none is cut by an ancestor that clips. A scroll view that scrolls
// may cut a text at its edge (scrolling shows it); one that does not scroll may not. The main
// controls of a short panel show whole before any scrolling.
TestCase {
    id: tc
    name: "TextFits"
    when: windowShown

    property var win: null

    // Texts cut with an ellipsis on purpose when the user's own data is long: the text's
    // objectName, and either a property of the item that holds it (its parent or grandparent) or
    // the window property whose text it shows; and why.
    readonly property var elidedOnPurpose: [
        { name: "name", owner: "device", reason: "a device row: the name the device's owner gave it" },
        { name: "name", owner: "displayName", reason: "a location row: the service's name of the location" },
        { name: "title", shows: "accountTitle", reason: "the settings account row: the account's e-mail address" },
        { name: "accountText", shows: "accountTitle", reason: "the subscription summary: the account's e-mail address" },
        { name: "locationText", shows: "selectedLocationName", reason: "the home card: the chosen location's name" }
    ]

    function makeWindow(w, h, lang) {
        WindowTexts.select(lang)
        var c = Qt.createComponent("qrc:/qt/qml/Zarnik/MainWindow.qml")
        compare(c.status, Component.Ready, c.errorString())
        var o = c.createObject(null, { width: w, height: h, visible: true })
        verify(o !== null)
        compare(o.width, w)
        compare(o.height, h)
        o.appsPageAvailable = false
        return o
    }
    function cleanup() {
        TestClock.release()
        if (win) {
            win.destroy()
            win = null
        }
        wait(0)
        WindowTexts.select("en")
    }

    ListModel { id: messages }
    ListModel { id: logs }

    // What the core renders from the demo service's account: demo@example.com with an active
    // subscription, this computer and "Pixel 8", five locations, the support desk's greeting.
    function fillFromService(w, ru) {
        w.signedIn = true
        w.stateLoaded = true
        w.accountPresent = true
        w.accountTitle = "demo@example.com"
        w.websiteLinked = true
        w.subscriptionAvailable = true
        w.subscriptionLinkShareable = true
        w.subscriptionStatusText = ru ? "Активна до 13.07.2026" : "Active until 13 Jul 2026"
        w.allowlistUsageText = ru ? "Белые списки · 1,5 ГБ из 10 ГБ" : "WhiteList · 1.5 GB of 10 GB"
        w.allowlistRemainingText = ru ? "8,5 ГБ" : "8.5 GB"
        w.devicesCountText = ru ? "Устройства · 2 из 3" : "Devices · 2 of 3"
        w.subscriptionLastUpdatedText = ru ? "Обновлено 01.07.2026, 12:00" : "Updated 01 Jul 2026, 12:00"
        w.deviceRows = [
            { kind: "linux", id: "3c1f8a52-7d2e-4b9a-9f10-2a6b5c4d3e21", name: "Debian GNU/Linux 12", platform: "linux",
              isCurrent: true, removable: false },
            { kind: "android", id: "1f2e3d4c-5b6a-4978-8a9b-0c1d2e3f4a5b", name: "Pixel 8", platform: "android",
              isCurrent: false, removable: true }
        ]
        w.locationRows = [
            { countryCode: "", locationKey: "auto", displayName: "Auto", pingText: "" },
            { countryCode: "de", locationKey: "de", displayName: "Frankfurt", pingText: "38 ms" },
            { countryCode: "nl", locationKey: "nl", displayName: "Amsterdam", pingText: "41 ms" },
            { countryCode: "fi", locationKey: "fi", displayName: "Helsinki", pingText: "52 ms" },
            { countryCode: "ru", locationKey: "lte", displayName: "LTE Moscow", pingText: "17 ms" }
        ]
        w.selectedLocationName = ru ? "Автоматически" : "Automatic"
        messages.clear()
        messages.append({ id: 1, text: "Hello! This is the ZARNIK! VPN support desk. How can we help?",
                          time: "12:00", fromSupport: true })
        messages.append({ id: 2, text: "Hi, the VPN is slow in the evening.", time: "12:01", fromSupport: false })
        w.supportMessageRows = messages
        w.supportHistoryLoaded = true
        logs.clear()
        logs.append({ entryCategory: "app", entryLevel: "info",
                      entryText: "2026-07-01 12:00:00.045 UTC [info] [app] account refreshed" })
        w.logRows = logs
        w.logsEmpty = false
        w.logsRevision = 1
        w.billingTermRows = [{ id: "month-5", title: ru ? "1 месяц" : "1 month", detail: "299 ₽", available: true },
                             { id: "quarter-5", title: ru ? "3 месяца" : "3 months", detail: "799 ₽", available: true },
                             { id: "year-5", title: ru ? "1 год" : "1 year", detail: "2490 ₽", available: true }]
        w.billingMethodRows = [{ id: "balance", detail: "100 ₽", title: ru ? "С баланса" : "From balance", available: true },
                               { id: "freekassa_sbp", detail: "", title: ru ? "СБП" : "SBP", available: true },
                               { id: "freekassa_card", detail: "", title: ru ? "Банковская карта" : "Bank card", available: true }]
        w.billingOptionId = "month-5"
        w.billingMethodId = "freekassa_sbp"
        w.billingTotalText = "299 ₽"
        w.billingToPayText = "299 ₽"
        w.billingPayEnabled = true
    }

    function fillLongData(w) {
        var name = "Galaxy Tab S9 Ultra of the whole family in the country house"
        w.accountTitle = "a.very.long.mailbox.name.for.the.whole.family.and.friends.and.testing@subdomain.example-company.com"
        w.deviceRows = [
            { kind: "linux", id: "3c1f8a52-7d2e-4b9a-9f10-2a6b5c4d3e21", name: "Debian GNU/Linux 12 workstation in the office",
              platform: "linux", isCurrent: true, removable: false },
            { kind: "android", id: "1f2e3d4c-5b6a-4978-8a9b-0c1d2e3f4a5b", name: name, platform: "android",
              isCurrent: false, removable: true }
        ]
        w.locationRows = [
            { countryCode: "de", locationKey: "de", displayName: "Frankfurt am Main, Hesse, Germany (premium backbone)", pingText: "38 ms" }
        ]
        w.selectedLocationName = "Frankfurt am Main, Hesse, Germany (premium backbone)"
        if (w.deviceToDisconnect !== "")
            w.deviceToDisconnectName = name
    }

    // Each view: the window properties that open it, over the service's data.
    readonly property var views: [
        { name: "home", set: {} },
        { name: "home connected", set: { vpnConnected: true, blobLevel: 1, connectedTimeText: "0:12:34" } },
        { name: "subscription", set: { currentPage: 1 } },
        { name: "help centre", set: { currentPage: 2 } },
        { name: "help centre, question open", set: { currentPage: 2, faqOpenGroup: 0, faqOpenQuestion: 0 } },
        { name: "support chat", set: { currentPage: 2, supportChatOpen: true } },
        { name: "support chat loading", set: { currentPage: 2, supportChatOpen: true, supportHistoryLoaded: false, supportLoading: true } },
        { name: "support chat offline", set: { currentPage: 2, supportChatOpen: true, supportHistoryLoaded: false, supportOfflineText: "x" } },
        { name: "settings", set: { currentPage: 3 } },
        { name: "logs", set: { currentPage: 5 } },
        { name: "logs, each category", set: { currentPage: 5, logsCategory: 3 } },
        { name: "locations", set: { locationsOpen: true } },
        { name: "devices", set: { devicesOpen: true } },
        { name: "add device", whole: ["qrImage", "copyLinkButton"], set: { devicesOpen: true, addDeviceOpen: true, subscriptionLinkText: "https://sub.zarnik.test/sub/demo-subscription-0001" } },
        { name: "add device with code", whole: ["qrImage", "copyLinkButton"], set: { devicesOpen: true, addDeviceOpen: true, deviceCode: "482913", deviceCodeShown: true,
                                              deviceCodeExpiryText: "9:58", subscriptionLinkText: "https://sub.zarnik.test/sub/demo-subscription-0001" } },
        { name: "disconnect device", set: { devicesOpen: true, deviceToDisconnect: "1f2e3d4c-5b6a-4978-8a9b-0c1d2e3f4a5b", deviceToDisconnectName: "Pixel 8" } },
        { name: "account", set: { importOpen: true } },
        { name: "import subscription", set: { importOpen: true, importSubscriptionShown: true } },
        { name: "sign-in code", set: { importOpen: true, importSubscriptionShown: true, signInCodeEntryOpen: true } },
        { name: "sign out question", set: { importOpen: true, accountConfirmMode: 1 } },
        { name: "delete account question", set: { importOpen: true, accountConfirmMode: 2 } },
        { name: "about", set: { aboutMode: 1 } },
        { name: "billing", set: { currentPage: 1, billingDialogOpen: true } },
        { name: "billing order", set: { currentPage: 1, billingDialogOpen: true, billingCheckoutPresent: true, billingAwaitingPayment: true } },
        { name: "allowlist reset", set: { currentPage: 1, billingDialogOpen: true, billingTrafficSection: true, billingResetAvailable: true,
                                         billingResetCanUse: true, billingResetStockText: "1", billingResetTrafficText: "10 GB" } },
        { name: "browser sign-in", set: { importOpen: true, requestPending: true } },
        { name: "notice", set: { devicesOpen: true, noticeText: "The device was removed." } },
        { name: "add device after signing in", whole: ["qrImage", "copyLinkButton"], set: { devicesOpen: true, addDeviceOpen: true, noticeText: "You’ve successfully signed in.",
                                                     noticeKind: 1, subscriptionLinkText: "https://sub.zarnik.test/sub/demo-subscription-0001" } }
    ]

    // The named ancestors of an item, innermost first, for the report and the list.
    function names(item) {
        var out = []
        for (var p = item; p && p !== win.contentItem; p = p.parent)
            if (p.objectName !== "")
                out.push(p.objectName)
        return out
    }
    function onPurpose(t) {
        for (var i = 0; i < elidedOnPurpose.length; ++i) {
            var e = elidedOnPurpose[i]
            if (t.objectName !== e.name)
                continue
            if (e.shows !== undefined && t.text === win[e.shows])
                return true
            for (var p = t.parent, up = 0; e.owner !== undefined && p && up < 3; p = p.parent, ++up)
                if (p[e.owner] !== undefined)
                    return true
        }
        return false
    }
    function isText(item) {
        return typeof item.truncated === "boolean" && item.elide !== undefined && item.lineCount !== undefined
    }
    function isScrollView(item) {
        return item.contentY !== undefined && item.contentItem !== undefined && item.flickableDirection !== undefined
    }
    // The rectangle the text's lines take inside its own box.
    function inkRect(t) {
        var w = Math.min(t.contentWidth, t.width > 0 ? Math.max(t.width, t.contentWidth) : t.contentWidth)
        var h = t.contentHeight
        var x = t.horizontalAlignment === Text.AlignRight ? t.width - w
              : t.horizontalAlignment === Text.AlignHCenter ? (t.width - w) / 2 : 0
        var y = t.verticalAlignment === Text.AlignBottom ? t.height - h
              : t.verticalAlignment === Text.AlignVCenter ? (t.height - h) / 2 : 0
        return { x: x + t.leftPadding, y: y + t.topPadding, w: w, h: h }
    }
    function check(t, clips, view, faults) {
        if (t.text === "" || t.contentWidth <= 0)
            return
        var label = "\"" + t.text + "\" [" + names(t).slice(0, 3).join(" < ") + "]"
        if (t.truncated && !onPurpose(t))
            faults.push(view + ": " + label + " is elided")
        var r = inkRect(t)
        for (var i = 0; i < clips.length; ++i) {
            var c = clips[i]
            var m = c.mapFromItem(t, r.x, r.y, r.w, r.h)
            var outside = m.x + m.width <= 0.5 || m.y + m.height <= 0.5 || m.x >= c.width - 0.5 || m.y >= c.height - 0.5
            // Nothing of a text in a box of no size is drawn (texts kept only to be measured).
            if (c.width <= 0 || c.height <= 0)
                return
            var cut = m.x < -0.5 || m.y < -0.5 || m.x + m.width > c.width + 0.5 || m.y + m.height > c.height + 0.5
            if (outside || cut) {
                faults.push(view + ": " + label + " is cut by " + (c.objectName || String(c)) + " (" +
                            [m.x, m.y, m.width, m.height].map(Math.round).join(",") + " in " +
                            Math.round(c.width) + "x" + Math.round(c.height) + ")")
                return
            }
        }
    }
    // An item is drawn whole inside every ancestor that clips, at the views' resting positions.
    function wholeInView(item, name, view, faults) {
        if (item === null || !item.visible) {
            faults.push(view + ": " + name + " is not shown")
            return
        }
        for (var p = item.parent; p && p !== win.contentItem; p = p.parent) {
            if (!p.clip)
                continue
            var m = p.mapFromItem(item, 0, 0, item.width, item.height)
            if (m.x < -0.5 || m.y < -0.5 || m.x + m.width > p.width + 0.5 || m.y + m.height > p.height + 0.5)
                faults.push(view + ": " + name + " is cut by " + (p.objectName || String(p)) + " (" +
                            [m.x, m.y, m.width, m.height].map(Math.round).join(",") + " in " +
                            Math.round(p.width) + "x" + Math.round(p.height) + ")")
        }
    }
    function walk(item, clips, view, faults) {
        if (!item.visible || item.opacity <= 0)
            return
        if (isText(item))
            check(item, clips, view, faults)
        // Inside a view that scrolls, only the clips within it count: scrolling brings the rest.
        var inner = isScrollView(item) && item.contentHeight > item.height + 0.5 ? []
                  : item.clip ? [item].concat(clips) : clips
        var kids = item.children
        for (var i = 0; i < kids.length; ++i)
            walk(kids[i], inner, view, faults)
    }

    function test_no_text_cut_data() {
        return [
            { tag: "750x720 en", w: 750, h: 720, lang: "en" },
            { tag: "750x720 ru", w: 750, h: 720, lang: "ru" },
            { tag: "1050x780 en", w: 1050, h: 780, lang: "en" },
            { tag: "1050x780 ru", w: 1050, h: 780, lang: "ru" },
            // Long user data: only the texts listed above may end in an ellipsis.
            { tag: "750x720 en long data", w: 750, h: 720, lang: "en", long: true },
            { tag: "1050x780 ru long data", w: 1050, h: 780, lang: "ru", long: true }
        ]
    }
    function test_no_text_cut(data) {
        var faults = []
        for (var v = 0; v < views.length; ++v) {
            var view = views[v]
            win = makeWindow(data.w, data.h, data.lang)
            TestClock.take()
            fillFromService(win, data.lang === "ru")
            for (var k in view.set)
                win[k] = view.set[k]
            if (data.long)
                fillLongData(win)
            // The link's code as the core builds it when the add-device page opens.
            if (win.subscriptionLinkText !== "")
                win.subscriptionQrImage = QrTools.maskImage(win.subscriptionLinkText)
            // Every animation at its end on the test's clock.
            TestClock.advance(0)
            TestClock.advance(3000)
            walk(win.contentItem, [], view.name, faults)
            var whole = view.whole || []
            for (var n = 0; n < whole.length; ++n)
                wholeInView(findChild(win.contentItem, whole[n]), whole[n], view.name, faults)
            TestClock.release()
            win.destroy()
            win = null
            wait(0)
        }
        for (var f = 0; f < faults.length; ++f)
            console.warn(faults[f])
        compare(faults.length, 0, "texts cut, listed above")
    }
}
