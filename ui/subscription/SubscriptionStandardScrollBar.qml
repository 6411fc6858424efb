import QtQuick
import QtQuick.Controls.Basic

// The page's standard vertical scroll bar, shown as needed. Loaded by URL so that the controls
// module is only brought in while the page is shown.
ScrollBar {
    id: bar
    objectName: "standardScrollBar"

    property Flickable list

    orientation: Qt.Vertical
    policy: ScrollBar.AsNeeded
    x: list ? list.width - width : 0
    height: list ? list.height : 0
    size: list ? list.visibleArea.heightRatio : 1
    position: list ? list.visibleArea.yPosition : 0
    active: hovered || pressed || (list ? list.moving : false)
    onPositionChanged: if (pressed && list) list.contentY = position * list.contentHeight
}
