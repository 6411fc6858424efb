import QtQuick
import Zarnik

// One on/off line of the settings page: optional icon, title, optional description, switch.
Item {
    id: row

    property string title: ""
    property string description: ""
    property string icon: ""               // a StrokeIcon name; empty removes the icon part
    property bool checked: false
    readonly property bool hovered: touch.containsMouse
    readonly property alias switchItem: toggle
    signal toggled()

    readonly property bool hasIcon: icon !== ""
    readonly property real columnX: hasIcon ? 50 : 16
    readonly property real columnWidth: Math.max(0, width - columnX - 76)
    readonly property real columnHeight: titleText.implicitHeight
        + (description !== "" && descriptionLoader.item ? 3 + (descriptionLoader.item as Item).implicitHeight : 0)

    height: Math.max(columnHeight + 20, 48)
    implicitHeight: height

    Rectangle {
        anchors.fill: parent
        color: row.hovered ? ThemePalette.hoverOverlay : "transparent"
    }

    MouseArea {
        id: touch
        anchors.fill: parent
        enabled: row.enabled
        hoverEnabled: true
        cursorShape: Qt.PointingHandCursor
        onClicked: row.toggled()
    }

    Loader {
        active: row.hasIcon
        x: 16
        y: (row.height - 22) / 2
        width: 24
        height: 24
        sourceComponent: StrokeIcon {
            objectName: "iconPart"
            name: row.icon
            color: ThemePalette.text
            Accessible.role: Accessible.Graphic
        }
    }

    Item {
        id: column
        objectName: "column"
        x: row.columnX
        y: (row.height - row.columnHeight) / 2
        width: row.columnWidth
        height: row.columnHeight

        Text {
            id: titleText
            objectName: "title"
            width: column.width
            text: row.title
            textFormat: Text.PlainText
            font.pixelSize: 14
            font.weight: 600
            elide: Text.ElideRight
            maximumLineCount: 1
            color: ThemePalette.text
            Accessible.role: Accessible.StaticText
            Accessible.name: row.title
        }

        Loader {
            id: descriptionLoader
            active: row.description !== ""
            y: titleText.implicitHeight + 3
            width: column.width
            sourceComponent: Text {
                objectName: "description"
                width: column.width
                text: row.description
                textFormat: Text.PlainText
                font.pixelSize: 12
                wrapMode: Text.WordWrap
                color: ThemePalette.muted
                Accessible.role: Accessible.StaticText
                Accessible.name: row.description
            }
        }
    }

    LteModeRow {
        id: toggle
        x: row.width - 60
        y: (row.height - 26) / 2
        checked: row.checked
        enabled: row.enabled
        text: row.title
        description: row.description
        onToggled: row.toggled()
    }
}
