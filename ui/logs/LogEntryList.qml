import QtQuick
import QtQuick.Controls.Basic
import Zarnik

// The card of journal rows under the Logs toolbar. While the view is at its end (or within
// 24 px of it) it follows new rows; scrolled further up it stays where the user left it.
Item {
    id: list

    required property MainWindow win
    property var rows: null
    property int revision: 0
    property int category: 0
    property bool followEnd: true
    property bool scrollToEndPending: true
    readonly property int rowCount: rows ? (rows.count !== undefined ? rows.count : (rows.length !== undefined ? rows.length : 0)) : 0
    readonly property alias flick: area
    readonly property real endY: Math.max(area.contentHeight - area.height, 0)

    function pair(dark, light) { return win.pair(dark, light) }
    function nearEnd() { return area.contentY >= endY - 24 }

    onCategoryChanged: {
        followEnd = true
        scrollToEndPending = true
    }
    onRevisionChanged: if (followEnd) scrollToEndPending = true

    Timer {
        objectName: "followTimer"
        interval: 16
        repeat: true
        running: list.scrollToEndPending
        onTriggered: {
            if (list.followEnd)
                area.contentY = list.endY
            list.scrollToEndPending = false
        }
    }

    Rectangle {
        objectName: "listCard"
        anchors.fill: parent
        radius: 17
        border.width: 0
        color: ThemePalette.surface
    }

    Item {
        objectName: "listClip"
        anchors.fill: parent
        clip: true

        Flickable {
            id: area
            objectName: "listArea"
            x: 14
            y: 14
            width: Math.max(list.width - 28, 0)
            height: Math.max(list.height - 28, 0)
            contentWidth: width
            contentHeight: Math.max(height, content.implicitHeight)
            boundsBehavior: Flickable.StopAtBounds
            clip: true

            onHeightChanged: if (list.followEnd) list.scrollToEndPending = true
            onContentHeightChanged: if (list.followEnd) list.scrollToEndPending = true
            onContentYChanged: if (!list.scrollToEndPending) list.followEnd = list.nearEnd()
            onMovingChanged: if (!moving) list.userScrolled()

            ScrollBar.vertical: ScrollBar {
                id: vbar
                objectName: "listVerticalBar"
                policy: ScrollBar.AsNeeded
                onPressedChanged: if (!pressed) list.userScrolled()
            }
            ScrollBar.horizontal: ScrollBar {
                objectName: "listHorizontalBar"
                policy: ScrollBar.AsNeeded
            }

            Column {
                id: content
                objectName: "listContent"
                width: Math.max(area.contentWidth - 24, 0)
                spacing: 12

                Loader {
                    objectName: "emptyStateSlot"
                    active: list.rowCount === 0
                    visible: active
                    width: content.width
                    height: active && item ? (item as Item).implicitHeight : 0
                    sourceComponent: LogsEmptyState { objectName: "emptyState"; win: list.win; width: content.width }
                }
                Repeater {
                    objectName: "logRowsRepeater"
                    model: list.rows
                    LogEntryRow {
                        required property string entryLevel
                        required property string entryText
                        win: list.win
                        width: content.width
                        level: entryLevel
                        text: entryText
                    }
                }
            }
        }
    }

    // The user moved the list (wheel, drag, or a bar's thumb).
    function userScrolled() {
        followEnd = nearEnd()
        scrollToEndPending = false
    }
}
