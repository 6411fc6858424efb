import QtQuick
import QtTest
import Zarnik

// The about and licences pages, the notice overlays, the dialog button and the conflict dialog,
// in the real window.
TestCase {
    id: tc
    name: "AboutAndDialogs"
    when: windowShown

    property var win: null

    function makeWindow(w, h) {
        var c = Qt.createComponent("qrc:/qt/qml/Zarnik/MainWindow.qml")
        compare(c.status, Component.Ready, c.errorString())
        var o = c.createObject(null, { width: w || 1050, height: h || 780, visible: true })
        verify(o !== null)
        return o
    }
    function init() {
        WindowTexts.select("en")
        win = makeWindow()
        win.requestActivate()
        tryVerify(function () { return win.active })
    }
    function cleanup() {
        win.destroy()
        win = null
        wait(0)
    }
    function find(name, parentItem) { return findChild(parentItem || win.contentItem, name) }
    function openAbout(mode) {
        win.signedIn = true
        win.aboutMode = mode
        tryVerify(function () { return find(mode === 2 ? "LicensesPage" : "AboutPage") !== null })
        return find(mode === 2 ? "LicensesPage" : "AboutPage")
    }

    SignalSpy { id: spy }
    SignalSpy { id: spy2 }

    // ---- About page ------------------------------------------------------------------------

    function test_about_layout_data() {
        return [
            { tag: "wide", w: 1050, pageWidth: 536 },
            { tag: "at the cap", w: 608, pageWidth: 536 },
            // the window's minimum width still gives the page its formula
            { tag: "narrow", w: 750, pageWidth: 536 }
        ]
    }
    function test_about_layout(data) {
        win.width = data.w
        var p = openAbout(1)
        compare(p.x, 22)
        compare(p.width, data.pageWidth)
        var host = find("subPageHost")
        compare(p.height, Math.min(520, win.height - 40) - host.contentTop - 22)
        var pic = find("appPicture", p)
        compare(pic.width, 104)
        compare(pic.height, 104)
        compare(pic.x, (p.contentWidth - 24 - 104) / 2)
        compare(find("aboutWordmark", p).height, 42)
        compare(find("aboutWordmark", p).y, 104 + 22)
        compare(find("versionLine", p).y, 104 + 22 + 42 + 22)
    }

    function test_about_version_and_badge() {
        var p = openAbout(1)
        win.appVersion = "0.1.7"
        compare(find("versionLine", p).text, "Version 0.1.7")
        compare(find("versionLine", p).textFormat, Text.PlainText)
        win.appVersion = ""
        compare(find("versionLine", p).text, "Version ")
        WindowTexts.select("ru")
        compare(find("versionLine", p).text, "Версия ")
        // this platform: the badge alone, no credits, no licences entry, no thumb
        verify(find("AboutToolkitBadge", p) !== null)
        compare(find("AboutCreditsRow", p), null)
        compare(find("AboutLicensesEntry", p), null)
        compare(find("AboutScrollThumb", p), null)
        verify(find("toolkitVersion", p).text.indexOf("Qt 6.") >= 0)
    }

    function test_about_windows_sections() {
        win.windowsPlatform = true
        var p = openAbout(1)
        verify(find("AboutCreditsRow", p) !== null)
        compare(find("badgeSlot", p).item, null)
        var entry = find("AboutLicensesEntry", p)
        verify(entry !== null)
        compare(entry.height, 22)
        // credits 100 high below the version line, the entry below it, all 22 apart
        var credits = find("AboutCreditsRow", p)
        var version = find("versionLine", p)
        compare(credits.parent.y, version.y + version.height + 22)
        compare(entry.parent.y, credits.parent.y + 100 + 22)
        // the flag switched while the page is open swaps the sections at once
        win.windowsPlatform = false
        verify(find("badgeSlot", p).item !== null)
        compare(find("creditsSlot", p).item, null)
        win.windowsPlatform = true
        // the entry opens the licences page without its error line
        win.licenseFileUnavailable = true
        mouseClick(find("licensesButton", p))
        compare(win.aboutMode, 2)
        compare(win.licenseFileUnavailable, false)
    }

    function test_about_scroll_thumb() {
        win.windowsPlatform = true
        win.height = 720
        var p = openAbout(1)
        // a short panel: the column is taller than the page, so the thumb stands in for the bar
        win.height = 400
        tryVerify(function () { return p.maxScroll > 0 })
        var thumbRoot = find("AboutScrollThumb", p)
        verify(thumbRoot !== null)
        var track = find("track", thumbRoot)
        var thumb = find("thumb", thumbRoot)
        compare(thumb.height, Math.min(thumbRoot.trackLength, Math.max(thumbRoot.trackLength * p.visibleHeight / p.contentHeight, 22)))
        // dragging past the end scrolls to the bottom only
        mousePress(track, 8, thumb.y + 2)
        mouseMove(track, 8, thumb.y + 2 + 1000, -1, Qt.LeftButton)
        mouseRelease(track, 8, thumb.y + 2 + 1000)
        compare(p.scrollOffset, -p.maxScroll)
        mousePress(track, 8, thumb.y + 2)
        mouseMove(track, 8, -1000, -1, Qt.LeftButton)
        mouseRelease(track, 8, -1000)
        compare(p.scrollOffset, 0)
        // content that fits removes the thumb
        win.height = 780
        tryVerify(function () { return find("AboutScrollThumb", p) === null })
    }

    // ---- Licences page ---------------------------------------------------------------------

    function test_licenses_cards_and_error_line() {
        win.windowsPlatform = true
        var p = openAbout(2)
        compare(p.width, 536)
        var cards = []
        for (var i = 0; i < 4; ++i) {
            var c = findChild(p, "LicenseGroupCard")
            if (c) break
        }
        var col = find("licensesColumn", p)
        var first = null, second = null
        for (var k = 0; k < col.children.length; ++k) {
            var ch = col.children[k]
            if (ch.objectName === "LicenseGroupCard") {
                if (first === null) first = ch; else second = ch
            }
        }
        verify(first !== null && second !== null)
        compare(find("cardTitle", first).text, "App, libraries and assets")
        compare(find("cardTitle", second).text, "Core and networking components")
        compare(first.width, 536 - 24)
        compare(find("cardHeader", first).height, 48)
        compare(find("cardDetail", first).y, 53)
        compare(second.y, first.y + first.height + 10)
        // no handler on this platform: every activation shows the line
        spy.target = win
        spy.signalName = "openLicenseFile"
        spy.clear()
        mouseClick(find("cardHeader", second))
        compare(spy.count, 1)
        compare(spy.signalArguments[0][0], true)
        compare(win.licenseFileUnavailable, true)
        var line = find("LicenseUnavailableText", p)
        verify(line !== null)
        compare(line.text, "Could not open the license file.")
        tryCompare(line.parent, "y", second.y + second.height + 10)
        // a handler that answers true clears it
        var answer = function (network) { win.licenseFileOpened = !network }
        win.openLicenseFile.connect(answer)
        mouseClick(find("cardHeader", first))
        compare(win.licenseFileUnavailable, false)
        tryVerify(function () { return find("LicenseUnavailableText", p) === null })
        // Return on the focused header activates; Escape is not the card's
        find("cardFocus", second).forceActiveFocus()
        compare(find("cardHeader", second).border.width, 1)
        keyClick(Qt.Key_Return)
        compare(win.licenseFileUnavailable, true)
        win.openLicenseFile.disconnect(answer)
        // a language switch rebuilds both cards
        WindowTexts.select("ru")
        tryVerify(function () {
            var cc = []
            for (var k2 = 0; k2 < col.children.length; ++k2)
                if (col.children[k2].objectName === "LicenseGroupCard") cc.push(col.children[k2])
            return cc.length === 2 && find("cardTitle", cc[0]).text === "Приложение, библиотеки и ресурсы"
        })
        compare(find("LicenseUnavailableText", p).text, "Не удалось открыть файл лицензий.")
        // back goes to the about page
        verify(win.handleKey(Qt.Key_Escape))
        compare(win.aboutMode, 1)
    }

    // ---- Notice banner -----------------------------------------------------------------------

    function test_notice_banner_conditions_data() {
        return [
            { tag: "empty notice", text: "", sub: false, pending: false, wp: false, shown: false },
            { tag: "shown", text: "Saved", sub: false, pending: false, wp: false, shown: true },
            { tag: "request pending", text: "Saved", sub: false, pending: true, wp: false, shown: false },
            { tag: "secondary page", text: "Saved", sub: true, pending: false, wp: false, shown: false },
            { tag: "windows form", text: "Saved", sub: false, pending: false, wp: true, shown: false }
        ]
    }
    function test_notice_banner_conditions(data) {
        win.signedIn = true
        win.windowsPlatform = data.wp
        win.locationsOpen = data.sub
        win.requestPending = data.pending
        win.noticeText = data.text
        wait(0)
        compare(find("ErrorBannerOverlay") !== null, data.shown)
    }

    function test_notice_banner_geometry_and_colours() {
        win.signedIn = false
        win.noticeKind = 2
        win.noticeText = "Could not reach the service"
        tryVerify(function () { return find("noticeBannerCard") !== null })
        var b = find("noticeBannerCard")
        compare(b.height, 54)
        compare(b.y, win.height - 66)
        compare(b.width, win.pageColumnWidth)
        compare(b.x, 170 + win.pageColumnLeft)
        compare(b.radius, 15)
        // every kind looks the same
        compare(b.color, win.pair("#292E46", "#E6E9FC"))
        var t = find("errorBannerText")
        compare(t.x, 14)
        compare(t.width, b.width - 28)
        compare(t.textFormat, Text.PlainText)
        compare(t.color, win.pair("#F4F4EE", "#20221F"))
        // signed out with the locations page: centred and capped
        win.locationsOpen = true
        compare(b.width, Math.min(win.width - 72, 536))
        compare(b.x, (win.width - b.width) / 2)
    }

    function test_notice_banner_long_text_stays_inside() {
        win.noticeText = "x".repeat(3000) + " " + "word ".repeat(400)
        tryVerify(function () { return find("errorBannerText") !== null })
        var t = find("errorBannerText")
        // a token longer than the line breaks; at most three lines with an ellipsis
        verify(t.lineCount <= 3)
        verify(t.truncated)
        verify(t.contentHeight <= 54)
        verify(t.clip)
    }

    function test_notice_leaves_at_its_deadline_in_an_idle_window() {
        win.noticeKind = 1
        win.noticeText = "Saved"
        tryVerify(function () { return find("ErrorBannerOverlay") !== null })
        // nobody renders again: the window's own deadline (6 s) removes it
        tryVerify(function () { return find("ErrorBannerOverlay") === null }, 8000)
        compare(win.noticeText, "Saved")
    }

    // ---- Status notice overlay (windows form) ----------------------------------------------

    function test_status_notice_overlay_data() {
        return [
            { tag: "success", kind: 1, fg: ["#DDF5E8", "#23513C"], bg: ["#35564A", "#D5EDDF"] },
            { tag: "error", kind: 2, fg: ["#FFE3DC", "#852B21"], bg: ["#663631", "#F5D9D4"] },
            { tag: "attention", kind: 3, fg: ["#302300", "#302300"], bg: ["#FFDC76", "#FFDC76"] },
            { tag: "plain", kind: 0, fg: ["#A6B1FF", "#3049E8"], bg: ["#292E46", "#E6E9FC"] },
            { tag: "unknown", kind: -1, fg: ["#A6B1FF", "#3049E8"], bg: ["#292E46", "#E6E9FC"] }
        ]
    }
    function test_status_notice_overlay(data) {
        win.windowsPlatform = true
        win.signedIn = false
        var o = null
        tryVerify(function () { o = find("StatusNoticeOverlay"); return o !== null })
        // created with no notice: invisible and not hit
        tryCompare(find("noticeCard", o), "visible", false)
        win.noticeKind = data.kind
        win.noticeText = "Short"
        tryCompare(o, "noticeAppear", 1)
        var card = find("noticeCard", o)
        compare(card.height, 42)
        compare(card.width, Math.min(win.width - 32, 536))
        compare(card.y, 16)
        compare(o.noticeForeground, win.pair(data.fg[0], data.fg[1]))
        compare(find("cardBackground", o).color, win.pair(data.bg[0], data.bg[1]))
        // cleared: it fades out still showing the last text
        win.noticeText = ""
        compare(o.noticeDisplayText, "Short")
        // tryCompare takes a value within 1e-5 of 0 while the eased fade still runs: wait for its end
        tryVerify(function () { return o.noticeAppear === 0 })
        compare(card.visible, false)
    }

    function test_status_notice_close_and_wrapping() {
        win.windowsPlatform = true
        win.signedIn = false
        var o = null
        tryVerify(function () { o = find("StatusNoticeOverlay"); return o !== null })
        win.noticeText = "A long notice that wraps over several lines because it has many words in it, "
                + "many more than one line of the card can hold at this width"
        win.width = 750
        tryCompare(o, "noticeAppear", 1)
        var t = find("noticeText", o)
        verify(t.lineCount > 1)
        compare(find("noticeCard", o).height, t.implicitHeight + 20)
        spy.target = win
        spy.signalName = "stateFlagAction"
        spy.clear()
        find("noticeCloseKeys", o).forceActiveFocus()
        keyClick(Qt.Key_Space)
        compare(spy.count, 1)
        // a pending request hides the card and disables its close button
        win.requestPending = true
        tryCompare(o, "noticeAppear", 0)
        compare(find("noticeCloseKeys", o).enabled, false)
    }

    // ---- Conflict dialog and the dialog button ---------------------------------------------

    function test_zapret_dialog_needs_both_flags() {
        win.zapretConflictOpen = true
        wait(0)
        compare(find("ZapretConflictOverlay"), null)
        win.windowsPlatform = true
        tryVerify(function () { return find("ZapretConflictOverlay") !== null })
    }

    function test_zapret_dialog_layout_and_keys() {
        win.windowsPlatform = true
        win.signedIn = true
        win.zapretConflictOpen = true
        var o = null
        tryVerify(function () { o = find("ZapretConflictOverlay"); return o !== null })
        var panel = find("ZapretConflictDialog", o)
        compare(panel.width, 534)
        compare(panel.x, (win.width - 534) / 2)
        compare(panel.y, (win.height - panel.height) / 2)
        compare(panel.radius, 25)
        var close = find("zapretClose", o)
        var stop = find("zapretStop", o)
        var cont = find("zapretContinue", o)
        compare(close.width, 40)
        compare(stop.width, 534 - 48)
        compare(stop.height, 48)
        compare(stop.y, find("description", o).y + find("description", o).height + 14)
        compare(find("label", cont).text, "Continue")
        win.zapretConnectPending = true
        compare(find("label", cont).text, "Connect anyway")
        // the close button has focus at opening; Return closes once
        verify(find("keyArea", close).activeFocus)
        spy.target = win
        spy.signalName = "zapretDialogClosed"
        spy.clear()
        keyClick(Qt.Key_Return)
        compare(spy.count, 1)
        // Tab goes to Stop, then Continue, never back to Close nor to the page behind
        keyClick(Qt.Key_Tab)
        verify(find("keyArea", stop).activeFocus)
        keyClick(Qt.Key_Tab)
        verify(find("keyArea", cont).activeFocus)
        for (var i = 0; i < 6; ++i) {
            keyClick(Qt.Key_Tab)
            verify(find("keyArea", stop).activeFocus || find("keyArea", cont).activeFocus)
        }
        // Escape goes to the dialog first, even with the billing dialog open beneath
        win.billingDialogOpen = true
        spy2.target = win
        spy2.signalName = "billingDialogDismissed"
        spy2.clear()
        verify(win.handleKey(Qt.Key_Escape))
        compare(spy.count, 2)
        compare(spy2.count, 0)
        // the status and error rows follow their texts
        compare(find("statusRow", o).visible, false)
        win.zapretStatusText = " "
        win.zapretErrorText = "Could not stop Zapret"
        compare(find("statusRow", o).visible, true)
        tryVerify(function () { return find("errorRow", o).y > find("statusRow", o).y })
        compare(find("errorRow", o).color, win.pair("#FFA38D", "#AF3527"))
    }

    function test_zapret_busy_blocks_every_action() {
        win.windowsPlatform = true
        win.zapretConflictOpen = true
        var o = null
        tryVerify(function () { o = find("ZapretConflictOverlay"); return o !== null })
        win.zapretActionBusy = true
        var close = find("zapretClose", o)
        var stop = find("zapretStop", o)
        var cont = find("zapretContinue", o)
        spy.target = win
        spy.signalName = "zapretStopClicked"
        spy.clear()
        spy2.target = win
        spy2.signalName = "zapretDialogClosed"
        spy2.clear()
        mouseClick(stop)
        mouseClick(close)
        verify(win.handleKey(Qt.Key_Escape))
        compare(spy.count, 0)
        compare(spy2.count, 0)
        compare(find("opacityLayer", close).opacity, 0.45)
        compare(find("opacityLayer", cont).opacity, 0.45)
        compare(find("opacityLayer", stop).opacity, 1)
        // the stop button's busy picture spins 6 degrees a tick and wraps before 360
        tryVerify(function () { return stop.spinnerAngle > 0 })
        compare(find("pictureSlot", stop).item.picture, "refresh")
        stop.spinnerAngle = 354
        tryVerify(function () { return stop.spinnerAngle < 354 })
        verify(stop.spinnerAngle < 360)
        win.zapretActionBusy = false
        compare(find("pictureSlot", stop).item.picture, "power")
        compare(find("pictureSlot", stop).item.angle, 0)
        mouseClick(stop)
        compare(spy.count, 1)
    }

    function test_dialog_button_placement_data() {
        return [
            { tag: "icon only 40", w: 40, h: 40, picture: "cross", label: "", iconX: 9, iconY: 9 },
            { tag: "icon only 46", w: 46, h: 46, picture: "cross", label: "", iconX: 12, iconY: 12 },
            { tag: "no picture", w: 200, h: 48, picture: "", label: "Go", iconX: -1, iconY: -1 }
        ]
    }
    function test_dialog_button_placement(data) {
        var c = Qt.createComponent("qrc:/qt/qml/Zarnik/dialogs/DialogActionButton.qml")
        compare(c.status, Component.Ready, c.errorString())
        var b = c.createObject(win.contentItem, { width: data.w, height: data.h, picture: data.picture, label: data.label })
        var slot = find("pictureSlot", b)
        if (data.iconX < 0) {
            compare(slot.item, null)
            compare(find("label", b).x, 12)
            compare(find("label", b).width, data.w - 24)
            compare(find("label", b).horizontalAlignment, Text.AlignHCenter)
        } else {
            compare(slot.x, data.iconX)
            compare(slot.y, data.iconY)
        }
        b.destroy()
    }

    function test_dialog_button_focus_ring_and_keys() {
        var c = Qt.createComponent("qrc:/qt/qml/Zarnik/dialogs/DialogActionButton.qml")
        var b = c.createObject(win.contentItem, { width: 200, height: 48, label: "A very long label that cannot fit in the button at all", focusRing: true })
        spy.target = b
        spy.signalName = "action"
        spy.clear()
        find("keyArea", b).forceActiveFocus()
        compare(find("buttonRect", b).border.width, 1)
        verify(find("label", b).truncated)
        keyClick(Qt.Key_Return)
        compare(spy.count, 1)
        keyClick(Qt.Key_A)
        compare(spy.count, 1)
        b.focusRing = false
        compare(find("buttonRect", b).border.width, 0)
        b.destroy()
    }

    // ---- The page behind a modal layer ---------------------------------------------------------

    function test_page_behind_a_layer_takes_no_input() {
        win.signedIn = true
        compare(find("sidebar").enabled, true)
        win.aboutMode = 1
        tryVerify(function () { return find("AboutPage") !== null })
        compare(find("sidebar").enabled, false)
        compare(find("contentArea").enabled, false)
        // an overlay above the secondary page disables the page host too
        win.windowsPlatform = true
        win.zapretConflictOpen = true
        tryVerify(function () { return find("ZapretConflictOverlay") !== null })
        compare(find("subPageHostSlot").enabled, false)
        win.zapretConflictOpen = false
        win.aboutMode = 0
        tryCompare(find("sidebar"), "enabled", true)
    }

    // ---- Texts ---------------------------------------------------------------------------------

    function test_every_window_text_has_both_languages() {
        var missing = []
        var keys = Object.keys(WindowTexts.entries)
        for (var i = 0; i < keys.length; ++i) {
            var e = WindowTexts.entries[keys[i]]
            // an entry with neither text shows its id in both languages on purpose
            if (e && e[0] === undefined && e[1] === undefined)
                continue
            if (!e || !e[0] || !e[1])
                missing.push(keys[i])
        }
        compare(missing.join(","), "")
    }
}
