import QtQuick
import Zarnik

// A thin draggable thumb standing in for the scroll view's vertical bar. The page gives its
// scroll values; a drag writes the page's scrollOffset (0 at the top, negative further down).
Item {
    id: thumbRoot
    objectName: "AboutScrollThumb"
    // the page: scrollOffset, maxScroll, visibleHeight, contentHeight
    property var scrollPage
    property real trackLength: 0

    readonly property bool hot: track.pressed || track.containsMouse
    property real thumbThickness: hot ? 5 : 3
    Behavior on thumbThickness { NumberAnimation { duration: 150; easing.type: Easing.Bezier; easing.bezierCurve: [0, 0, 0.58, 1, 1, 1] } }
    readonly property real thumbLength: Math.min(trackLength, Math.max(trackLength * scrollPage.visibleHeight / Math.max(scrollPage.contentHeight, 1), 22))
    readonly property real thumbTravel: trackLength - thumbLength
    property real strength: track.pressed ? 0.8 : track.containsMouse ? 0.5 : 0
    Behavior on strength { NumberAnimation { duration: 150; easing.type: Easing.Bezier; easing.bezierCurve: [0, 0, 0.58, 1, 1, 1] } }

    property real dragStartPointerY: 0
    property real dragStartOffset: 0
    property real dragStartMaxScroll: 0
    property real dragStartTravel: 0

    function startDrag(y) {
        dragStartPointerY = y
        dragStartOffset = scrollPage.scrollOffset
        dragStartMaxScroll = scrollPage.maxScroll
        dragStartTravel = thumbTravel
    }
    function dragTo(y) {
        if (!(thumbTravel > 0))
            return
        if (Math.abs(scrollPage.maxScroll - dragStartMaxScroll) >= 0.000001
                || Math.abs(thumbTravel - dragStartTravel) >= 0.000001)
            startDrag(y)
        var offset = dragStartOffset - (scrollPage.maxScroll / thumbTravel) * (y - dragStartPointerY)
        scrollPage.scrollOffset = Math.max(-scrollPage.maxScroll, Math.min(0, offset))
    }

    width: 16
    height: trackLength

    MouseArea {
        id: track
        objectName: "track"
        anchors.fill: parent
        hoverEnabled: true
        acceptedButtons: Qt.LeftButton
        onPressed: function (mouse) {
            thumbRoot.startDrag(mouse.y)
            thumbRoot.scrollPage.scrollOffset = thumbRoot.dragStartOffset
        }
        onPositionChanged: function (mouse) {
            if (pressed)
                thumbRoot.dragTo(mouse.y)
        }
        onWheel: function (wheel) { wheel.accepted = false }

        Rectangle {
            objectName: "thumb"
            x: (16 - width) / 2
            y: thumbRoot.thumbTravel * Math.max(0, Math.min(1, -thumbRoot.scrollPage.scrollOffset / Math.max(thumbRoot.scrollPage.maxScroll, 0.01)))
            width: thumbRoot.thumbThickness
            height: thumbRoot.thumbLength
            radius: width / 2
            color: ThemePalette.mix(ThemePalette.pair("#F4F4EE", "#20221F"),
                                    ThemePalette.pair("#6A6E73", "#8F918C"), thumbRoot.strength)
        }
    }
}
