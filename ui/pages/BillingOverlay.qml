import QtQuick
import Zarnik

// The modal host of the billing dialog: a scrim over the whole window that swallows every
// press, hover and wheel, so nothing behind the dialog reacts while it is open.
Item {
    id: overlay
    objectName: "BillingOverlay"
    // the MainWindow root
    required property MainWindow win

    anchors.fill: parent

    Rectangle {
        objectName: "scrim"
        anchors.fill: parent
        color: "#99000000"
    }
    MouseArea {
        objectName: "pointerBlocker"
        anchors.fill: parent
        hoverEnabled: true
        acceptedButtons: Qt.AllButtons
        onWheel: function (wheel) { wheel.accepted = true }
    }
    BillingDialog {
        objectName: "BillingDialog"
        win: overlay.win
    }
}
