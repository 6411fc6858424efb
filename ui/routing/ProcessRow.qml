import QtQuick
import QtQuick.Controls.Basic
import Zarnik

// One running process: icon, name, path and a plus or a check mark; a click asks the core to
// add it to the list shown or take it out. Resting on the card shows the full path.
Item {
    id: row
    objectName: "ProcessRow"
    required property MainWindow win
    property var icon
    property string name: ""
    property string path: ""
    property bool listed: false
    property real pageWidth: 0
    property real rowHeight: 66

    readonly property bool hasOwnIcon: ownIcon.imageWidth > 0
    readonly property color accent: ThemePalette.accent

    function choose() {
        if (!win.routingBusy)
            win.processChosen(path)
    }

    Rectangle {
        id: card
        objectName: "processCard"
        x: 8
        y: 3
        width: row.pageWidth - 16
        height: row.rowHeight - 6
        radius: 14
        color: row.listed ? ThemePalette.accentTint
                          : touch.containsMouse ? ThemePalette.hoverFill : ThemePalette.surface
        Accessible.role: Accessible.CheckBox
        Accessible.name: row.name + ", " + row.path
        Accessible.checkable: true
        Accessible.checked: row.listed
        Accessible.onPressAction: row.choose()

        ImageItem {
            id: ownIcon
            objectName: "processIcon"
            x: 14
            y: 19
            width: 22
            height: 22
            visible: row.hasOwnIcon
            image: row.icon
            Accessible.role: Accessible.Graphic
        }
        WindowStrokeIcon {
            objectName: "builtInIcon"
            x: 14
            y: 19
            width: 22
            height: 22
            visible: !row.hasOwnIcon
            pathData: "M5 4 H19 A2 2 0 0 1 21 6 V18 A2 2 0 0 1 19 20 H5 A2 2 0 0 1 3 18 V6 A2 2 0 0 1 5 4 Z M3 10 H21 M7 7 H7.01 M11 7 H11.01"
            color: row.accent
        }
        Text {
            objectName: "processName"
            x: 48
            y: 8
            width: row.pageWidth - 108
            height: 23
            text: row.name
            textFormat: Text.PlainText
            font.pixelSize: 15
            font.weight: 600
            color: ThemePalette.text
            verticalAlignment: Text.AlignVCenter
            elide: Text.ElideRight
            maximumLineCount: 1
            Accessible.role: Accessible.StaticText
            Accessible.name: row.name
        }
        Text {
            objectName: "processPath"
            x: 48
            y: 31
            width: row.pageWidth - 108
            height: 19
            text: row.path
            textFormat: Text.PlainText
            font.pixelSize: 12
            color: ThemePalette.muted
            verticalAlignment: Text.AlignVCenter
            elide: Text.ElideRight
            maximumLineCount: 1
            Accessible.role: Accessible.StaticText
            Accessible.name: row.path
        }
        Loader {
            objectName: "markSlot"
            x: row.pageWidth - 50
            y: 20
            width: 20
            height: 20
            sourceComponent: row.listed ? checkMark : plusSign
        }
        Component {
            id: checkMark
            WindowStrokeIcon {
                objectName: "ProcessRowCheckMark"
                pathData: "M3 12 L9 18 L21 6"
                color: row.accent
            }
        }
        Component {
            id: plusSign
            WindowStrokeIcon {
                objectName: "ProcessRowPlusIcon"
                pathData: "M12 5 V19 M5 12 H19"
                color: row.accent
                Accessible.role: Accessible.Graphic
            }
        }
        MouseArea {
            id: touch
            objectName: "processTouch"
            anchors.fill: parent
            enabled: !row.win.routingBusy
            hoverEnabled: true
            cursorShape: Qt.PointingHandCursor
            onClicked: row.win.processChosen(row.path)
        }
        // The tooltip's trigger does not depend on the touch area, so it works while busy too.
        MouseArea {
            id: trigger
            objectName: "tooltipTrigger"
            anchors.fill: parent
            hoverEnabled: true
            acceptedButtons: Qt.NoButton
            property real pointerX: 0
            property real pointerY: 0
            onPositionChanged: function (mouse) { pointerX = mouse.x; pointerY = mouse.y }
            onContainsMouseChanged: {
                if (containsMouse) {
                    delay.restart()
                } else {
                    delay.stop()
                    tooltip.close()
                }
            }
        }
        Timer {
            id: delay
            objectName: "tooltipDelay"
            interval: 500
            onTriggered: if (trigger.containsMouse) tooltip.openAt(trigger.pointerX, trigger.pointerY)
        }
        Connections {
            target: touch
            function onPressedChanged() { if (!tooltip.visible) delay.restart() }
        }
        Popup {
            id: tooltip
            objectName: "ProcessPathTooltip"
            closePolicy: Popup.NoAutoClose
            padding: 0
            width: Math.min(measure.implicitWidth, 440) + 16
            height: pathText.implicitHeight + 16
            function openAt(px, py) {
                if (visible)
                    close()
                x = px
                y = py + 8
                open()
            }
            background: Rectangle {
                radius: 8
                border.width: 1
                border.color: ThemePalette.separator
                color: ThemePalette.surface
            }
            // Children of the popup's own content item: an id inside an assigned contentItem would
            // build it at once instead of when the popup first shows.
            Text {
                id: measure
                visible: false
                text: row.path
                textFormat: Text.PlainText
                font.pixelSize: 12
            }
            Text {
                id: pathText
                objectName: "tooltipText"
                x: 8
                y: 8
                width: Math.min(tooltip.width - 16, 440)
                text: row.path
                textFormat: Text.PlainText
                font.pixelSize: 12
                color: ThemePalette.text
                wrapMode: Text.WrapAnywhere
                Accessible.role: Accessible.StaticText
                Accessible.name: row.path
            }
        }
    }
    // A pooled or destroyed delegate, or one that shows another path, closes its tooltip.
    onPathChanged: { delay.stop(); tooltip.close() }
    Component.onDestruction: tooltip.close()
    ListView.onPooled: { delay.stop(); tooltip.close() }
}
