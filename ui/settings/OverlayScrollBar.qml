import QtQuick
import Zarnik

// The thin bar over the right edge of the settings page's scroll view.
Item {
    id: bar

    required property MainWindow win
    // The host's scroll view (a Flickable).
    property Flickable host
    readonly property real hostWidth: host ? host.width : 0
    readonly property real hostHeight: host ? host.height : 0
    readonly property real viewportWidth: host ? Math.max(host.contentWidth, host.width) : 0
    readonly property alias range: strip.range
    readonly property alias trackLength: strip.trackLength
    readonly property alias thumbLength: strip.thumbLength
    readonly property alias thumbTravel: strip.thumbTravel

    ThinScrollBar {
        id: strip
        objectName: "strip"
        flickable: bar.host
        x: bar.hostWidth - 16
        y: 4
        trackLength: Math.max(bar.hostHeight - 8 - (bar.viewportWidth > bar.hostWidth ? 14 : 0), 0)
    }
}
