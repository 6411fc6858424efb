import QtQuick
import QtQuick.Shapes

// The done mark of Copy and Clear: a stroked check, drawn as a path in its tint.
Item {
    id: mark

    property color tint: "#000000"
    width: 22
    height: 22
    Accessible.ignored: true

    Shape {
        width: 24
        height: 24
        transform: Scale { xScale: mark.width / 24; yScale: mark.height / 24 }
        ShapePath {
            strokeColor: mark.tint
            strokeWidth: 2.4
            fillColor: "transparent"
            capStyle: ShapePath.RoundCap
            joinStyle: ShapePath.RoundJoin
            PathSvg { path: "M4 12 L9 17 L20 6" }
        }
    }
}
