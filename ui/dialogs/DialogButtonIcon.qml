import QtQuick
import Zarnik

// The 22 x 22 picture of a dialog button: a stroke drawing on a 24-unit grid, tinted as a whole
// and turned about its centre by the button's spinner.
Item {
    id: part

    // "cross", "power", "refresh" or "" for none
    property string picture: ""
    property color tint: "#000000"
    property real angle: 0

    readonly property var paths: ({
        "cross": "M18 6 L6 18 M6 6 L18 18",
        "power": "M12 2 L12 12 M18.4 6.6 A9 9 0 1 1 5.63 6.64",
        "refresh": "M3 12 A9 9 0 0 1 21 8 M21 3 L21 8 L16 8 M21 12 A9 9 0 0 1 3 16 M8 16 L3 16 L3 21"
    })
    readonly property string path: paths[picture] !== undefined ? paths[picture] : ""

    width: 22
    height: 22
    implicitWidth: path !== "" ? 22 : 0
    implicitHeight: path !== "" ? 22 : 0

    Item {
        objectName: "rotation"
        width: 22
        height: 22
        rotation: part.angle
        transformOrigin: Item.Center

        VectorArt {
            objectName: "picture"
            anchors.fill: parent
            Accessible.role: Accessible.Graphic
            Accessible.name: ""
            layers: [ { path: part.path, stroke: part.tint } ]
        }
    }
}
