import QtQuick
import QtQuick.Controls.Basic

// The standard vertical scroll bar of the account page and its confirmation, shown as needed.
// Loaded by URL so that the controls module is only brought in while a page is shown.
ScrollBar {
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
