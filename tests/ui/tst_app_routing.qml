import QtQuick
import QtTest
import Zarnik

// The application routing page and the process picker in the real window, with the apps flag
// set (this platform leaves it clear).
TestCase {
    id: tc
    name: "AppRouting"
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
        win.appsPageAvailable = true
        win.appRows = appModel
        win.processRows = processModel
        appModel.clear()
        processModel.clear()
        win.requestActivate()
        tryVerify(function () { return win.active })
    }
    function cleanup() {
        win.destroy()
        win = null
        wait(0)
    }
    function find(name, parentItem) { return findChild(parentItem || win.contentItem, name) }
    function openPage() {
        win.currentPage = 4
        tryVerify(function () { return find("AppRoutingPage") !== null })
        return find("AppRoutingPage")
    }
    function openPicker() {
        win.processPickerOpen = true
        tryVerify(function () { return find("ProcessPickerPage") !== null })
        return find("ProcessPickerPage")
    }
    function children(parentItem, name) {
        var out = []
        for (var i = 0; i < parentItem.children.length; ++i)
            if (parentItem.children[i].objectName === name) out.push(parentItem.children[i])
        return out
    }

    ListModel { id: appModel }
    // The rows of the core's process model; "" is a row without an icon of its own (a ListModel
    // makes no role of a null value).
    ListModel { id: processModel }
    SignalSpy { id: spy }

    function test_page_exists_only_with_the_flag() {
        win.appsPageAvailable = false
        win.currentPage = 4
        wait(0)
        compare(find("AppRoutingPage"), null)
        win.appsPageAvailable = true
        tryVerify(function () { return find("AppRoutingPage") !== null })
    }

    function test_sections_by_mode_data() {
        return [
            { tag: "system", wp: false, mode: 0, tabs: true, add: true, empty: "Add an app to set a separate connection rule for it." },
            { tag: "exclude", wp: false, mode: 1, tabs: false, add: true, empty: "Add an app to set a separate connection rule for it." },
            { tag: "include", wp: false, mode: 2, tabs: false, add: true, empty: "The list is empty. Apps connect directly until you add one to use the VPN." },
            { tag: "windows system", wp: true, mode: 0, tabs: false, add: false, empty: "" },
            { tag: "windows include", wp: true, mode: 2, tabs: false, add: true, empty: "The list is empty. Apps connect directly until you add one to use the VPN." }
        ]
    }
    function test_sections_by_mode(data) {
        win.windowsPlatform = data.wp
        win.routingMode = data.mode
        var p = openPage()
        compare(find("appListTabsSlot", p).active, data.tabs)
        compare(find("addAppSlot", p).active, data.add)
        compare(find("appListHeaderSlot", p).active, data.add)
        var empty = find("AppListEmptyText", p)
        if (data.empty === "") {
            tryVerify(function () { return find("emptyTextSlot", p).item === null })
        } else {
            verify(empty !== null)
            compare(empty.text, data.empty)
        }
        // three cards, the one of the mode selected
        var col = find("routingColumn", p)
        var cards = children(col, "RoutingModeCard")
        compare(cards.length, 3)
        for (var i = 0; i < 3; ++i)
            compare(find("selectionDotSlot", cards[i]).item !== null, i === data.mode)
    }

    function test_layout_and_cards() {
        var p = openPage()
        compare(p.width, win.pageColumnWidth)
        var col = find("routingColumn", p)
        compare(col.width, p.contentWidth - 24)
        var cards = children(col, "RoutingModeCard")
        var title = find("routingTitle", p)
        compare(title.height, 26)
        tryCompare(cards[0], "y", 26 + 12)
        verify(cards[0].height >= 92)
        compare(find("cardFace", cards[1]).width, p.contentWidth - 24)
        compare(find("modeTitle", cards[1]).x, 52)
        compare(find("modeDescription", cards[1]).y, 16 + find("modeTitle", cards[1]).height + 7)
        // the selected card's label says so
        win.routingMode = 1
        compare(find("cardFace", cards[1]).Accessible.name, "Bypass VPN for selected apps, selected")
        compare(find("cardFace", cards[1]).color, win.pair("#292E46", "#E6E9FC"))
        // outside 0..2 nothing is selected
        win.routingMode = 5
        for (var i = 0; i < 3; ++i)
            compare(find("selectionDotSlot", cards[i]).item, null)
    }

    function test_card_click_and_busy() {
        var p = openPage()
        var cards = children(find("routingColumn", p), "RoutingModeCard")
        spy.target = win
        spy.signalName = "routingModeSelected"
        spy.clear()
        mouseClick(find("cardFace", cards[2]))
        compare(spy.count, 1)
        compare(spy.signalArguments[0][0], 2)
        // the selected card raises too; the core ignores it
        mouseClick(find("cardFace", cards[0]))
        compare(spy.count, 2)
        win.routingBusy = true
        compare(find("dimmingLayer", cards[0]).opacity, 0.55)
        mouseClick(find("cardFace", cards[2]))
        cards[2].choose()
        compare(spy.count, 2)
        var add = find("AddAppButton", p)
        compare(add.opacity, 0.45)
    }

    function test_tabs_and_header() {
        win.routingMode = 0
        win.appListKind = 1
        var p = openPage()
        var t1 = find("appListTab1", p)
        var t2 = find("appListTab2", p)
        verify(t1 !== null && t2 !== null)
        compare(t1.height, 42)
        compare(t1.selected, true)
        compare(t2.selected, false)
        tryCompare(t2, "x", t1.width + 8)
        compare(find("AppListHeader", p).text, "Apps bypassing VPN")
        spy.target = win
        spy.signalName = "appListSelected"
        spy.clear()
        mouseClick(t2)
        compare(spy.count, 1)
        compare(spy.signalArguments[0][0], 2)
        win.appListKind = 2
        compare(t2.selected, true)
        compare(find("AppListHeader", p).text, "Apps using VPN")
        win.appListKind = 3
        compare(t1.selected || t2.selected, false)
        compare(find("AppListHeader", p).text, "Apps bypassing VPN")
        WindowTexts.select("ru")
        tryVerify(function () { var t = find("appListTab1", p); return t !== null && t.label === "Список без VPN" })
    }

    function test_rows_and_remove() {
        var p = openPage()
        appModel.append({ name: "Browser", path: "C:\\B\\browser.exe" })
        appModel.append({ name: "", path: "C:\\x.exe" })
        tryVerify(function () { return find("emptyTextSlot", p).item === null })
        var rows = children(find("routingColumn", p), "RoutedAppRow")
        compare(rows.length, 2)
        compare(rows[0].height, 76)
        compare(find("appName", rows[0]).text, "Browser")
        compare(find("appPath", rows[0]).textFormat, Text.PlainText)
        var remove = find("removeButton", rows[0])
        tryVerify(function () { return rows[1].y > rows[0].y && rows[0].y > 0 })
        compare(remove.x, rows[0].width - 54)
        compare(remove.y, 18)
        compare(remove.accessibleLabel, "Remove Browser from the list: C:\\B\\browser.exe")
        compare(find("removeButton", rows[1]).accessibleLabel, "Remove  from the list: C:\\x.exe")
        spy.target = win
        spy.signalName = "appRemoveClicked"
        spy.clear()
        mouseClick(remove)
        compare(spy.count, 1)
        compare(spy.signalArguments[0][0], "C:\\B\\browser.exe")
        win.routingBusy = true
        mouseClick(remove)
        compare(spy.count, 1)
        // the reconnect notice sits after the header and before the rows
        win.routingBusy = false
        win.routingReconnectNeeded = true
        var notice = null
        tryVerify(function () { notice = find("ReconnectNotice", p); return notice !== null })
        compare(notice.text, "Reconnect the VPN to apply your changes.")
        tryVerify(function () { return notice.parent.y > find("appListHeaderSlot", p).y && notice.parent.y < rows[0].y })
    }

    function test_windows_overlay_scroll_bar() {
        win.windowsPlatform = true
        win.routingMode = 1
        var p = openPage()
        for (var i = 0; i < 30; ++i)
            appModel.append({ name: "App " + i, path: "C:\\a" + i + ".exe" })
        tryVerify(function () { return p.maxScroll > 0 })
        tryVerify(function () { return find("OverlayScrollBar", p) !== null })
        appModel.clear()
        tryVerify(function () { return find("OverlayScrollBar", p) === null })
    }

    // ---- the process picker ----------------------------------------------------------------

    function test_picker_layout_and_focus() {
        var p = openPicker()
        compare(p.width, 536)
        var searchField = find("processSearch", p)
        verify(searchField.input.activeFocus)
        compare(searchField.height, 50)
        var refresh = find("refreshProcessesButton", p)
        compare(refresh.width, 50)
        compare(refresh.x, 536 - 50)
        compare(find("ProcessRefreshIcon", p).x, 14)
        var exe = find("chooseExecutableButton", p)
        compare(exe.height, 48)
        compare(exe.width, 536)
        compare(exe.label, "Choose an .exe file…")
        compare(find("subPageHost").titleId, "running_processes")
    }

    // The reconnect notice comes and goes with the core's flag while the picker stays open,
    // between the list and the executable button at the picker's content width; the list gives
    // up its height. The flag alone decides: not the platform.
    function test_picker_reconnect_notice_data() {
        return [
            { tag: "wide window", width: 1050, windows: false, noticeWidth: 536, lines: 1 },
            { tag: "narrow window", width: 500, windows: false, noticeWidth: 428, lines: 1 },
            { tag: "too narrow for one line", width: 320, windows: false, noticeWidth: 248, lines: 2 },
            { tag: "windows form", width: 1050, windows: true, noticeWidth: 536, lines: 1 }
        ]
    }
    function test_picker_reconnect_notice(data) {
        win.width = data.width
        win.windowsPlatform = data.windows
        var p = openPicker()
        var slot = find("pickerReconnectSlot", p)
        var listArea = find("processListArea", p)
        var exe = find("chooseExecutableButton", p)
        compare(find("ReconnectNotice", p), null)
        compare(slot.active, false)
        tryVerify(function () { return exe.y + exe.height === p.height })
        var listHeight = listArea.height
        compare(listHeight, p.height - 50 - 48 - 2 * 12)

        win.routingReconnectNeeded = true
        var notice = null
        tryVerify(function () { notice = find("ReconnectNotice", p); return notice !== null })
        compare(find("ProcessPickerPage"), p)
        compare(p.contentWidth, data.noticeWidth)
        // once the column has laid it out
        tryCompare(notice, "width", data.noticeWidth)
        tryCompare(notice, "lineCount", data.lines)
        compare(notice.text, "Reconnect the VPN to apply your changes.")
        compare(notice.textFormat, Text.PlainText)
        compare(notice.color, win.pair("#A6B1FF", "#3049E8"))
        compare(notice.Accessible.name, notice.text)
        tryVerify(function () { return slot.height === Math.ceil(notice.implicitHeight) })
        tryVerify(function () { return listArea.height === listHeight - slot.height - 12 })
        compare(slot.y, listArea.y + listArea.height + 12)
        compare(exe.y, slot.y + slot.height + 12)
        compare(exe.y + exe.height, p.height)

        win.routingReconnectNeeded = false
        tryVerify(function () { return find("ReconnectNotice", p) === null })
        compare(find("ProcessPickerPage"), p)
        tryVerify(function () { return listArea.height === listHeight })
        compare(exe.y + exe.height, p.height)
    }

    function test_picker_state_text_data() {
        return [
            { tag: "loading", loading: true, search: "abc", notice: "", text: "Loading processes…" },
            { tag: "no results", loading: false, search: "abc", notice: "", text: "No results found" },
            { tag: "nothing", loading: false, search: "", notice: "", text: "No processes available" },
            { tag: "notice hides it", loading: true, search: "", notice: "The process list is available on Windows.", text: "" }
        ]
    }
    function test_picker_state_text(data) {
        var p = openPicker()
        win.processesLoading = data.loading
        win.processSearchText = data.search
        win.processPickerNotice = data.notice
        var t = find("ProcessListStateText", p)
        if (data.text === "") {
            tryVerify(function () { return find("listStateSlot", p).item === null })
            var n = find("ProcessPickerNotice", p)
            verify(n !== null)
            compare(n.color, win.pair("#FFA38D", "#AF3527"))
        } else {
            verify(t !== null)
            compare(t.text, data.text)
        }
    }

    function test_picker_buttons_and_spinner() {
        var p = openPicker()
        var refresh = find("refreshProcessesButton", p)
        var exe = find("chooseExecutableButton", p)
        spy.target = win
        spy.signalName = "refreshProcessesClicked"
        spy.clear()
        mouseClick(refresh)
        compare(spy.count, 1)
        win.processesLoading = true
        mouseClick(refresh)
        compare(spy.count, 1)
        compare(refresh.opacity, 1)
        var drawing = find("refreshDrawing", p)
        tryVerify(function () { return drawing.rotation > 0 })
        win.processesLoading = false
        compare(drawing.rotation, 0)
        win.routingBusy = true
        compare(exe.opacity, 0.45)
        spy.signalName = "chooseExecutableClicked"
        spy.clear()
        mouseClick(exe)
        compare(spy.count, 0)
        win.routingBusy = false
        mouseClick(exe)
        compare(spy.count, 1)
    }

    function test_picker_rows() {
        var p = openPicker()
        processModel.append({ icon: "", name: "", path: "", heading: "Applications", listed: false })
        processModel.append({ icon: "", name: "Browser", path: "C:\\B\\browser.exe", heading: "", listed: true })
        processModel.append({ icon: "", name: "Editor", path: "C:\\E\\editor.exe", heading: "", listed: false })
        var list = find("processList", p)
        tryVerify(function () { return list.count === 3 && list.itemAtIndex(2) !== null })
        compare(list.itemAtIndex(0).height, 32)
        compare(list.itemAtIndex(1).height, 66)
        compare(list.itemAtIndex(1).y, 32)
        verify(find("ProcessGroupHeading", list.itemAtIndex(0)) !== null)
        compare(find("ProcessRow", list.itemAtIndex(0)), null)
        var listedRow = list.itemAtIndex(1)
        var card = find("processCard", listedRow)
        compare(card.x, 8)
        compare(card.width, 536 - 16)
        compare(card.height, 60)
        compare(card.color, win.pair("#292E46", "#E6E9FC"))
        verify(find("ProcessRowCheckMark", listedRow) !== null)
        compare(find("ProcessRowPlusIcon", listedRow), null)
        verify(find("ProcessRowPlusIcon", list.itemAtIndex(2)) !== null)
        compare(card.Accessible.name, "Browser, C:\\B\\browser.exe")
        verify(find("builtInIcon", listedRow).visible)
        spy.target = win
        spy.signalName = "processChosen"
        spy.clear()
        mouseClick(find("processCard", list.itemAtIndex(2)))
        compare(spy.count, 1)
        compare(spy.signalArguments[0][0], "C:\\E\\editor.exe")
        win.routingBusy = true
        mouseClick(find("processCard", list.itemAtIndex(2)))
        compare(spy.count, 1)
    }

    function test_tooltip_waits_and_closes() {
        var p = openPicker()
        var longPath = "C:\\" + "VeryLongFolderName\\".repeat(40) + "app.exe"
        processModel.append({ icon: "", name: "App", path: longPath, heading: "", listed: false })
        var list = find("processList", p)
        tryVerify(function () { return list.itemAtIndex(0) !== null })
        var row = find("ProcessRow", list.itemAtIndex(0))
        var card = find("processCard", row)
        mouseMove(card, 90, 20)
        mouseMove(card, 100, 21)
        tryVerify(function () { return find("tooltipTrigger", row).containsMouse })
        wait(200)
        // not yet: the delay is 500 ms
        var popup = null
        for (var i = 0; i < card.children.length; ++i) if (card.children[i].objectName === "ProcessPathTooltip") popup = card.children[i]
        if (popup === null) popup = findChild(card, "ProcessPathTooltip")
        verify(popup !== null)
        compare(popup.visible, false)
        tryCompare(popup, "visible", true, 2000)
        compare(popup.width, 456)
        // the path of another row closes it
        processModel.setProperty(0, "path", "C:\\short.exe")
        tryCompare(popup, "visible", false)
    }
}
