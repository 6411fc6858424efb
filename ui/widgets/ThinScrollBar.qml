import QtQuick
import Zarnik

// The window's thin overlay scroll bar: a 16 px strip with a thumb that shows where the visible
// part lies and drags the content one to one. The thumb is 3 px wide, 5 px under the pointer,
// and moves halfway to the strong colour when hovered, 80 % when pressed; both change over
// 150 ms. With a flickable it reads and scrolls that; otherwise the owner gives the sizes and
// the offset and follows moved().
MouseArea {
    id: strip

    property Flickable flickable: null
    property real visibleHeight: flickable ? flickable.height : 0
    property real contentHeight: flickable ? flickable.contentHeight : 0
    // 0 at the top, negative further down.
    property real offset: flickable ? -flickable.contentY : 0
    property real range: Math.max(contentHeight - visibleHeight, 0)
    property real trackLength: 0
    property bool animated: true
    property int easingType: Easing.Bezier
    // Asks the owner to scroll to this offset (a flickable is scrolled without asking).
    signal moved(real offset)

    readonly property real thumbLength: Math.min(trackLength, Math.max(22, trackLength * visibleHeight / Math.max(contentHeight, 1)))
    readonly property real thumbTravel: trackLength - thumbLength
    property real thickness: (containsMouse || pressed) ? 5 : 3
    Behavior on thickness {
        enabled: strip.animated
        NumberAnimation { duration: 150; easing.type: strip.easingType; easing.bezierCurve: [0, 0, 0.58, 1, 1, 1] }
    }
    property real strength: pressed ? 0.8 : containsMouse ? 0.5 : 0
    Behavior on strength {
        enabled: strip.animated
        NumberAnimation { duration: 150; easing.type: strip.easingType; easing.bezierCurve: [0, 0, 0.58, 1, 1, 1] }
    }

    // Where a drag started; taken again when the range or the travel change under it.
    property real pointerAnchor: 0
    property real offsetAnchor: 0
    property real rangeAnchor: 0
    property real travelAnchor: 0

    function scrollTo(v) {
        if (strip.flickable)
            strip.flickable.contentY = -v
        strip.moved(v)
    }
    function anchorAt(y) {
        pointerAnchor = y
        offsetAnchor = offset
        rangeAnchor = range
        travelAnchor = thumbTravel
    }

    width: 16
    height: trackLength
    hoverEnabled: true
    acceptedButtons: Qt.LeftButton
    Accessible.ignored: true
    onWheel: function (wheel) { wheel.accepted = false }
    onPressed: function (mouse) {
        anchorAt(mouse.y)
        if (flickable)
            flickable.cancelFlick()
        scrollTo(offsetAnchor)
    }
    onPositionChanged: function (mouse) {
        if (!pressed || !(thumbTravel > 0))
            return
        if (Math.abs(range - rangeAnchor) >= 1e-6 || Math.abs(thumbTravel - travelAnchor) >= 1e-6)
            anchorAt(mouse.y)
        var next = offsetAnchor - (mouse.y - pointerAnchor) * range / thumbTravel
        scrollTo(Math.max(-range, Math.min(0, next)))
    }

    Rectangle {
        objectName: "thumb"
        x: (16 - strip.thickness) / 2
        y: strip.thumbTravel * Math.max(0, Math.min(1, -strip.offset / Math.max(strip.range, 0.01)))
        width: strip.thickness
        height: strip.thumbLength
        radius: strip.thickness / 2
        border.width: 0
        color: ThemePalette.mix(ThemePalette.text, ThemePalette.pair("#6A6E73", "#8F918C"), strip.strength)
    }
}
