import QtQuick
import Zarnik

// The eight app logos of the orbit, drawn 64 x 64 from their own view boxes. Only the kind's
// drawing is shown; the white-only ones (2 and 4) take the tint so they stay visible on light.
// drawnScale is the scale the orbit shows the logo at, so that it is painted for that size.
Item {
    id: art
    property int kind: 0
    property color tint: "white"
    property real drawnScale: 1
    readonly property int shown: kind >= 0 && kind <= 6 ? kind : 7

    width: 64
    height: 64

    readonly property var drawings: [
        // 0: a game pad, one colour, the eyes cut out.
        { box: [0, 0, 24], layers: [
            { fill: "#7280FF",
              path: "M7 5.5 Q12 4 17 5.5 Q20.2 6.2 21.1 9.6 L22.6 16.2 Q23.1 19 20.6 19 Q19.1 19 17.6 17.2 L16.6 15.6 Q12 16.6 7.4 15.6 L6.4 17.2 Q4.9 19 3.4 19 Q0.9 19 1.4 16.2 L2.9 9.6 Q3.8 6.2 7 5.5 Z"
                    + " M10.6 11 A1.6 1.6 0 1 1 7.4 11 A1.6 1.6 0 1 1 10.6 11 Z"
                    + " M16.6 11 A1.6 1.6 0 1 1 13.4 11 A1.6 1.6 0 1 1 16.6 11 Z" } ] },
        // 1: a cloud in two oranges with a white streak; its view box starts at (53, -11.5).
        { box: [53, -11.5, 52], layers: [
            { fill: "#F48120",
              path: "M60 28 Q55 28 55 23 Q55 17.5 60.5 17 Q61.5 8 70.5 7 Q77 1.5 84 6.5 Q91 7 92.5 14.5 Q100.5 15 101 21.5 Q101 28 95.5 28 Z" },
            { fill: "#FAAD3F", path: "M87 28 Q87 19.5 94.5 18.5 Q101.5 18.5 102 23.5 Q102 28 98 28 Z" },
            { fill: "white", path: "M64 21.5 L86 21.5 Q87.5 21.5 87.5 23 Q87.5 24.5 86 24.5 L64 24.5 Q62.5 24.5 62.5 23 Q62.5 21.5 64 21.5 Z" } ] },
        // 2: a crossed letter mark, white only (tinted).
        { box: [0, 0, 24], layers: [
            { fill: art.tint,
              path: "M2.5 3 L8.6 3 L21.5 21 L15.4 21 Z M5.4 4.6 L7.8 4.6 L18.6 19.4 L16.2 19.4 Z"
                    + " M19.2 3 L21 3 L13.7 11.4 L12.8 10.1 Z M3 21 L10.3 12.6 L11.2 13.9 L4.8 21 Z" } ] },
        // 3: a disc of three shaded sectors around a blue centre; every part lies inside the
        // circle, which stands for the clip.
        { box: [0, 0, 192], layers: [
            // red, from 10 o'clock over the top to 2 o'clock
            { gradient: [20, 40, 172, 40, 0, "#F33E3E", 1, "#D93030"], path: "M96 96 L19.79 52 A88 88 0 0 1 172.21 52 Z" },
            // yellow, from 2 o'clock down to 6 o'clock
            { gradient: [172, 52, 96, 184, 0, "#FBC52C", 1, "#F0B41E"], path: "M96 96 L172.21 52 A88 88 0 0 1 96 184 Z" },
            // green, from 6 o'clock up to 10 o'clock
            { gradient: [96, 184, 19.79, 52, 0, "#16B364", 1, "#109A55"], path: "M96 96 L96 184 A88 88 0 0 1 19.79 52 Z" },
            // blue centre
            { gradient: [96, 60, 96, 132, 0, "#3186FF", 1, "#1F6FE5"], path: "M132 96 A36 36 0 1 1 60 96 A36 36 0 1 1 132 96 Z" } ] },
        // 4: a music note, white only (tinted).
        { box: [0, 0, 24], layers: [
            { fill: art.tint,
              path: "M12.6 2.5 L16.4 2.5 Q16.9 6.3 20.6 6.8 L20.6 10.6 Q18.2 10.6 16.4 9.3 L16.4 15.5 A5.6 5.6 0 1 1 10.8 9.9 L10.8 13.7 A1.9 1.9 0 1 0 12.6 15.5 Z" } ] },
        // 5: a red rounded screen with a white play sign.
        { box: [0, 0, 24], layers: [
            { fill: "#FF4545", path: "M6 4.5 L18 4.5 Q22.5 4.5 22.5 9 L22.5 15 Q22.5 19.5 18 19.5 L6 19.5 Q1.5 19.5 1.5 15 L1.5 9 Q1.5 4.5 6 4.5 Z" },
            { fill: "white", path: "M9.8 8.6 L15.6 12 L9.8 15.4 Z" } ] },
        // 6: a blue disc with a white paper plane.
        { box: [0, 0, 24], layers: [
            { fill: "#2AABEE", path: "M23 12 A11 11 0 1 1 1 12 A11 11 0 1 1 23 12 Z" },
            { fill: "white",
              path: "M5.4 11.6 L17.4 7 Q18.4 6.7 18.2 7.8 L16.2 16.8 Q16 17.7 15.2 17.2 L12.1 14.9 L10.6 16.3 Q10.1 16.7 10 16 L10.2 13.6 L15.6 8.7 L9 12.8 L5.9 11.9 Q5 11.8 5.4 11.6 Z" } ] },
        // 7 and any other kind: a speech bubble with two bars cut out, one colour.
        { box: [0, 0, 24], layers: [
            { fill: "#A970FF",
              path: "M4.5 2.5 L21.5 2.5 L21.5 14.5 L16.8 19.2 L12.8 19.2 L9.8 22.2 L9.8 19.2 L4.5 19.2 L2.5 16.5 L2.5 4.5 Q2.5 2.5 4.5 2.5 Z"
                    + " M10.6 6.8 L12.6 6.8 L12.6 12.4 L10.6 12.4 Z M15.6 6.8 L17.6 6.8 L17.6 12.4 L15.6 12.4 Z" } ] }
    ]
    readonly property var drawing: drawings[shown]

    VectorArt {
        objectName: "orbitArt" + art.shown
        anchors.fill: parent
        drawnScale: art.drawnScale
        viewBox: Qt.rect(art.drawing.box[0], art.drawing.box[1], art.drawing.box[2], art.drawing.box[2])
        layers: art.drawing.layers
    }
}
