import QtQuick
import Zarnik

// The done mark of Copy and Clear: a stroked check, drawn as a path in its tint.
Item {
    id: mark

    property color tint: "#000000"
    width: 22
    height: 22
    Accessible.ignored: true

    VectorArt {
        anchors.fill: parent
        layers: [ { path: "M4 12 L9 17 L20 6", stroke: mark.tint, width: 2.4 } ]
    }
}
