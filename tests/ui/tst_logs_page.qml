import QtQuick
import QtTest
import Zarnik
import ZarnikTest

TestCase {
    id: tc
    name: "LogsPage"
    when: windowShown

    property var win: null
    property string reportToGive: "Zarnik VPN diagnostics\nline one\nline two\n"

    function makeWindow() {
        var c = Qt.createComponent("qrc:/qt/qml/Zarnik/MainWindow.qml")
        compare(c.status, Component.Ready, c.errorString())
        var o = c.createObject(null, { width: 1050, height: 780, visible: true })
        verify(o !== null)
        return o
    }
    // The core's handler of buildReportText writes the text into reportText.
    function giveReport() { win.reportText = tc.reportToGive }
    function init() {
        WindowTexts.select("en")
        win = makeWindow()
        win.signedIn = true
        win.buildReportText.connect(giveReport)
        rows.clear()
        win.currentPage = 5
        win.requestActivate()
        tryVerify(function () { return win.active })
        tryVerify(function () { return page() !== null })
    }
    function cleanup() {
        TestClock.release()
        WindowTexts.select("en")
        win.destroy()
        win = null
        wait(0)
    }
    function page() { return findChild(win.contentItem, "LogsPage") }
    function find(name) { return findChild(page(), name) }
    function spyOn(signalName) {
        spy.clear()
        spy.target = win
        spy.signalName = signalName
        return spy
    }
    function entry(level, text) {
        return { entryCategory: "app", entryLevel: level, entryText: "2024-03-05 07:08:09.045 UTC [" + level + "] [app] " + text }
    }
    function fill(n) {
        for (var i = 0; i < n; ++i)
            rows.append(entry("info", "event n=" + i))
        win.logRows = rows
        win.logsEmpty = false
        win.logsRevision = win.logsRevision + 1
    }
    function tab(i) { return find("tabs").itemAt(i) }
    function listRow(i) { return find("logRowsRepeater").itemAt(i) }

    SignalSpy { id: spy }
    ListModel { id: rows }
    TextEdit { id: pasteTarget; visible: false; textFormat: TextEdit.PlainText }

    function test_layout() {
        var w = 640
        compare(page().width, w)
        compare(find("createReportButton").width, w)
        compare(find("createReportButton").height, 44)
        compare(find("tabRow").y, 56)
        compare(find("copyButton").y, 104)
        compare(find("copyButton").width, (w - 10) / 2)
        compare(find("clearButton").x, (w - 10) / 2 + 10)
        var list = find("entryList")
        compare(list.y, 164)
        compare(list.height, 780 - 98 - 20 - 164)
        compare(find("listArea").x, 14)
        compare(find("listArea").width, w - 28)
        // tabs: minimum widths 92, 58, 92, 92, 112 plus equal shares, 6 px apart
        var share = (w - 446 - 24) / 5
        var x = 0
        var mins = [92, 58, 92, 92, 112]
        for (var i = 0; i < 5; ++i) {
            compare(tab(i).x, x)
            compare(tab(i).width, mins[i] + share)
            compare(tab(i).height, 36)
            x += mins[i] + share + 6
        }
        compare(findChild(tab(0), "tabLabel").text, "General")
        compare(findChild(tab(1), "tabLabel").text, "Core")
        compare(findChild(tab(4), "tabLabel").text, "Updates")
    }

    function test_narrow_window_keeps_tab_minimums() {
        win.width = 750
        tryCompare(page(), "width", 750 - 218)
        var mins = [92, 58, 92, 92, 112]
        for (var i = 0; i < 5; ++i)
            verify(tab(i).width >= mins[i])
        compare(find("copyButton").width, find("clearButton").width)
    }

    function test_empty_journal_disables_copy_and_clear() {
        win.logsEmpty = true
        spyOn("clearLogsClicked")
        var copy = find("copyButton")
        var clear = find("clearButton")
        compare(copy.opacity, 0.45)
        compare(clear.opacity, 0.45)
        mouseClick(copy)
        mouseClick(clear)
        findChild(copy, "body").Accessible.pressAction()
        compare(spy.count, 0)
        compare(page().logsCopied, false)
        compare(page().logsCleared, false)
        verify(!findChild(copy, "focusArea").activeFocus)
        // the empty list shows only its notice
        var notice = find("emptyState")
        verify(notice !== null)
        compare(notice.text, "No events in this category yet.\nNew entries will appear here.")
        compare(notice.width, find("listArea").width - 24)
        compare(notice.color, win.pair("#B0B3B8", "#65695F"))
    }

    function test_copy_puts_the_report_on_the_clipboard() {
        fill(2)
        var copy = find("copyButton")
        compare(copy.opacity, 1)
        mouseClick(copy)
        compare(page().logsCopied, true)
        compare(findChild(copy, "label").text, "Copied")
        compare(findChild(findChild(copy, "body"), "label").text, "Copied")
        compare(findChild(copy, "body").Accessible.name, "Copied")
        pasteTarget.text = ""
        pasteTarget.paste()
        compare(pasteTarget.text, tc.reportToGive)
        // the view keeps no copy of the report
        compare(find("clipboardInput").text, "")
        tryVerify(function () { return findChild(copy, "doneMark") !== null })
        tryCompare(copy, "doneProgress", 1, 1000)
        compare(findChild(findChild(copy, "body"), "label").color, win.pair("#DDF5E8", "#23513C"))
        // copying again within 2 s writes again but does not prolong the feedback
        wait(1000)
        tc.reportToGive = "second report\n"
        mouseClick(copy)
        pasteTarget.text = ""
        pasteTarget.paste()
        compare(pasteTarget.text, "second report\n")
        tryCompare(page(), "logsCopied", false, 1500)
        compare(findChild(copy, "label").text, "Copy")
        tryCompare(copy, "doneProgress", 0, 1000)
        tryVerify(function () { return findChild(copy, "doneMark") === null })
        tc.reportToGive = "Zarnik VPN diagnostics\nline one\nline two\n"
    }

    function test_empty_report_copies_nothing() {
        fill(1)
        tc.reportToGive = ""
        pasteTarget.text = "before"
        mouseClick(find("copyButton"))
        compare(page().logsCopied, false)
        tc.reportToGive = "Zarnik VPN diagnostics\nline one\nline two\n"
    }

    function test_clear() {
        fill(3)
        spyOn("clearLogsClicked")
        var clear = find("clearButton")
        mouseClick(clear)
        compare(spy.count, 1)
        compare(page().logsCleared, true)
        compare(findChild(clear, "label").text, "Cleared")
        // the core answers: no rows, the journal empty
        rows.clear()
        win.logsEmpty = true
        compare(clear.opacity, 1)  // feedback keeps it opaque
        verify(find("emptyState") !== null)
        compare(find("copyButton").opacity, 0.45)
        tryCompare(page(), "logsCleared", false, 3000)
        tryCompare(clear, "opacity", 0.45, 1000)
    }

    function test_create_report() {
        spyOn("saveReportClicked")
        var b = find("createReportButton")
        compare(findChild(b, "label").text, "Create report")
        compare(findChild(b, "label").x, 12)
        compare(findChild(b, "label").horizontalAlignment, Text.AlignHCenter)
        compare(findChild(b, "buttonIcon"), null)
        compare(findChild(b, "body").Accessible.name, "Save a report from all log categories")
        mouseClick(b)
        compare(spy.count, 1)
        win.reportBusy = true
        compare(findChild(b, "label").text, "Creating report…")
        compare(findChild(b, "label").x, 50)
        var icon = findChild(b, "buttonIcon")
        verify(icon !== null)
        compare(findChild(icon, "iconImage").color, Qt.color("#FFFFFF"))
        verify(findChild(b, "spinner").running)
        TestClock.take()
        TestClock.advance(0)
        var start = b.spinnerAngle
        TestClock.advance(80)
        fuzzyCompare(b.spinnerAngle - start, 30, 1e-6)
        TestClock.release()
        mouseClick(b)
        compare(spy.count, 1)
        win.reportBusy = false
        tryVerify(function () { return findChild(b, "buttonIcon") === null })
        mouseClick(b)
        compare(spy.count, 2)
    }

    function test_tabs() {
        spyOn("logsCategorySelected")
        var selected = findChild(tab(2), "tabBody")
        mouseClick(tab(2))
        compare(win.logsCategory, 2)
        compare(spy.count, 1)
        compare(selected.color, win.pair("#292E46", "#E6E9FC"))
        compare(findChild(tab(2), "tabLabel").color, win.pair("#A6B1FF", "#3049E8"))
        compare(findChild(tab(0), "tabBody").color, win.pair("#222325", "#FAFAF6"))
        // the selected tab again: no change, nothing raised
        mouseClick(tab(2))
        compare(spy.count, 1)
        // keys after a click, modifiers included; other keys pass
        mouseClick(tab(3))
        keyClick(Qt.Key_A)
        compare(win.logsCategory, 3)
        findChild(tab(1), "focusArea").forceActiveFocus()
        keyClick(Qt.Key_Return, Qt.ShiftModifier)
        compare(win.logsCategory, 1)
        findChild(tab(4), "tabBody").Accessible.pressAction()
        compare(win.logsCategory, 4)
        // the selection follows the window property
        win.logsCategory = 0
        compare(findChild(tab(0), "tabBody").color, win.pair("#292E46", "#E6E9FC"))
    }

    function test_rows_and_colours() {
        rows.append(entry("error", "bad"))
        rows.append(entry("debug", "chatty"))
        rows.append(entry("ERROR", "loud"))
        rows.append(entry("warning", "odd"))
        rows.append(entry("info", "fine"))
        win.logRows = rows
        compare(find("emptyStateSlot").item, null)
        compare(find("logRowsRepeater").count, 5)
        compare(listRow(0).color, win.pair("#FFA38D", "#AF3527"))
        compare(listRow(1).color, win.pair("#B0B3B8", "#65695F"))
        for (var i = 2; i < 5; ++i)
            compare(listRow(i).color, win.pair("#F4F4EE", "#20221F"))
        compare(listRow(0).text, "2024-03-05 07:08:09.045 UTC [error] [app] bad")
        compare(listRow(0).width, find("listArea").width - 24)
        compare(listRow(0).readOnly, true)
        compare(listRow(0).font.pixelSize, 13)
        compare(listRow(0).Accessible.name, "Log entry")
        tryCompare(listRow(1), "y", listRow(0).height + 12)
        // an unchanged row keeps its element when another row changes
        var first = listRow(0)
        rows.setProperty(4, "entryText", "changed")
        compare(listRow(0), first)
        compare(listRow(4).text, "changed")
    }

    function test_ctrl_a_ctrl_c_copies_one_row() {
        fill(2)
        var r = listRow(1)
        mouseClick(r, 5, 5)
        verify(r.activeFocus)
        keyClick(Qt.Key_A)
        keyClick(Qt.Key_C)
        compare(r.selectedText, "")
        compare(r.text, entry("info", "event n=1").entryText)
        keyClick(Qt.Key_A, Qt.ControlModifier)
        compare(r.selectedText, r.text)
        keyClick(Qt.Key_C, Qt.ControlModifier)
        pasteTarget.text = ""
        pasteTarget.paste()
        compare(pasteTarget.text, r.text)
    }

    function test_follows_the_end() {
        var area = find("listArea")
        fill(60)
        tryVerify(function () { return area.contentHeight > area.height + 500 })
        tryCompare(area, "contentY", area.contentHeight - area.height, 1000)
        // new rows while at the end: the view moves with them
        var before = area.contentHeight
        fill(5)
        tryVerify(function () { return area.contentHeight > before })
        tryCompare(area, "contentY", area.contentHeight - area.height, 1000)
        // scrolled up by more than 24 px: new rows leave the view where it is
        area.contentY = area.contentHeight - area.height - 200
        var y = area.contentY
        before = area.contentHeight
        fill(5)
        tryVerify(function () { return area.contentHeight > before })
        wait(100)
        compare(area.contentY, y)
        // within 24 px of the end again: it follows
        area.contentY = area.contentHeight - area.height - 10
        before = area.contentHeight
        fill(3)
        tryVerify(function () { return area.contentHeight > before })
        tryCompare(area, "contentY", area.contentHeight - area.height, 1000)
        // a tab switch jumps to the end even after scrolling up
        area.contentY = 0
        win.logsCategory = 2
        tryCompare(area, "contentY", area.contentHeight - area.height, 1000)
    }

    function test_short_list_stays_at_top() {
        fill(2)
        wait(100)
        compare(find("listArea").contentY, 0)
    }

    function test_fresh_view_each_visit() {
        fill(3)
        mouseClick(find("copyButton"))
        compare(page().logsCopied, true)
        win.currentPage = 3
        tryVerify(function () { return page() === null })
        win.currentPage = 5
        tryVerify(function () { return page() !== null })
        compare(page().logsCopied, false)
        compare(findChild(find("copyButton"), "label").text, "Copy")
        // the rows stayed in the window model and show at once
        compare(find("logRowsRepeater").count, 3)
    }

    function test_russian_labels() {
        WindowTexts.select("ru")
        compare(findChild(find("createReportButton"), "label").text, "Сформировать отчёт")
        compare(findChild(find("copyButton"), "label").text, "Копировать")
        compare(findChild(find("clearButton"), "label").text, "Очистить")
        compare(findChild(find("copyButton"), "body").Accessible.name, "Копировать весь журнал")
        compare(findChild(find("createReportButton"), "body").Accessible.name, "Сохранить отчёт по всем разделам журналов")
        compare(findChild(tab(1), "tabLabel").text, "Core")
        win.reportBusy = true
        compare(findChild(find("createReportButton"), "label").text, "Формируем отчёт…")
    }
}
