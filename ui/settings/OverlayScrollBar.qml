import QtQuick
import Zarnik

// A thin bar over the right edge of a scrolling page: a 16 px strip whose thumb widens while
// hovered and drags the page one to one. Neither part is exposed to assistive technology.
Item {
    id: bar

    required property var win
    // The host's scroll view (a Flickable); viewport-y is -contentY.
    property Flickable host
    readonly property real hostWidth: host ? host.width : 0
    readonly property real hostHeight: host ? host.height : 0
    readonly property real visibleHeight: hostHeight
    readonly property real viewportHeight: host ? Math.max(host.contentHeight, host.height) : 0
    readonly property real viewportWidth: host ? Math.max(host.contentWidth, host.width) : 0
    readonly property real range: Math.max(viewportHeight - visibleHeight, 0)
    readonly property real trackLength: Math.max(hostHeight - 8 - (viewportWidth > hostWidth ? 14 : 0), 0)
    readonly property real thumbLength: Math.min(trackLength, Math.max(trackLength * visibleHeight / Math.max(viewportHeight, 1), 22))
    readonly property real thumbTravel: trackLength - thumbLength
    readonly property bool engaged: strip.pressed || strip.containsMouse
    property real thumbThickness: engaged ? 5 : 3
    property real dragStartY: 0
    property real dragStartViewportY: 0
    property real dragStartRange: 0
    property real dragStartTravel: 0

    Behavior on thumbThickness {
        NumberAnimation { duration: 150; easing.type: Easing.Bezier; easing.bezierCurve: [0, 0, 0.58, 1, 1, 1] }
    }

    function pair(dark, light) { return win ? win.pair(dark, light) : light }
    function viewportY() { return host ? -host.contentY : 0 }
    function setViewportY(y) { if (host) host.contentY = -y }

    function beginDrag(y) {
        dragStartY = y
        dragStartViewportY = viewportY()
        dragStartRange = range
        dragStartTravel = thumbTravel
    }
    function dragTo(y) {
        if (!(thumbTravel > 0))
            return
        if (Math.abs(range - dragStartRange) >= 1e-6 || Math.abs(dragStartTravel - thumbTravel) >= 1e-6)
            beginDrag(y)
        var v = dragStartViewportY - range / thumbTravel * (y - dragStartY)
        v = Math.min(v, 0)
        v = Math.max(v, -range)
        setViewportY(v)
    }

    Accessible.ignored: true

    MouseArea {
        id: strip
        objectName: "strip"
        x: bar.hostWidth - 16
        y: 4
        width: 16
        height: bar.trackLength
        hoverEnabled: true
        acceptedButtons: Qt.LeftButton
        onPressed: function (mouse) {
            bar.beginDrag(mouse.y)
            bar.setViewportY(bar.dragStartViewportY)
        }
        onPositionChanged: function (mouse) { if (pressed) bar.dragTo(mouse.y) }
        onWheel: function (wheel) { wheel.accepted = false }

        Rectangle {
            objectName: "thumb"
            x: (16 - bar.thumbThickness) / 2
            y: bar.thumbTravel * Math.min(Math.max(-bar.viewportY() / Math.max(bar.range, 0.01), 0), 1)
            width: bar.thumbThickness
            height: bar.thumbLength
            radius: bar.thumbThickness / 2
            border.width: 0
            property real k: strip.pressed ? 0.8 : strip.containsMouse ? 0.5 : 0
            color: bar.win ? bar.win.mix(bar.pair("#F4F4EE", "#20221F"), bar.pair("#6A6E73", "#8F918C"), k) : "#8F918C"
            Behavior on color {
                ColorAnimation { duration: 150; easing.type: Easing.Bezier; easing.bezierCurve: [0, 0, 0.58, 1, 1, 1] }
            }
        }
    }
}
