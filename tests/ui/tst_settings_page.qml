import QtQuick
import QtQuick.Controls.Basic
import QtTest
import Zarnik

TestCase {
    id: tc
    name: "SettingsPage"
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
        win.languageOptions = [{ code: "ru", name: "Русский" }, { code: "en", name: "English" }]
        win.accountTitle = "user@example.com"
        win.appVersion = "0.1.7"
        win.websiteAddress = "https://zarnik.example"
        win.telegramChannelAddress = "https://t.me/zarnik_news"
        win.currentPage = 3
        win.requestActivate()
        tryVerify(function () { return win.active })
        tryVerify(function () { return page() !== null })
    }
    function cleanup() {
        WindowTexts.select("en")
        win.destroy()
        win = null
        wait(0)
    }
    function page() { return findChild(win.contentItem, "SettingsPage") }
    function find(name) { return findChild(page(), name) }
    function spyOn(signalName) {
        spy.clear()
        spy.target = win
        spy.signalName = signalName
        return spy
    }

    SignalSpy { id: spy }
    SignalSpy { id: spy2 }

    // This platform: account row, Language and Appearance, More, version line, 20 px spacer.
    function test_column_on_this_platform() {
        var p = page()
        compare(p.width, 640)
        compare(p.height, 780 - 98)
        compare(find("settingsScroll").height, 780 - 98 - 20)
        var w = 640 - 24
        var account = find("accountRow")
        compare(account.width, w)
        compare(account.height, 48)
        compare(find("accountRowSlot").y, 0)
        compare(find("updateRowSlot").visible, false)
        compare(find("languageAppearanceRow").y, 48 + 16)
        compare(find("languageAppearanceRow").height, 73)
        compare(find("startupSectionSlot").item, null)
        compare(find("homeScreenSectionSlot").item, null)
        var more = find("moreSection")
        compare(more.y, 48 + 16 + 73 + 16)
        compare(find("moreCard").height, 48 + 1 + 48 + 1 + 48)
        compare(find("logsRowSlot").item, null)
        compare(find("logsSeparatorSlot").item, null)
        compare(find("shareRow").y, 0)
        compare(find("versionLine").y, more.y + more.height + 16)
        compare(find("spacer").y, find("versionLine").y + find("versionLine").height + 16)
        compare(find("spacer").height, 20)
        // Language takes what Appearance (144 px, 10 px gap) leaves
        compare(find("appearanceSection").width, 144)
        compare(find("appearanceSection").x, w - 144)
        compare(find("languageSection").width, w - 154)
        compare(find("languageSelector").y, 25)
        compare(find("appearanceChooser").y, 25)
        compare(find("versionLine").text, "Version 0.1.7")
        compare(find("verticalBar").policy, ScrollBar.AsNeeded)
        compare(find("overlayScrollBarSlot").item, null)
    }

    function test_headings_and_language_switch() {
        compare(findChild(find("languageHeading"), "headingText").text, "LANGUAGE")
        compare(findChild(find("appearanceHeading"), "headingText").text, "APPEARANCE")
        compare(findChild(find("moreHeading"), "headingText").text, "MORE")
        var h = findChild(find("moreHeading"), "headingText")
        compare(h.x, 16)
        compare(h.width, 640 - 24 - 32)
        compare(h.font.pixelSize, 12)
        compare(h.color, win.pair("#8B8B8B", "#63675E"))
        var share = findChild(find("shareRow"), "title")
        // A change of language reaches the page that is already built.
        WindowTexts.select("ru")
        compare(findChild(find("languageHeading"), "headingText").text, "ЯЗЫК")
        compare(findChild(find("moreHeading"), "headingText").text, "ЕЩЁ")
        compare(share.text, "Поделиться с другом")
        compare(findChild(find("telegramRow"), "title").text, "Telegram-канал")
        compare(findChild(find("aboutRow"), "title").text, "О приложении")
        compare(find("versionLine").text, "Версия 0.1.7")
    }

    function test_language_selector_data() {
        return [
            { tag: "system", index: 0, shown: 0 },
            { tag: "russian", index: 1, shown: 1 },
            { tag: "english", index: 2, shown: 2 },
            { tag: "beyond the list", index: 7, shown: 2 },
            { tag: "below zero", index: -3, shown: 0 }
        ]
    }
    function test_language_selector(data) {
        win.languageIndex = data.index
        var s = find("languageSelector")
        compare(s.currentIndex, data.shown)
        spyOn("languageSelected")
        s.choose(1)
        s.choose(0)
        s.choose(2)
        compare(spy.count, 3)
        compare(spy.signalArguments[0][0], "ru")
        compare(spy.signalArguments[1][0], "system")
        compare(spy.signalArguments[2][0], "en")
    }

    function option(i) { return find("options").itemAt(i) }

    function test_appearance_click_and_highlight() {
        spyOn("themeSelected")
        var highlight = find("highlight")
        compare(highlight.x, 4)
        mouseClick(option(2))
        compare(win.themeChoice, 2)
        compare(spy.count, 1)
        compare(spy.signalArguments[0][0], 2)
        // the highlight slides to 4 + 46 × 2 and the Dark icon ends in the accent colour
        tryCompare(highlight, "x", 96, 2000)
        compare(findChild(option(2), "optionIcon").color, win.pair("#A6B1FF", "#3049E8"))
        compare(findChild(option(0), "optionIcon").color, win.pair("#B0B3B8", "#65695F"))
        // a click gives no focus, so no border
        compare(findChild(option(2), "optionBackground").border.width, 0)
        // the selected option again: written and raised again
        mouseClick(option(2))
        compare(spy.count, 2)
        // accessibility: three radio buttons, one checked
        for (var i = 0; i < 3; ++i) {
            var bg = findChild(option(i), "optionBackground")
            compare(bg.Accessible.role, Accessible.RadioButton)
            compare(bg.Accessible.checked, i === 2)
        }
        compare(findChild(option(0), "optionBackground").Accessible.name, "System")
        compare(findChild(option(1), "optionBackground").Accessible.name, "Light")
    }

    function test_appearance_keys() {
        spyOn("themeSelected")
        var f = findChild(option(1), "focusArea")
        f.forceActiveFocus(Qt.TabFocusReason)
        verify(f.activeFocus)
        compare(findChild(option(1), "optionBackground").border.width, 1)
        keyClick(Qt.Key_Left)
        keyClick(Qt.Key_Down)
        compare(spy.count, 0)
        keyClick(Qt.Key_Return, Qt.ShiftModifier)
        compare(spy.count, 1)
        compare(win.themeChoice, 1)
        keyClick(Qt.Key_Space, Qt.ControlModifier)
        compare(spy.count, 2)
    }

    // Tab stops on the language selector and the three options, never on the rows.
    function test_tab_order() {
        win.focusKeyHandler()
        var stops = []
        for (var i = 0; i < 8; ++i) {
            keyClick(Qt.Key_Tab)
            var f = win.activeFocusItem
            if (f && f.objectName === "focusArea" && f.parent.choice !== undefined)
                stops.push("option" + f.parent.choice)
            else
                stops.push(f ? f.objectName : "none")
        }
        var selector = find("languageSelector")
        for (var j = 0; j < stops.length; ++j)
            verify(["languageSelector", "option0", "option1", "option2"].indexOf(stops[j]) >= 0, stops.join(","))
        verify(stops.indexOf("languageSelector") >= 0, stops.join(","))
        verify(stops.indexOf("option2") >= 0, stops.join(","))
        verify(!find("accountRow").activeFocus)
        for (var k = 0; k < 3; ++k) {
            findChild(option(k), "focusArea").forceActiveFocus(Qt.TabFocusReason)
            compare(findChild(option(k), "optionBackground").border.width, 1)
        }
        // the focused selector shows its border; Down opens its list
        selector.forceActiveFocus(Qt.TabFocusReason)
        compare(findChild(selector, "background").border.width, 1)
        keyClick(Qt.Key_Down)
        verify(selector.popupOpen)
        selector.closePopup()
    }

    function test_render_puts_back_a_refused_choice() {
        // the core refuses and renders its stored choice: the control follows the window
        win.themeChoice = 1
        win.themeChoice = 0
        tryCompare(find("highlight"), "x", 4, 2000)
        verify(findChild(option(0), "optionBackground").Accessible.checked)
    }

    function test_account_row() {
        spyOn("refreshAccountClicked")
        var row = find("accountRow")
        compare(findChild(row, "icon").x, 16)
        compare(findChild(row, "title").x, 50)
        compare(findChild(row, "title").width, 640 - 24 - 50 - 12)
        compare(findChild(row, "background").color, win.pair("#292E46", "#E6E9FC"))
        mouseClick(row)
        compare(win.importOpen, true)
        compare(spy.count, 1)
        // the account page covers the settings page: each click here comes after closing it
        win.importOpen = false
        mouseClick(row)
        win.importOpen = false
        mouseClick(row)
        compare(spy.count, 3)
        win.importOpen = false
        verify(findChild(row, "focusArea").activeFocus)
        keyClick(Qt.Key_Return, Qt.AltModifier)
        compare(spy.count, 4)
        keyClick(Qt.Key_A)
        compare(spy.count, 4)
    }

    function test_account_row_title_data() {
        return [
            { tag: "empty", title: "", iconX: (616 - 22) / 2, titleX: 12, align: Text.AlignHCenter, truncated: false },
            { tag: "long", title: "a.very.long.address.that.will.never.fit.in.the.row." + "x".repeat(80) + "@example.com",
              iconX: 16, titleX: 50, align: Text.AlignLeft, truncated: true }
        ]
    }
    function test_account_row_title(data) {
        win.accountTitle = data.title
        var row = find("accountRow")
        compare(findChild(row, "icon").x, data.iconX)
        var t = findChild(row, "title")
        compare(t.x, data.titleX)
        compare(t.horizontalAlignment, data.align)
        compare(t.truncated, data.truncated)
        compare(t.lineCount, 1)
    }

    function test_more_links() {
        spyOn("openUrl")
        mouseClick(find("shareRow"))
        mouseClick(find("telegramRow"))
        compare(spy.count, 2)
        compare(spy.signalArguments[0][0], "https://zarnik.example")
        compare(spy.signalArguments[1][0], "https://t.me/zarnik_news")
        // Space on the focused row runs it again; other keys do nothing
        keyClick(Qt.Key_Space)
        compare(spy.count, 3)
        keyClick(Qt.Key_Tab)
        compare(spy.count, 3)
        compare(win.aboutMode, 0)
        mouseClick(find("aboutRow"))
        compare(win.aboutMode, 1)
        compare(spy.count, 3)
        compare(findChild(find("aboutRow"), "trailing").name, "chevron-right")
        compare(findChild(find("shareRow"), "trailing").name, "external")
        compare(findChild(find("shareRow"), "trailing").x, 616 - 37)
        compare(findChild(find("shareRow"), "background").Accessible.name, "Share with a friend")
    }

    function test_long_link_title_ends_before_its_icon() {
        WindowTexts.select("ru")
        var row = find("shareRow")
        var title = findChild(row, "title")
        compare(title.x, 50)
        verify(title.x + title.width <= findChild(row, "trailing").x)
        page().width = 200
        tryVerify(function () { return title.truncated })
        verify(title.x + title.width <= findChild(row, "trailing").x)
        compare(title.lineCount, 1)
    }

    function test_hover_follows_the_card_corners() {
        var first = findChild(find("shareRow"), "background")
        var last = findChild(find("aboutRow"), "background")
        var middle = findChild(find("telegramRow"), "background")
        verify(first.roundTop && !first.roundBottom)
        verify(last.roundBottom && !last.roundTop)
        verify(!middle.roundTop && !middle.roundBottom)
        mouseMove(find("shareRow"), 100, 20)
        tryCompare(first, "color", win.withAlpha(win.pair("#F4F4EE", "#20221F"), 0.025))
        compare(middle.color, Qt.color("transparent"))
    }

    function test_windows_platform_sections() {
        win.windowsPlatform = true
        tryVerify(function () { return find("startupSection") !== null })
        compare(find("accountRowSlot").item, null)
        tryCompare(find("languageAppearanceRow"), "y", 0)
        var startup = find("startupSectionSlot")
        var home = find("homeScreenSectionSlot")
        verify(find("homeScreenSection") !== null)
        tryCompare(startup, "y", 73 + 16)
        tryCompare(home, "y", startup.y + startup.height + 16)
        tryCompare(find("moreSection"), "y", home.y + home.height + 16)
        compare(findChild(find("startupHeading"), "headingText").text, "STARTUP AND PROTECTION")
        compare(findChild(find("homeScreenHeading"), "headingText").text, "HOME SCREEN")
        compare(find("verticalBar").policy, ScrollBar.AlwaysOff)
        // the More card starts with the Logs row and its separator
        verify(find("logsRowSlot").item !== null)
        compare(find("logsSeparatorSlot").height, 1)
        compare(find("moreCard").height, find("logsRowSlot").height + 1 + 146)
        // without LTE the home card holds the orbit row alone
        compare(find("lteRowSlot").item, null)
        win.lteAvailableSettings = true
        verify(find("lteRowSlot").item !== null)
        compare(find("lteSeparatorSlot").height, 1)
        win.lteAvailableSettings = false
        compare(find("lteRowSlot").item, null)
        win.windowsPlatform = false
        compare(find("startupSectionSlot").item, null)
        verify(find("accountRow") !== null)
    }

    function test_windows_switches_change_nothing_data() {
        return [
            { tag: "launch", row: "launchAtSignInRow", signal: "launchAtSignInToggled", prop: "launchAtSignInEnabled" },
            { tag: "kill switch", row: "killSwitchRow", signal: "killSwitchToggled", prop: "killSwitchEnabled" },
            { tag: "orbit", row: "orbitRow", signal: "ignoredActionA", prop: "stateLoaded" },
            { tag: "logs section", row: "logsRowSlot", signal: "showLogsSectionToggled", prop: "showLogsSection" }
        ]
    }
    function test_windows_switches_change_nothing(data) {
        win.windowsPlatform = true
        tryVerify(function () { return find("startupSection") !== null })
        tryCompare(find("languageAppearanceRow"), "y", 0)
        wait(50)
        var row = find(data.row)
        if (row.item !== undefined && row.item !== null)
            row = row.item
        var before = win[data.prop]
        compare(row.checked, before)
        spyOn(data.signal)
        mouseClick(row, 20, row.height / 2)
        compare(spy.count, 1)
        compare(win[data.prop], before)
        compare(row.checked, before)
    }

    function test_kill_switch_warning_and_locks() {
        win.windowsPlatform = true
        tryVerify(function () { return find("killSwitchRow") !== null })
        var row = find("killSwitchRow")
        var h = row.height
        var card = find("startupCard").height
        win.killSwitchWarningShown = true
        compare(row.description, "Protection is inactive. Connect the VPN or turn off Kill Switch.")
        tryVerify(function () { return row.height > h })
        tryCompare(find("startupCard"), "height", card + (row.height - h))
        win.killSwitchWarningShown = false
        tryCompare(row, "height", h)
        win.killSwitchLocked = true
        spyOn("killSwitchToggled")
        mouseClick(row, 20, row.height / 2)
        compare(spy.count, 0)
        spy2.clear()
        spy2.target = win
        spy2.signalName = "launchAtSignInToggled"
        mouseClick(find("launchAtSignInRow"), 20, 24)
        compare(spy2.count, 1)
    }

    function test_overlay_scroll_bar() {
        win.windowsPlatform = true
        win.lteAvailableSettings = true
        win.killSwitchWarningShown = true
        win.height = 300
        tryVerify(function () { return page().verticalScrollRange > 0 })
        var bar = find("overlayScrollBar")
        verify(bar !== null)
        var strip = findChild(bar, "strip")
        compare(strip.x, 640 - 16)
        compare(strip.y, 4)
        compare(bar.trackLength, page().visibleHeight - 8)
        var thumb = findChild(bar, "thumb")
        compare(thumb.width, 3)
        // dragging the thumb by its whole travel scrolls the whole range
        var scroll = find("settingsScroll")
        mousePress(strip, 8, 10)
        mouseMove(strip, 8, 10 + bar.thumbTravel / 2)
        mouseMove(strip, 8, 10 + bar.thumbTravel + 50)
        mouseRelease(strip, 8, 10 + bar.thumbTravel + 50)
        compare(scroll.contentY, page().verticalScrollRange)
        // growing the window until everything fits removes the bar
        win.height = 1400
        tryVerify(function () { return find("overlayScrollBar") === null })
        compare(page().verticalScrollRange, 0)
    }

    function test_update_row() {
        compare(find("updateRowSlot").item, null)
        win.updateAvailable = true
        var row = find("updateRow")
        verify(row !== null)
        tryCompare(find("updateRowSlot"), "y", 48 + 16)
        tryCompare(find("languageAppearanceRow"), "y", 48 + 16 + 60 + 16)
        tryCompare(win, "updateReveal", 1)
        compare(row.opacity, 1)
        compare(findChild(row, "updateBanner").title, "App update")
        spyOn("updateClicked")
        findChild(row, "updateBanner").updateClicked()
        compare(spy.count, 1)
        win.updateAvailable = false
        compare(find("updateRowSlot").item, null)
        tryCompare(find("languageAppearanceRow"), "y", 48 + 16)
    }

    function test_fresh_page_per_visit() {
        var scroll = find("settingsScroll")
        win.height = 300
        tryVerify(function () { return scroll.contentHeight > scroll.height })
        scroll.contentY = 50
        win.currentPage = 0
        tryVerify(function () { return page() === null })
        win.currentPage = 3
        tryVerify(function () { return page() !== null })
        compare(find("settingsScroll").contentY, 0)
    }
}
