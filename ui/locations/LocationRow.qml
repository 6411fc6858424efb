import QtQuick
import QtQuick.Layouts
import Zarnik

// One location of the list: flag, name, ping and the round selection mark. A click picks the
// location and closes the page.
Rectangle {
    id: row

    required property MainWindow win
    property string countryCode: ""
    property string locationKey: ""
    property string displayName: ""
    property string pingText: ""
    readonly property bool selected: displayName === win.selectedLocationName
    readonly property bool hovered: touch.containsMouse

    function pair(dark, light) { return win.pair(dark, light) }

    height: 65
    radius: 17
    border.width: 0
    color: hovered ? win.surfaceColor : ThemePalette.surface

    FlagIcon {
        objectName: "flag"
        x: 17
        y: 21
        width: 30
        height: 22
        code: row.countryCode
    }

    RowLayout {
        objectName: "textArea"
        x: 58
        y: 0
        width: Math.max(0, row.width - 106)
        height: 65
        spacing: 14

        Text {
            objectName: "name"
            Layout.fillWidth: true
            Layout.fillHeight: true
            Layout.minimumWidth: Math.min(implicitWidth, ellipsis.width)
            text: row.displayName
            textFormat: Text.PlainText
            font.pixelSize: 16
            font.weight: 650
            color: ThemePalette.text
            verticalAlignment: Text.AlignVCenter
            horizontalAlignment: Text.AlignLeft
            elide: Text.ElideRight
            maximumLineCount: 1
            Accessible.role: Accessible.StaticText
            Accessible.name: text
        }

        Loader {
            objectName: "pingSlot"
            active: row.pingText.length > 0
            visible: active
            Layout.fillHeight: true
            Layout.preferredWidth: item ? Math.min((item as Item).implicitWidth, 126) : 0
            Layout.maximumWidth: 126
            Layout.minimumWidth: item ? Math.min((item as Item).implicitWidth, ellipsis.width) : 0
            sourceComponent: Text {
                objectName: "pingLabel"
                height: 65
                text: row.pingText
                textFormat: Text.PlainText
                font.pixelSize: 12
                color: ThemePalette.muted
                horizontalAlignment: Text.AlignRight
                verticalAlignment: Text.AlignVCenter
                elide: Text.ElideRight
                maximumLineCount: 1
                Accessible.role: Accessible.StaticText
                Accessible.name: text
            }
        }
    }

    TextMetrics {
        id: ellipsis
        font.pixelSize: 16
        text: "…"
    }

    Rectangle {
        objectName: "selectionMark"
        x: row.width - 37
        y: 22
        width: 19
        height: 19
        radius: 10
        border.width: 1
        border.color: ThemePalette.muted
        color: row.selected ? ThemePalette.accent : "#00000000"
    }

    MouseArea {
        id: touch
        objectName: "touch"
        anchors.fill: parent
        hoverEnabled: true
        cursorShape: Qt.PointingHandCursor
        enabled: !row.win.routingBusy
        onClicked: {
            row.win.locationSelected(row.locationKey)
            row.win.locationsOpen = false
        }
    }
}
