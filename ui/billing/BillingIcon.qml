import QtQuick
import Zarnik

// The billing parts' icons on a 24-unit canvas, drawn 22 x 22 and tinted in one colour; the SBP
// mark keeps its own colours while `ownColours` is set.
Item {
    id: icon

    property string name: ""
    property color color: "#000000"
    property bool ownColours: false
    readonly property bool known: name === "sbp" || strokes[name] !== undefined
    implicitWidth: 22
    implicitHeight: 22

    readonly property var strokes: ({
        "refresh": { p: "M21 12 A9 9 0 0 1 5.64 18.36 M3 12 A9 9 0 0 1 18.36 5.64 M18.36 1.64 L18.36 5.64 L14.36 5.64 M5.64 22.36 L5.64 18.36 L9.64 18.36", w: 2 },
        "arrow-up-right": { p: "M7 17 L17 7 M7 7 L17 7 L17 17", w: 2 },
        "x": { p: "M18 6 L6 18 M6 6 L18 18", w: 2 },
        "wallet": { p: "M4 6 L18 6 Q20 6 20 8 L20 18 Q20 20 18 20 L4 20 Q2 20 2 18 L2 6 Q2 4 4 4 L16 4 M20 10 L15 10 Q13 10 13 12 L13 14 Q13 16 15 16 L20 16 M16 13 L16.01 13", w: 2 },
        "card": { p: "M4 5 L20 5 Q22 5 22 7 L22 17 Q22 19 20 19 L4 19 Q2 19 2 17 L2 7 Q2 5 4 5 Z M2 10 L22 10", w: 1.8 },
        "crypto": { p: "M8 6 L14 6 Q17 6 17 9 Q17 12 14 12 L8 12 M8 12 L15 12 Q18 12 18 15 Q18 18 15 18 L8 18 M8 6 L8 18 M10 3 L10 6 M13 3 L13 6 M10 18 L10 21 M13 18 L13 21", w: 2 }
    })
    // The Faster Payments System mark: eight flat pieces (drawn in a 128 x 148 area, shown 24 x 24).
    readonly property var sbpPieces: [
        { c: "#5B57A2", p: "M0 32 L16 60 L16 77 L0 105 Z" },
        { c: "#D90751", p: "M77 41 L108 22 L108 60 Z" },
        { c: "#FAB718", p: "M62 50 L62 90 L77 81 L77 41 Z" },
        { c: "#ED6F26", p: "M108 22 L77 41 L62 50 L31 31 L16 22 L62 22 Z" },
        { c: "#63B22F", p: "M62 90 L62 126 L16 126 L62 99 Z" },
        { c: "#148B42", p: "M16 77 L31 68 L62 90 L62 99 L16 126 Z" },
        { c: "#984995", p: "M16 22 L31 31 L62 50 L16 77 L16 60 L0 32 Z" },
        { c: "#0995CF", p: "M62 90 L77 81 L108 99 L108 126 L62 99 Z" }
    ]

    VectorArt {
        anchors.fill: parent
        visible: icon.strokes[icon.name] !== undefined
        layers: [ { path: icon.strokes[icon.name] !== undefined ? icon.strokes[icon.name].p : "", stroke: icon.color,
                    width: icon.strokes[icon.name] !== undefined ? icon.strokes[icon.name].w : 2 } ]
    }
    VectorArt {
        visible: icon.name === "sbp"
        width: 128 * icon.width / 148
        height: icon.height
        x: (icon.width - width) / 2
        viewBox: Qt.rect(0, 0, 128, 148)
        layers: icon.name !== "sbp" ? [] : icon.sbpPieces.map(function (piece) {
            return { path: piece.p, fill: icon.ownColours ? piece.c : icon.color }
        })
    }
    Accessible.role: Accessible.Graphic
}
