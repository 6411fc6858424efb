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
    readonly property alias thumbLength: track.thumbLength
    readonly property alias thumbTravel: track.thumbTravel

    width: 16
    height: trackLength

    ThinScrollBar {
        id: track
        objectName: "track"
        visibleHeight: thumbRoot.scrollPage.visibleHeight
        contentHeight: thumbRoot.scrollPage.contentHeight
        offset: thumbRoot.scrollPage.scrollOffset
        range: thumbRoot.scrollPage.maxScroll
        trackLength: thumbRoot.trackLength
        onMoved: function (v) { thumbRoot.scrollPage.scrollOffset = v }
    }
}
