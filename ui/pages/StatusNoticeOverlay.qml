import QtQuick
import Zarnik

// Window overlay host; the overlay's own content comes later.
Item {
    objectName: "StatusNoticeOverlay"
    // the MainWindow root
    property var win
}
