import QtQuick
import Zarnik

// The icon of a Logs action button, tinted; the report arrows turn while the button is busy.
Item {
    id: icon

    property string kind: ""        // "report", "copy" or "clear"
    property color tint: "#000000"
    property real angle: 0
    property bool turning: false
    width: 22
    height: 22

    StrokeIcon {
        objectName: "iconImage"
        anchors.fill: parent
        name: icon.kind === "report" ? "refresh" : icon.kind === "copy" ? "copy" : icon.kind === "clear" ? "trash" : ""
        color: icon.tint
        rotation: icon.turning ? icon.angle : 0
        Accessible.role: Accessible.Graphic
        Accessible.name: ""
    }
}
