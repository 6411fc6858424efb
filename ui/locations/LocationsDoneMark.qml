import QtQuick
import QtQuick.Shapes
import Zarnik

// The green check mark of a toolbar button's done state.
Item {
    id: mark

    required property MainWindow win

    width: 22
    height: 22
    Accessible.ignored: true

    Shape {
        width: 24
        height: 24
        transform: Scale { xScale: 22 / 24; yScale: 22 / 24 }
        ShapePath {
            strokeColor: ThemePalette.successText
            strokeWidth: 2.4
            fillColor: "transparent"
            capStyle: ShapePath.RoundCap
            joinStyle: ShapePath.RoundJoin
            PathSvg { path: "M4 12 L9 17 L20 6" }
        }
    }
}
