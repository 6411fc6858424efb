import QtQuick
import Zarnik

// The refresh button's circular arrows, turned by the button's spinner while the list loads.
Item {
    id: icon
    objectName: "ProcessRefreshIcon"
    property bool loading: false
    property real angle: 0
    x: 14
    y: 14
    width: 22
    height: 22
    opacity: 1

    WindowStrokeIcon {
        objectName: "refreshDrawing"
        width: 22
        height: 22
        rotation: icon.loading ? icon.angle : 0
        transformOrigin: Item.Center
        pathData: "M3 12a9 9 0 0 1 9-9 9.75 9.75 0 0 1 6.74 2.74L21 8M21 3v5h-5M21 12a9 9 0 0 1-9 9 9.75 9.75 0 0 1-6.74-2.74L3 16M8 16H3v5"
        color: ThemePalette.text
        Accessible.role: Accessible.Graphic
    }
}
