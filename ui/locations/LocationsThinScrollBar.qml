import QtQuick
import Zarnik

// The thin overlay scroll bar of the other platform's window: a 16 px strip at the right edge
// of the list with a 3 px thumb that widens to 5 px under the pointer.
MouseArea {
    id: strip

    required property var win
    property Flickable list
    readonly property real visibleWidth: list ? list.width : 0
    readonly property real visibleHeight: list ? list.height : 0
    readonly property real contentHeight: list ? list.contentHeight : 0
    readonly property real overflow: Math.max(contentHeight - visibleHeight, 0)
    readonly property real track: Math.max(visibleHeight - 8, 0)
    readonly property real thumbLength: Math.min(track, Math.max(22, track * visibleHeight / Math.max(contentHeight, 1)))
    readonly property real travel: track - thumbLength
    // Offset as the list sees it: 0 at the top, negative further down.
    readonly property real offset: list ? -list.contentY : 0
    property real thickness: (containsMouse || pressed) ? 5 : 3
    Behavior on thickness { NumberAnimation { duration: 150; easing.type: Easing.Bezier; easing.bezierCurve: [0, 0, 0.58, 1, 1, 1] } }

    property real pointerAnchor: 0
    property real offsetAnchor: 0
    property real overflowAnchor: 0
    property real travelAnchor: 0

    function pair(dark, light) { return win ? win.pair(dark, light) : light }
    function setOffset(v) { if (list) list.contentY = -v }
    function anchorAt(y) {
        pointerAnchor = y
        offsetAnchor = offset
        overflowAnchor = overflow
        travelAnchor = travel
    }

    x: visibleWidth - 16
    y: 4
    width: 16
    height: track
    hoverEnabled: true
    acceptedButtons: Qt.LeftButton
    onWheel: function (wheel) { wheel.accepted = false }
    onPressed: function (mouse) {
        anchorAt(mouse.y)
        if (list) list.cancelFlick()
        setOffset(offsetAnchor)
    }
    onPositionChanged: function (mouse) {
        if (!pressed || travel <= 0)
            return
        if (Math.abs(overflow - overflowAnchor) >= 1e-6 || Math.abs(travel - travelAnchor) >= 1e-6)
            anchorAt(mouse.y)
        var next = offsetAnchor - (mouse.y - pointerAnchor) * overflow / travel
        setOffset(Math.max(-overflow, Math.min(0, next)))
    }

    Rectangle {
        objectName: "thumb"
        x: (16 - strip.thickness) / 2
        y: strip.travel * Math.max(0, Math.min(1, -strip.offset / Math.max(strip.overflow, 0.01)))
        width: strip.thickness
        height: strip.thumbLength
        radius: strip.thickness / 2
        border.width: 0
        color: strip.win ? strip.win.mix(strip.pair("#F4F4EE", "#20221F"), strip.pair("#6A6E73", "#8F918C"),
                             strip.pressed ? 0.8 : strip.containsMouse ? 0.5 : 0)
                   : "#8F918C"
        Behavior on color { ColorAnimation { duration: 150; easing.type: Easing.Bezier; easing.bezierCurve: [0, 0, 0.58, 1, 1, 1] } }
    }
}
