import QtQuick
import Zarnik

// Section 17 (other platform only): the thin bar over the page's right edge in place of the
// standard bar.
ThinScrollBar {
    id: bar
    objectName: "overlayScrollBar"

    required property var page
    property Flickable list
    readonly property MainWindow win: page.win
    readonly property real visibleWidth: list ? list.width : 0
    readonly property real viewportWidth: list ? list.contentWidth : 0
    readonly property alias maximum: bar.range
    readonly property alias track: bar.trackLength
    readonly property alias handleLength: bar.thumbLength
    readonly property alias travel: bar.thumbTravel

    flickable: list
    animated: !(win.reducedMotion === true)
    x: page.width - 16
    y: 4
    trackLength: Math.max(visibleHeight - 8 - (viewportWidth > visibleWidth ? 14 : 0), 0)
}
