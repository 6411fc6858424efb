import QtQuick
import Zarnik

// A stroke icon from SVG path commands in a square view box, tinted at draw time; it is drawn
// the item's width on both sides.
Item {
    id: icon
    property string pathData: ""
    property color color: "black"
    property real strokeWidth: 2
    property real viewBox: 24
    property color fillColor: "transparent"

    VectorArt {
        width: icon.width
        height: icon.width
        viewBox: Qt.rect(0, 0, icon.viewBox, icon.viewBox)
        layers: [ { path: icon.pathData, stroke: icon.color, width: icon.strokeWidth, fill: icon.fillColor } ]
    }
}
