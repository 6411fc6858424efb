import QtQuick
import Zarnik

// One app icon floating around the connect button; dragging it spins the orbit (in the core).
Item {
    id: icon
    required property MainWindow win
    property var row

    readonly property int kind: row && row.kind !== undefined ? row.kind : 0
    readonly property real fade: row && row.fade !== undefined ? row.fade : 0
    readonly property real size: row && row.size !== undefined ? row.size : 0.095
    readonly property real ox: row && row.x !== undefined ? row.x : 0
    readonly property real oy: row && row.y !== undefined ? row.y : 0
    readonly property real s: Math.max(size * 270, 19)
    readonly property real extent: s + 10
    readonly property real cx: Math.min(icon.win.width - 202, 800) / 2
    readonly property real cy: (icon.win.homeBlockHeight - 474) / 2 + 181
    readonly property bool draggable: icon.win.stateLoaded && fade > 0.05 && ox * ox + oy * oy > 0.25
    property real grabX: 0
    property real grabY: 0

    // relative to the orb rectangle, whose button centre is (cx, cy)
    x: cx + ox * 270 - extent / 2
    y: cy + oy * 270 - extent / 2
    width: extent
    height: extent
    visible: icon.win.stateLoaded

    Item {
        x: (icon.extent - 64) / 2
        y: (icon.extent - 64) / 2
        width: 64
        height: 64
        opacity: icon.fade
        scale: icon.s / 64
        transformOrigin: Item.Center
        OrbitIconArt {
            objectName: "orbitArt"
            kind: icon.kind
            tint: ThemePalette.text
            drawnScale: icon.s / 64
            Accessible.role: Accessible.Graphic
        }
    }

    HandCursor {
        target: dragArea
        closed: dragArea.pressed
    }

    MouseArea {
        id: dragArea
        objectName: "orbitDragArea"
        anchors.fill: parent
        enabled: icon.draggable
        acceptedButtons: Qt.LeftButton
        onPressed: function (mouse) {
            icon.grabX = mouse.x - icon.extent / 2
            icon.grabY = mouse.y - icon.extent / 2
            icon.win.pointerDragMoved(icon.kind, icon.ox, icon.oy)
        }
        onPositionChanged: function (mouse) {
            if (!pressed)
                return
            icon.win.pointerDragMoved(icon.kind,
                                 icon.ox + (mouse.x - icon.extent / 2 - icon.grabX) / 270,
                                 icon.oy + (mouse.y - icon.extent / 2 - icon.grabY) / 270)
        }
        onReleased: icon.win.pointerDragReleased(icon.kind)
        onCanceled: icon.win.pointerDragReleased(icon.kind)
    }
}
