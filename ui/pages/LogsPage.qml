import QtQuick
import Zarnik

// Page 5: Create report, the five category tabs, Copy and Clear, and the entry list.
Item {
    id: page
    objectName: "LogsPage"
    // the MainWindow root: the page reads its properties and raises its callbacks
    required property MainWindow win

    // Inputs bound one way to the window's properties of the same names.
    readonly property var logRows: win.logRows
    readonly property int logsRevision: win.logsRevision
    readonly property int logsCategory: win.logsCategory
    readonly property bool logsHasEntries: !win.logsEmpty
    readonly property bool reportBusy: win.reportBusy

    property bool logsCopied: false
    property bool logsCleared: false

    // The view is as tall as the window gives its pages, less the 20 px bottom margin.
    readonly property real viewWidth: width
    readonly property real viewHeight: Math.max(height - 20, 0)

    // Tabs: at least their minimum width, plus an equal share of what is left.
    readonly property var tabIds: ["general", "", "tunnel", "subscription", "updates"]
    // The proxy engine's name, the same in every language.
    readonly property string engineTabLabel: "Core"
    readonly property var tabMinimums: [92, 58, 92, 92, 112]
    readonly property real tabShare: Math.max((viewWidth - 446 - 24) / 5, 0)
    // What each label needs whole (12 px each side): a tab whose share is less keeps that width
    // and the others share what is left, so no label elides where the row has room for all.
    readonly property var tabNeeds: {
        var out = [0, 0, 0, 0, 0]
        for (var i = 0; i < 5; ++i)
            out[i] = Math.ceil(tabMetrics.advanceWidth(tabLabel(i))) + 24
        return out
    }
    readonly property var tabWidths: {
        var held = [false, false, false, false, false]
        var share = tabShare
        for (var round = 0; round < 5; ++round) {
            var rest = viewWidth - 24
            var free = 0
            var changed = false
            for (var i = 0; i < 5; ++i) {
                if (!held[i] && tabNeeds[i] > tabMinimums[i] + share) {
                    held[i] = true
                    changed = true
                }
                if (held[i])
                    rest -= tabNeeds[i]
                else {
                    rest -= tabMinimums[i]
                    ++free
                }
            }
            if (!changed)
                break
            share = free > 0 ? Math.max(rest / free, 0) : 0
        }
        var out = [0, 0, 0, 0, 0]
        for (var k = 0; k < 5; ++k)
            out[k] = held[k] ? tabNeeds[k] : tabMinimums[k] + share
        return out
    }
    function tabLabel(i) { return i === 1 ? engineTabLabel : WindowTexts.t(tabIds[i]) }
    function tabX(i) {
        var x = 0
        for (var k = 0; k < i; ++k)
            x += tabWidths[k] + 6
        return x
    }
    FontMetrics {
        id: tabMetrics
        font.pixelSize: 14
        font.weight: 600
    }

    function categorySelected(index) { win.logsCategory = index }
    function clearLogsClicked() { win.clearLogsClicked() }
    function saveReportClicked() { win.saveReportClicked() }
    function buildReportText() {
        win.reportText = ""
        win.buildReportText()
        return win.reportText
    }

    function copyAllLogs() {
        var text = buildReportText()
        if (text === "")
            return
        clipboardInput.text = text
        TextInputOps.selectAll(clipboardInput)
        clipboardInput.copy()
        clipboardInput.text = ""
        logsCopied = true
    }
    function clearLogs() {
        logsCleared = true
        clearLogsClicked()
    }

    Flash {
        objectName: "copiedFlash"
        up: page.logsCopied
        onFell: page.logsCopied = false
    }
    Flash {
        objectName: "clearedFlash"
        up: page.logsCleared
        onFell: page.logsCleared = false
    }

    Item {
        objectName: "clipboardBox"
        width: 0
        height: 0
        clip: true
        TextEdit {
            id: clipboardInput
            objectName: "clipboardInput"
            width: page.viewWidth
            height: page.viewHeight
            textFormat: TextEdit.PlainText
            readOnly: true
            Accessible.ignored: true
        }
    }

    LogsActionButton {
        objectName: "createReportButton"
        win: page.win
        x: 0
        y: 0
        width: page.viewWidth
        text: page.reportBusy ? WindowTexts.t("creating_report") : WindowTexts.t("create_report")
        accessibleLabel: WindowTexts.t("save_a_report_from_all_log")
        icon: page.reportBusy ? "report" : ""
        primary: true
        actionEnabled: !page.reportBusy
        busy: page.reportBusy
        done: false
        onClicked: page.saveReportClicked()
    }

    Item {
        objectName: "tabRow"
        y: 56
        width: page.viewWidth
        height: 36
        Repeater {
            objectName: "tabs"
            model: 5
            LogCategoryTab {
                required property int index
                win: page.win
                tabIndex: index
                x: page.tabX(index)
                width: page.tabWidths[index]
                label: page.tabLabel(index)
                currentCategory: page.logsCategory
                onActivated: function (i) { page.categorySelected(i) }
            }
        }
    }

    LogsActionButton {
        objectName: "copyButton"
        win: page.win
        x: 0
        y: 104
        width: (page.viewWidth - 10) / 2
        text: page.logsCopied ? WindowTexts.t("logs_copied") : WindowTexts.t("copy")
        accessibleLabel: page.logsCopied ? WindowTexts.t("logs_copied") : WindowTexts.t("copy_all_logs")
        icon: "copy"
        primary: false
        actionEnabled: page.logsHasEntries
        busy: false
        done: page.logsCopied
        tone: "success"
        onClicked: page.copyAllLogs()
    }
    LogsActionButton {
        objectName: "clearButton"
        win: page.win
        x: (page.viewWidth - 10) / 2 + 10
        y: 104
        width: (page.viewWidth - 10) / 2
        text: page.logsCleared ? WindowTexts.t("logs_cleared") : WindowTexts.t("clear")
        accessibleLabel: page.logsCleared ? WindowTexts.t("logs_cleared") : WindowTexts.t("clear_logs")
        icon: "clear"
        primary: false
        actionEnabled: page.logsHasEntries
        busy: false
        done: page.logsCleared
        tone: "danger"
        onClicked: page.clearLogs()
    }

    LogEntryList {
        objectName: "entryList"
        win: page.win
        x: 0
        y: 164
        width: page.viewWidth
        height: Math.max(page.viewHeight - 164, 0)
        rows: page.logRows
        revision: page.logsRevision
        category: page.logsCategory
    }
}
