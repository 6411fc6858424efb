import QtQuick
import Zarnik

// The thin overlay bar of the help centre (builds with windowsPlatform only). It writes the
// help centre's content offset while its thumb is dragged.
Item {
    id: bar
    objectName: "helpCenterScrollBar"
    property var flick            // the help centre's scroll view
    property real contentWidth: 0 // the window's page column width
    property real pageHeight: 0
    property bool animationsOff: false

    readonly property real maxScroll: flick ? Math.max(0, flick.contentHeight - flick.height) : 0
    readonly property real offset: flick ? -flick.contentY : 0
    readonly property real side: flick && flick.contentWidth > flick.width ? 14 : 0
    readonly property real trackLength: Math.max(0, pageHeight - 8 - side)
    readonly property real thumbLength: Math.min(trackLength,
        Math.max(22, trackLength * (flick ? flick.height : 0) / Math.max(flick ? flick.contentHeight : 1, 1)))
    readonly property real freeTravel: trackLength - thumbLength
    readonly property real fraction: Math.min(1, Math.max(0, -offset / Math.max(maxScroll, 0.01)))
    readonly property real thickness: touch.pressed || touch.containsMouse ? 5 : 3
    readonly property real contrastShare: touch.pressed ? 0.8 : touch.containsMouse ? 0.5 : 0

    property real dragPointerY: 0
    property real dragOffset: 0
    property real dragMaxScroll: 0
    property real dragFreeTravel: 0

    x: contentWidth - 16
    y: 4
    width: 16
    height: trackLength

    function setOffset(v) { if (flick) flick.contentY = -v }
    function startDrag(pointerY) {
        dragPointerY = pointerY
        dragOffset = offset
        dragMaxScroll = maxScroll
        dragFreeTravel = freeTravel
        setOffset(dragOffset)
    }
    function moveDrag(pointerY) {
        if (freeTravel <= 0)
            return
        if (Math.abs(maxScroll - dragMaxScroll) >= 1e-6 || Math.abs(freeTravel - dragFreeTravel) >= 1e-6)
            startDrag(pointerY)
        var v = dragOffset - (maxScroll / freeTravel) * (pointerY - dragPointerY)
        setOffset(Math.max(-maxScroll, Math.min(0, v)))
    }

    MouseArea {
        id: touch
        anchors.fill: parent
        hoverEnabled: true
        acceptedButtons: Qt.LeftButton
        onPressed: function(mouse) { bar.startDrag(mouse.y) }
        onPositionChanged: function(mouse) { if (pressed) bar.moveDrag(mouse.y) }
        onWheel: function(wheel) { wheel.accepted = false }
    }
    Rectangle {
        objectName: "thumb"
        width: bar.thickness
        height: bar.thumbLength
        x: (16 - bar.thickness) / 2
        y: bar.freeTravel * bar.fraction
        radius: bar.thickness / 2
        border.width: 0
        color: ThemePalette.mix(ThemePalette.pair("#F4F4EE", "#20221F"), ThemePalette.pair("#6A6E73", "#8F918C"), bar.contrastShare)
        Behavior on width { enabled: !bar.animationsOff; NumberAnimation { duration: 150; easing.type: Easing.OutCubic } }
        Behavior on color { enabled: !bar.animationsOff; ColorAnimation { duration: 150; easing.type: Easing.OutCubic } }
    }
}
