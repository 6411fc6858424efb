import QtQuick
import Zarnik

// The navigation column: one row per page and the caption with the version.
Item {
    id: sidebar
    required property MainWindow win
    objectName: "sidebar"
    width: 170
    height: win.height
    // Its fill is part of the window background.
    Rectangle {
        x: 169
        width: 1
        height: sidebar.win.height
        color: sidebar.win.withAlpha(ThemePalette.separator, 0.45)
    }
    Repeater {
        objectName: "navRepeater"
        model: sidebar.win.navItems
        delegate: NavRow {
            required property var modelData
            required property int index
            win: sidebar.win
            item: modelData
            rowIndex: index
        }
    }
    Text {
        objectName: "sidebarCaption"
        x: 21
        y: sidebar.win.height - 40
        width: 128
        elide: Text.ElideRight
        maximumLineCount: 1
        font.pixelSize: 10
        color: ThemePalette.muted
        text: sidebar.win.appNameText + " · " + sidebar.win.appVersion
        textFormat: Text.PlainText
        Accessible.role: Accessible.StaticText
        Accessible.name: text
    }
}
