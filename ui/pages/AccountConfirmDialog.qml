import QtQuick
import Zarnik

// Secondary page host; the page's own content comes later.
Item {
    objectName: "AccountConfirmDialog"
    // the MainWindow root and the SubPageHost (panelWidth, panelHeight, contentTop)
    property var win
    property var host
}
