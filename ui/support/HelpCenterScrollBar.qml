import QtQuick
import Zarnik

// The thin overlay bar of the help centre (builds with windowsPlatform only). It writes the
// help centre's content offset while its thumb is dragged.
ThinScrollBar {
    id: bar
    objectName: "helpCenterScrollBar"
    property var flick            // the help centre's scroll view
    property real contentWidth: 0 // the window's page column width
    property real pageHeight: 0
    property bool animationsOff: false

    readonly property alias maxScroll: bar.range
    readonly property real side: flick && flick.contentWidth > flick.width ? 14 : 0
    readonly property alias freeTravel: bar.thumbTravel

    flickable: flick
    animated: !animationsOff
    easingType: Easing.OutCubic
    x: contentWidth - 16
    y: 4
    trackLength: Math.max(0, pageHeight - 8 - side)
}
