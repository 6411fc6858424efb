import QtQuick
import Zarnik

// The navigation column: one row per page and the caption with the version.
Item {
    id: sidebar
    property var win
    objectName: "sidebar"
    width: 170
    height: win.height
    // Its fill is part of the window background.
    Rectangle {
        x: 169
        width: 1
        height: win.height
        color: win.withAlpha(win.pair("#3D3F41", "#D8DAD2"), 0.45)
    }
    Repeater {
        objectName: "navRepeater"
        model: win.navItems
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
        y: win.height - 40
        width: 128
        elide: Text.ElideRight
        maximumLineCount: 1
        font.pixelSize: 10
        color: win.pair("#B0B3B8", "#65695F")
        text: win.appNameText + " · " + win.appVersion
        textFormat: Text.PlainText
        Accessible.role: Accessible.StaticText
        Accessible.name: text
    }
}
