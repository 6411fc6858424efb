import QtQuick
import Zarnik
import QtQuick.Shapes

// A stroke icon from SVG path commands in a square view box, tinted at draw time.
Item {
    id: icon
    property string pathData: ""
    property color color: "black"
    property real strokeWidth: 2
    property real viewBox: 24
    property color fillColor: "transparent"

    Shape {
        width: icon.viewBox
        height: icon.viewBox
        scale: icon.width / icon.viewBox
        transformOrigin: Item.TopLeft
        ShapePath {
            strokeColor: icon.color
            strokeWidth: icon.strokeWidth
            fillColor: icon.fillColor
            capStyle: ShapePath.RoundCap
            joinStyle: ShapePath.RoundJoin
            PathSvg { path: icon.pathData }
        }
    }
}
