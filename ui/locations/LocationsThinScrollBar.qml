import QtQuick
import Zarnik

// The thin overlay scroll bar of the other platform's window at the right edge of a list.
ThinScrollBar {
    id: bar

    required property MainWindow win
    property Flickable list
    readonly property real visibleWidth: list ? list.width : 0
    readonly property alias overflow: bar.range
    readonly property alias track: bar.trackLength
    readonly property alias travel: bar.thumbTravel

    flickable: list
    x: visibleWidth - 16
    y: 4
    trackLength: Math.max(visibleHeight - 8, 0)
}
