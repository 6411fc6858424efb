import QtQuick
import Zarnik

// Window overlay host; the overlay's own content comes later.
Item {
    objectName: "BillingOverlay"
    // the MainWindow root
    property var win
}
