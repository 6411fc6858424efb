import QtQuick
import Zarnik

// The settings page's own line drawings (24-unit canvas, stroke 2, round caps and joins), scaled
// to the item and painted in one colour.
Item {
    id: glyph

    property string name: ""
    property color color: "#000000"
    implicitWidth: 24
    implicitHeight: 24

    readonly property var paths: ({
        "person": "M16 8 A4 4 0 1 1 8 8 A4 4 0 1 1 16 8 M4 21 A8 8 0 0 1 20 21",
        "people": "M13 7 A4 4 0 1 1 5 7 A4 4 0 1 1 13 7 M1 21 A8 8 0 0 1 17 21 M15 3.3 A4 4 0 0 1 15 10.7 M19 14.5 A8 8 0 0 1 23 21",
        "paper-plane": "M22 2 L11 13 M22 2 L15 22 L11 13 L2 9 Z",
        "info": "M22 12 A10 10 0 1 1 2 12 A10 10 0 1 1 22 12 M12 16 L12 12 M12 8 L12.01 8",
        "external": "M7 17 L17 7 M8 7 L17 7 L17 16",
        "chevron-right": "M9 18 L15 12 L9 6",
        "monitor": "M4 3 L20 3 Q22 3 22 5 L22 15 Q22 17 20 17 L4 17 Q2 17 2 15 L2 5 Q2 3 4 3 Z M8 21 L16 21 M12 17 L12 21",
        "sun": "M16 12 A4 4 0 1 1 8 12 A4 4 0 1 1 16 12 M12 2 L12 4 M12 20 L12 22 M4.93 4.93 L6.34 6.34 M17.66 17.66 L19.07 19.07 M2 12 L4 12 M20 12 L22 12 M4.93 19.07 L6.34 17.66 M17.66 6.34 L19.07 4.93",
        "moon": "M21 12.79 A9 9 0 1 1 11.21 3 A7 7 0 0 0 21 12.79 Z"
    })

    VectorArt {
        anchors.fill: parent
        visible: glyph.paths[glyph.name] !== undefined
        layers: [ { path: glyph.paths[glyph.name] !== undefined ? glyph.paths[glyph.name] : "", stroke: glyph.color } ]
    }
}
