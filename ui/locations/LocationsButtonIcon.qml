import QtQuick
import Zarnik

// The toolbar button's icon: its idle drawing, or the turning circular arrows while busy or done.
Item {
    id: icon

    required property MainWindow win
    property string iconName: ""
    property bool active: false
    property real angle: 0

    readonly property var paths: ({
        // a dot at the lower left and four bars of increasing height on one baseline
        "signal-bars": "M3 20 L3.01 20 M7.5 20 L7.5 16 M12 20 L12 12 M16.5 20 L16.5 8 M21 20 L21 4",
        // two arcs of one circle, each ending in an arrowhead (upper right, lower left)
        "circular-arrows": "M4 12 A8 8 0 0 1 17.66 6.34 M17.66 2.34 L17.66 6.34 L13.66 6.34 "
                           + "M20 12 A8 8 0 0 1 6.34 17.66 M6.34 21.66 L6.34 17.66 L10.34 17.66"
    })
    readonly property bool present: paths[iconName] !== undefined
    readonly property string shown: active ? "circular-arrows" : iconName

    width: 22
    height: 22
    visible: present

    Item {
        objectName: "iconImage"
        anchors.fill: parent
        rotation: icon.active ? icon.angle : 0
        transformOrigin: Item.Center
        Accessible.role: Accessible.Graphic

        VectorArt {
            anchors.fill: parent
            layers: [ { path: icon.present ? icon.paths[icon.shown] : "", stroke: ThemePalette.text } ]
        }
    }
}
