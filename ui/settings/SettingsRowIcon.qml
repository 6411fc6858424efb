import QtQuick
import Zarnik

// The 22 × 22 tinted icon at the left of a settings link row; takes no input.
Item {
    id: icon

    property string name: ""
    property color tint: "#000000"
    width: 22
    height: 22
    rotation: 0
    scale: 1
    opacity: 1

    SettingsGlyph {
        objectName: "glyph"
        anchors.fill: parent
        name: icon.name
        color: icon.tint
        Accessible.role: Accessible.Graphic
        Accessible.name: ""
    }
}
