import QtQuick
import Zarnik

// Section 17 (other platform only): a thin handle over the page's right edge in place of the
// standard bar. It shows where the visible area lies and drags the content by the handle.
MouseArea {
    id: strip
    objectName: "overlayScrollBar"

    required property var page
    property Flickable list
    readonly property var win: page ? page.win : null
    readonly property real visibleWidth: list ? list.width : 0
    readonly property real visibleHeight: list ? list.height : 0
    readonly property real viewportWidth: list ? list.contentWidth : 0
    readonly property real viewportHeight: list ? list.contentHeight : 0
    readonly property real maximum: Math.max(viewportHeight - visibleHeight, 0)
    readonly property real track: Math.max(visibleHeight - 8 - (viewportWidth > visibleWidth ? 14 : 0), 0)
    readonly property real handleLength: Math.min(track, Math.max(track * visibleHeight / Math.max(viewportHeight, 1), 22))
    readonly property real travel: track - handleLength
    // The viewport's vertical offset: 0 at the top, negative further down.
    readonly property real offset: list ? -list.contentY : 0
    readonly property bool reducedMotion: win ? win.reducedMotion === true : false
    property real thickness: (containsMouse || pressed) ? 5 : 3
    Behavior on thickness {
        enabled: !strip.reducedMotion
        NumberAnimation { duration: 150; easing.type: Easing.Bezier; easing.bezierCurve: [0, 0, 0.58, 1, 1, 1] }
    }
    property real weight: pressed ? 0.8 : containsMouse ? 0.5 : 0
    Behavior on weight {
        enabled: !strip.reducedMotion
        NumberAnimation { duration: 150; easing.type: Easing.Bezier; easing.bezierCurve: [0, 0, 0.58, 1, 1, 1] }
    }

    property real pointerAnchor: 0
    property real offsetAnchor: 0
    property real maximumAnchor: 0
    property real travelAnchor: 0

    function setOffset(v) { if (list) list.contentY = -v }
    function anchorAt(y) {
        pointerAnchor = y
        offsetAnchor = offset
        maximumAnchor = maximum
        travelAnchor = travel
    }

    x: (page ? page.width : 0) - 16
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
        if (Math.abs(maximum - maximumAnchor) >= 1e-6 || Math.abs(travel - travelAnchor) >= 1e-6)
            anchorAt(mouse.y)
        var next = offsetAnchor - (maximum / travel) * (mouse.y - pointerAnchor)
        setOffset(Math.max(-maximum, Math.min(0, next)))
    }

    Rectangle {
        objectName: "handle"
        x: (16 - strip.thickness) / 2
        y: strip.travel * Math.min(Math.max(-strip.offset / Math.max(strip.maximum, 0.01), 0), 1)
        width: strip.thickness
        height: strip.handleLength
        radius: strip.thickness / 2
        border.width: 0
        color: ThemePalette.mix(ThemePalette.text, ThemePalette.pair("#6A6E73", "#8F918C"), strip.weight)
    }
}
